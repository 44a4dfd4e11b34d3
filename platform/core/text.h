// Windows-1252 <-> UTF-8, locale-free ASCII helpers and fixed-capacity strings of the engine
// records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

// Unicode code point of a Windows-1252 byte.  The five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, as the
// Windows code-page conversion does, so that every byte survives a round trip.
char32_t Cp1252ToCodePoint(unsigned char byte) noexcept;
// Windows-1252 byte of a code point, or -1 when it has none.
int CodePointToCp1252(char32_t c) noexcept;

// Windows-1252 bytes -> UTF-8 (lossless, see Cp1252ToCodePoint).
std::string Cp1252ToUtf8(std::string_view cp1252);
// UTF-8 -> Windows-1252; characters without a Windows-1252 byte become '?', and so does each
// maximal ill-formed sequence (overlong forms, surrogates, stray or missing continuation bytes).
std::string Utf8ToCp1252(std::string_view utf8);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes) noexcept;
// Appends the UTF-8 sequence of code point `c`.
void AppendUtf8(std::string& out, char32_t c);
// Decodes the character at in[i]: its code point, or -1 for an ill-formed sequence; `len` is
// the number of bytes taken (the maximal ill-formed subpart for a bad sequence, at least 1).
long DecodeUtf8(std::string_view in, std::size_t i, std::size_t& len);
// Text of a file that may be either: UTF-8 as it is when well-formed, else read as Windows-1252.
std::string Utf8OrCp1252ToUtf8(std::string_view bytes);

// Outside text as a log line holds it: UTF-8 (text that is not is read as Windows-1252),
// every control character (C0, DEL, C1, line and paragraph separators) as "?", so that the
// text can never end an entry or start one of its own.
std::string LogLineText(std::string_view text);

// ASCII helpers for protocol text (modem answers, commands, file names): they never look at
// the locale, and bytes from 128 up are left as they are.
// a..z upper-cased, every other byte unchanged.
constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline void AsciiUpperInPlace(std::string& s) noexcept {
  for (char& c : s) c = AsciiUpper(c);
}
inline std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  AsciiUpperInPlace(r);
  return r;
}
// A blank is a space or a control character (0 to 32), as modems pad their answers.
constexpr bool IsBlankChar(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }
// `s` without its leading and trailing blanks.
constexpr std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

// The first `n` bytes of `s` (all of it when shorter).
inline std::string_view CutTo(std::string_view s, std::size_t n) noexcept { return s.substr(0, n < s.size() ? n : s.size()); }

// A length-prefixed string of at most N characters: assignments cut longer values to N
// without an error, as the engine records expect.  The characters are followed by a zero,
// so c_str() is always terminated.
template <std::size_t N>
class FixedString {
 public:
  FixedString() = default;
  FixedString(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
  FixedString& operator=(std::string_view s) { assign(s); return *this; }
  void assign(std::string_view s) {
    len_ = static_cast<std::uint8_t>(s.size() < N ? s.size() : N);
    for (std::size_t i = 0; i < len_; ++i) data_[i] = s[i];
    data_[len_] = '\0';
  }
  // Appends as much of `s` as fits.
  void append(std::string_view s) {
    std::size_t i = 0;
    while (len_ < N && i < s.size()) data_[len_++] = s[i++];
    data_[len_] = '\0';
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  static constexpr std::size_t capacity() noexcept { return N; }
  const char* data() const noexcept { return data_; }
  const char* c_str() const noexcept { return data_; }
  std::string_view view() const noexcept { return {data_, len_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  char operator[](std::size_t i) const noexcept { return i < len_ ? data_[i] : '\0'; }
  void clear() noexcept { len_ = 0; data_[0] = '\0'; }
  friend bool operator==(const FixedString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const FixedString& a, const FixedString& b) { return a.view() == b.view(); }

 private:
  static_assert(N <= 255, "length-prefixed strings hold at most 255 characters");
  std::uint8_t len_ = 0;
  char data_[N + 1] = {};
};

}  // namespace vel
