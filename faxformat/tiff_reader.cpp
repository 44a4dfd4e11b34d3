#include "faxformat/tiff_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/gfx/mono_bitmap.h"  // kReversedBits

namespace vel {
namespace {

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kPackBits = 32773;

TTiffReaderData* Tiff(TConverterEngine& Engine) noexcept { return Engine.ReaderAs<TTiffReaderData>(); }

// One byte of the buffered file: its value (0..255), -161 at the end of the file, or the
// negated I/O result.
int ReadByte(TTiffReaderData& t) {
  if (t.BufPos >= t.BufCount) {
    std::size_t got = 0;
    if (const int r = t.File.ReadSome(t.Buffer.data(), t.Buffer.size(), got); r != ioOk) return -r;
    t.BufCount = static_cast<std::uint32_t>(got);
    t.BufPos = 0;
    if (got == 0) return kTiffFileEnded;
  }
  return t.Buffer[t.BufPos++];
}

int ReadBytes(TTiffReaderData& t, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int b = ReadByte(t);
    if (b < 0) return b;
    out[i] = static_cast<std::uint8_t>(b);
  }
  return 0;
}

std::uint16_t Get16(const TTiffReaderData& t, const std::uint8_t* p) {
  return t.IntelOrder ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t Get32(const TTiffReaderData& t, const std::uint8_t* p) {
  return t.IntelOrder ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[3]} << 24)
                      : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                         std::uint32_t{p[3]});
}

int Read16(TTiffReaderData& t, std::uint16_t& v) {
  std::uint8_t b[2];
  if (const int r = ReadBytes(t, b, 2); r != 0) return r;
  v = Get16(t, b);
  return 0;
}
int Read32(TTiffReaderData& t, std::uint32_t& v) {
  std::uint8_t b[4];
  if (const int r = ReadBytes(t, b, 4); r != 0) return r;
  v = Get32(t, b);
  return 0;
}

// Moves to an absolute offset; the buffer is emptied so that the next byte refills it.
int SeekTo(TTiffReaderData& t, std::uint32_t pos) {
  t.BufCount = t.BufPos = 0;
  if (const int r = t.File.Seek(pos); r != ioOk) return -r;
  return 0;
}

bool TableInField(std::uint16_t type, std::uint32_t count) {
  return std::uint64_t{count} * (type == kTypeShort ? 2 : 4) <= 4;
}

// `count` numbers of a strip table of the given field type: 16-bit for SHORT, else 32-bit.
// A table that fits the 4-byte value field is taken from `inlineField`; any other must lie
// inside the file.
int ReadStripTable(TTiffReaderData& t, std::uint16_t type, std::uint32_t count, std::uint32_t where,
                   const std::array<std::uint8_t, 4>& inlineField, std::uint32_t used, std::uint32_t* out,
                   std::size_t stride) {
  const std::uint32_t size = type == kTypeShort ? 2 : 4;
  if (TableInField(type, count)) {
    for (std::uint32_t i = 0; i < used; ++i)
      out[i * stride] = size == 2 ? Get16(t, inlineField.data() + 2 * i) : Get32(t, inlineField.data());
    return 0;
  }
  if (std::uint64_t{where} + std::uint64_t{count} * size > static_cast<std::uint64_t>(t.FileSize))
    return kUnsupportedGraphics;
  if (const int r = SeekTo(t, where); r != 0) return r;
  for (std::uint32_t i = 0; i < used; ++i) {
    if (size == 2) {
      std::uint16_t v = 0;
      if (const int r = Read16(t, v); r != 0) return r;
      out[i * stride] = v;
    } else {
      if (const int r = Read32(t, out[i * stride]); r != 0) return r;
    }
  }
  return 0;
}

std::uint32_t RowsOfStrip(const TTiffReaderData& t, std::uint32_t strip) {
  if (t.StripsUsed <= 1) return t.ImageLength;
  if (strip < t.StripsUsed) return t.RowsPerStrip;
  return t.ImageLength - (t.StripsUsed - 1) * t.RowsPerStrip;
}

// With more than one strip entry StripOffsets is where the table is, even when the rows
// need only the first strip.
std::uint32_t StripOffset(const TTiffReaderData& t, std::uint32_t strip) {
  return t.StripTable.empty() ? t.StripOffsets : t.StripTable[2 * (strip - 1)];
}

