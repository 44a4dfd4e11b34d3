// The converter engine: one TConverterEngine per conversion, plus the driver that reads
// raster lines through a reader family (reader.h), codes them (t4_encode.h) and writes an
// APF file in record form (the writer operations below, apf_writer.cpp).
//
// Conversions are refused (-1002) while another one runs on the same thread, which is
// what a conversion started from inside the yield hook would be.  A failed, aborted or
// interrupted conversion (also one ended by an exception from a callback) leaves no
// output file and has closed its input.
//
// Typical use by a family constructor and the converter component:
//   ConverterEnginePtr e;
//   NewBitmapReader(e);                 // calls NewConverterEngine
//   SetConverterMargins(*e, 50, 0); ... // the setters
//   int rc = ConvertToAPFFile(*e, inName, outName);
//   DisposeBitmapReader(e);
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "faxformat/apf.h"
#include "faxformat/bufout.h"
#include "faxformat/reader.h"

namespace vel {

// Conversion options (bits of the option word; TFaxCvtOptionsSet).
enum : std::uint16_t {
  coDoubleWidth = 1,
  coHalfHeight = 2,
  coCenterImage = 4,
  coYield = 8,
  coYieldOften = 16,
};
inline constexpr std::uint16_t kDefaultConverterOptions = coDoubleWidth | coCenterImage | coYield;  // 13

// Codes of the converter.
inline constexpr int kCvtAborted = -8003;      // the progress callback asked to stop
inline constexpr int kCvtQuitting = -1003;     // the program is quitting (from the yield hook)
inline constexpr int kCvtBadArgument = -1002;  // refused request: busy, output is the input, >65535 pages
inline constexpr int kCvtNoFileName = -2;      // neither an input nor an output name

inline constexpr std::size_t kStationIDChars = 20;
inline constexpr std::size_t kDefaultExtChars = 3;

// Local date and time used for the APF header; tests fix it.
using TConverterClock = std::function<std::tm()>;

struct TConverterEngine {
  std::int32_t Resolution = 0;      // 0 normal, 1 high (fine)
  bool DoubleWidth = false;         // set at open: every run coded twice as long
  bool HalveHeight = false;         // set at open: only every other line coded
  std::uint16_t Options = kDefaultConverterOptions;
  std::int32_t OutByteIndex = 0;    // next free output bit: byte; after EncodeFaxLine the line length
  std::int32_t OutBitIndex = 0;     // ... and bit 0..7
  std::int32_t Width = 1728;        // 1728 or 2048
  std::int32_t LeftMargin = 50;     // white pixels ahead of every coded line
  std::int32_t TopMargin = 0;       // blank lines ahead of every page
  std::int32_t PageCount = 0;       // pages begun (the current page's number)
  std::int32_t LineCount = 0;       // read-line calls on the current page
  std::int32_t HeaderPage = 0;      // page whose header was last written
  std::uint64_t PageHeaderPos = 0;  // file offset of that header
  std::int32_t CenterOffset = 0;    // bytes each raster line is shifted right
  std::unique_ptr<TReaderData> ReaderData;  // the family's own record
  void* Owner = nullptr;            // the component running the conversion
  std::uint32_t BytesRead = 0;      // kept by the reader
  std::uint32_t BytesTotal = 0;     // set by the reader at open
  std::unique_ptr<std::uint8_t[]> OutBuffer;  // kRasterLineBytes: coded line
  std::unique_ptr<std::uint8_t[]> InLine;     // kRasterLineBytes: raster line the reader fills
  TConverterReadLine ReadLine;
  TConverterOpenFile OpenFile;
  TConverterCloseFile CloseFile;
  TConverterProgress Progress;      // may be empty
  std::string DefaultExt;           // at most 3 characters, empty for bitmaps
  std::string InName;
  std::string OutName;
  std::string StationID;            // at most 20 characters
  TAPFFileHeader FileHeader;
  TAPFPageHeader PageHeader;
  OutputFileHandle OutFile;
  TConverterClock Clock;            // empty: the system's local time
  // Set by an owner whose handler failed where its answer is not looked at (the end report,
  // the close): ConvertToAPFFile then fails with -8003 and keeps nothing of the output.
  bool HandlerFailed = false;

