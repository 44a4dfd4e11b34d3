/*
 * Resizes one-bit bitmaps one output row at a time. The source rows that an output row covers are
 * ORed into a scratch row where ink is 1, and each output pixel then tests its column range there.
 * The column ranges are worked out once, before the row loop. The output starts as all paper, so
 * only ink pixels have to be written.
 */
#include "platform/gfx/scale.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vel {
namespace {

// Source range [first, last) of destination pixel d when s pixels become n.
inline void Span(std::int64_t d, std::int64_t s, std::int64_t n, int& first, int& last) {
  first = static_cast<int>(d * s / n);
  last = static_cast<int>((d + 1) * s / n);
  // Enlarging can give an empty range: with s = 2, n = 5, d = 1 both divisions give 0, so the
  // range becomes [0, 1).
  if (last <= first) last = first + 1;
}

// True when any bit in [a, b) of `row` is set (the row is already turned so that ink is 1).
inline bool AnyInk(const std::uint8_t* row, int a, int b) {
  const int fa = a >> 3;
  const int lb = (b - 1) >> 3;
  // Bit 7 is the leftmost pixel. For [3, 6) the masks are 0x1F and 0xFC, which together keep 0x1C,
  // pixels 3 to 5.
  const std::uint8_t headMask = static_cast<std::uint8_t>(0xFF >> (a & 7));
  const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFF << (7 - ((b - 1) & 7)));
  if (fa == lb) return (row[fa] & headMask & tailMask) != 0;
  if (row[fa] & headMask) return true;
  for (int i = fa + 1; i < lb; ++i)
    if (row[i]) return true;
  return (row[lb] & tailMask) != 0;
}

}  // namespace

int ScaledSize(int size, int mult, int div) {
  const std::int64_t m = mult == 0 ? 1 : mult;
  const std::int64_t d = div == 0 ? 1 : div;
  // The product of two ints fits in 64 bits, so only the quotient needs clamping.
  const std::int64_t r = static_cast<std::int64_t>(size) * m / d;
  if (r < 1) return 1;
  if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

MonoBitmap ScaleInkWins(const MonoBitmap& src, int width, int height, InkBit ink) {
  if (src.empty()) return {};
  const int w = std::max(width, 1);
  const int h = std::max(height, 1);
  const int sw = src.width();
  const int sh = src.height();
  const bool inkIsSet = ink == InkBit::Set;
  MonoBitmap dst(w, h, /*fill=*/!inkIsSet);

  std::vector<int> colFirst(w), colLast(w);
  for (int x = 0; x < w; ++x) Span(x, sw, w, colFirst[x], colLast[x]);

  const int srcBytes = (sw + 7) / 8;
  std::vector<std::uint8_t> merged(srcBytes);
  int prevFirst = -1, prevLast = -1;
  for (int y = 0; y < h; ++y) {
    int first, last;
    Span(y, sh, h, first, last);
    std::uint8_t* out = dst.row(y);
    // Rows with the same source range are equal, so the row above is copied; 2 rows enlarged to 5
    // copy rows 1, 2 and 4. The starting -1 matches no range, so row 0 is built.
    if (first == prevFirst && last == prevLast) {
      std::memcpy(out, dst.row(y - 1), dst.stride());
      continue;
    }
    prevFirst = first;
    prevLast = last;
    // Merge the covered source rows so that a 1 bit is ink wherever any row has ink.
    const std::uint8_t* r0 = src.row(first);
    // Inverting also flips the padding bits, which does no harm because no column range goes past
    // sw.
    for (int i = 0; i < srcBytes; ++i) merged[i] = inkIsSet ? r0[i] : static_cast<std::uint8_t>(~r0[i]);
    for (int r = first + 1; r < last; ++r) {
      const std::uint8_t* rr = src.row(r);
      if (inkIsSet) {
        for (int i = 0; i < srcBytes; ++i) merged[i] |= rr[i];
      } else {
        for (int i = 0; i < srcBytes; ++i) merged[i] |= static_cast<std::uint8_t>(~rr[i]);
      }
    }
    for (int x = 0; x < w; ++x) {
      if (!AnyInk(merged.data(), colFirst[x], colLast[x])) continue;
      const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (x & 7));
      if (inkIsSet) {
        out[x >> 3] |= m;
      } else {
        out[x >> 3] &= static_cast<std::uint8_t>(~m);
      }
    }
  }
  return dst;
}

}  // namespace vel
