#include "platform/gfx/scale.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vel {
namespace {

// Straight from the definition: every destination pixel looks at every source pixel whose
// centre-free span [d*s/n, (d+1)*s/n) it covers, at least one.
MonoBitmap ReferenceScale(const MonoBitmap& src, int w, int h, InkBit ink) {
  const bool inkBit = ink == InkBit::Set;
  MonoBitmap dst(w, h, !inkBit);
  for (int y = 0; y < h; ++y) {
    long y0 = static_cast<long>(y) * src.height() / h;
    long y1 = std::max(y0 + 1, static_cast<long>(y + 1) * src.height() / h);
    for (int x = 0; x < w; ++x) {
      long x0 = static_cast<long>(x) * src.width() / w;
      long x1 = std::max(x0 + 1, static_cast<long>(x + 1) * src.width() / w);
      bool any = false;
      for (long sy = y0; sy < y1; ++sy)
        for (long sx = x0; sx < x1; ++sx)
          if (src.pixel(static_cast<int>(sx), static_cast<int>(sy)) == inkBit) any = true;
      dst.setPixel(x, y, any ? inkBit : !inkBit);
    }
  }
  return dst;
}

MonoBitmap Paper(int w, int h, InkBit ink) { return MonoBitmap(w, h, ink == InkBit::Clear); }
void Ink(MonoBitmap& b, int x, int y, InkBit ink) { b.setPixel(x, y, ink == InkBit::Set); }
bool IsInk(const MonoBitmap& b, int x, int y, InkBit ink) { return b.pixel(x, y) == (ink == InkBit::Set); }

constexpr InkBit kBoth[] = {InkBit::Clear, InkBit::Set};

// One-pixel lines survive every shrink: a horizontal line on an odd row halved vertically,
// a vertical line on a column not a multiple of three cut to a third horizontally.
TEST(ScaleInkWins, OnePixelLinesSurviveShrinking) {
  for (const InkBit ink : kBoth) {
    SCOPED_TRACE(ink == InkBit::Set ? "set bit is ink" : "clear bit is ink");
    struct Case {
      const char* name;
      int w, h;             // source
      bool horizontalLine;  // else vertical
      int at;               // row or column of the line
      int nw, nh;           // destination
      int expectAt;         // row or column where the line must be
    } cases[] = {
        {"row 5 of 10 halved", 40, 10, true, 5, 40, 5, 2},
        {"row 9 of 10 to a third", 40, 10, true, 9, 40, 3, 2},
        {"column 7 of 30 to a third", 30, 12, false, 7, 10, 12, 2},
        {"column 1727 of 1728 halved", 1728, 4, false, 1727, 864, 4, 863},
        {"row 0 of 2200 to 1100", 16, 2200, true, 0, 16, 1100, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      MonoBitmap src = Paper(c.w, c.h, ink);
      if (c.horizontalLine) {
        for (int x = 0; x < c.w; ++x) Ink(src, x, c.at, ink);
      } else {
        for (int y = 0; y < c.h; ++y) Ink(src, c.at, y, ink);
      }
      const MonoBitmap dst = ScaleInkWins(src, c.nw, c.nh, ink);
      ASSERT_EQ(dst.width(), c.nw);
      ASSERT_EQ(dst.height(), c.nh);
      int inkPixels = 0;
      for (int y = 0; y < c.nh; ++y)
        for (int x = 0; x < c.nw; ++x) inkPixels += IsInk(dst, x, y, ink);
      if (c.horizontalLine) {
        EXPECT_EQ(inkPixels, c.nw);
        for (int x = 0; x < c.nw; ++x) EXPECT_TRUE(IsInk(dst, x, c.expectAt, ink)) << x;
      } else {
        EXPECT_EQ(inkPixels, c.nh);
        for (int y = 0; y < c.nh; ++y) EXPECT_TRUE(IsInk(dst, c.expectAt, y, ink)) << y;
      }
    }
  }
}

// Enlarging repeats each source pixel: a 2 x 2 checkerboard grown to 6 x 4.
TEST(ScaleInkWins, EnlargingRepeatsPixels) {
  for (const InkBit ink : kBoth) {
    SCOPED_TRACE(ink == InkBit::Set ? "set bit is ink" : "clear bit is ink");
    MonoBitmap src = Paper(2, 2, ink);
    Ink(src, 0, 0, ink);
    Ink(src, 1, 1, ink);
    const MonoBitmap dst = ScaleInkWins(src, 6, 4, ink);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(IsInk(dst, x, y, ink), (x / 3) == (y / 2)) << x << "," << y;
  }
}

// Random pages in both directions against the definition, including mixed grow/shrink.
TEST(ScaleInkWins, MatchesDefinitionOnRandomBitmaps) {
  for (const InkBit ink : kBoth) {
    SCOPED_TRACE(ink == InkBit::Set ? "set bit is ink" : "clear bit is ink");
    std::mt19937 rng(42);
    const int sizes[][4] = {{37, 23, 11, 50},   {64, 64, 21, 21}, {100, 7, 300, 3}, {9, 90, 9, 45},
                            {216, 30, 108, 60}, {1, 1, 5, 5},     {13, 17, 1, 1},   {120, 40, 121, 39}};
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " -> " + std::to_string(s[2]) + "x" +
                   std::to_string(s[3]));
      MonoBitmap src(s[0], s[1]);
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) src.setPixel(x, y, (rng() % 7) == 0);
      EXPECT_EQ(ScaleInkWins(src, s[2], s[3], ink), ReferenceScale(src, s[2], s[3], ink));
    }
  }
}

// Row padding of the result is paper; sizes below 1 count as 1; an empty source stays empty.
TEST(ScaleInkWins, PaddingSizesAndEmpty) {
  MonoBitmap src(3, 3, false);  // all ink when a clear bit is ink
  const MonoBitmap dst = ScaleInkWins(src, 5, 2, InkBit::Clear);
  ASSERT_EQ(dst.stride(), 1);
  EXPECT_EQ(dst.row(0)[0], 0x07);  // five ink pixels, three paper padding bits
  const MonoBitmap tiny = ScaleInkWins(src, 0, -4, InkBit::Clear);
  EXPECT_EQ(tiny.width(), 1);
  EXPECT_EQ(tiny.height(), 1);
  EXPECT_TRUE(ScaleInkWins(MonoBitmap(), 10, 10, InkBit::Set).empty());
}

TEST(ScaledSize, FactorsAndBounds) {
  struct Case {
    int size, mult, div, expect;
  } cases[] = {
      {1728, 2, 1, 3456}, {2200, 1, 2, 1100}, {1728, 3, 3, 1728}, {1728, 0, 1, 1728},
      {1728, 1, 0, 1728}, {1, 1, 4, 1},       {7, 2, 3, 4},       {1000000, 3000, 1, 2147483647},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScaledSize(c.size, c.mult, c.div), c.expect) << c.size << "*" << c.mult << "/" << c.div;
}

}  // namespace
}  // namespace vel
