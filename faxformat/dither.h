// Ordered dither of colour and grey bitmap files into a temporary monochrome bitmap file,
// which the BMP reader family (bmp_reader.h) reads in place of the colour or grey file.
//
// Files dithered: Windows bitmap files with 4, 8, 16, 24 or 32 bits per pixel, uncompressed
// or with bit-field masks, stored bottom row first or top row first.  The temporary file is
// created exclusively (mode 0600) in the dither folder; the caller removes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vel {

// BitMix(a, b, n): n times r := (((a xor b) and 1) shl 1) or (r shl 1) or (b and 1), a and b
// shifted right by one after each step; r starts at 0.
std::uint32_t BitMix(std::uint32_t a, std::uint32_t b, int n) noexcept;

// A 16 x 16 table of thresholds: entry [i][j] = BitMix(i, j, 4) * 4.
class TDitherMatrix {
 public:
  TDitherMatrix() noexcept;
  std::uint32_t Threshold(int i, int j) const noexcept { return Table_[i & 15][j & 15]; }
  // White (0xFFFFFF) when the threshold of [X mod 16][Y mod 16] is below the grey level
  // (R + G + B) div 3 of Colour (0x00BBGGRR), else black (0).
  std::uint32_t MapPixel(int X, int Y, std::uint32_t Colour) const noexcept;

 private:
  std::uint32_t Table_[16][16];
};

// Folder of the temporary dithered files.  Empty (the default): VELBROOK_HOME when it is set,
// else the system's temporary folder.
void SetDitherTempFolder(const std::filesystem::path& folder);
std::filesystem::path DitherTempFolder();

// The name of the file to read for FileName: FileName itself for a monochrome bitmap file and
// for any file that cannot be dithered (the reader then reports what is wrong with it), else
// the name of a new dithered monochrome copy ("~DIT" and six characters), which the caller
// removes.
std::string DitherToTempBitmap(const std::string& FileName);

}  // namespace vel
