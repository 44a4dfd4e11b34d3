// Reader families over monochrome PCX images: the PCX family reads one PCX file as one fax
// page, the DCX family a DCX file (a directory of page offsets followed by PCX images) as one
// fax page per image.  Both share the reader record and the row decoder.  In a PCX image a
// set bit is white; rows are inverted into raster lines, and the pad pixels past the image
// width come out white.
//
// Codes: -8002 for an image this reader does not take (manufacturer other than 10, encoding
// other than 1, more than one bit per pixel or more than one plane, a window wider than the
// page line plus one pixel or empty, no bytes per line) and for a DCX file without its
// magic number or without pages; -8 for memory; else the negated I/O result of the failing
// open, read or seek (a DCX page offset past the end shows as the failing header read).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "faxformat/converter.h"
#include "platform/core/io_result.h"

namespace vel {

inline constexpr std::size_t kPcxBufferBytes = 8192;
inline constexpr std::size_t kPcxHeaderBytes = 128;
inline constexpr std::uint32_t kDcxMagic = 987654321;
inline constexpr std::size_t kDcxMaxPages = 1024;

struct TDcxDirectory {
  std::uint32_t Magic = 0;
  std::array<std::uint32_t, kDcxMaxPages> Offsets{};  // as read
  std::array<std::uint32_t, kDcxMaxPages> Lengths{};  // computed
  std::uint32_t PageCount = 0;
};

struct TPcxReaderData : TReaderData {
  std::uint32_t BufCount = 0;        // bytes in Buffer
  std::uint32_t BufPos = 0;          // next byte in Buffer
  bool FileEnded = false;            // the last refill found no bytes
  std::uint32_t LineBytes = 0;       // image width div 8
  std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(kPcxBufferBytes);
  std::array<std::uint8_t, kPcxHeaderBytes> Header{};  // the current image's header
  std::int64_t DataLeft = 0;         // coded bytes of the current image not yet read
  IoFile File;
  std::int32_t ImageWidth = 0;       // Xmax - Xmin + 1
  std::unique_ptr<TDcxDirectory> Directory;  // DCX family only

  std::uint8_t Version() const noexcept { return Header[1]; }
  std::uint16_t BytesPerLine() const noexcept { return static_cast<std::uint16_t>(Header[66] | Header[67] << 8); }
};

// Family constructors (default extensions "PCX" and "DCX"): 0 or -8.
int NewPcxReader(ConverterEnginePtr& Engine);
int NewDcxReader(ConverterEnginePtr& Engine);
// Family destructors; Engine becomes null.
void DisposePcxReader(ConverterEnginePtr& Engine) noexcept;
void DisposeDcxReader(ConverterEnginePtr& Engine) noexcept;

// The families' callbacks (reader.h), exposed for tests.
int PcxOpenFile(TConverterEngine& Engine, const std::string& FileName);
int PcxReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages);
int PcxCloseFile(TConverterEngine& Engine);
int DcxOpenFile(TConverterEngine& Engine, const std::string& FileName);
int DcxReadLine(TConverterEngine& Engine, std::uint8_t* Data, int& Len, bool& EndOfPage, bool& MorePages);
int DcxCloseFile(TConverterEngine& Engine);

}  // namespace vel
