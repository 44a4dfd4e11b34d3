/*
 * Converts bitmaps held in memory to APF files and checks the result, mostly by decoding the page
 * with libtiff and comparing pixels with positions computed in the test. Each conversion needs the
 * same order: an engine from Reader, then options, margins and page format where the defaults
 * don't suit, then SetReaderBitmap, then ConvertToAPFFile, which adds ".APF" to the name. The
 * bitmap has to be set anew for each conversion. A set bit is white in the bitmap but black in the
 * decoded page, so the comparisons negate one side.
 */
#include "faxformat/bitmap_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 2027 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 30;
  t.tm_hour = 8;
  t.tm_min = 1;
  t.tm_sec = 2;
  return t;
}
// The year is 2027 - 1980 = 47, the month counts from 1 here and from 0 in std::tm, and second 2
// is stored as 1.
constexpr std::uint32_t kFixedDos = ((47u << 9 | 6u << 5 | 30u) << 16) | (8u << 11 | 1u << 5 | 1u);

// A bitmap with the given raster rows (a set raster bit is ink, so its bitmap bit is clear).
MonoBitmap BitmapOf(const test::RasterPage& page, int stride = 0) {
  // Starts all white, so only the ink has to be drawn.
  MonoBitmap b(page.width, page.height(), true, stride);
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width; ++x)
      if ((page.rows[y][x >> 3] >> (7 - (x & 7))) & 1) b.setPixel(x, y, false);
  return b;
}

// The leftmost pixel is the highest bit of its byte: x = 10 is bit 5 of byte 1.
bool Black(const std::uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

class BitmapReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel-bmr-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& n) const { return (dir_ / n).string(); }

  // Only the clock is changed. Margins and options keep their defaults, which the tests override
  // where they matter.
  ConverterEnginePtr Reader() {
    ConverterEnginePtr e;
    EXPECT_EQ(NewBitmapReader(e), 0);
    SetConverterClock(*e, FixedTime);
    return e;
  }

  fs::path dir_;
};

TEST_F(BitmapReaderTest, PagesDecodeToTheSourceShiftedByMarginAndCentre) {
  struct Case {
    int image, widthCode, resolution, margin;
    std::uint16_t options;
    int top;
  } cases[] = {
      {1728, 1, 0, 0, 0, 0},
      {1728, 1, 0, 50, 13, 0},
      {1664, 1, 0, 50, 13, 0},               // centred: 4 bytes
      {1664, 1, 1, 50, coCenterImage, 2},    // high resolution, top margin
      {1664, 1, 0, 0, 0, 3},
      {1728, 1, 0, 50, coHalfHeight, 0},     // halved height
      {1664, 1, 1, 50, coHalfHeight | coCenterImage, 0},  // not halved at high resolution
      {1728, 2, 0, 50, coCenterImage, 1},    // on a wide page: 20 bytes
  };
  for (const auto& c : cases) {
    const auto page = test::TextPage(c.image, 130, static_cast<std::uint32_t>(c.image + c.margin));
    const MonoBitmap bmp = BitmapOf(page);
    auto e = Reader();
    e->Options = c.options;
    SetConverterMargins(*e, c.margin, c.top);
    SetConverterResolution(*e, c.resolution);
    SetConverterWidth(*e, c.widthCode);
    ASSERT_EQ(SetReaderBitmap(*e, &bmp), 0);
    ASSERT_EQ(ConvertToAPFFile(*e, "", Path("bmp")), 0);
    const std::string trace = "image " + std::to_string(c.image) + " margin " + std::to_string(c.margin) +
                              " res " + std::to_string(c.resolution) + " options " + std::to_string(c.options);

    const auto d = test::DecodeAPFPageWithLibtiff(Path("bmp.APF"), 1);
    ASSERT_TRUE(d.found && d.image.ok) << trace << "\n" << d.image.messages;
    const int width = c.widthCode == 2 ? 2048 : 1728;
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.pageHeader.Flags, pgLineRecords | (c.resolution ? pgHighResolution : 0) | (c.widthCode == 2 ? pgWide : 0));
    // Halving applies at low resolution only. At high resolution the option has no effect.
    const bool halve = (c.options & coHalfHeight) && c.resolution == 0;
    // Rounds up so that the last row of an odd height is kept. The 130 rows here become 65.
    const int coded = halve ? (page.height() + 1) / 2 : page.height();
    ASSERT_EQ(d.lines, c.top + coded) << trace;
    // Centring moves the image by whole bytes and needs a gap of at least 16 pixels. A 1664-pixel
    // image on a 1728-pixel page moves (1728 - 1664) / 16 = 4 bytes, or 32 pixels.
    const int centre = (c.options & coCenterImage) && width - c.image > 15 ? (width - c.image) / 16 : 0;
    for (int y = 0; y < d.lines; ++y) {
      const std::uint8_t* got = d.image.row(y);
      // A halved page takes every second row, so the third line below the top margin shows row 4.
      const int sy = halve ? 2 * (y - c.top) : y - c.top;
      for (int x = 0; x < width; ++x) {
        // With margin 50 and 4 bytes of centring, source pixel 0 lands at x = 82. What is pushed
        // past the right edge of the page is lost.
        const int r = x - c.margin - 8 * centre;
        // The range checks come first, so pixel() is not called with a negative row or column.
        const bool want = y >= c.top && x >= c.margin && r >= 0 && r < c.image && !bmp.pixel(r, sy);
        ASSERT_EQ(Black(got, x), want) << trace << " line " << y << " x " << x;
      }
    }
  }
}

