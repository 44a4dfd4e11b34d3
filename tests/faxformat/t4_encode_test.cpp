#include "faxformat/t4_encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "faxformat/converter.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"

namespace vel {
namespace {

using Bytes = std::vector<std::uint8_t>;

ConverterEnginePtr MakeCoder(int width, int margin, bool doubleWidth = false) {
  ConverterEnginePtr e;
  EXPECT_EQ(NewConverterEngine(e, nullptr, nullptr, nullptr, nullptr, ""), 0);
  e->Width = width;
  e->LeftMargin = margin;
  e->DoubleWidth = doubleWidth;
  return e;
}

Bytes CodedLine(TConverterEngine& e) { return Bytes(e.OutBuffer.get(), e.OutBuffer.get() + e.OutByteIndex); }

Bytes Encode(TConverterEngine& e, const Bytes& raster) {
  Bytes line(kRasterLineBytes, 0);
  std::memcpy(line.data(), raster.data(), raster.size());
  EncodeFaxLine(e, line.data());
  return CodedLine(e);
}

// A decoded row from runs (white first), for the expected pixels.
Bytes RowFromRuns(int width, std::initializer_list<int> runs) {
  Bytes row(static_cast<std::size_t>(width / 8), 0);
  int x = 0;
  bool black = false;
  for (int r : runs) {
    if (black) test::FillBlack(row, x, x + r);
    x += r;
    black = !black;
  }
  EXPECT_EQ(x, width) << "runs do not fill the line";
  return row;
}

Bytes DecodeOneLine(const Bytes& coded, int width) {
  const test::G3Decoded d = test::DecodeG3Strip(coded, width, 1);
  EXPECT_TRUE(d.ok) << d.messages;
  return d.rows;
}

TEST(T4Tables, EveryCodeDecodesToItsRunLength) {
  // Lines of 2560 pixels reach every terminating and make-up code of both colours,
  // the extended ones up to 2560 included.
  constexpr int kWidth = 2560;
  auto e = MakeCoder(kWidth, 0);
  Bytes strip;
  for (int k = 0; k <= kWidth; ++k) {
    ResetCoderOutput(*e);
    PutCode(*e, Eol16.Code, Eol16.Len);
    PutRun(*e, k, true);
    PutRun(*e, kWidth - k, false);
    const int n = e->OutByteIndex + (e->OutBitIndex ? 1 : 0);
    strip.insert(strip.end(), e->OutBuffer.get(), e->OutBuffer.get() + n);
  }
  const test::G3Decoded d = test::DecodeG3Strip(strip, kWidth, kWidth + 1);
  ASSERT_TRUE(d.ok) << d.messages;
  for (int k = 0; k <= kWidth; ++k) {
    Bytes want(kWidth / 8, 0);
    test::FillBlack(want, k, kWidth);
    ASSERT_EQ(Bytes(d.row(k), d.row(k) + d.rowBytes), want) << "white run " << k;
  }
}

TEST(T4Encode, GoldenBlankLines) {
  struct Case {
    int width, margin;
    Bytes want;
  } cases[] = {
      {1728, 50, {0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}},
      {1728, 0, {0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}},
      {2048, 50, {0x00, 0x80, 0x80, 0xCC, 0x0A, 0x00}},
      {2048, 0, {0x00, 0x80, 0x80, 0xCC, 0x0A, 0x00}},
  };
  for (const auto& c : cases) {
    auto e = MakeCoder(c.width, c.margin);
    EXPECT_EQ(Encode(*e, Bytes(c.width / 8, 0)), c.want) << c.width << " margin " << c.margin;
  }
}

TEST(T4Encode, ReturnToControl) {
  const Bytes want = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00};
  auto e = MakeCoder(1728, 50);
  Encode(*e, test::NoisePage(1728, 1, 1).rows[0]);  // leaves a dirty buffer behind
  for (int i = 0; i < 2; ++i) {
    Bytes dest(16, 0xEE);
    int len = 0;
    EncodeRtc(*e, dest.data(), len);
    EXPECT_EQ(len, 12);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 12), want);
    EXPECT_EQ(dest[12], 0xEE) << "wrote past 12 bytes";
  }
}

TEST(T4Encode, TopMarginBlankLine) {
  struct Case {
    int width;
    Bytes want;
  } cases[] = {{1728, {0x00, 0x28, 0x9B, 0x15}}, {2048, {0x00, 0x08, 0xC8, 0xAC, 0x00}}};
  for (const auto& c : cases) {
    auto e = MakeCoder(c.width, 50);
    Encode(*e, test::NoisePage(c.width, 1, 2).rows[0]);
    EncodeBlankMarginLine(*e);
    EXPECT_EQ(CodedLine(*e), c.want) << c.width;
  }
}

