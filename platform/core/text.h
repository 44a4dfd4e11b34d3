// Windows-1252 <-> UTF-8 and fixed-capacity strings of the engine records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

// Windows-1252 bytes -> UTF-8 (undefined bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D map to U+FFFD).
std::string Cp1252ToUtf8(std::string_view cp1252);
// UTF-8 -> Windows-1252; characters without a Windows-1252 byte (and bad UTF-8) become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

// A length-prefixed string of at most N characters: assignments cut longer values to N
// without an error, as the engine records expect.
template <std::size_t N>
class FixedString {
 public:
  FixedString() = default;
  FixedString(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
  FixedString& operator=(std::string_view s) { assign(s); return *this; }
  void assign(std::string_view s) {
    len_ = static_cast<std::uint8_t>(s.size() < N ? s.size() : N);
    for (std::size_t i = 0; i < len_; ++i) data_[i] = s[i];
  }
  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  static constexpr std::size_t capacity() noexcept { return N; }
  const char* data() const noexcept { return data_; }
  std::string_view view() const noexcept { return {data_, len_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  char operator[](std::size_t i) const noexcept { return data_[i]; }
  void clear() noexcept { len_ = 0; }
  friend bool operator==(const FixedString& a, std::string_view b) { return a.view() == b; }

 private:
  static_assert(N <= 255, "length-prefixed strings hold at most 255 characters");
  std::uint8_t len_ = 0;
  char data_[N] = {};
};

}  // namespace vel
