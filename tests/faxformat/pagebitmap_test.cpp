#include "faxformat/pagebitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel {
namespace {

using test::BitStream;
using test::Bytes;

// Codes raster rows (a set bit black) as raw page data: each row from an EOL, then its
// runs white first, return to control at the end.
Bytes CodeRows(const std::vector<Bytes>& rows) {
  BitStream s;
  for (const Bytes& r : rows) {
    s.Eol();
    const int width = static_cast<int>(r.size()) * 8;
    bool white = true;
    int run = 0;
    for (int x = 0; x < width; ++x) {
      const bool black = (r[static_cast<std::size_t>(x) >> 3] >> (7 - (x & 7))) & 1;
      if (black == white) {
        s.Run(run, white);
        white = !white;
        run = 0;
      }
      ++run;
    }
    s.Run(run, white);
  }
  s.Rtc();
  return s.bytes();
}

Bytes InkAt(int bytes, std::initializer_list<int> xs) {
  Bytes r(static_cast<std::size_t>(bytes), 0);
  for (int x : xs) test::SetBlack(r, x);
  return r;
}

struct Rendered {
  int result = 0;
  TPageImage image;
};

Rendered Render(const std::vector<test::TestPage>& pages, int page,
                const std::function<void(TUnpackerEngine&)>& setup = {}, bool invert = true) {
  const Bytes file = test::MakeAPF(pages);
  auto e = test::NewEngine();
  if (setup) setup(*e);
  Rendered r;
  r.result = RenderAPFPageBitmapFrom(*e, ReadFromMemory(file.data(), file.size()), "mem", page, r.image, invert);
  return r;
}

// Paper is a set bit in an inverted page bitmap.
bool AllPaper(const MonoBitmap& b, int y, int fromX, int toX) {
  for (int x = fromX; x < toX; ++x)
    if (!b.pixel(x, y)) return false;
  return true;
}

TEST(RenderAPFPageBitmap, WidthFromInkAndHeights) {
  const std::vector<Bytes> ink100(5, InkAt(216, {799}));  // rightmost ink in byte 100
  const std::vector<Bytes> ink101 = {InkAt(216, {0}), InkAt(216, {800}), InkAt(216, {5})};
  const std::vector<Bytes> blank(7, Bytes(216, 0));
  std::vector<Bytes> normal(1100, Bytes(216, 0));
  normal[3] = InkAt(216, {1727});
  struct Case {
    const char* name;
    std::uint16_t flags;
    std::vector<Bytes> rows;
    std::function<void(TUnpackerEngine&)> setup;
    int width, height;
  } cases[] = {
      {"ink in byte 100: 800 pixels", pgHighResolution, ink100, {}, 800, 5},
      {"ink reaching byte 101: 816 pixels (102 bytes)", pgHighResolution, ink101, {}, 816, 3},
      {"no ink at all: 16 pixels, a row per line", pgHighResolution, blank, {}, 16, 7},
      {"normal resolution, default flags: doubled", 0, normal, {}, 1728, 2200},
      {"normal resolution without double height: halved", 0, normal,
       [](TUnpackerEngine& e) { ClearUnpackerFlags(e, unpDoubleHeight); }, 864, 1100},
      {"scaled 2/1 by 1/2", 0, normal, [](TUnpackerEngine& e) { SetUnpackerScaling(e, 2, 1, 1, 2); }, 3456, 1100},
      {"3/3 and 5/5 leave it unstretched", 0, normal, [](TUnpackerEngine& e) { SetUnpackerScaling(e, 3, 3, 5, 5); },
       1728, 2200},
      {"a factor of 0 counts as 1", 0, normal, [](TUnpackerEngine& e) { SetUnpackerScaling(e, 0, 0, 1, 0); }, 1728,
       2200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered r = Render({{c.flags, CodeRows(c.rows)}}, 1, c.setup);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.image.Width, c.width);
    EXPECT_EQ(r.image.Height, c.height);
    ASSERT_TRUE(r.image.HasBitmap());
    EXPECT_EQ(r.image.Bitmap.width(), c.width);
    EXPECT_EQ(r.image.Bitmap.height(), c.height);
  }
}

// The bitmap holds the page's pixels, inverted (a clear bit is ink), cut to the inked width
// with the padding byte of an odd width as paper; rows that end early are paper beyond.
TEST(RenderAPFPageBitmap, PixelsAndPaperFill) {
  {
    const std::vector<Bytes> rows = {InkAt(216, {0, 800}), InkAt(216, {3})};
    const Rendered r = Render({{pgHighResolution, CodeRows(rows)}}, 1);
    ASSERT_EQ(r.result, 0);
    const MonoBitmap& b = r.image.Bitmap;
    ASSERT_EQ(b.width(), 816);
    EXPECT_FALSE(b.pixel(0, 0));
    EXPECT_FALSE(b.pixel(800, 0));
    EXPECT_TRUE(AllPaper(b, 0, 1, 800));
    EXPECT_TRUE(AllPaper(b, 0, 801, 816));  // padding byte 101 is paper
    EXPECT_FALSE(b.pixel(3, 1));
    EXPECT_TRUE(AllPaper(b, 1, 4, 816));
  }
  {  // a wide page with a 1728-pixel line under a 2048-pixel line inked at its end
    const std::vector<Bytes> rows = {InkAt(256, {2047}), InkAt(216, {10})};
    const Rendered r = Render({{pgHighResolution | pgWide, CodeRows(rows)}}, 1);
    ASSERT_EQ(r.result, 0);
    const MonoBitmap& b = r.image.Bitmap;
    ASSERT_EQ(b.width(), 2048);
    EXPECT_FALSE(b.pixel(2047, 0));
    EXPECT_FALSE(b.pixel(10, 1));
    EXPECT_TRUE(AllPaper(b, 1, 11, 2048));  // not ink beyond the short row's end
  }
  {  // not inverted: a set bit is ink and the fill is clear
    const std::vector<Bytes> rows = {InkAt(256, {2047}), InkAt(216, {10})};
    const Rendered r = Render({{pgHighResolution | pgWide, CodeRows(rows)}}, 1, {}, false);
    ASSERT_EQ(r.result, 0);
    const MonoBitmap& b = r.image.Bitmap;
    EXPECT_TRUE(b.pixel(2047, 0));
    EXPECT_TRUE(b.pixel(10, 1));
    for (int x = 11; x < 2048; ++x) ASSERT_FALSE(b.pixel(x, 1)) << x;
  }
}

// The row store grows at rows 1024 and 2048 of a doubled page: every row keeps its own
// pixels across the growth, each line's two rows alike.
TEST(RenderAPFPageBitmap, RowsKeepTheirPixelsAcrossStoreGrowth) {
  std::vector<Bytes> lines;
  for (int y = 0; y < 1100; ++y) lines.push_back(InkAt(216, {(y * 7) % 1728, 1727}));
  const Rendered r = Render({{0, CodeRows(lines)}}, 1);
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.image.Height, 2200);
  const MonoBitmap& b = r.image.Bitmap;
  ASSERT_EQ(b.stride(), 216);
  for (int row = 0; row < 2200; ++row) {
    const Bytes& src = lines[static_cast<std::size_t>(row / 2)];
    for (int i = 0; i < 216; ++i)
      ASSERT_EQ(b.row(row)[i], static_cast<std::uint8_t>(~src[static_cast<std::size_t>(i)])) << row << "," << i;
  }
}

