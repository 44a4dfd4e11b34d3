// Fax page images for the Class 2 emulator: T.4 one-dimensional data in and out.
//
// Decoding and encoding go through libtiff's CCITT Group 3 codec, so the emulator judges the
// page data that a fax program sends with a decoder that the program does not share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace c2m {

// One bilevel page, most significant bit first, a set bit black.
struct Bitmap {
  int width = 0;
  int height = 0;
  bool fine = false;                 // 7.7 lines/mm (else 3.85)
  std::vector<uint8_t> bits;         // height rows of (width + 7) / 8 bytes
  int stride() const { return (width + 7) / 8; }
  bool pixel(int x, int y) const { return (bits[size_t(y) * stride() + x / 8] >> (7 - x % 8)) & 1; }
};

// What the decoder made of one page of T.4 data.
struct DecodeResult {
  int eols = 0;           // EOL codes found in the data
  bool rtc = false;       // the data ends with six EOLs (return to control)
  int rows = 0;           // rows decoded
  int badRows = 0;        // rows the decoder found faulty (wrong length, bad code)
  int shortRows = 0;      // rows shorter than the negotiated minimum line length
  Bitmap image;           // the decoded rows
  std::string error;      // first message of the decoder, if any
};

// Reverses the bit order of every byte in place.
void ReverseBits(std::vector<uint8_t>& data);

// Decodes one page of one-dimensional T.4 data, least significant bit first, `width` pixels
// wide.  `minLineBits` is the shortest allowed line (EOL to EOL) in bits, 0 for none.
DecodeResult DecodePage(const std::vector<uint8_t>& lsbFirst, int width, bool fine, int minLineBits);

// Codes a page as one-dimensional T.4 data, least significant bit first, byte-aligned EOL before
// every row and RTC at the end.  The bitmap must be `width` pixels wide.
std::vector<uint8_t> EncodePage(const Bitmap& page);

// Reads every page of a bilevel TIFF, or the single page of a PBM (P1 or P4) file.
// Returns false and sets `error` when the file cannot be used.
bool LoadPages(const std::string& path, std::vector<Bitmap>& pages, std::string& error);

// Fits a page to a fax width: crops or pads with white on the right.
Bitmap FitWidth(const Bitmap& page, int width);

// Keeps every second row (fine to normal resolution).
Bitmap HalveRows(const Bitmap& page);

// Writes a page as a raw PBM (P4) file.  False on failure.
bool SavePbm(const Bitmap& page, const std::string& path);

// Pixel width for a T.30 width code (0 1728, 1 2048, 2 2432).
int WidthForCode(int wd);

}  // namespace c2m
