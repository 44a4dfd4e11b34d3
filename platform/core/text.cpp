/*
 * Converts text between Windows-1252 and UTF-8 by way of single code points. One decoder reads
 * UTF-8 and reports how many bytes it took; conversion, validation and log cleaning all step
 * through their input by that length, which is at least 1, so their loops always advance. Text of
 * unknown encoding is tested as UTF-8 first and read as Windows-1252 if that fails. The functions
 * keep no state between calls.
 */
#include "platform/core/text.h"

namespace vel {
namespace {
// Unicode code points of Windows-1252 bytes 0x80..0x9F; the undefined ones keep their C1 value.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

// The lead byte carries the length mark and the top bits, and each later byte carries six more
// bits. U+20AC takes the three-byte branch: 0x20AC >> 12 is 2, giving E2, then 82 and AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The maximal ill-formed subpart rule keeps a bad sequence from swallowing the next character.
long DecodeUtf8(std::string_view in, std::size_t i, std::size_t& len) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  const unsigned char b = byte(i);
  // Holds for a bad lead byte too: the caller skips that one byte and goes on. The index i must be
  // below in.size(), since the first byte is read unchecked.
  len = 1;
  if (b < 0x80) return b;
  int extra;
  char32_t c;
  // Narrowed below for four lead bytes; later continuation bytes always use 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) { extra = 1; c = b & 0x1F; }
  else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2; c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;        // overlong
    if (b == 0xED) hi = 0x9F;        // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3; c = b & 0x07;
    if (b == 0xF0) lo = 0x90;        // overlong
    if (b == 0xF4) hi = 0x8F;        // above U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= in.size()) return -1;
    const unsigned char t = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return -1;
    c = (c << 6) | (t & 0x3F);
    // Counts just the bytes accepted so far. For E2 82 41 the third byte fails with len at 2, so
    // the next call starts at 41 and the letter A is kept.
    len = k + 1;
  }
  return static_cast<long>(c);
}

char32_t Cp1252ToCodePoint(unsigned char b) noexcept {
  return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : static_cast<char32_t>(b);
}

int CodePointToCp1252(char32_t c) noexcept {
  // These ranges have equal values in both sets. 0x80 to 0x9F must go through the table, where
  // U+20AC is found at index 0 and gives 0x80.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

std::string Cp1252ToUtf8(std::string_view in) {
  std::string out;
  // A starting size only: a byte from 0x80 up becomes two or three bytes.
  out.reserve(in.size());
  for (unsigned char b : in) AppendUtf8(out, Cp1252ToCodePoint(b));
  return out;
}

std::string Utf8ToCp1252(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t len = 1;
    const long c = DecodeUtf8(in, i, len);
    const int b = c < 0 ? -1 : CodePointToCp1252(static_cast<char32_t>(c));
    out += b < 0 ? '?' : static_cast<char>(b);
    i += len;
  }
  return out;
}

bool IsValidUtf8(std::string_view in) noexcept {
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t len = 1;
    if (DecodeUtf8(in, i, len) < 0) return false;
    i += len;
  }
  return true;
}

// The order of the tests matters, as any bytes can be read as Windows-1252. C3 A9 is valid and
// stays as it is; a lone E9 is not, and becomes C3 A9.
std::string Utf8OrCp1252ToUtf8(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
}

namespace {
bool IsControl(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}
}  // namespace

std::string LogLineText(std::string_view text) {
  // Conversion comes before the control test, so byte 0x85 in Windows-1252 text is kept as U+2026
  // instead of being taken for a C1 control.
  const std::string utf8 = Utf8OrCp1252ToUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 1;
    const long c = DecodeUtf8(utf8, i, len);  // well-formed here: the text was just made UTF-8
    if (c < 0 || IsControl(static_cast<char32_t>(c)))
      out += '?';
    else
      AppendUtf8(out, static_cast<char32_t>(c));
    i += len;
  }
  return out;
}

}  // namespace vel