int OpenTiff(TTiffReaderData& t, TConverterEngine& e) {
  int r = 0;
  t.FileSize = t.File.Size(r);
  if (r != ioOk) return -r;

  std::uint8_t mark[2];
  if (const int rc = ReadBytes(t, mark, 2); rc != 0) return rc;
  if (mark[0] == 'I' && mark[1] == 'I')
    t.IntelOrder = true;
  else if (mark[0] == 'M' && mark[1] == 'M')
    t.IntelOrder = false;
  else
    return kUnsupportedGraphics;
  std::uint16_t version = 0;
  std::uint32_t ifd = 0;
  if (const int rc = Read16(t, version); rc != 0) return rc;
  if (const int rc = Read32(t, ifd); rc != 0) return rc;
  if (ifd > 0)
    if (const int rc = SeekTo(t, ifd); rc != 0) return rc;

  std::uint16_t entries = 0;
  if (const int rc = Read16(t, entries); rc != 0) return rc;
  std::array<std::uint8_t, 4> offsetsField{}, countsField{};
  std::uint32_t countsCount = 0;
  bool haveCounts = false;
  for (std::uint16_t n = 0; n < entries; ++n) {
    std::uint8_t entry[12];
    if (const int rc = ReadBytes(t, entry, sizeof entry); rc != 0) return rc;
    const std::uint16_t tag = Get16(t, entry);
    const std::uint16_t type = Get16(t, entry + 2);
    const std::uint32_t count = Get32(t, entry + 4);
    const std::uint32_t value = type == kTypeShort ? Get16(t, entry + 8) : Get32(t, entry + 8);
    switch (tag) {
      case 256: t.ImageWidth = value; break;
      case 257: t.ImageLength = value; break;
      case 258:
        // More than one sample, or a sample of more than one bit, is not a bilevel image.
        if (value != 1 || count > 1) return kUnsupportedGraphics;
        break;
      case 259:
        if (value != 1 && value != kPackBits) return kUnsupportedGraphics;
        t.Compression = static_cast<std::uint16_t>(value);
        break;
      case 262: t.Photometric = static_cast<std::uint16_t>(value); break;
      case 266:
        // FillOrder applies to the stored bytes, so PackBits data is reversed before unpacking.
        if (value != 1 && value != 2) return kUnsupportedGraphics;
        t.ReverseBits = value == 2;
        break;
      case 273:
        // A table that does not fit the value field is elsewhere: the field is its offset.
        t.StripOffsets = TableInField(type, count) ? value : Get32(t, entry + 8);
        t.StripCount = count;
        t.StripOffsetsType = type;
        std::memcpy(offsetsField.data(), entry + 8, 4);
        break;
      case 278: t.RowsPerStrip = value; break;
      case 279:
        t.StripByteCounts = TableInField(type, count) ? value : Get32(t, entry + 8);
        t.StripByteCountsType = type;
        countsCount = count;
        haveCounts = true;
        std::memcpy(countsField.data(), entry + 8, 4);
        break;
      default: break;  // only the first directory's own tags matter
    }
  }
  if (t.ImageWidth == 0 || t.ImageLength == 0 || t.StripOffsets == 0 || t.StripCount == 0)
    return kUnsupportedGraphics;
  if (t.ImageWidth > static_cast<std::uint32_t>(kRasterLineBytes) * 8) return kUnsupportedGraphics;
  t.RowBytes = (t.ImageWidth + 7) / 8;
  static constexpr std::uint8_t kMasks[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  t.LastByteMask = kMasks[t.ImageWidth % 8];

  // Strips that hold the rows: an absent or too large RowsPerStrip means one strip; strips
  // beyond the image's rows are never read.
  if (t.RowsPerStrip == 0 || t.RowsPerStrip > t.ImageLength) t.RowsPerStrip = t.ImageLength;
  const std::uint32_t needed = (t.ImageLength - 1) / t.RowsPerStrip + 1;
  t.StripsUsed = t.StripCount == 1 ? 1 : std::min(t.StripCount, needed);
  if (t.StripCount > 1) {
    // The offsets must be in the file before room is made for them.
    const std::uint64_t tableBytes = std::uint64_t{t.StripCount} * (t.StripOffsetsType == kTypeShort ? 2 : 4);
    if (!TableInField(t.StripOffsetsType, t.StripCount) &&
        std::uint64_t{t.StripOffsets} + tableBytes > static_cast<std::uint64_t>(t.FileSize))
      return kUnsupportedGraphics;
    try {
      t.StripTable.assign(std::size_t{2} * t.StripsUsed, 0);
    } catch (const std::bad_alloc&) {
      return -8;
    }
    if (haveCounts && countsCount >= t.StripsUsed)
      if (const int rc = ReadStripTable(t, t.StripByteCountsType, countsCount, t.StripByteCounts, countsField,
                                        t.StripsUsed, t.StripTable.data() + 1, 2);
          rc != 0)
        return rc;
    if (const int rc = ReadStripTable(t, t.StripOffsetsType, t.StripCount, t.StripOffsets, offsetsField,
                                      t.StripsUsed, t.StripTable.data(), 2);
        rc != 0)
      return rc;
  }

  e.BytesTotal =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{t.RowBytes} * t.ImageLength, 0xFFFFFFFFu));
  ApplyImageWidth(e, static_cast<int>(t.ImageWidth));
  t.CurrentStrip = 1;
  t.RowInStrip = 1;
  t.RowsInStrip = RowsOfStrip(t, 1);
  return SeekTo(t, StripOffset(t, 1));
}

}  // namespace

