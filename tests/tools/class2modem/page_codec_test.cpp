// The emulator's page coder and decoder, judged by netpbm's independent coder and decoder.
#include "tools/class2modem/page_codec.h"

#include <gtest/gtest.h>

#include "tests/tools/class2modem/fixtures.h"

namespace {

using c2test::TempDir;

struct PageCase {
  const char* name;
  int width;
  int height;
  unsigned seed;
};

class C2mPageCodecTest : public ::testing::TestWithParam<PageCase> {};

// Our coder's output decodes with netpbm to the very page that went in.
TEST_P(C2mPageCodecTest, EncodedPageDecodesWithNetpbm) {
  TempDir dir;
  const PageCase& c = GetParam();
  c2m::Bitmap page = c2test::MakePage(c.width, c.height, c.seed);
  std::vector<uint8_t> data = c2m::EncodePage(page);
  ASSERT_FALSE(data.empty());
  EXPECT_TRUE(c2test::SamePixels(c2test::G3topbm(dir, data, false), page));
  // The coded page ends with the return to control.
  EXPECT_TRUE(c2m::DecodePage(data, c.width, false, 0).rtc);
}

// netpbm's coder's output is decoded to the same page, with every row counted and none bad,
// in either bit order once the order is put right.
TEST_P(C2mPageCodecTest, NetpbmPageDecodes) {
  TempDir dir;
  const PageCase& c = GetParam();
  c2m::Bitmap page = c2test::MakePage(c.width, c.height, c.seed);
  for (bool msb : {false, true}) {
    std::vector<uint8_t> data = c2test::Pbmtog3(dir, page, msb);
    if (msb) c2m::ReverseBits(data);
    c2m::DecodeResult r = c2m::DecodePage(data, c.width, false, 0);
    EXPECT_EQ(r.rows, c.height) << "msb " << msb;
    EXPECT_EQ(r.badRows, 0) << r.error;
    EXPECT_TRUE(r.rtc);
    EXPECT_TRUE(c2test::SamePixels(r.image, page));
  }
}

INSTANTIATE_TEST_SUITE_P(C2mPages, C2mPageCodecTest,
                         ::testing::Values(PageCase{"letter", 1728, 300, 1}, PageCase{"short", 1728, 20, 2},
                                           PageCase{"wide", 2048, 120, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(C2mPageDecode, DamagedDataGivesBadRows) {
  TempDir dir;
  c2m::Bitmap page = c2test::MakePage(1728, 200, 7);
  std::vector<uint8_t> data = c2test::Pbmtog3(dir, page);
  for (size_t i = data.size() / 2; i < data.size() / 2 + 12; ++i) data[i] ^= 0x5A;
  c2m::DecodeResult r = c2m::DecodePage(data, 1728, false, 0);
  EXPECT_GT(r.badRows, 0);
  EXPECT_FALSE(r.error.empty());
}

// A valid page whose rows need more runs than the page is wide: libtiff's one-dimensional
// decoder reports a buffer overflow, so the page is judged by netpbm's decoder instead.
TEST(C2mPageDecode, RowsOfMoreRunsThanPixelsAreJudgedByNetpbm) {
  TempDir dir;
  for (int width : {1728, 2048}) {
    SCOPED_TRACE(width);
    const c2m::Bitmap page = c2test::AlternationPage(width, 60);
    const std::vector<uint8_t> data = c2test::Pbmtog3(dir, page);
    c2m::DecodeResult r = c2m::DecodePage(data, width, false, 0);
    EXPECT_EQ(r.rows, 60);
    EXPECT_EQ(r.badRows, 0) << r.error;
    EXPECT_TRUE(r.rtc);
    EXPECT_TRUE(c2test::SamePixels(r.image, page));
    EXPECT_NE(r.error.find("g3topbm"), std::string::npos) << r.error;  // which decoder judged it
    // The same page damaged is still refused.
    std::vector<uint8_t> bad = data;
    for (size_t i = bad.size() / 4; i < bad.size() / 4 + 12; ++i) bad[i] ^= 0x5A;
    EXPECT_GT(c2m::DecodePage(bad, width, false, 0).badRows, 0);
  }
}

TEST(C2mPageDecode, WrongBitOrderIsNoPage) {
  TempDir dir;
  c2m::Bitmap page = c2test::MakePage(1728, 100, 8);
  std::vector<uint8_t> data = c2test::Pbmtog3(dir, page, /*msbFirst=*/true);
  c2m::DecodeResult r = c2m::DecodePage(data, 1728, false, 0);
  EXPECT_TRUE(r.rows == 0 || r.badRows > 0);
}

TEST(C2mPageDecode, WrongWidthGivesBadRows) {
  TempDir dir;
  c2m::Bitmap page = c2test::MakePage(2048, 50, 9);
  c2m::DecodeResult r = c2m::DecodePage(c2test::Pbmtog3(dir, page), 1728, false, 0);
  EXPECT_EQ(r.badRows, 50);
}

TEST(C2mPageDecode, MissingRtcAndEmptyData) {
  TempDir dir;
  c2m::Bitmap page = c2test::MakePage(1728, 40, 10);
  std::vector<uint8_t> data = c2test::Pbmtog3(dir, page);
  data.resize(data.size() - 10);  // the RTC goes
  c2m::DecodeResult r = c2m::DecodePage(data, 1728, false, 0);
  EXPECT_FALSE(r.rtc);
  EXPECT_GE(r.rows, 39);
  c2m::DecodeResult none = c2m::DecodePage({}, 1728, false, 0);
  EXPECT_EQ(none.rows, 0);
  EXPECT_FALSE(none.error.empty());
}

// Rows shorter than the minimum line length of the negotiated scan time are counted; padded
// rows are not.
TEST(C2mPageDecode, ShortRowsAgainstTheMinimumLineLength) {
  TempDir dir;
  c2m::Bitmap blank;
  blank.width = 1728;
  blank.height = 10;
  blank.bits.assign(size_t(blank.stride()) * 10, 0);
  std::vector<uint8_t> data = c2m::EncodePage(blank);
  // A white row is EOL + two codes: far below 20 ms at 9600 bit/s (192 bits).
  EXPECT_EQ(c2m::DecodePage(data, 1728, false, 192).shortRows, 10);
  EXPECT_EQ(c2m::DecodePage(data, 1728, false, 0).shortRows, 0);
}

TEST(C2mPageLoad, PbmAndMultiPageTiff) {
  TempDir dir;
  c2m::Bitmap a = c2test::MakePage(1728, 60, 11), b = c2test::MakePage(1728, 80, 12);
  ASSERT_TRUE(c2m::SavePbm(a, dir / "a.pbm"));
  ASSERT_TRUE(c2m::SavePbm(b, dir / "b.pbm"));
  ASSERT_TRUE(c2test::Shell("pamtotiff -g3 " + (dir / "a.pbm") + " > " + (dir / "a.tif") + " && pamtotiff -g4 " +
                            (dir / "b.pbm") + " > " + (dir / "b.tif") + " && tiffcp " + (dir / "a.tif") + " " +
                            (dir / "b.tif") + " " + (dir / "ab.tif")));
  std::vector<c2m::Bitmap> pages;
  std::string error;
  ASSERT_TRUE(c2m::LoadPages(dir / "ab.tif", pages, error)) << error;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(c2test::SamePixels(pages[0], a));
  EXPECT_TRUE(c2test::SamePixels(pages[1], b));
  // A plain (P1) PBM file.
  ASSERT_TRUE(c2test::Shell("pnmtoplainpnm " + (dir / "a.pbm") + " > " + (dir / "plain.pbm")));
  EXPECT_TRUE(c2test::SamePixels(c2test::LoadOne(dir / "plain.pbm"), a));
}

TEST(C2mPageLoad, UnusableFilesAreRefused) {
  TempDir dir;
  std::vector<c2m::Bitmap> pages;
  std::string error;
  EXPECT_FALSE(c2m::LoadPages(dir / "missing.pbm", pages, error));
  c2test::WriteFile(dir / "short.pbm", {'P', '4', '\n', '1', '7', '2', '8', ' ', '9', '\n', 0, 0});
  EXPECT_FALSE(c2m::LoadPages(dir / "short.pbm", pages, error));
  EXPECT_NE(error.find("cut short"), std::string::npos);
  c2test::WriteFile(dir / "text.pbm", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(c2m::LoadPages(dir / "text.pbm", pages, error));
  ASSERT_TRUE(c2test::Shell("ppmmake red 10 10 | pamtotiff > " + (dir / "colour.tif") + " 2>/dev/null"));
  EXPECT_FALSE(c2m::LoadPages(dir / "colour.tif", pages, error));
  EXPECT_TRUE(pages.empty());
}

TEST(C2mPageFit, WidthAndResolution) {
  c2m::Bitmap narrow = c2test::MakePage(1000, 30, 13);
  c2m::Bitmap fitted = c2m::FitWidth(narrow, 1728);
  ASSERT_EQ(fitted.width, 1728);
  EXPECT_TRUE(fitted.pixel(999, 0));
  EXPECT_FALSE(fitted.pixel(1000, 0));
  c2m::Bitmap halved = c2m::HalveRows(narrow);
  EXPECT_EQ(halved.height, 15);
  EXPECT_EQ(halved.pixel(500, 5), narrow.pixel(500, 10));
}

}  // namespace
