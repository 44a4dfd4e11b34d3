// Reader family over a Windows bitmap file: one fax page.  A monochrome file is read as it
// is; a colour or grey one is first dithered into a temporary monochrome copy (dither.h),
// which is read instead and removed as soon as it is open, so none is left behind whatever
// the conversion's outcome.
//
// Rows are delivered top row first, whether the file stores them bottom row first (positive
// height) or top row first (negative height), from the file's pixel-data offset.  The two
// palette entries say which bit value is ink (entry 0 black when the file has no palette);
// pad pixels past the width are white.
//
// Codes of the open: -8002 for a file that is not a bitmap, not one bit per pixel after
// dithering, compressed, or wider than the page line; -100 when the pixel rows do not fit in
// the file; else the negated I/O result of the failing open, read or seek.
#pragma once

#include <cstdint>
#include <string>

#include "faxformat/converter.h"
#include "platform/core/io_result.h"

namespace vel {

struct TBmpReaderData : TReaderData {
  std::uint32_t RowBytes = 0;     // (width + 7) div 8
  std::uint32_t Stride = 0;       // RowBytes rounded up to a multiple of 4
  std::int64_t NextRowPos = 0;    // file offset of the next row to deliver
  std::int64_t RowStep = 0;       // from one delivered row to the next
  std::uint32_t Rows = 0;         // rows of the image
  std::uint32_t RowsDelivered = 0;
  std::uint32_t ImageWidth = 0;
  bool InkIsSet = false;          // a set bit is ink (the palette says entry 1 is the darker)
  IoFile File;
  std::uint8_t FileHeader[14] = {};
  std::uint8_t InfoHeader[40] = {};
};

// Family constructor (default extension "BMP"): 0 or -8.
int NewBmpReader(ConverterEnginePtr& Engine);
// Family destructor; Engine becomes null.
void DisposeBmpReader(ConverterEnginePtr& Engine) noexcept;

// The family's callbacks (reader.h), exposed for tests.
int BmpOpenFile(TConverterEngine& Engine, const std::string& FileName);
int BmpReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages);
int BmpCloseFile(TConverterEngine& Engine);

}  // namespace vel
