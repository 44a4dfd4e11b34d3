// Turns of page bitmaps against netpbm's pamflip, at widths that are and are not whole
// bytes or 16-bit units, and sequences of turns against the one turn from upright.
#include "faxview/viewer_core/viewer_turn.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/faxview/viewer_fixtures.h"

namespace vel {
namespace {

MonoBitmap RandomPage(int w, int h, std::uint32_t seed) {
  MonoBitmap b(w, h, true);
  std::mt19937 gen(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (gen() % 9 == 0 || x == w - 1 || y == 0) b.setPixel(x, y, false);
  return b;
}

void ExpectPaddingSet(const MonoBitmap& b) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = b.width(); x < b.stride() * 8; ++x) ASSERT_TRUE((b.row(y)[x >> 3] >> (7 - (x & 7))) & 1) << x;
}

TEST(TurnBitmap, EveryTurnMatchesPamflip) {
  test::TempDir dir;
  struct Size {
    int w, h;
  } sizes[] = {{1728, 1100}, {1100, 1728}, {2048, 1101}, {13, 7}, {1, 1}, {16, 3}, {9, 17}};
  for (const Size& s : sizes) {
    const MonoBitmap page = RandomPage(s.w, s.h, static_cast<std::uint32_t>(s.w * 31 + s.h));
    const test::Pix ref = test::FromPaperBits(page);
    for (int turns = 1; turns <= 3; ++turns) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " turns " << turns);
      const MonoBitmap t = TurnBitmap(page, turns);
      EXPECT_EQ(test::FromPaperBits(t), test::Pamflip(dir, ref, test::FlipFor(turns)));
      ExpectPaddingSet(t);
    }
  }
}

TEST(TurnBitmap, SequencesEqualTheTurnFromUpright) {
  const MonoBitmap page = RandomPage(1100, 1101, 5);
  const std::vector<std::vector<int>> sequences = {{1, 1, 1, 1}, {1, 2}, {3, 3}, {1, 1}, {2, 3, 2, 1, 3}};
  for (const auto& seq : sequences) {
    MonoBitmap b = page;
    int total = 0;
    for (int t : seq) {
      b = TurnBitmap(b, t);
      total += t;
    }
    EXPECT_EQ(test::FromPaperBits(b), test::FromPaperBits(TurnBitmap(page, total))) << "after " << seq.size();
  }
  // A quarter turn of an 1100-wide page keeps every row: 1728 x 1100 back to 1100 x 1728
  // and on to 1728 x 1100 again.
  const MonoBitmap q = TurnBitmap(TurnBitmap(RandomPage(1728, 1100, 9), 1), 1);
  EXPECT_EQ(q.width(), 1728);
  EXPECT_EQ(q.height(), 1100);
}

}  // namespace
}  // namespace vel
