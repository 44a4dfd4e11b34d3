// The built-in fax font data: every code drawn but 0, 32 and 255, nothing past the glyph
// width, and the cell layout the glyphs are placed in.
#include "faxformat/font.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

struct SizeCase {
  const char* name;
  TFaxFontDescriptor size;
};
const SizeCase kSizes[] = {{"small", kSmallFont}, {"standard", kStandardFont}};

bool HasInk(const TFaxFontDescriptor& size, int code) {
  for (int r = 0; r < size.FontRows; ++r)
    if (BuiltinGlyphRow(size, static_cast<std::uint8_t>(code), r) != 0) return true;
  return false;
}

TEST(FaxFont, EveryCodeButBlankAndEndsIsDrawn) {
  for (const auto& s : kSizes) {
    for (int code = 0; code < 256; ++code) {
      const bool empty = code == 0 || code == 32 || code == 255;
      EXPECT_EQ(HasInk(s.size, code), !empty) << s.name << " code " << code;
    }
  }
}

TEST(FaxFont, NoBitsPastTheGlyphWidth) {
  for (const auto& s : kSizes) {
    const std::uint32_t outside = 0xFFFFFFFFu >> s.size.CharWidth;
    for (int code = 0; code < 256; ++code)
      for (int r = 0; r < s.size.FontRows; ++r)
        EXPECT_EQ(BuiltinGlyphRow(s.size, static_cast<std::uint8_t>(code), r) & outside, 0u)
            << s.name << " code " << code << " row " << r;
  }
}

TEST(FaxFont, DataLayoutMatchesTheDescriptors) {
  EXPECT_EQ(256u * kSmallFont.BytesPerChar, kStandardFontOffset);
  EXPECT_EQ(kStandardFontOffset + 256u * kStandardFont.BytesPerChar, kFaxFontDataBytes);
  EXPECT_EQ(kSmallFont.BytesPerRow * kSmallFont.FontRows, kSmallFont.BytesPerChar);
  EXPECT_EQ(kStandardFont.BytesPerRow * kStandardFont.FontRows, kStandardFont.BytesPerChar);
  // The accessor reads the raw bytes: row 2 of 'A' in the standard font.
  const std::size_t at = kStandardFontOffset + 'A' * 48u + 2 * 3u;
  const std::uint32_t raw = (std::uint32_t{kFaxFontData[at]} << 24) | (std::uint32_t{kFaxFontData[at + 1]} << 16) |
                            (std::uint32_t{kFaxFontData[at + 2]} << 8);
  EXPECT_EQ(BuiltinGlyphRow(kStandardFont, 'A', 2), raw);
  EXPECT_EQ(BuiltinGlyphRow(kStandardFont, 'A', 16), 0u);
  EXPECT_EQ(BuiltinGlyphRow(kStandardFont, 'A', -1), 0u);
}

// The small capital A fills columns 3 to 12 of its cell, its crossbar is the fifth of the
// eight rows and the last row stays empty.
TEST(FaxFont, SmallCapitalAInItsCell) {
  std::uint32_t all = 0;
  for (int r = 0; r < 8; ++r) all |= BuiltinGlyphRow(kSmallFont, 'A', r);
  const std::uint32_t columns3to12 = 0x3FF00000u;  // bits 29..20: pixels 3..12 counted from 1
  EXPECT_EQ(all, columns3to12);
  EXPECT_EQ(BuiltinGlyphRow(kSmallFont, 'A', 4), columns3to12);  // the crossbar, full width
  EXPECT_EQ(BuiltinGlyphRow(kSmallFont, 'A', 7), 0u);
}

// Letters stay inside the cell with room to their neighbours: no capital touches the left
// edge, so that adjacent glyphs never merge.
TEST(FaxFont, CapitalsKeepALeftGap) {
  for (const auto& s : kSizes) {
    for (int code = 'A'; code <= 'Z'; ++code) {
      std::uint32_t all = 0;
      for (int r = 0; r < s.size.FontRows; ++r) all |= BuiltinGlyphRow(s.size, static_cast<std::uint8_t>(code), r);
      EXPECT_EQ(all & 0x80000000u, 0u) << s.name << " " << static_cast<char>(code);
    }
  }
}

}  // namespace
}  // namespace vel
