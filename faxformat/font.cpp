/*
 * Fetches one row of a glyph from the built-in font data as left-aligned bits; a row outside the
 * glyph is blank.
 */
#include "faxformat/font.h"

namespace vel {

std::uint32_t BuiltinGlyphRow(const TFaxFontDescriptor& size, std::uint8_t code, int row) noexcept {
  if (row < 0 || row >= size.FontRows) return 0;
  // Standard size, code 65, row 2: 4096 + 65 * 48 + 2 * 3 = 7222.
  const std::size_t base = (size.BytesPerChar == kStandardFont.BytesPerChar ? kStandardFontOffset : 0) +
                           static_cast<std::size_t>(code) * size.BytesPerChar +
                           static_cast<std::size_t>(row) * size.BytesPerRow;
  std::uint32_t v = 0;
  for (int i = 0; i < size.BytesPerRow; ++i) v |= static_cast<std::uint32_t>(kFaxFontData[base + i]) << (24 - 8 * i);
  return v;
}

}  // namespace vel