TEST(T4Encode, RunsOfTheFirstPixels) {
  // (margin, double width, first byte) -> runs of the decoded line.
  struct Case {
    int margin;
    bool dw;
    std::uint8_t first;
    Bytes want;
  } cases[] = {
      {50, false, 0xFF, RowFromRuns(1728, {50, 8, 1670})},
      {50, false, 0x7F, RowFromRuns(1728, {51, 7, 1670})},
      {0, false, 0x7F, RowFromRuns(1728, {1, 7, 1720})},
      {50, true, 0x7F, RowFromRuns(1728, {102, 14, 1612})},
      // Double width doubles the margin also when the line begins black, so the image
      // keeps its place from line to line.
      {50, true, 0xFF, RowFromRuns(1728, {100, 16, 1612})},
      {0, true, 0xFF, RowFromRuns(1728, {0, 16, 1712})},
  };
  for (const auto& c : cases) {
    auto e = MakeCoder(1728, c.margin, c.dw);
    Bytes raster(216, 0);
    raster[0] = c.first;
    EXPECT_EQ(DecodeOneLine(Encode(*e, raster), 1728), c.want)
        << "margin " << c.margin << " dw " << c.dw << " first " << int(c.first);
  }
}

TEST(T4Encode, BlackLineLosesWhatFallsPastTheMargin) {
  struct Case {
    int width, margin;
  } cases[] = {{1728, 50}, {1728, 0}, {2048, 50}, {2048, 7}};
  for (const auto& c : cases) {
    auto e = MakeCoder(c.width, c.margin);
    EXPECT_EQ(DecodeOneLine(Encode(*e, Bytes(c.width / 8, 0xFF)), c.width),
              RowFromRuns(c.width, {c.margin, c.width - c.margin}))
        << c.width << " margin " << c.margin;
  }
}

TEST(T4Encode, DoubleWidthRunsAreClippedToThePage) {
  // Content far past half the line would double beyond the page; every coded line must
  // still be exactly the width (libtiff reports any other length).
  for (int width : {1728, 2048}) {
    for (int margin : {0, 1, 50, 51}) {
      auto e = MakeCoder(width, margin, true);
      const auto page = test::NoisePage(width, 40, 99);
      Bytes strip;
      for (const auto& row : page.rows) {
        const Bytes coded = Encode(*e, row);
        strip.insert(strip.end(), coded.begin(), coded.end());
      }
      const Bytes black = Encode(*e, Bytes(width / 8, 0xFF));
      strip.insert(strip.end(), black.begin(), black.end());
      const test::G3Decoded d = test::DecodeG3Strip(strip, width, page.height() + 1);
      ASSERT_TRUE(d.ok) << width << " margin " << margin << "\n" << d.messages;
      // Each decoded pixel is the source pixel under it at half scale, past the doubled
      // margin, up to the page's edge: clipping cuts what lies beyond, never what lies inside.
      for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < width; ++x) {
          const int sx = (x - 2 * margin) / 2;
          const bool src = x >= 2 * margin && ((page.rows[y][sx >> 3] >> (7 - (sx & 7))) & 1);
          const bool got = (d.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
          ASSERT_EQ(got, src) << width << " margin " << margin << " row " << y << " x " << x;
        }
      }
      const Bytes blackRow(d.row(page.height()), d.row(page.height()) + width / 8);
      EXPECT_EQ(blackRow, RowFromRuns(width, {2 * margin, width - 2 * margin})) << width << " margin " << margin;
    }
  }
}

TEST(T4Encode, SameLineSameBytesWhateverCameBefore) {
  auto e = MakeCoder(1728, 50);
  const Bytes line = test::TextPage(1728, 200, 5).rows[70];
  const Bytes first = Encode(*e, line);
  Encode(*e, test::CheckerboardPage(1728, 1).rows[0]);  // a long line first
  EXPECT_EQ(Encode(*e, line), first);
  // The line ends with 9 to 16 zero fill bits.
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[first.size() - 1], 0);
  EXPECT_EQ(first[first.size() - 2], 0);
  EXPECT_NE(first[first.size() - 3], 0) << "more than 16 fill bits";
}

// The pages of the coding tests, encoded with margin 0 and decoded by libtiff, give the
// source rows bit for bit.
class OraclePageTest : public ::testing::TestWithParam<int> {};

TEST_P(OraclePageTest, LibtiffDecodesTheSourceRows) {
  const int width = GetParam();
  for (const auto& page : test::OraclePages(width)) {
    auto e = MakeCoder(width, 0);
    Bytes strip;
    for (const auto& row : page.rows) {
      const Bytes coded = Encode(*e, row);
      strip.insert(strip.end(), coded.begin(), coded.end());
    }
    const test::G3Decoded d = test::DecodeG3Strip(strip, width, page.height());
    ASSERT_TRUE(d.ok) << page.name << " " << width << "\n" << d.messages;
    for (int y = 0; y < page.height(); ++y)
      ASSERT_EQ(Bytes(d.row(y), d.row(y) + d.rowBytes), page.rows[y]) << page.name << " " << width << " row " << y;
  }
}

