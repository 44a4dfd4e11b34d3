/*
 * Reads monochrome PCX images, and DCX files that hold several of them, one raster line per call.
 * Opening a file checks the header and sets DataLeft, the count of coded bytes left in the current
 * image; each line call then pulls bytes through a shared buffer and expands their run-length code
 * into a row. DCX adds a directory of page offsets, and its line call moves on to the next page's
 * header when an image ends. Both formats share one state type, and the file position must stay
 * where the header read or the last buffer refill left it.
 */
#include "faxformat/pcx_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vel {
namespace {

constexpr int kUnsupported = -8002;

// Can give null, so the public entry points test the result before using it.
TPcxReaderData* Pcx(TConverterEngine& Engine) noexcept { return Engine.ReaderAs<TPcxReaderData>(); }

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads and checks the PCX header at the current file position and applies its width.
int ReadPcxHeader(TPcxReaderData& p, TConverterEngine& e) {
  // I/O results are positive here and are negated to fit the converter's negative error codes.
  // DataLeft is not set by this function; each caller sets it after success.
  if (const int r = p.File.ReadExact(p.Header.data(), p.Header.size()); r != ioOk) return -r;
  const std::uint8_t* h = p.Header.data();
  const int xMin = Word(h + 4), xMax = Word(h + 8);
  // One plane of one bit is the only monochrome layout; old writers leave the plane count 0.
  if (h[0] != 10 || h[2] != 1 || h[3] != 1 || h[65] > 1 || xMax < xMin || xMax - xMin > e.Width ||
      p.BytesPerLine() == 0)
    return kUnsupported;
  // Both bounds are inclusive: xMin 0 and xMax 1727 make 1728 pixels, and LineBytes becomes 216.
  p.ImageWidth = xMax - xMin + 1;
  p.LineBytes = static_cast<std::uint32_t>(p.ImageWidth / 8);
  ApplyImageWidth(e, p.ImageWidth);
  p.BufCount = p.BufPos = 0;  // the first row refills the buffer
  p.FileEnded = false;
  return 0;
}

// The next coded byte of the current image into `b` (-1 when the image's data or the file
// has ended): 0 or the negated I/O result.
int NextByte(TPcxReaderData& p, TConverterEngine& e, int& b) {
  b = -1;
  if (p.DataLeft <= 0 || p.FileEnded) return 0;
  if (p.BufPos >= p.BufCount) {
    std::size_t got = 0;
    if (const int r = p.File.ReadSome(p.Buffer.data(), p.Buffer.size(), got); r != ioOk) return -r;
    // A read can run past the current image into the next DCX page. Capping the count at DataLeft
    // hides those bytes, and the seek to the next page makes up for them.
    p.BufCount = static_cast<std::uint32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(got), p.DataLeft));
    p.BufPos = 0;
    // DataLeft is above 0 at this point, so a count of 0 means the file itself ended early.
    if (p.BufCount == 0) {
      p.FileEnded = true;
      return 0;
    }
  }
  // Counts coded bytes without headers, the same measure as BytesTotal.
  ++e.BytesRead;
  --p.DataLeft;
  b = p.Buffer[p.BufPos++];
  return 0;
}

// Decodes one row into Data (zeroed over the whole raster line first).  Runs and literals
// that would pass the raster line are dropped, and for version 3 and below so are runs that
// would pass the image's bytes.  Returns 0 or a negated I/O result.
int DecodeRow(TPcxReaderData& p, TConverterEngine& e, std::uint8_t* Data) {
  std::memset(Data, 0, kRasterLineBytes);
  const std::uint32_t bytesPerLine = p.BytesPerLine();
  std::uint32_t i = 0, written = 0;
  // A marker and its value are separate bytes, so the count waits here for the next byte; -1 means
  // none is pending. The bytes 0xC5 0xFF store five bytes of 0x00. A marker of 0xC0 has count 0:
  // it uses up its value byte and writes nothing.
  int run = -1;  // count of a pending run marker
  while (i < bytesPerLine) {
    int b = -1;
    if (const int rc = NextByte(p, e, b); rc != 0) return rc;
    // Data that ends inside a row is no error: the rest of the row keeps the zeros from the
    // memset, which are white.
    if (b < 0) break;
    if (run >= 0) {
      const std::uint32_t n = static_cast<std::uint32_t>(run);
      if (i + n < static_cast<std::uint32_t>(kRasterLineBytes) && (p.Version() > 3 || i + n <= p.LineBytes)) {
        // PCX has white as 1 and the raster line has it as 0, hence the inversion.
        std::memset(Data + i, static_cast<std::uint8_t>(~b), n);
        written = std::max(written, i + n);
      }
      // Moves on even when the run was dropped, so the row still ends after the right amount of
      // coded data. Whatever a run has beyond bytesPerLine does not carry over into the next row.
      i += n;
      run = -1;
    } else if ((b & 0xC0) == 0xC0) {
      run = b & 0x3F;
    } else {
      if (i < static_cast<std::uint32_t>(kRasterLineBytes)) {
        Data[i] = static_cast<std::uint8_t>(~b);
        written = std::max(written, i + 1);
      }
      ++i;
    }
  }
  // The pad pixels past the image width are white.
  const std::uint32_t rowBytes = static_cast<std::uint32_t>(p.ImageWidth + 7) / 8;
  // Coded rows may be longer than the image is wide. For 1730 pixels rowBytes is 217, so bytes
  // from 217 on are cleared, and the tail of 2 pixels gives the mask 0xC0 for the last byte.
  if (written > rowBytes) std::memset(Data + rowBytes, 0, written - rowBytes);
  if (const int tail = p.ImageWidth % 8; tail != 0) Data[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - tail));
  return 0;
}