TEST_F(BitmapReaderTest, NarrowImageIsDoubledInWidth) {
  const auto page = test::TextPage(600, 80, 6);
  const MonoBitmap bmp = BitmapOf(page);
  auto e = Reader();  // default options: double width, centre, yield
  ASSERT_EQ(SetReaderBitmap(*e, &bmp), 0);
  ASSERT_EQ(ConvertToAPFFile(*e, "", Path("dw")), 0);
  const auto d = test::DecodeAPFPageWithLibtiff(Path("dw.APF"), 1);
  ASSERT_TRUE(d.image.ok) << d.image.messages;
  ASSERT_EQ(d.lines, 80);
  for (int y = 0; y < d.lines; ++y)
    for (int x = 0; x < 1728; ++x) {
      // Centring is counted in source pixels, before the doubling: half the page is 864 pixels,
      // and (864 - 600) / 16 gives 16 bytes. Source pixel 0 therefore covers x = 356 and 357, that
      // is 100 + 2 * 128 and the next.
      const int r = (x - 100) / 2 - 16 * 8;  // margin doubled, then 16 bytes of centring
      const bool want = x >= 100 && r >= 0 && r < 600 && !bmp.pixel(r, y);
      ASSERT_EQ(Black(d.image.row(y), x), want) << "line " << y << " x " << x;
    }
}

// Takes the whole path from bitmap to file, and so also shows that the default margins add no line
// and leave a blank row coded as blank.
TEST_F(BitmapReaderTest, OneBlankRowIsTheHundredAndTwoByteFile) {
  const MonoBitmap bmp(1728, 1, true);
  auto e = Reader();
  ASSERT_EQ(SetReaderBitmap(*e, &bmp), 0);
  ASSERT_EQ(ConvertToAPFFile(*e, "", Path("blank")), 0);
  std::ifstream in(Path("blank.APF"), std::ios::binary);
  const Bytes b{std::istreambuf_iterator<char>(in), {}};
  Bytes want = {'A', 'P', 'F', '1', '0', 0x1A};
  for (int i = 0; i < 4; ++i) want.push_back(static_cast<std::uint8_t>(kFixedDos >> (8 * i)));
  want.push_back(0);
  want.insert(want.end(), 20, ' ');
  want.insert(want.end(), {0, 1, 0, 64, 0, 0, 0});
  want.insert(want.end(), 26, 0);
  want.insert(want.end(), {22, 0, 0, 0, 4, 0});
  want.insert(want.end(), 10, 0);
  want.insert(want.end(), {0x06, 0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x80, 0x00, 0x08,
                           0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00});
  EXPECT_EQ(b, want);
}