TEST_P(OraclePageTest, MarginShiftsTheRowsRight) {
  // Margins that put the cut-off anywhere in a 64-pixel word of the scanner.
  const int width = GetParam();
  const auto text = test::TextPage(width, 200, 8);
  const auto noise = test::NoisePage(width, 60, 17);
  const auto stairs = test::StaircasePage(width);  // long runs of both colours across the cut-off
  for (int margin : {1, 7, 50, 63, 64, 65, 127, width - 1}) {
    for (const auto* page : {&text, &noise, &stairs}) {
      auto e = MakeCoder(width, margin);
      Bytes strip;
      for (const auto& row : page->rows) {
        const Bytes coded = Encode(*e, row);
        strip.insert(strip.end(), coded.begin(), coded.end());
      }
      const test::G3Decoded d = test::DecodeG3Strip(strip, width, page->height());
      ASSERT_TRUE(d.ok) << page->name << " margin " << margin << "\n" << d.messages;
      for (int y = 0; y < page->height(); ++y) {
        Bytes want(width / 8, 0);
        for (int x = 0; x + margin < width; ++x)
          if ((page->rows[y][x >> 3] >> (7 - (x & 7))) & 1) test::SetBlack(want, x + margin);
        ASSERT_EQ(Bytes(d.row(y), d.row(y) + d.rowBytes), want) << page->name << " margin " << margin << " row " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, OraclePageTest, ::testing::Values(1728, 2048));

TEST(T4Encode, WrongFillOrderDoesNotDecode) {
  // The oracle notices a bit-order mistake: the same strip read first-bit-highest fails.
  const auto page = test::TextPage(1728, 200, 3);
  auto e = MakeCoder(1728, 0);
  Bytes strip;
  for (const auto& row : page.rows) {
    const Bytes coded = Encode(*e, row);
    strip.insert(strip.end(), coded.begin(), coded.end());
  }
  const test::G3Decoded d = test::DecodeG3Strip(strip, 1728, page.height(), FILLORDER_MSB2LSB, true);
  bool same = d.ok;
  for (int y = 0; same && y < page.height(); ++y)
    same = Bytes(d.row(y), d.row(y) + d.rowBytes) == page.rows[y];
  EXPECT_FALSE(same) << "a strip in the wrong bit order decoded to the source";
  EXPECT_FALSE(d.messages.empty());
}

// netpbm's g3topbm as a second decoder for what libtiff cannot take: a line that begins
// black and changes colour at every pixel has width + 1 runs, one more than libtiff's
// decoder keeps room for.
Bytes DecodeWithG3toPbm(const Bytes& coded, int width, int rows) {
  char dir[] = "/tmp/vel-g3pbm-XXXXXX";
  if (!::mkdtemp(dir)) return {};
  const std::string in = std::string(dir) + "/page.g3", out = std::string(dir) + "/page.pbm";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(coded.data()),
                                             static_cast<std::streamsize>(coded.size()));
  const std::string cmd = "g3topbm -reversebits -stop_error -width=" + std::to_string(width) + " < " + in + " > " +
                          out + " 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  std::ifstream pbm(out, std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(pbm), {}};
  std::remove(in.c_str());
  std::remove(out.c_str());
  ::rmdir(dir);
  EXPECT_EQ(rc, 0) << cmd;
  std::istringstream hdr(all);
  std::string magic;
  int w = 0, h = 0;
  hdr >> magic >> w >> h;
  hdr.get();
  EXPECT_EQ(magic, "P4");
  EXPECT_EQ(w, width);
  EXPECT_GE(h, rows);
  const std::size_t start = static_cast<std::size_t>(hdr.tellg());
  const std::size_t need = static_cast<std::size_t>(rows) * (width / 8);
  if (magic != "P4" || all.size() < start + need) return {};
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(start + need));
}

TEST(T4Encode, FullCheckerboardDecodesWithNetpbm) {
  for (int width : {1728, 2048}) {
    auto e = MakeCoder(width, 0);
    Bytes strip, want;
    for (int y = 0; y < 8; ++y) {
      const Bytes row(static_cast<std::size_t>(width / 8), (y & 1) ? 0x55 : 0xAA);
      const Bytes coded = Encode(*e, row);
      strip.insert(strip.end(), coded.begin(), coded.end());
      want.insert(want.end(), row.begin(), row.end());
    }
    Bytes rtc(12);
    int len = 0;
    EncodeRtc(*e, rtc.data(), len);
    strip.insert(strip.end(), rtc.begin(), rtc.end());
    EXPECT_EQ(DecodeWithG3toPbm(strip, width, 8), want) << width;
  }
}

}  // namespace
}  // namespace vel