int ReadPcxLine(TPcxReaderData& p, TConverterEngine& e, std::uint8_t* Data, int& Len, bool& EndOfPage,
                bool& MorePages) {
  MorePages = false;
  // The end is noticed on the call after the last row, so this call delivers no row and leaves
  // Data and Len as they were.
  if (p.DataLeft <= 0 || p.FileEnded) {
    EndOfPage = true;
    return 0;
  }
  if (const int rc = DecodeRow(p, e, Data); rc != 0) return rc;
  const std::uint32_t rowBytes = static_cast<std::uint32_t>(p.ImageWidth + 7) / 8;
  if (e.CenterOffset > 0 && e.CenterOffset + rowBytes < static_cast<std::uint32_t>(kRasterLineBytes)) {
    // Source and target may overlap, hence memmove. With offset 20 and 216 row bytes the row lands
    // on bytes 20 to 235 and bytes 0 to 19 are cleared. When the offset exceeds the row, clearing
    // rowBytes is enough, as the gap is already zero.
    std::memmove(Data + e.CenterOffset, Data, rowBytes);
    std::memset(Data, 0, std::min<std::uint32_t>(static_cast<std::uint32_t>(e.CenterOffset), rowBytes));
  }
  Len = p.BytesPerLine();
  EndOfPage = false;
  return 0;
}

int OpenInput(TPcxReaderData& p, TConverterEngine& e, const std::string& FileName) {
  // The directory is allocated once, when the reader is made. It is carried across the reset
  // because OpenDcx and GoToDcxPage use it without a check.
  auto directory = std::move(p.Directory);
  p = TPcxReaderData{};
  p.Directory = std::move(directory);
  e.BytesRead = 0;
  if (const int r = p.File.Open(FileName, IoFile::Mode::Read); r != ioOk) return -r;
  return 0;
}

// Positions on DCX page `page` (1-based) and reads its header.
int GoToDcxPage(TPcxReaderData& p, TConverterEngine& e, std::uint32_t page) {
  const TDcxDirectory& d = *p.Directory;
  if (const int r = p.File.Seek(d.Offsets[page - 1]); r != ioOk) return -r;
  if (const int rc = ReadPcxHeader(p, e); rc != 0) return rc;
  p.DataLeft = std::max<std::int64_t>(std::int64_t{d.Lengths[page - 1]} - std::int64_t{kPcxHeaderBytes}, 0);
  return 0;
}

int OpenDcx(TPcxReaderData& p, TConverterEngine& e) {
  TDcxDirectory& d = *p.Directory;
  d = TDcxDirectory{};
  int r = 0;
  const std::int64_t size = p.File.Size(r);
  if (r != ioOk) return -r;
  std::uint8_t raw[4 + 4 * kDcxMaxPages] = {};
  std::size_t have = 0;
  // One read may return less than asked for, so reading goes on until the table is full or the
  // file ends. In a short file the zeros left in raw end the offset list.
  while (have < sizeof raw) {
    std::size_t got = 0;
    if (const int rr = p.File.ReadSome(raw + have, sizeof raw - have, got); rr != ioOk) return -rr;
    if (got == 0) break;
    have += got;
  }
  // The top byte is widened to unsigned first, as shifting it by 24 as an int could reach the sign
  // bit.
  d.Magic = static_cast<std::uint32_t>(raw[0] | raw[1] << 8 | raw[2] << 16) | std::uint32_t{raw[3]} << 24;
  if (have < 4 || d.Magic != kDcxMagic) return kUnsupported;
  for (std::size_t i = 0; i < kDcxMaxPages; ++i) {
    const std::uint8_t* q = raw + 4 + 4 * i;
    d.Offsets[i] = static_cast<std::uint32_t>(q[0] | q[1] << 8 | q[2] << 16) | std::uint32_t{q[3]} << 24;
    // The first zero offset ends the list; a table with every slot in use needs no terminator.
    if (d.Offsets[i] == 0) break;
    ++d.PageCount;
  }
  if (d.PageCount == 0) return kUnsupported;
  // Each page runs to the next higher page offset, or to the end of the file; so a page
  // listed out of order still gets its own image's length.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < d.PageCount; ++i) {
    const std::int64_t start = d.Offsets[i];
    // With offsets 9000, 1000 and 5000 in a file of 12000 bytes the lengths are 3000, 4000 and
    // 4000. Equal offsets get equal lengths, and an offset past the end of the file gets 0.
    std::int64_t end = size;
    for (std::uint32_t j = 0; j < d.PageCount; ++j)
      if (d.Offsets[j] > start && d.Offsets[j] < end) end = d.Offsets[j];
    d.Lengths[i] = static_cast<std::uint32_t>(std::max<std::int64_t>(end - start, 0));
    total += static_cast<std::uint64_t>(std::max<std::int64_t>(std::int64_t{d.Lengths[i]} - 128, 0));
  }
  e.BytesTotal = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
  // Reading the first header during the open applies the image width before any line is asked for.
  return GoToDcxPage(p, e, 1);
}