// The bitmap is exactly the delivered lines laid out as rows: each cut to its row slot and
// filled with paper, all cut to the widest ink rounded up to whole 16-bit words.  Random
// pages of every form, some lines damaged, with and without compression and doubling.
TEST(RenderAPFPageBitmap, RowsAreTheDeliveredLines) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::uint16_t flags = static_cast<std::uint16_t>(rng() % 4);
    std::vector<Bytes> rows;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int y = 0; y < n; ++y) {
      const int bytes = (rng() % 5 == 0) ? 215 : (rng() % 2 ? 256 : 216);
      Bytes r(static_cast<std::size_t>(bytes), 0);
      const int inks = static_cast<int>(rng() % 4);
      for (int k = 0; k < inks; ++k) test::SetBlack(r, static_cast<int>(rng() % (bytes * 8)));
      rows.push_back(r);
    }
    const Bytes file = test::MakeAPF({{flags, CodeRows(rows)}});
    const auto read = ReadFromMemory(file.data(), file.size());
    const bool compress = rng() % 2;
    const bool doubled = rng() % 2;
    const bool invert = rng() % 4 != 0;
    auto setup = [&](TUnpackerEngine& e) {
      if (compress) SetUnpackerWhitespace(e, 2, 1);
      if (!doubled) ClearUnpackerFlags(e, unpDoubleHeight);
    };
    std::vector<test::Delivered> lines;
    auto ref = test::NewEngine(&lines);
    setup(*ref);
    ref->Invert = invert;
    ASSERT_EQ(DecodeAPFPageFrom(*ref, read, "mem", 1), 0);
    auto e = test::NewEngine();
    setup(*e);
    TPageImage img;
    ASSERT_EQ(RenderAPFPageBitmapFrom(*e, read, "mem", 1, img, invert), 0);
    const std::uint8_t paper = invert ? 0xFF : 0;
    const std::size_t slot = (flags & pgWide) ? 256 : 216;
    std::vector<Bytes> expect;
    std::size_t used = 1;
    for (const auto& l : lines) {
      Bytes r(slot, paper);
      std::copy_n(l.data.begin(), std::min(slot, l.data.size()), r.begin());
      std::size_t u = std::min(slot, l.data.size());
      while (u > 0 && r[u - 1] == paper) --u;
      used = std::max(used, u);
      expect.push_back(r);
    }
    if (expect.empty()) {
      EXPECT_FALSE(img.HasBitmap());
      continue;
    }
    const std::size_t w = (used + 1) & ~std::size_t{1};
    ASSERT_EQ(img.Height, static_cast<int>(expect.size()));
    ASSERT_EQ(img.Width, static_cast<int>(w * 8));
    for (std::size_t y = 0; y < expect.size(); ++y)
      for (std::size_t i = 0; i < w; ++i)
        ASSERT_EQ(img.Bitmap.row(static_cast<int>(y))[i], expect[y][i]) << y << "," << i;
  }
}

