// The reader contract of the converter: how an input format feeds raster lines to the
// conversion driver (converter.h).
//
// A reader family supplies three callbacks and a reader record of its own:
//   - a record type derived from TReaderData (zero/default-initialised at creation), held
//     by the engine in `ReaderData` and freed with it;
//   - a constructor New<family>Reader(ConverterEnginePtr& Engine) that makes the record and
//     calls NewConverterEngine with it, its callbacks and its default extension
//     (0, or -8 with Engine left null and nothing held);
//   - a destructor Dispose<family>Reader(ConverterEnginePtr& Engine) that releases what the
//     family holds beyond the record and calls DisposeConverterEngine.
//
// The driver (RunConversion) calls, in this order:
//   1. OpenFile(Engine, FileName) once.  FileName already carries the family's default
//      extension when it had none (families without a file ignore it).  It sets
//      `BytesTotal`, and image families call ApplyImageWidth(Engine, widthInPixels) so that
//      DoubleWidth, HalveHeight and CenterOffset are set.  0 or a negative code; after a
//      failure nothing else is called, so the open must release what it took itself.
//   2. ReadLine(Engine, Data, Len, EndOfPage, MorePages) once per line.  `Data` is the
//      engine's InLine (4096 bytes), zeroed for Width div 8 bytes.  The family writes the
//      next raster line (one bit per pixel, leftmost pixel in the most significant bit,
//      a set bit black) from byte `CenterOffset` on, never past kRasterLineBytes, sets
//      `Len` to the line's length in bytes, adds the input bytes it consumed to
//      `BytesRead` and sets EndOfPage/MorePages.  A call that sets EndOfPage ends the page;
//      its data is not coded and its MorePages says whether another page follows.
//      A page should deliver at least one line; the driver still writes a valid (empty)
//      page when it does not.  The driver does not use `Len`.
//   3. CloseFile(Engine) once at the end, after success or after any failure once the input
//      was open; its result is ignored.  It releases everything the open took.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vel {

struct TConverterEngine;

// Bytes of every raster-line and coded-line buffer.
inline constexpr int kRasterLineBytes = 4096;

// Base of every reader family's own record.
struct TReaderData {
  virtual ~TReaderData() = default;
};

using TConverterReadLine =
    std::function<int(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages)>;
using TConverterOpenFile = std::function<int(TConverterEngine& Engine, const std::string& FileName)>;
using TConverterCloseFile = std::function<int(TConverterEngine& Engine)>;

// Progress codes passed to TConverterProgress.
enum : int {
  cpLineRead = 0,        // a read-line call was made
  cpStarting = 1,        // conversion starting
  cpEnded = 2,           // conversion ended (also after a failure once the input was open)
};
// A non-zero result asks to abort the conversion (-8003).
using TConverterProgress =
    std::function<int(TConverterEngine& Engine, int Code, std::uint32_t BytesRead, std::uint32_t BytesTotal)>;

// Takes one coded line (EndOfPage false) or the end of a page (EndOfPage true, Len 0).
using TConverterPutLine =
    std::function<int(TConverterEngine& Engine, const std::uint8_t* Data, int Len, bool EndOfPage, bool MorePages)>;

}  // namespace vel
