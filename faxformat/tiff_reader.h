// Reader family over a bilevel TIFF file: the first image of the file, one bit per sample,
// uncompressed or PackBits, "II" or "MM" byte order, one or more strips.  A TIFF file always
// becomes one fax page.  Photometric 0 (white is zero) is taken as it is; any other value
// is inverted, and the pad bits past the image width are white either way.
//
// Codes of the open and read callbacks: -8002 for a file this reader does not take (no
// byte-order mark, more than one bit per sample, another compression, no width, length or
// strip offset, rows wider than the raster line, strip tables that cannot be in the file),
// -161 when the file ends while a byte is needed, -8 for memory, else the negated I/O
// result of the failing open, read or seek.
#pragma once

#include <cstdint>
#include <vector>

#include "faxformat/converter.h"
#include "platform/core/io_result.h"

namespace vel {

inline constexpr int kUnsupportedGraphics = -8002;
inline constexpr int kTiffFileEnded = -161;
inline constexpr std::size_t kTiffBufferBytes = 8192;

struct TTiffReaderData : TReaderData {
  bool IntelOrder = false;           // "II": least significant byte first
  std::uint8_t LastByteMask = 0xFF;  // valid bits of a row's last byte
  std::uint32_t BufCount = 0;        // bytes in Buffer
  std::uint32_t BufPos = 0;          // next byte in Buffer
  std::uint32_t CurrentStrip = 0;    // 1-based strip being read
  std::uint32_t RowInStrip = 0;      // 1-based next row within it
  std::uint32_t ImageWidth = 0;      // tag 256
  std::uint32_t ImageLength = 0;     // tag 257
  std::uint32_t RowBytes = 0;        // (ImageWidth + 7) div 8
  std::uint32_t RowsInStrip = 0;     // rows of the current strip
  std::uint16_t Compression = 1;     // tag 259
  std::uint16_t Photometric = 0;     // tag 262; 0 when absent
  bool ReverseBits = false;          // tag 266 FillOrder 2: first pixel in the lowest bit
  std::uint32_t RowsPerStrip = 0;    // tag 278
  std::uint32_t StripOffsets = 0;    // tag 273: the offset itself, or where its table is
  std::uint32_t StripCount = 0;      // count of tag 273
  std::uint16_t StripOffsetsType = 0;     // field type of tag 273 (3 or 4)
  std::uint32_t StripByteCounts = 0;      // tag 279: where its table is
  std::uint16_t StripByteCountsType = 0;  // field type of tag 279
  std::uint32_t StripsUsed = 0;      // strips that hold the image's rows
  std::vector<std::uint32_t> StripTable;  // pairs (offset, byte count) for more than one strip
  std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(kTiffBufferBytes);
  std::int64_t FileSize = 0;
  IoFile File;
};

// Family constructor (Compression 1, default extension "TIF"): 0 or -8.
int NewTiffReader(ConverterEnginePtr& Engine);
// Family destructor; Engine becomes null.
void DisposeTiffReader(ConverterEnginePtr& Engine) noexcept;

// The family's callbacks (reader.h), exposed for tests.
int TiffOpenFile(TConverterEngine& Engine, const std::string& FileName);
int TiffReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages);
int TiffCloseFile(TConverterEngine& Engine);

// Decodes one PackBits row of `rowBytes` bytes into `row` from `next` (which gives the next
// input byte or a negative code).  A run that would pass the end of the row is cut there;
// the rest of the run is consumed and dropped.  0 or the code of `next`.
template <class NextByte>
int UnpackBitsRow(std::uint8_t* row, std::uint32_t rowBytes, NextByte&& next) {
  std::uint32_t i = 0;
  while (i < rowBytes) {
    const int n = next();
    if (n < 0) return n;
    if (n < 128) {
      for (int k = 0; k <= n; ++k) {
        const int b = next();
        if (b < 0) return b;
        if (i < rowBytes) row[i++] = static_cast<std::uint8_t>(b);
      }
    } else if (n > 128) {
      const int b = next();
      if (b < 0) return b;
      for (int k = 0; k < 257 - n && i < rowBytes; ++k) row[i++] = static_cast<std::uint8_t>(b);
    }
  }
  return 0;
}

}  // namespace vel