TEST_F(BitmapReaderTest, RowsAreInvertedOverTheirPixelsOnlyAndClipped) {
  struct Case {
    const char* what;
    MonoBitmap bmp;
    Bytes firstBytes;  // decoded first bytes of line 1 with margin 0 and no centring
  } cases[] = {
      {"16 pixels, both bytes inverted", [] { MonoBitmap b(16, 1, true); b.row(0)[0] = 0xF0; b.row(0)[1] = 0x0F; return b; }(),
       {0x0F, 0xF0, 0x00}},
      // 13 black pixels; the 19 padding bits of the 4-byte stride are clear too, but stay white.
      {"padding past the width", MonoBitmap(13, 1, false, 4), {0xFF, 0xF8, 0x00, 0x00, 0x00}},
      // Wider than the line buffer: only the page's width is coded.
      {"row wider than the buffer", MonoBitmap(40000, 2, false), Bytes(216, 0xFF)},
  };
  for (const auto& c : cases) {
    auto e = Reader();
    // Doubling, centring and the margins are turned off so that the decoded bytes line up with the
    // bitmap's own.
    e->Options = 0;
    SetConverterMargins(*e, 0, 0);
    ASSERT_EQ(SetReaderBitmap(*e, &c.bmp), 0);
    ASSERT_EQ(ConvertToAPFFile(*e, "", Path("inv")), 0) << c.what;
    const auto d = test::DecodeAPFPageWithLibtiff(Path("inv.APF"), 1);
    ASSERT_TRUE(d.image.ok) << c.what << "\n" << d.image.messages;
    ASSERT_EQ(d.lines, c.bmp.height()) << c.what;
    // The 13 black pixels give FF F8, eight bits and then five. Had the padding been inverted as
    // well, the four stride bytes would all be FF.
    EXPECT_EQ(Bytes(d.image.row(0), d.image.row(0) + c.firstBytes.size()), c.firstBytes) << c.what;
    // The rest of the 216-byte line must be white. The wide row already fills it, so nothing is
    // left to check there.
    if (c.firstBytes.size() < 216) {
      EXPECT_EQ(Bytes(d.image.row(0) + c.firstBytes.size(), d.image.row(0) + 216), Bytes(216 - c.firstBytes.size(), 0))
          << c.what;
    }
  }
}

TEST_F(BitmapReaderTest, EveryRowIsReadThenTheEndOfThePage) {
  const MonoBitmap bmp(1728, 300, true);
  auto e = Reader();
  int reads = 0;
  std::uint32_t lastRead = 0, total = 0;
  // Row reads are counted by their code, while the byte figures are kept from each call, so the
  // last call must report the full total.
  SetConverterProgress(*e, [&](TConverterEngine&, int code, std::uint32_t read, std::uint32_t all) {
    if (code == cpLineRead) ++reads;
    lastRead = read;
    total = all;
    return 0;
  });
  ASSERT_EQ(SetReaderBitmap(*e, &bmp), 0);
  ASSERT_EQ(ConvertToAPFFile(*e, "", Path("rows")), 0);
  // The 300 rows take one read each, and one more read finds the end of the page.
  EXPECT_EQ(reads, 301);
  EXPECT_EQ(total, 216u * 300);
  EXPECT_EQ(lastRead, 216u * 300);
  EXPECT_EQ(test::DecodeAPFPageWithLibtiff(Path("rows.APF"), 1).lines, 300);
  // The close clears the reader: the next conversion needs its bitmap again.
  EXPECT_EQ(ConvertToAPFFile(*e, "", Path("again")), kCvtBadArgument);
  EXPECT_FALSE(fs::exists(Path("again.APF")));
}

TEST_F(BitmapReaderTest, BitmapsThatAreRefused) {
  auto e = Reader();
  EXPECT_EQ(SetReaderBitmap(*e, nullptr), kCvtBadArgument);
  const MonoBitmap empty;
  // A default-constructed bitmap has no pixels and is refused like a null pointer. Neither call
  // leaves a bitmap set, so the conversion below is refused as well.
  EXPECT_EQ(SetReaderBitmap(*e, &empty), kCvtBadArgument);
  EXPECT_EQ(ConvertToAPFFile(*e, "", Path("none")), kCvtBadArgument);  // no bitmap set
  // An engine of another family has no bitmap record.
  ConverterEnginePtr other;
  ASSERT_EQ(NewConverterEngine(other, nullptr, nullptr, nullptr, nullptr, ""), 0);
  const MonoBitmap one(8, 1);
  EXPECT_EQ(SetReaderBitmap(*other, &one), kCvtBadArgument);
  // The refused conversion must fail before it creates its output file.
  EXPECT_TRUE(fs::is_empty(dir_));
  DisposeBitmapReader(e);
  // Disposing also clears the caller's pointer.
  EXPECT_EQ(e, nullptr);
}

}  // namespace
}  // namespace vel
