#include "faxview/viewer_core/viewer_turn.h"

#include <cstdint>

namespace vel {
namespace {

// Page bitmaps are mostly paper: the quarter turns start from a bitmap of the dominant bit
// and move only the bits that differ, a whole byte at a time when a byte is all one bit.
template <class Map>
MonoBitmap Scatter(const MonoBitmap& src, int nw, int nh, Map map) {
  const int w = src.width(), h = src.height();
  const int full = w / 8;
  // The dominant bit is the one set bits are measured against (pages: set = paper).
  std::size_t ones = 0;
  for (int y = 0; y < h; y += 7) {
    const std::uint8_t* r = src.row(y);
    for (int i = 0; i < full; ++i) ones += static_cast<std::size_t>(__builtin_popcount(r[i]));
  }
  std::size_t sampled = 0;
  for (int y = 0; y < h; y += 7) sampled += static_cast<std::size_t>(full) * 8;
  const bool base = ones * 2 >= sampled;
  const std::uint8_t skip = base ? 0xFF : 0x00;
  MonoBitmap dst(nw, nh, base);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = src.row(y);
    for (int i = 0; i < full; ++i) {
      const std::uint8_t b = r[i];
      if (b == skip) continue;
      for (int k = 0; k < 8; ++k) {
        const bool bit = (b >> (7 - k)) & 1;
        if (bit != base) {
          int nx, ny;
          map(i * 8 + k, y, nx, ny);
          dst.setPixel(nx, ny, bit);
        }
      }
    }
    for (int x = full * 8; x < w; ++x) {
      const bool bit = src.pixel(x, y);
      if (bit != base) {
        int nx, ny;
        map(x, y, nx, ny);
        dst.setPixel(nx, ny, bit);
      }
    }
  }
  // MonoBitmap fills padding with the fill bit; turned pages keep padding set.
  if (!base) {
    const int pad = nw % 8;
    if (pad)
      for (int y = 0; y < nh; ++y) dst.row(y)[nw / 8] |= static_cast<std::uint8_t>(0xFF >> pad);
    for (int y = 0; y < nh; ++y)
      for (int i = (nw + 7) / 8; i < dst.stride(); ++i) dst.row(y)[i] = 0xFF;
  }
  return dst;
}

MonoBitmap HalfTurn(const MonoBitmap& src) {
  const int w = src.width(), h = src.height();
  MonoBitmap dst(w, h, true);
  const int bytes = (w + 7) / 8;
  const int shift = (8 - w % 8) % 8;  // the mirrored row starts this many bits into its first byte
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = src.row(y);
    std::uint8_t* out = dst.row(h - 1 - y);
    // Mirror over whole bytes, then shift left so that pixel w - 1 lands at 0.
    for (int i = 0; i < bytes; ++i) {
      const std::uint8_t cur = kReversedBits[r[bytes - 1 - i]];
      const std::uint8_t next = i + 1 < bytes ? kReversedBits[r[bytes - 2 - i]] : 0;
      out[i] = shift ? static_cast<std::uint8_t>((cur << shift) | (next >> (8 - shift))) : cur;
    }
    if (w % 8) out[bytes - 1] |= static_cast<std::uint8_t>(0xFF >> (w % 8));
  }
  return dst;
}

}  // namespace

MonoBitmap TurnBitmap(const MonoBitmap& src, int turns) {
  turns = ((turns % 4) + 4) % 4;
  if (src.empty() || turns == 0) return src;
  const int w = src.width(), h = src.height();
  if (turns == 2) return HalfTurn(src);
  if (turns == 1) return Scatter(src, h, w, [h](int x, int y, int& nx, int& ny) { nx = h - 1 - y; ny = x; });
  return Scatter(src, h, w, [w](int x, int y, int& nx, int& ny) { nx = y; ny = w - 1 - x; });
}

}  // namespace vel
