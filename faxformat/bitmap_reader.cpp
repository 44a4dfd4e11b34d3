/*
 * Feeds a monochrome bitmap held in memory to the converter engine as one page of raster lines.
 * SetReaderBitmap has to store the caller's pointer before the open; OpenBitmap then copies the
 * bits and puts the row cursor on the first row. ReadBitmapLine inverts and delivers one row per
 * call until the rows run out, and CloseBitmap resets the whole record, pointer included. NextRow
 * decides when the page ends and NextOffset where the row is read, so the two must advance
 * together.
 */
#include "faxformat/bitmap_reader.h"

#include <algorithm>
#include <limits>
#include <new>

namespace vel {
namespace {

int OpenBitmap(TConverterEngine& e, const std::string& /*FileName*/) {
  auto* r = e.ReaderAs<TBitmapReaderData>();
  if (!r || !r->Bitmap || r->Bitmap->empty()) return kCvtBadArgument;
  const MonoBitmap& b = *r->Bitmap;
  r->RowBytes = static_cast<std::uint32_t>(b.stride());
  r->Rows = static_cast<std::uint32_t>(b.height());
  r->ImageWidth = static_cast<std::uint32_t>(b.width());
  // Multiplied in 64 bits and capped, because BytesTotal has only 32. Reading adds the same
  // RowBytes per row, stride padding included, so the progress count ends at this total.
  const std::uint64_t total = std::uint64_t{r->RowBytes} * r->Rows;
  e.BytesTotal = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
  r->NextRow = 1;
  r->NextOffset = 0;
  ApplyImageWidth(e, b.width());
  try {
    r->Bits.assign(b.bits(), b.bits() + b.byteCount());
  } catch (const std::bad_alloc&) {
    return -8;
  }
  return 0;
}

int ReadBitmapLine(TConverterEngine& e, std::uint8_t* data, int& len, bool& endOfPage, bool& morePages) {
  auto* r = e.ReaderAs<TBitmapReaderData>();
  if (!r) return kCvtBadArgument;
  morePages = false;  // a bitmap is one page
  if (r->NextRow > r->Rows) {
    endOfPage = true;
    return 0;
  }
  endOfPage = false;
  // Only the bytes that hold pixels are taken, clipped to the line buffer; the padding of
  // the stride stays white.
  const int offset = std::clamp(e.CenterOffset, 0, kRasterLineBytes);
  const std::uint32_t pixelBytes = (r->ImageWidth + 7) / 8;
  const std::uint32_t n = std::min<std::uint32_t>(pixelBytes, static_cast<std::uint32_t>(kRasterLineBytes - offset));
  const std::uint8_t* src = r->Bits.data() + r->NextOffset;
  for (std::uint32_t i = 0; i < n; ++i) data[offset + i] = static_cast<std::uint8_t>(~src[i]);
  // With 20 pixels, pixelBytes is 3 and tail is 4: the mask 0xF0 keeps the last four pixels and
  // clears the padding bits, which the inversion may have turned to ink. If clipping shortened the
  // row, its last copied byte holds only pixels and needs no mask.
  if (const std::uint32_t tail = r->ImageWidth % 8; tail != 0 && n == pixelBytes)
    data[offset + n - 1] &= static_cast<std::uint8_t>(0xFF << (8 - tail));
  len = e.Width / 8;
  r->NextOffset += r->RowBytes;
  ++r->NextRow;
  e.BytesRead += r->RowBytes;
  return 0;
}

int CloseBitmap(TConverterEngine& e) {
  if (auto* r = e.ReaderAs<TBitmapReaderData>()) *r = TBitmapReaderData{};
  return 0;
}

}  // namespace

int NewBitmapReader(ConverterEnginePtr& Engine) {
  Engine.reset();
  std::unique_ptr<TBitmapReaderData> data(new (std::nothrow) TBitmapReaderData);
  if (!data) return -8;
  return NewConverterEngine(Engine, std::move(data), ReadBitmapLine, OpenBitmap, CloseBitmap, "");
}

void DisposeBitmapReader(ConverterEnginePtr& Engine) noexcept { DisposeConverterEngine(Engine); }

int SetReaderBitmap(TConverterEngine& Engine, const MonoBitmap* Bitmap) {
  auto* r = Engine.ReaderAs<TBitmapReaderData>();
  if (!r || !Bitmap || Bitmap->empty()) return kCvtBadArgument;
  r->Bitmap = Bitmap;
  return 0;
}

}  // namespace vel