TEST(RenderAPFPageBitmap, RowWidthsFollowThePageFlags) {
  const std::vector<Bytes> narrowInWide = {InkAt(216, {1000}), InkAt(216, {1})};
  const std::vector<Bytes> wideInNarrow = {InkAt(256, {2047, 100}), InkAt(256, {5})};
  {
    const Rendered r = Render({{pgHighResolution | pgWide, CodeRows(narrowInWide)}}, 1);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.image.Width, 1008);  // no wider than the ink
  }
  {
    const Rendered r = Render({{pgHighResolution, CodeRows(wideInNarrow)}}, 1);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.image.Width, 112);  // cut to 216 bytes: the ink at 2047 is gone
    EXPECT_FALSE(r.image.Bitmap.pixel(100, 0));
  }
  // The same engine renders a narrow page, then a wide one, then the narrow one again: each
  // page's rows take that page's own width.
  const Bytes file =
      test::MakeAPF({{pgHighResolution, CodeRows(narrowInWide)}, {pgHighResolution | pgWide, CodeRows(wideInNarrow)}});
  auto e = test::NewEngine();
  const auto read = ReadFromMemory(file.data(), file.size());
  for (int page : {1, 2, 1, 2}) {
    TPageImage img;
    ASSERT_EQ(RenderAPFPageBitmapFrom(*e, read, "mem", page, img, true), 0);
    EXPECT_EQ(img.Width, page == 1 ? 1008 : 2048) << page;
  }
}

TEST(RenderAPFPageBitmap, BlankLinesOfTheCompressionAreWhiteRows) {
  std::vector<Bytes> rows(6, Bytes(216, 0));
  rows[0] = InkAt(216, {1727});
  rows[5] = InkAt(216, {0});
  const Rendered r =
      Render({{pgHighResolution, CodeRows(rows)}}, 1, [](TUnpackerEngine& e) { SetUnpackerWhitespace(e, 3, 2); });
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.image.Height, 4);
  EXPECT_TRUE(AllPaper(r.image.Bitmap, 1, 0, 1728));
  EXPECT_TRUE(AllPaper(r.image.Bitmap, 2, 0, 1728));
  EXPECT_FALSE(r.image.Bitmap.pixel(0, 3));
}

// One-pixel lines survive shrinking: ink wins where rows or columns merge.
TEST(RenderAPFPageBitmap, ShrinkingKeepsOnePixelLines) {
  std::vector<Bytes> rows(9, Bytes(216, 0));
  rows[5] = Bytes(216, 0xFF);                    // a horizontal line on an odd row
  for (auto& r : rows) test::SetBlack(r, 1001);  // and a vertical one on an odd column
  const Rendered r =
      Render({{pgHighResolution, CodeRows(rows)}}, 1, [](TUnpackerEngine& e) { SetUnpackerScaling(e, 1, 3, 1, 2); });
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.image.Width, 576);
  ASSERT_EQ(r.image.Height, 4);
  const MonoBitmap& b = r.image.Bitmap;
  for (int x = 0; x < 576; ++x) EXPECT_FALSE(b.pixel(x, 2)) << x;
  for (int y = 0; y < 4; ++y) EXPECT_FALSE(b.pixel(333, y)) << y;
  EXPECT_TRUE(b.pixel(100, 0));
}

