// Reader family over a monochrome bitmap in memory (a rendered cover sheet, a re-rendered
// document page).  In the bitmap a set bit is white paper; the rows are inverted into
// raster lines (set bit black).  The bitmap stays the caller's; it is copied at open, so
// it may change once the conversion has started.
#pragma once

#include <cstdint>
#include <vector>

#include "faxformat/converter.h"
#include "platform/gfx/mono_bitmap.h"

namespace vel {

struct TBitmapReaderData : TReaderData {
  const MonoBitmap* Bitmap = nullptr;  // the caller's, never freed here
  std::uint32_t RowBytes = 0;          // the bitmap's stride
  std::uint32_t Rows = 0;              // its height
  std::uint32_t NextRow = 0;           // 1-based number of the next row to deliver
  std::uint32_t NextOffset = 0;        // byte offset of that row in Bits
  std::uint32_t ImageWidth = 0;        // pixels per row; bits past it are padding
  std::vector<std::uint8_t> Bits;      // copy of the bitmap's bits
};

// Family constructor (default extension empty): 0 or -8.
int NewBitmapReader(ConverterEnginePtr& Engine);
// Family destructor; Engine becomes null.
void DisposeBitmapReader(ConverterEnginePtr& Engine) noexcept;
// Sets the bitmap of the next conversion: 0, or -1002 for a null or empty bitmap or an
// engine of another family.  Needed again after each conversion.
int SetReaderBitmap(TConverterEngine& Engine, const MonoBitmap* Bitmap);

}  // namespace vel