  // Typed access to the family's record (null when it is of another family).
  template <class T>
  T* ReaderAs() noexcept { return dynamic_cast<T*>(ReaderData.get()); }
};

using ConverterEnginePtr = std::unique_ptr<TConverterEngine>;

// Creates an engine with the defaults (Options 13, Width 1728, LeftMargin 50, TopMargin 0),
// the reader record, the callbacks and the default extension (first 3 characters kept);
// allocates both line buffers and resets the coder.  0 or -8 (Engine stays null).
int NewConverterEngine(ConverterEnginePtr& Engine, std::unique_ptr<TReaderData> ReaderData,
                       TConverterReadLine ReadLine, TConverterOpenFile OpenFile, TConverterCloseFile CloseFile,
                       std::string_view DefaultExt);
// Frees the engine (its buffers, reader record and any output file still open); Engine
// becomes null.
void DisposeConverterEngine(ConverterEnginePtr& Engine) noexcept;

void SetConverterOwner(TConverterEngine& Engine, void* Owner) noexcept;
void ConverterOptionsOn(TConverterEngine& Engine, std::uint16_t Options) noexcept;
void ConverterOptionsOff(TConverterEngine& Engine, std::uint16_t Options) noexcept;
void SetConverterMargins(TConverterEngine& Engine, int Left, int Top) noexcept;
void SetConverterResolution(TConverterEngine& Engine, int Resolution) noexcept;  // 0 or 1
void SetConverterWidth(TConverterEngine& Engine, int WidthCode) noexcept;        // 2: 2048, else 1728
void SetConverterStationID(TConverterEngine& Engine, std::string_view Text);     // first 20 chars
void SetConverterProgress(TConverterEngine& Engine, TConverterProgress Progress); // empty is ignored
void SetConverterClock(TConverterEngine& Engine, TConverterClock Clock);

// The step every image reader takes at open once it knows the image width in pixels:
// sets DoubleWidth, HalveHeight and CenterOffset.
void ApplyImageWidth(TConverterEngine& Engine, int ImageWidth) noexcept;

// Calls Progress (when set) with the code and the byte counts: 0, or -8003 when it
// answered non-zero.
int ReportConvertProgress(TConverterEngine& Engine, int Code);

// The page and line loop, writing through PutLine.
int RunConversion(TConverterEngine& Engine, const std::string& InName, const TConverterPutLine& PutLine);

// The whole conversion of one input into one APF file.  OutName may be empty (then the
// input's name with the extension "APF").  The output is written to a temporary file that
// takes the output name only after every callback has returned and none failed
// (HandlerFailed); on any failure only the temporary file goes, so a file that already had
// the name stays as it was.
int ConvertToAPFFile(TConverterEngine& Engine, const std::string& InName, const std::string& OutName);

// The output name ConvertToAPFFile writes: OutName with "APF" added when it has no
// extension, else InName with its extension replaced by (or extended with) "APF".
std::string APFOutputName(const std::string& InName, const std::string& OutName);

// Writer operations of the APF file in record form (used by the driver; exposed for the
// page tools and tests).  Each returns 0 or a negative code and ends the write on failure.
int CreateAPFFile(TConverterEngine& Engine);
int APFPutLine(TConverterEngine& Engine, const std::uint8_t* Data, int Len, bool EndOfPage, bool MorePages);
int RewritePageHeader(TConverterEngine& Engine);
int WriteFinalAPFHeader(TConverterEngine& Engine);
int FinishAPFFile(TConverterEngine& Engine);

// True when the file can be read and begins with the APF signature.
bool FileHasAPFSignature(const std::string& FileName);

}  // namespace vel
