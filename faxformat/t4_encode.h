// T.4 one-dimensional (Modified Huffman) line encoder.
//
// Codes go into the engine's OutBuffer least significant bit first (the first bit of the
// stream is bit 0 of the first byte); raster lines come in most significant bit first,
// a set bit black.  The coder state is the engine's OutBuffer, OutByteIndex, OutBitIndex,
// Width, LeftMargin and DoubleWidth.  The caller guarantees a 4096-byte OutBuffer, a Width
// of 1728 or 2048 and a margin below the width.  Nothing here allocates or fails.
#pragma once

#include <cstdint>

#include "faxformat/t4_tables.h"

namespace vel {

struct TConverterEngine;

// Bytes of the return-to-control sequence: six EOLs and the start of a seventh.
inline constexpr int kRtcBytes = 12;

// Zeroes the whole output buffer; byte and bit index 0.
void ResetCoderOutput(TConverterEngine& Engine) noexcept;

// Appends the Len low bits of Code (first bit lowest) at the current bit position.
// The output bytes from the byte index on must be zero (the coder keeps them so).
void PutCode(TConverterEngine& Engine, std::uint16_t Code, int Len) noexcept;

// Appends the codes of one run: a make-up code for run div 64 when the run is 64 or more,
// then the terminating code of run mod 64.
void PutRun(TConverterEngine& Engine, int RunLength, bool IsWhite) noexcept;

// Appends the runs of one raster line at the current position: the left margin (white)
// then the first Width - LeftMargin pixels of the line.  With DoubleWidth every run and
// the margin are doubled, each run clipped to the room left and the last one filling the
// line, so the coded line is always exactly Width pixels.
void EncodeLineRuns(TConverterEngine& Engine, const std::uint8_t* RasterLine) noexcept;

// Codes one raster line from scratch: 16-bit EOL (bytes 00 80), the runs, then 9 to 16
// zero fill bits.  Afterwards the coded line is the first OutByteIndex bytes of OutBuffer.
// Reads at most Width div 8 bytes of RasterLine.
void EncodeFaxLine(TConverterEngine& Engine, const std::uint8_t* RasterLine) noexcept;

// Codes the blank line that stands for one line of top margin: a 12-bit EOL, one white
// run of Width, then zero fill to one byte past the last whole byte (00 28 9B 15 for
// 1728 pixels, 00 08 C8 AC 00 for 2048).  The coded
// line is the first OutByteIndex bytes of OutBuffer.
void EncodeBlankMarginLine(TConverterEngine& Engine) noexcept;

// Writes the return-to-control sequence 00 80 00 08 80 00 08 80 00 08 80 00 into Dest
// and sets Len to 12.  Resets the coder output.
void EncodeRtc(TConverterEngine& Engine, std::uint8_t* Dest, int& Len) noexcept;

}  // namespace vel
