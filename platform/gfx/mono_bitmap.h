// A monochrome bitmap in memory: one bit per pixel, rows of `stride` bytes, the leftmost
// pixel in the most significant bit.  What a set bit means (ink or paper) is stated by
// each user of the bitmap; the bitmap itself only stores bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel {

// Each byte with its bits in reverse order (mirroring rows, bit orders of file formats).
inline constexpr std::array<std::uint8_t, 256> kReversedBits = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= 0x80 >> i;
    t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r);
  }
  return t;
}();

class MonoBitmap {
 public:
  MonoBitmap() = default;
  // A bitmap of width x height pixels, every bit set to `fill` (false = 0 bits).
  // The stride is the smallest whole number of bytes that holds a row, unless given.
  MonoBitmap(int width, int height, bool fill = false, int stride = 0);

  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  int stride() const noexcept { return stride_; }
  bool empty() const noexcept { return width_ <= 0 || height_ <= 0; }

  std::uint8_t* row(int y) noexcept { return bits_.data() + static_cast<std::size_t>(y) * stride_; }
  const std::uint8_t* row(int y) const noexcept { return bits_.data() + static_cast<std::size_t>(y) * stride_; }
  std::uint8_t* bits() noexcept { return bits_.data(); }
  const std::uint8_t* bits() const noexcept { return bits_.data(); }
  std::size_t byteCount() const noexcept { return bits_.size(); }

  bool pixel(int x, int y) const noexcept { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void setPixel(int x, int y, bool on) noexcept {
    std::uint8_t& b = row(y)[x >> 3];
    const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (x & 7));
    b = on ? (b | m) : (b & ~m);
  }

  friend bool operator==(const MonoBitmap&, const MonoBitmap&) = default;

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::vector<std::uint8_t> bits_;
};

}  // namespace vel
