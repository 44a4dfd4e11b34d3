/*
 * Reads a one-bit Windows bitmap from disk and delivers it to the converter engine as one page,
 * top row first. BmpOpenFile resets the record, opens the file or its dithered copy, and lets
 * OpenBmp check the headers, find the ink colour and place the row cursor. BmpReadLine then seeks
 * to NextRowPos, reads one row, normalises it so that a set bit is ink, and moves on by RowStep.
 * The open file in the record is the shared state: reading is refused without it, and BmpCloseFile
 * ends it.
 */
#include "faxformat/bmp_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "faxformat/dither.h"

namespace vel {
namespace {

constexpr int kUnsupported = -8002;

TBmpReaderData* Bmp(TConverterEngine& Engine) noexcept { return Engine.ReaderAs<TBmpReaderData>(); }

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// The bytes are widened before the shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would reach the sign bit.
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

int OpenBmp(TBmpReaderData& b, TConverterEngine& e) {
  int r = 0;
  const std::int64_t size = b.File.Size(r);
  if (r != ioOk) return -r;
  if (const int rr = b.File.ReadExact(b.FileHeader, sizeof b.FileHeader); rr != ioOk) return -rr;
  if (const int rr = b.File.ReadExact(b.InfoHeader, sizeof b.InfoHeader); rr != ioOk) return -rr;
  const std::uint32_t infoSize = U32(b.InfoHeader);
  const std::int32_t width = static_cast<std::int32_t>(U32(b.InfoHeader + 4));
  // Read as signed because the sign carries the row order; the row count is its magnitude.
  const std::int32_t height = static_cast<std::int32_t>(U32(b.InfoHeader + 8));
  const std::uint16_t bpp = U16(b.InfoHeader + 14);
  const std::uint32_t compression = U32(b.InfoHeader + 16);
  const std::uint32_t dataOffset = U32(b.FileHeader + 10);
  // 19778 is 0x4D42, the letters BM read low byte first. The pixel data can't start before the end
  // of the 14-byte file header and the info header. INT32_MIN is refused because its negation
  // below would overflow.
  if (U16(b.FileHeader) != 19778 || infoSize < 40 || bpp != 1 || compression != 0 || width <= 0 ||
      width > e.Width || height == 0 || height == INT32_MIN || dataOffset < 14 + std::uint64_t{infoSize})
    return kUnsupported;
  b.ImageWidth = static_cast<std::uint32_t>(width);
  b.Rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
  b.RowBytes = (b.ImageWidth + 7) / 8;
  // Rows in the file are padded to four bytes: 100 pixels give a RowBytes of 13 and a Stride of
  // 16. Only RowBytes are read per row, while Stride moves the position.
  b.Stride = (b.RowBytes + 3) / 4 * 4;
  if (std::uint64_t{dataOffset} + std::uint64_t{b.Stride} * b.Rows > static_cast<std::uint64_t>(size))
    return -ioReadPastEnd;

  // Which bit value is ink: the darker of the two palette entries (entry 0 without a palette).
  b.InkIsSet = false;
  // A palette is taken to exist only if its two four-byte entries fit between the info header and
  // the pixel data.
  if (std::uint64_t{dataOffset} >= 14 + std::uint64_t{infoSize} + 8) {
    std::uint8_t pal[8];
    // The info header may be longer than the 40 bytes already read, so the palette is found from
    // infoSize.
    if (const int rr = b.File.Seek(14 + std::int64_t{infoSize}); rr != ioOk) return -rr;
    if (const int rr = b.File.ReadExact(pal, sizeof pal); rr != ioOk) return -rr;
    const int grey0 = pal[0] + pal[1] + pal[2], grey1 = pal[4] + pal[5] + pal[6];
    // The sums leave out the fourth byte of an entry, which is no colour. Equal sums give false,
    // so entry 0 remains the ink.
    b.InkIsSet = grey1 < grey0;
  }

  ApplyImageWidth(e, width);
  e.BytesTotal = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{b.RowBytes} * b.Rows, 0xFFFFFFFFu));
  // Bottom row first unless the height is negative; rows go out top row first.
  const bool topDown = height < 0;
  b.RowStep = topDown ? b.Stride : -static_cast<std::int64_t>(b.Stride);
  // With data at 62, a Stride of 4 and 10 rows stored bottom first, delivery starts at 62 + 36 =
  // 98 and steps by -4 down to 62.
  b.NextRowPos = dataOffset + (topDown ? 0 : std::int64_t{b.Stride} * (b.Rows - 1));
  b.RowsDelivered = 0;
  return 0;
}

}  // namespace

int NewBmpReader(ConverterEnginePtr& Engine) {
  Engine.reset();
  std::unique_ptr<TBmpReaderData> data(new (std::nothrow) TBmpReaderData);
  if (!data) return -8;
  return NewConverterEngine(Engine, std::move(data), BmpReadLine, BmpOpenFile, BmpCloseFile, "BMP");
}

void DisposeBmpReader(ConverterEnginePtr& Engine) noexcept { DisposeConverterEngine(Engine); }

int BmpOpenFile(TConverterEngine& Engine, const std::string& FileName) {
  TBmpReaderData* b = Bmp(Engine);
  if (!b) return kCvtBadArgument;
  *b = TBmpReaderData{};
  Engine.BytesRead = 0;
  const std::string readName = DitherToTempBitmap(FileName);
  const int opened = b->File.Open(readName, IoFile::Mode::Read);
  // The dithered copy is needed only through the open descriptor: removed at once, it is
  // gone whatever happens to the conversion.
  if (readName != FileName) ::unlink(readName.c_str());
  if (opened != ioOk) return -opened;
  const int rc = OpenBmp(*b, Engine);
  // A file refused by its headers is closed here, so a failed open leaves no descriptor in the
  // record.
  if (rc != 0) b->File.Close();
  return rc;
}

int BmpReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages) {
  TBmpReaderData* b = Bmp(Engine);
  if (!b || !b->File.IsOpen()) return kCvtBadArgument;
  MorePages = false;  // a bitmap is one page
  if (b->RowsDelivered >= b->Rows) {
    EndOfPage = true;
    return 0;
  }
  // Centring is dropped, not clipped, when the shifted row would run past the line buffer.
  const std::uint32_t offset =
      Engine.CenterOffset > 0 && Engine.CenterOffset + b->RowBytes <= static_cast<std::uint32_t>(kRasterLineBytes)
          ? static_cast<std::uint32_t>(Engine.CenterOffset)
          : 0;
  std::uint8_t* row = Data + offset;
  if (offset > 0) std::memset(Data, 0, offset);
  if (const int r = b->File.Seek(b->NextRowPos); r != ioOk) return -r;
  if (const int r = b->File.ReadExact(row, b->RowBytes); r != ioOk) return -r;
  Engine.BytesRead += b->RowBytes;
  if (!b->InkIsSet)
    for (std::uint32_t i = 0; i < b->RowBytes; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
  if (const std::uint32_t tail = b->ImageWidth % 8; tail != 0)
    row[b->RowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - tail));  // pad pixels white
  // After the last row of a bottom-up file this points before the pixel data. It is not used then,
  // since the RowsDelivered test ends the page first.
  b->NextRowPos += b->RowStep;
  ++b->RowsDelivered;
  Len = static_cast<int>(b->RowBytes);
  EndOfPage = false;
  return 0;
}

int BmpCloseFile(TConverterEngine& Engine) {
  if (TBmpReaderData* b = Bmp(Engine)) b->File.Close();
  return 0;
}

}  // namespace vel
