/*
 * Turns a colour or grey bitmap file into a black-and-white copy by comparing the grey of each
 * pixel with a threshold from a 16 x 16 table. DitherToTempBitmap drives it: the headers are
 * checked and reduced to a ColourBitmap, a temporary file is created, then rows are read, mapped
 * and written one at a time, so row memory does not grow with the height. A refused layout or a
 * failed read or write gives back the original name. The temporary folder setting is shared
 * between callers and guarded by a mutex.
 */
#include "faxformat/dither.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/core/io_result.h"

namespace vel {
namespace {

constexpr std::uint32_t kMaxDitherSide = 32768;  // wider than any fax line by far

std::mutex& FolderLock() {
  static std::mutex m;
  return m;
}
// Used only with FolderLock held.
std::filesystem::path& Folder() {
  static std::filesystem::path folder;
  return folder;
}

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One colour channel of a bit-field pixel, scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    // A zero mask has no set bit for the loop to find; max stays 0 and Get yields 0 instead of
    // dividing by it.
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  // Mask 0x03E0 has shift 5 and max 31, so a stored 16 becomes 16 * 255 / 31 = 131.
  std::uint32_t Get(std::uint32_t v) const { return max ? ((v & mask) >> shift) * 255 / max : 0; }
};

// The layout of a colour bitmap file that the dither reads.
struct ColourBitmap {
  std::uint32_t width = 0, height = 0;
  bool topDown = false;
  int bpp = 0;
  std::uint32_t dataOffset = 0, stride = 0;
  std::vector<std::uint32_t> palette;  // 0x00BBGGRR
  Channel r, g, b;
};

// Reads the headers; false for anything that is not a colour bitmap this dither takes
// (monochrome files included).
bool ReadColourLayout(IoFile& f, ColourBitmap& bm) {
  int res = 0;
  const std::int64_t size = f.Size(res);
  std::uint8_t h[14 + 40 + 12] = {};
  if (res != ioOk || size < 54 || f.ReadExact(h, 54) != ioOk) return false;
  const std::uint32_t infoSize = U32(h + 14);
  const std::int32_t width = static_cast<std::int32_t>(U32(h + 18));
  const std::int32_t height = static_cast<std::int32_t>(U32(h + 22));
  bm.bpp = U16(h + 28);
  const std::uint32_t compression = U32(h + 30);
  const std::uint32_t colours = U32(h + 46);
  bm.dataOffset = U32(h + 10);
  // INT32_MIN is refused because the negation below would overflow.
  if (U16(h) != 19778 || infoSize < 40 || infoSize > size || width <= 0 || height == 0 || height == INT32_MIN)
    return false;
  bm.width = static_cast<std::uint32_t>(width);
  bm.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
  bm.topDown = height < 0;
  // This limit keeps the 32-bit size arithmetic from wrapping: the copy's pixel data is at most
  // 4096 * 32768 = 134217728 bytes.
  if (bm.width > kMaxDitherSide || bm.height > kMaxDitherSide) return false;
  if (bm.bpp == 4 || bm.bpp == 8) {
    if (compression != 0) return false;
    // A count of 0, or one above what the depth can index, means a full palette: 300 colours at 8
    // bits are read as 256.
    const std::uint32_t entries = colours == 0 || colours > (1u << bm.bpp) ? (1u << bm.bpp) : colours;
    const std::uint64_t at = 14 + std::uint64_t{infoSize};
    if (at + 4 * std::uint64_t{entries} > static_cast<std::uint64_t>(size)) return false;
    std::vector<std::uint8_t> raw(4 * entries);
    if (f.Seek(static_cast<std::int64_t>(at)) != ioOk || f.ReadExact(raw.data(), raw.size()) != ioOk) return false;
    // Sized for the depth, whatever the file holds, so PixelColour can index with any pixel value
    // unchecked.
    bm.palette.assign(std::size_t{1} << bm.bpp, 0);  // indexes past the palette are black
    for (std::uint32_t i = 0; i < entries; ++i)
      bm.palette[i] = raw[4 * i + 2] | raw[4 * i + 1] << 8 | std::uint32_t{raw[4 * i]} << 16;
  } else if (bm.bpp == 16 || bm.bpp == 32 || bm.bpp == 24) {
    if (compression == 3 && bm.bpp != 24) {
      // The masks are read right after the first 40 bytes of the info header, so the file needs 54
      // + 12 = 66 bytes.
      if (size < 66 || f.Seek(54) != ioOk || f.ReadExact(h + 54, 12) != ioOk) return false;
      bm.r = Channel(U32(h + 54));
      bm.g = Channel(U32(h + 58));
      bm.b = Channel(U32(h + 62));
    } else if (compression == 0) {
      if (bm.bpp == 16) {
        bm.r = Channel(0x7C00), bm.g = Channel(0x03E0), bm.b = Channel(0x001F);
      } else {
        bm.r = Channel(0xFF0000), bm.g = Channel(0x00FF00), bm.b = Channel(0x0000FF);
      }
    } else {
      return false;
    }
  } else {
    return false;  // 1 bit per pixel is read as it is; others are not taken
  }
  // Rows are padded to 4 bytes: 10 pixels at 4 bits give (40 + 31) / 32 * 4 = 8.
  bm.stride = (bm.width * static_cast<std::uint32_t>(bm.bpp) + 31) / 32 * 4;
  return std::uint64_t{bm.dataOffset} + std::uint64_t{bm.stride} * bm.height <= static_cast<std::uint64_t>(size) &&
         bm.dataOffset >= 54;
}

std::uint32_t PixelColour(const ColourBitmap& bm, const std::uint8_t* row, std::uint32_t x) {
  switch (bm.bpp) {
    case 4: return bm.palette[(row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F];
    case 8: return bm.palette[row[x]];
    case 16: {
      const std::uint32_t v = U16(row + 2 * x);
      return bm.r.Get(v) | bm.g.Get(v) << 8 | bm.b.Get(v) << 16;
    }
    case 24: return row[3 * x + 2] | row[3 * x + 1] << 8 | std::uint32_t{row[3 * x]} << 16;
    default: {
      const std::uint32_t v = U32(row + 4 * x);
      return bm.r.Get(v) | bm.g.Get(v) << 8 | bm.b.Get(v) << 16;
    }
  }
}

// write may take only part of the data, so the loop goes on from where it stopped; 0 counts as
// failure, or the loop could spin.
bool WriteAllFd(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writes the dithered monochrome copy into fd: palette black, white; rows bottom row first.
bool WriteDithered(IoFile& in, const ColourBitmap& bm, int fd) {
  const std::uint32_t outStride = (bm.width + 31) / 32 * 4;
  std::uint8_t h[62] = {};
  Put16(h, 19778);
  Put32(h + 2, 62 + outStride * bm.height);
  Put32(h + 10, 62);
  Put32(h + 14, 40);
  Put32(h + 18, bm.width);
  Put32(h + 22, bm.height);
  Put16(h + 26, 1);
  Put16(h + 28, 1);
  Put32(h + 34, outStride * bm.height);
  Put32(h + 46, 2);
  h[58] = h[59] = h[60] = 0xFF;  // entry 1 white
  if (!WriteAllFd(fd, h, sizeof h)) return false;
  const TDitherMatrix matrix;
  std::vector<std::uint8_t> inRow(bm.stride), outRow(outStride);
  for (std::uint32_t k = 0; k < bm.height; ++k) {  // k: stored row of the copy, bottom first
    const std::uint32_t y = bm.height - 1 - k;      // its image row, top first
    // With 3 rows, k = 0 is image row 2: stored row 2 in a top-down file, row 0 otherwise. The
    // threshold uses y, so the pattern does not depend on the storage order.
    const std::uint32_t stored = bm.topDown ? y : k;
    if (in.Seek(static_cast<std::int64_t>(bm.dataOffset) + std::int64_t{stored} * bm.stride) != ioOk ||
        in.ReadExact(inRow.data(), inRow.size()) != ioOk)
      return false;
    // Only white bits are set below, so those of the previous row must go first.
    std::fill(outRow.begin(), outRow.end(), 0);
    for (std::uint32_t x = 0; x < bm.width; ++x)
      if (matrix.MapPixel(static_cast<int>(x), static_cast<int>(y), PixelColour(bm, inRow.data(), x)) != 0)
        outRow[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    if (!WriteAllFd(fd, outRow.data(), outRow.size())) return false;
  }
  return true;
}

}  // namespace

// BitMix(1, 0, 4) takes r through 2, 4, 8 and 16: the lowest bits enter first and are shifted
// furthest up.
std::uint32_t BitMix(std::uint32_t a, std::uint32_t b, int n) noexcept {
  std::uint32_t r = 0;
  for (int k = 0; k < n; ++k) {
    r = (((a ^ b) & 1) << 1) | (r << 1) | (b & 1);
    a >>= 1;
    b >>= 1;
  }
  return r;
}

TDitherMatrix::TDitherMatrix() noexcept {
  for (std::uint32_t i = 0; i < 16; ++i)
    for (std::uint32_t j = 0; j < 16; ++j) Table_[i][j] = BitMix(i, j, 4) * 4;
}

std::uint32_t TDitherMatrix::MapPixel(int X, int Y, std::uint32_t Colour) const noexcept {
  const std::uint32_t grey = ((Colour & 0xFF) + ((Colour >> 8) & 0xFF) + ((Colour >> 16) & 0xFF)) / 3;
  // The comparison is strict, so grey 0 stays black even at threshold 0. At [1][0], threshold 64,
  // grey 64 is black and 65 white.
  return Threshold(X & 15, Y & 15) < grey ? 0xFFFFFFu : 0u;
}

void SetDitherTempFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(FolderLock());
  Folder() = folder;
}

std::filesystem::path DitherTempFolder() {
  {
    std::lock_guard lock(FolderLock());
    if (!Folder().empty()) return Folder();
  }
  if (const char* home = std::getenv("VELBROOK_HOME"); home && *home) return home;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

std::string DitherToTempBitmap(const std::string& FileName) {
  try {
    IoFile in;
    if (in.Open(FileName, IoFile::Mode::Read) != ioOk) return FileName;
    ColourBitmap bm;
    if (!ReadColourLayout(in, bm)) return FileName;
    std::string path = (DitherTempFolder() / "~DITXXXXXX").string();
    // mkstemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return FileName;
    path.assign(name.data());
    const bool ok = WriteDithered(in, bm, fd);
    // The file is closed whether or not writing worked; a failed close counts as well, since it
    // can report a late write error.
    if (::close(fd) != 0 || !ok) {
      ::unlink(path.c_str());
      return FileName;
    }
    return path;
  } catch (const std::bad_alloc&) {
    return FileName;
  }
}

}  // namespace vel