template <class Family>
int NewFamily(ConverterEnginePtr& Engine, bool dcx, Family readLine, TConverterOpenFile open, const char* ext) {
  // Cleared first, so the caller holds no stale engine when an allocation fails. The nothrow
  // allocations turn lack of memory into -8 instead of an exception.
  Engine.reset();
  std::unique_ptr<TPcxReaderData> data(new (std::nothrow) TPcxReaderData);
  if (!data) return -8;
  if (dcx) {
    // The directory's presence is what the DCX entry points test to tell their state from that of
    // a plain PCX reader.
    data->Directory.reset(new (std::nothrow) TDcxDirectory);
    if (!data->Directory) return -8;
  }
  return NewConverterEngine(Engine, std::move(data), readLine, std::move(open), PcxCloseFile, ext);
}

}  // namespace

int NewPcxReader(ConverterEnginePtr& Engine) { return NewFamily(Engine, false, PcxReadLine, PcxOpenFile, "PCX"); }
int NewDcxReader(ConverterEnginePtr& Engine) { return NewFamily(Engine, true, DcxReadLine, DcxOpenFile, "DCX"); }
void DisposePcxReader(ConverterEnginePtr& Engine) noexcept { DisposeConverterEngine(Engine); }
void DisposeDcxReader(ConverterEnginePtr& Engine) noexcept { DisposeConverterEngine(Engine); }

int PcxOpenFile(TConverterEngine& Engine, const std::string& FileName) {
  TPcxReaderData* p = Pcx(Engine);
  if (!p) return kCvtBadArgument;
  if (const int rc = OpenInput(*p, Engine, FileName); rc != 0) return rc;
  int r = 0;
  const std::int64_t size = p->File.Size(r);
  int rc = r != ioOk ? -r : ReadPcxHeader(*p, Engine);
  if (rc == 0) {
    // Cannot be negative for a file of steady size, because the whole header has just been read
    // from it.
    p->DataLeft = size - static_cast<std::int64_t>(kPcxHeaderBytes);
    Engine.BytesTotal = static_cast<std::uint32_t>(std::clamp<std::int64_t>(p->DataLeft, 0, 0xFFFFFFFF));
  } else {
    // After a failed open the file is closed, so a later line call gets kCvtBadArgument.
    p->File.Close();
  }
  return rc;
}

int PcxReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages) {
  TPcxReaderData* p = Pcx(Engine);
  if (!p || !p->File.IsOpen()) return kCvtBadArgument;
  return ReadPcxLine(*p, Engine, Data, Len, EndOfPage, MorePages);
}

int PcxCloseFile(TConverterEngine& Engine) {
  if (TPcxReaderData* p = Pcx(Engine)) p->File.Close();
  return 0;
}

int DcxOpenFile(TConverterEngine& Engine, const std::string& FileName) {
  TPcxReaderData* p = Pcx(Engine);
  if (!p || !p->Directory) return kCvtBadArgument;
  if (const int rc = OpenInput(*p, Engine, FileName); rc != 0) return rc;
  const int rc = OpenDcx(*p, Engine);
  if (rc != 0) p->File.Close();
  return rc;
}

int DcxReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages) {
  TPcxReaderData* p = Pcx(Engine);
  if (!p || !p->Directory || !p->File.IsOpen()) return kCvtBadArgument;
  if (const int rc = ReadPcxLine(*p, Engine, Data, Len, EndOfPage, MorePages); rc != 0 || !EndOfPage) return rc;
  // PageCount is taken to include the page that just ended: at 1 of 3 pages, page 2 is opened
  // next; at 3 of 3, MorePages is false. The lower bound of 0 keeps a negative count from turning
  // into a huge unsigned one.
  const std::uint32_t ended = static_cast<std::uint32_t>(std::max(Engine.PageCount, 0));
  MorePages = ended < p->Directory->PageCount;
  // The next page's header is read right away, so its width applies before its first line. If that
  // fails, the error is returned with EndOfPage and MorePages already set.
  return MorePages ? GoToDcxPage(*p, Engine, ended + 1) : 0;
}

int DcxCloseFile(TConverterEngine& Engine) { return PcxCloseFile(Engine); }

}  // namespace vel