// A page from pbmtog3 comes back as its source rows, inverted, through the bitmap.
TEST(RenderAPFPageBitmap, PbmtoG3PageBitForBit) {
  test::TempDir dir;
  const test::RasterPage page = test::TextPage(1728, 300, 11);
  const Rendered r = Render({{pgHighResolution, test::CodeWithPbmtog3(dir, page)}}, 1);
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.image.Height, page.height());
  const MonoBitmap& b = r.image.Bitmap;
  const int w = b.stride();
  for (int y = 0; y < page.height(); ++y) {
    const Bytes& src = page.rows[static_cast<std::size_t>(y)];
    for (int i = 0; i < w; ++i)
      ASSERT_EQ(b.row(y)[i], static_cast<std::uint8_t>(~(i < 216 ? src[static_cast<std::size_t>(i)] : 0)))
          << y << "," << i;
    for (int i = w; i < 216; ++i) ASSERT_EQ(src[static_cast<std::size_t>(i)], 0) << "ink beyond the bitmap";
  }
}

TEST(RenderAPFPageBitmap, EmptyPagesErrorsAndState) {
  test::TempDir dir;
  BitStream noLines;
  noLines.Rtc();
  {
    const Rendered r = Render({{pgHighResolution, noLines.bytes()}}, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.image.Width, 0);
    EXPECT_EQ(r.image.Height, 0);
    EXPECT_FALSE(r.image.HasBitmap());
  }
  const Bytes file = test::MakeAPF({{pgHighResolution, CodeRows({InkAt(216, {3})})}});
  const std::string path = dir.Write("one.apf", file);
  struct Case {
    const char* name;
    std::string file;
    int page;
    int result;
  } cases[] = {
      {"missing file", dir.File("none.apf"), 1, -2},
      {"empty name", "", 1, -2},
      {"page 2 of 1", path, 2, -8001},
      {"page 0", path, 0, -8001},
      {"page 1", path, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::Delivered> own;
    auto e = test::NewEngine(&own);
    std::uint32_t total = 0;
    SetUnpackerStatusCallback(*e,
                              [&](TUnpackerEngine&, const char*, int, std::uint32_t, std::uint32_t t) { total = t; });
    TPageImage img;
    img.Width = 77;
    EXPECT_EQ(RenderAPFPageBitmap(*e, c.file.c_str(), c.page, img, true), c.result);
    EXPECT_EQ(img.Width, c.result == 0 ? 16 : 77);  // untouched on failure
    EXPECT_FALSE(e->Invert);
    ASSERT_TRUE(e->OutputLine);  // the caller's callback is back and was never called
    EXPECT_EQ(EmitUnpackedLine(*e, ulPageEnd), 0);
    EXPECT_EQ(own.size(), 1u);
    if (c.result == 0) {
      EXPECT_EQ(total, file.size() - 80);
    }
  }
}

// unpAbort from the status callback gives 0 and a bitmap of the rows so far; a render
// started from inside a callback is refused and leaves the running one intact.
TEST(RenderAPFPageBitmap, AbortAndReentry) {
  std::vector<Bytes> rows(50, InkAt(216, {7}));
  const Bytes file = test::MakeAPF({{pgHighResolution, CodeRows(rows)}});
  const auto read = ReadFromMemory(file.data(), file.size());
  auto e = test::NewEngine();
  int inner = 1;
  SetUnpackerStatusCallback(*e, [&](TUnpackerEngine& en, const char*, int, std::uint32_t, std::uint32_t) {
    if (en.LineCount == 20) {
      TPageImage other;
      inner = RenderAPFPageBitmapFrom(en, read, "mem", 1, other, true);
      en.Flags |= unpAbort;
    }
  });
  TPageImage img;
  EXPECT_EQ(RenderAPFPageBitmapFrom(*e, read, "mem", 1, img, true), 0);
  EXPECT_EQ(inner, kUnpackBusy);
  EXPECT_EQ(img.Height, 20);
  EXPECT_EQ(img.Width, 16);
  EXPECT_FALSE(img.Bitmap.pixel(7, 19));
}

}  // namespace
}  // namespace vel