int NewTiffReader(ConverterEnginePtr& Engine) {
  Engine.reset();
  std::unique_ptr<TTiffReaderData> data(new (std::nothrow) TTiffReaderData);
  if (!data) return -8;
  return NewConverterEngine(Engine, std::move(data), TiffReadLine, TiffOpenFile, TiffCloseFile, "TIF");
}

void DisposeTiffReader(ConverterEnginePtr& Engine) noexcept { DisposeConverterEngine(Engine); }

int TiffOpenFile(TConverterEngine& Engine, const std::string& FileName) {
  TTiffReaderData* t = Tiff(Engine);
  if (!t) return kCvtBadArgument;
  *t = TTiffReaderData{};
  Engine.BytesRead = 0;
  if (const int r = t->File.Open(FileName, IoFile::Mode::Read); r != ioOk) return -r;
  const int rc = OpenTiff(*t, Engine);
  if (rc != 0) {
    t->File.Close();
    t->StripTable.clear();
  }
  return rc;
}

int TiffReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages) {
  TTiffReaderData* t = Tiff(Engine);
  if (!t || !t->File.IsOpen()) return kCvtBadArgument;
  MorePages = false;  // only the first image is read
  if (t->RowInStrip > t->RowsInStrip && t->CurrentStrip >= t->StripsUsed) {
    EndOfPage = true;
    return 0;
  }
  // The row goes straight to its centred place when it fits there.
  const std::uint32_t offset =
      Engine.CenterOffset > 0 && Engine.CenterOffset + t->RowBytes < static_cast<std::uint32_t>(kRasterLineBytes)
          ? static_cast<std::uint32_t>(Engine.CenterOffset)
          : 0;
  std::uint8_t* row = Data + offset;
  if (offset > 0) std::memset(Data, 0, offset);
  if (t->Compression == kPackBits) {
    const auto next = [t] {
      const int b = ReadByte(*t);
      return (b < 0 || !t->ReverseBits) ? b : kReversedBits[static_cast<std::size_t>(b)];
    };
    if (const int rc = UnpackBitsRow(row, t->RowBytes, next); rc != 0) return rc;
  } else {
    if (const int rc = ReadBytes(*t, row, t->RowBytes); rc != 0) return rc;
    if (t->ReverseBits)
      for (std::uint32_t i = 0; i < t->RowBytes; ++i) row[i] = kReversedBits[row[i]];
  }
  Engine.BytesRead += t->RowBytes;
  if (t->Photometric != 0)
    for (std::uint32_t i = 0; i < t->RowBytes; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
  row[t->RowBytes - 1] &= t->LastByteMask;  // pad pixels past the width stay white

  if (++t->RowInStrip > t->RowsInStrip && t->CurrentStrip < t->StripsUsed) {
    ++t->CurrentStrip;
    t->RowInStrip = 1;
    t->RowsInStrip = RowsOfStrip(*t, t->CurrentStrip);
    if (const int rc = SeekTo(*t, StripOffset(*t, t->CurrentStrip)); rc != 0) return rc;
  }
  Len = static_cast<int>(t->RowBytes);
  EndOfPage = false;
  return 0;
}

int TiffCloseFile(TConverterEngine& Engine) {
  if (TTiffReaderData* t = Tiff(Engine)) {
    t->File.Close();
    t->StripTable.clear();
    t->StripTable.shrink_to_fit();
  }
  return 0;
}

}  // namespace vel
