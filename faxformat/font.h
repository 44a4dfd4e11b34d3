// The built-in fax font: one fixed-pitch bitmap font in two sizes, compiled into the program
// (fax_font_data.cpp, made by tools/fontgen from public-domain bitmap fonts).
//
// The data is one block of 16384 bytes, the small size first:
//   offset 0     4096 bytes  small font:    256 glyphs of 16 bytes, 12 x 8 pixels (8 rows of 2 bytes)
//   offset 4096  12288 bytes standard font: 256 glyphs of 48 bytes, 20 x 16 pixels (16 rows of 3 bytes)
// A glyph is indexed by the character's Windows-1252 byte; its rows run top to bottom, each
// row's pixels from the most significant bit of its first byte, a set bit black; the bits
// past the glyph width are 0.  Codes 0, 32 and 255 are empty, every other code is drawn.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel {

inline constexpr std::size_t kFaxFontDataBytes = 16384;
inline constexpr std::size_t kStandardFontOffset = 4096;
extern const std::uint8_t kFaxFontData[kFaxFontDataBytes];

// Metrics of one font size, in the order the font descriptor keeps them.
struct TFaxFontDescriptor {
  std::uint8_t BytesPerChar;  // bytes per glyph
  std::uint8_t CharWidth;     // glyph width in pixels
  std::uint8_t BytesPerRow;   // bytes per glyph row
  std::uint8_t FontRows;      // rows per glyph
};
inline constexpr TFaxFontDescriptor kSmallFont{16, 12, 2, 8};
inline constexpr TFaxFontDescriptor kStandardFont{48, 20, 3, 16};

// The glyph store of a loaded size: 256 glyphs of up to 96 bytes (high resolution doubles
// every row of the standard font).
inline constexpr std::size_t kFaxFontStoreBytes = 24576;

// Row `row` (0-based) of glyph `code` of a size as stored in the built-in data, left-aligned
// in the top bits of a 32-bit value (bit 31 is the glyph's first pixel).
std::uint32_t BuiltinGlyphRow(const TFaxFontDescriptor& size, std::uint8_t code, int row) noexcept;

}  // namespace vel
