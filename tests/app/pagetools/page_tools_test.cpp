// The page tools against libtiff's decoding of what they write and of what they were given.
#include "app/pagetools/page_tools.h"

#include <gtest/gtest.h>

#include "platform/widgets/testing/qt_app.h"
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "faxformat/components/fax_converter.h"
#include "platform/core/errors.h"
#include "tests/faxview/printer_fixtures.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

// The QApplication every widget test shares, made when the tests run (not when they are listed).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { testing::EnsureQApplication(); }
};
// The constant exists so that registration runs during static initialisation, before the tests
// start. googletest takes ownership of the environment, so nothing here deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The flags follow from the arguments: fine sets pgHighResolution, and a width of exactly 2048
// sets pgWide. A fine 1728-column page so carries pgHighResolution alone. The coded data comes
// from pbmtog3, not from the code under test.
TestPage Coded(const TempDir& dir, const RasterPage& page, bool fine = true) {
  TestPage t;
  t.flags = static_cast<std::uint16_t>((fine ? pgHighResolution : 0) | (page.width == 2048 ? pgWide : 0));
  t.data = CodeWithPbmtog3(dir, page);
  return t;
}

// Everything in `dir` but the fixtures' own scratch files.
std::vector<std::string> Entries(const TempDir& dir) {
  std::vector<std::string> out;
  // The parent_path() of a path that ends in a slash is the folder itself, so this lists `dir` and
  // not the folder above it.
  for (const auto& e : fs::directory_iterator(fs::path(dir.File("")).parent_path())) {
    const std::string n = e.path().filename().string();
    if (n != "page.pbm" && n != "page.g3") out.push_back(n);
  }
  // directory_iterator promises no order, so the names are sorted before they are compared with
  // written-out lists.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- AppendAPF --------------------------------------------------------------------------------

TEST(AppendAPF, ThreeAndTwoGiveFiveWithTheSourcePagesUnchanged) {
  TempDir dir;
  std::vector<TestPage> three, two;
  // Every page gets its own height and seed, and the two files differ in width, so a page that is
  // lost, doubled or out of order cannot pass for another one.
  for (int i = 0; i < 3; ++i) three.push_back(Coded(dir, FramedPage(1728, 300 + i, i + 1)));
  for (int i = 0; i < 2; ++i) two.push_back(Coded(dir, FramedPage(2048, 200 + i, i + 7)));
  const Bytes destBefore = MakeAPF(three), src = MakeAPF(two);
  const std::string dest = dir.Write("dest.apf", destBefore), from = dir.Write("src.apf", src);
  AppendAPF(dest, from);
  const Bytes after = ReadFileBytes(dest);
  EXPECT_EQ(ReadFileBytes(from), src);
  // The header differs only in the page count (offset 32).
  ASSERT_GE(after.size(), 64u);
  Bytes headBefore(destBefore.begin(), destBefore.begin() + 64), headAfter(after.begin(), after.begin() + 64);
  EXPECT_EQ(headAfter[32], 5);
  // Once the count has been checked, the old value is put back over it, so that one comparison
  // covers the other 63 bytes of the header.
  headAfter[32] = headBefore[32];
  EXPECT_EQ(headAfter, headBefore);
  // Pages 1-3 are the old file's, pages 4 and 5 the source's, byte for byte.
  EXPECT_EQ(Bytes(after.begin() + 64, after.begin() + static_cast<long>(destBefore.size())),
            Bytes(destBefore.begin() + 64, destBefore.end()));
  // The source's own 64-byte header must not be carried over: what follows the old pages starts at
  // the source's byte 64.
  EXPECT_EQ(Bytes(after.begin() + static_cast<long>(destBefore.size()), after.end()), Bytes(src.begin() + 64, src.end()));
  for (int p = 1; p <= 5; ++p) {
    // Page 3 has 300 + 3 - 1 = 302 rows and page 5 has 200 + 5 - 4 = 201. The seeds follow the
    // same split: page 4 was drawn with seed 4 + 3 = 7, as in the loop that filled `two`.
    const int rows = p <= 3 ? 300 + p - 1 : 200 + p - 4;
    const InkGrid g = LibtiffPage(dest, p, rows);
    const RasterPage want = p <= 3 ? FramedPage(1728, rows, p) : FramedPage(2048, rows, p + 3);
    // Every row is checked, but one column in 97. As 97 leaves 1 when divided by 8, successive
    // samples move through all bit positions of a byte. The leftmost pixel is the highest bit: x =
    // 97 is byte 12, shifted right by 6.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < want.width; x += 97)
        ASSERT_EQ(g[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)],
                  bool((want.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1))
            << "page " << p << " at " << x << "," << y;
  }
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"dest.apf", "src.apf"}));
}

TEST(AppendAPF, FailuresLeaveTheDestinationAsItWas) {
  TempDir dir;
  const Bytes dest3 = MakeAPF({Coded(dir, FramedPage(1728, 50)), Coded(dir, FramedPage(1728, 60))});
  std::vector<TestPage> many(65535);  // empty pages: the count is what matters
  // This file already holds 65535 pages, so appending a single page would make 65536, which must
  // be refused with -1002.
  const Bytes full = MakeAPF(many);
  struct Case {
    const char* name;
    Bytes dest;
    Bytes src;  // empty: no source file
    int io;     // expected I/O result, or 0 for a VelError code
    int code;
  } cases[] = {
      {"missing source", dest3, {}, 2, 0},
      {"source without pages", dest3, MakeAPF({}), 100, 0},
      {"65536 pages", full, MakeAPF({Coded(dir, FramedPage(1728, 10))}), 0, -1002},
      {"source not APF", dest3, Bytes(100, 'x'), 0, -8001},
      {"source chain past its end", dest3, [&] { Bytes b = MakeAPF({Coded(dir, FramedPage(1728, 10))}); b.resize(b.size() - 5); return b; }(), 0, -8001},
      {"first page offset outside", dest3, [&] { Bytes b = MakeAPF({Coded(dir, FramedPage(1728, 10))}); b[34] = 0xFF; b[35] = 0xFF; return b; }(), 0, -8001},
      {"huge page length", dest3, [&] { Bytes b = MakeAPF({Coded(dir, FramedPage(1728, 10))}); b[64] = b[65] = b[66] = b[67] = 0xFF; return b; }(), 0, -8001},
  };
  // Each case gets a folder of its own, so anything left behind belongs to the case named in the
  // trace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string dest = d.Write("dest.apf", c.dest);
    const std::string src = c.src.empty() ? d.File("none.apf") : d.Write("src.apf", c.src);
    // A case fills in `io` or `code` and leaves the other 0. An exception of the other kind is
    // therefore compared with 0 and fails, unless its own number is 0 too.
    try {
      AppendAPF(dest, src);
      // ADD_FAILURE does not leave the test, so the destination's bytes and the folder are still
      // checked after it.
      ADD_FAILURE() << "no exception";
    } catch (const VelIOError& e) {
      EXPECT_EQ(e.ioResult(), c.io);
    } catch (const VelError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_EQ(ReadFileBytes(dest), c.dest);
    // The names are checked one by one because src.apf is absent in the missing-source case. Any
    // third name would be a leftover of the failed append.
    for (const std::string& n : Entries(d)) EXPECT_TRUE(n == "dest.apf" || n == "src.apf") << n;
  }
}

TEST(AppendAPF, DestinationWithoutPagesAndOneFileTwice) {
  TempDir dir;
  const Bytes src = MakeAPF({Coded(dir, FramedPage(1728, 40))});
  const std::string dest = dir.Write("empty.apf", MakeAPF({})), from = dir.Write("src.apf", src);
  AppendAPF(dest, from);
  EXPECT_EQ(ReadFileBytes(dest), src);  // the source's pages under the old header: the same bytes here
  try {
    // One file as both destination and source must raise before anything is written, since writing
    // the destination would change the source being read. The check after the catch compares the
    // bytes.
    AppendAPF(from, from);
    ADD_FAILURE() << "no exception";
  } catch (const VelError& e) {
    EXPECT_EQ(e.code(), -1002);
  }
  EXPECT_EQ(ReadFileBytes(from), src);
}

TEST(AppendAPF, ShortWriteLeavesTheDestinationAsItWas) {
  TempDir dir;
  const Bytes dest = MakeAPF({Coded(dir, FramedPage(1728, 400, 1))});
  const Bytes src = MakeAPF({Coded(dir, FramedPage(1728, 400, 2))});
  const std::string d = dir.Write("dest.apf", dest), s = dir.Write("src.apf", src);
  // In a child, so the limit binds only there: the grown file cannot be written whole.
  const auto child = [&] {
    // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
    // with an error instead, which can then arrive here as a VelIOError.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit leaves 100 bytes beyond the old destination, so the old content fits but the
    // appended page does not.
    rlimit lim{static_cast<rlim_t>(dest.size() + 100), RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      AppendAPF(d, s);
    } catch (const VelIOError& e) {
      std::exit(e.ioResult());
    }
    // Reached when AppendAPF returned normally. Exit code 0 then fails the expectation of 101
    // below.
    std::exit(0);
  };
  // EXPECT_EXIT runs the lambda in a child process, so its signal setting and file limit do not
  // reach the other tests. The files are on disk, which lets the parent inspect them afterwards.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(101), "");
  EXPECT_EQ(ReadFileBytes(d), dest);
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"dest.apf", "src.apf"}));
}

TEST(JoinAPFPages, AllOrNothing) {
  TempDir dir;
  const std::string a = dir.Write("TEMP1.apf", MakeAPF({Coded(dir, FramedPage(1728, 30, 1))}));
  const std::string b = dir.Write("TEMP2.apf", MakeAPF({Coded(dir, FramedPage(1728, 40, 2))}));
  // An empty list raises, whereas a missing page or an existing output file is answered with
  // false.
  EXPECT_THROW(JoinAPFPages({}, dir.File("out.apf")), VelError);
  EXPECT_FALSE(JoinAPFPages({a, dir.File("TEMP9.apf"), b}, dir.File("out.apf")));  // a page missing: no document
  EXPECT_FALSE(fs::exists(dir.File("out.apf")));
  ASSERT_TRUE(JoinAPFPages({a, b}, dir.File("out.apf")));
  EXPECT_EQ(ReadFileBytes(dir.File("out.apf"))[32], 2);
  // The pages follow the order of the list: page 2 has the 40 rows of `b`, where `a` has 30.
  EXPECT_EQ(LibtiffPage(dir.File("out.apf"), 2, 40), LibtiffPage(b, 1, 40));
  const Bytes joined = ReadFileBytes(dir.File("out.apf"));
  EXPECT_FALSE(JoinAPFPages({b}, dir.File("out.apf")));  // never over an existing file
  EXPECT_EQ(ReadFileBytes(dir.File("out.apf")), joined);
}

// ---- normalising ------------------------------------------------------------------------------

struct Source {
  const char* name;
  int width, height;
  bool fine;
  int inkWidth;  // ink only in the columns below this
  bool ours;     // made by our converter (record form) instead of pbmtog3
};

// The frame is drawn at inkWidth, then each row is lengthened with zero bytes, which are white.
// For "narrow" that takes rows from 800 / 8 = 100 bytes to 1728 / 8 = 216. Where both widths agree
// the resize changes nothing.
RasterPage InkPage(const Source& s, int seed) {
  RasterPage p = FramedPage(s.inkWidth, s.height, seed);
  // Widen to the page width with white.
  for (auto& r : p.rows) r.resize(static_cast<std::size_t>(s.width / 8), 0);
  p.width = s.width;
  return p;
}

// Page i is drawn with seed i, which the caller relies on to redraw it for comparison. The
// converter branch ignores `pages` and writes one page with seed 1, so callers must expect a
// single page from it.
std::string WriteSource(const TempDir& dir, const Source& s, int pages) {
  if (!s.ours) {
    std::vector<TestPage> coded;
    for (int i = 0; i < pages; ++i) coded.push_back(Coded(dir, InkPage(s, i + 1), s.fine));
    return dir.Write(std::string(s.name) + ".apf", MakeAPF(coded));
  }
  // Our converter: one page from a bitmap (its top margin 0, left margin 0).
  const RasterPage p = InkPage(s, 1);
  QImage img(s.width, s.height, QImage::Format_Mono);
  img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});  // a set bit black, as the raster rows
  // Rows are copied through scanLine() because QImage lays out its own lines. Format_Mono puts the
  // leftmost pixel in the highest bit, as the raster rows do, so the bytes need no conversion.
  for (int y = 0; y < s.height; ++y) std::memcpy(img.scanLine(y), p.rows[static_cast<std::size_t>(y)].data(), static_cast<std::size_t>(s.width / 8));
  TVelFaxConverter cvt;
  cvt.SetResolution(s.fine ? frHigh : frNormal);
  // The test compares column by column, so the ink must start at column 0.
  cvt.SetLeftMargin(0);
  cvt.SetInputDocumentType(idBitmap);
  const std::string out = dir.File(std::string(s.name) + ".apf");
  cvt.SetOutFileName(out);
  cvt.ConvertBitmapToAPF(img);
  return out;
}

TEST(NormaliseAPF, EveryPageBecomesTheStandardPage) {
  const Source sources[] = {
      {"normal1100", 1728, 1100, false, 1728, false}, {"fine1000", 1728, 1000, true, 1728, false},
      {"wide2048", 2048, 2300, true, 2048, false},    {"narrow", 1728, 900, true, 800, false},
      {"ours", 1728, 700, true, 1728, true},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    TempDir dir, work;
    const int pages = s.ours ? 1 : 2;
    const std::string src = WriteSource(dir, s, pages), dest = dir.File("dest.apf");
    NormaliseAPF(src, dest, work.File(""));
    EXPECT_TRUE(Entries(work).empty()) << "left in the work folder";
    const Bytes out = ReadFileBytes(dest);
    ASSERT_GE(out.size(), 64u);
    EXPECT_EQ(out[32], pages);
    for (int p = 1; p <= pages; ++p) {
      const APFPageDecoded d = DecodeAPFPageWithLibtiff(dest, p);
      ASSERT_TRUE(d.image.ok) << d.image.messages;
      EXPECT_EQ(d.width, 1728);
      EXPECT_EQ(d.lines, kNormalPageHeight);
      EXPECT_TRUE(d.pageHeader.Flags & pgHighResolution);
      // Pages coded by pbmtog3 are compared with libtiff's reading of the source. For the
      // converter's page the drawn raster is the reference instead, so an error made in the
      // converter shows up as well.
      const InkGrid source = s.ours ? InkGrid() : LibtiffPage(src, p, s.height);
      const RasterPage raster = InkPage(s, p);
      int wrong = 0;
      for (int y = 0; y < kNormalPageHeight; ++y) {
        const int sy = s.fine ? y : y / 2;  // normal pages at double height
        for (int x = 0; x < 1728; ++x) {
          bool want = false;
          // Everything outside the source must be white: lines below its last row, and columns
          // from kNormalPageWidth up to 1727 even where the source has ink there. The columns of
          // "wide2048" past 1727 are cut off.
          if (x < kNormalPageWidth && sy < s.height && x < s.width)
            want = s.ours ? bool((raster.rows[static_cast<std::size_t>(sy)][static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1)
                          : source[static_cast<std::size_t>(sy)][static_cast<std::size_t>(x)];
          // This comes after the source lookup, so the last normal column of the first and last
          // line is black whatever the source holds there.
          if (x == kNormalPageWidth - 1 && (y == 0 || y == kNormalPageHeight - 1)) want = true;
          const bool got = (d.image.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
          // Differences are counted, giving one report for a page instead of one for each pixel.
          wrong += got != want;
        }
      }
      EXPECT_EQ(wrong, 0) << "page " << p;
    }
  }
}

TEST(NormaliseAPF, AnEmptyPageIsWhiteButForTheTwoCorners) {
  TempDir dir, work;
  std::vector<TestPage> pages(1);
  pages[0].data = {};
  const std::string src = dir.Write("empty.apf", MakeAPF(pages)), dest = dir.File("dest.apf");
  NormaliseAPF(src, dest, work.File(""));
  const APFPageDecoded d = DecodeAPFPageWithLibtiff(dest, 1);
  ASSERT_TRUE(d.image.ok);
  int ink = 0;
  for (int y = 0; y < d.lines; ++y)
    for (int x = 0; x < d.width; ++x) ink += (d.image.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
  // This checks the number of black pixels. Their positions are covered by the comparison in the
  // test before.
  EXPECT_EQ(ink, 2);
}

TEST(NormaliseAPF, FailuresLeaveNothing) {
  TempDir dir, work;
  // Page 2 cut so that it cannot be read: no Dest, no page file, no private folder.
  const std::string bad = dir.Write("damaged.apf", [&] {
    // Three pages announced; the file ends inside page 2's header.
    Bytes b = MakeAPF({Coded(dir, FramedPage(1728, 100, 1))}, 3);
    b.insert(b.end(), 8, 0);
    return b;
  }());
  // A page that cannot be read ends the work without an exception, so the absent destination is
  // the sign of failure. A file that is not APF at all raises instead. Page 1 is intact here,
  // which is why the work folder must be checked for its page file.
  EXPECT_NO_THROW(NormaliseAPF(bad, dir.File("dest.apf"), work.File("")));
  EXPECT_FALSE(fs::exists(dir.File("dest.apf")));
  EXPECT_TRUE(Entries(work).empty());
  // Not APF: raises, leaves nothing.
  const std::string text = dir.Write("notes.txt", Bytes(200, 'a'));
  EXPECT_THROW(NormaliseAPF(text, dir.File("dest2.apf"), work.File("")), VelError);
  EXPECT_FALSE(fs::exists(dir.File("dest2.apf")));
  EXPECT_TRUE(Entries(work).empty());
  // Missing: nothing happens.
  EXPECT_NO_THROW(NormaliseAPF(dir.File("none.apf"), dir.File("dest3.apf"), work.File("")));
  EXPECT_FALSE(fs::exists(dir.File("dest3.apf")));
}

TEST(NormaliseAPF, QuittingDuringPageTwoStopsThere) {
  TempDir dir, work;
  std::vector<TestPage> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(Coded(dir, FramedPage(1728, 300, i + 1)));
  const std::string src = dir.Write("four.apf", MakeAPF(pages));
  std::vector<std::string> list;
  int pumps = 0, pumpsAtQuit = -1;
  bool quitting = false;
  // Quit once page 2's file is being made: after TEMP1.apf exists.
  SetYieldHook([&] {
    ++pumps;
    // The `quitting` test keeps pumpsAtQuit at the first call that asked to stop. Later calls
    // would still raise `pumps`, and the last check would notice them.
    if (!quitting && fs::exists(work.File("TEMP1.apf"))) {
      quitting = true;
      pumpsAtQuit = pumps;
    }
    return quitting ? -1003 : 0;
  });
  const bool ok = RenderAPFPages(src, work.File(""), list);
  // The hook refers to this test's local variables, so it must be removed before they go out of
  // scope.
  SetYieldHook(nullptr);
  EXPECT_FALSE(ok);
  // The list holds finished pages. Page 2 was interrupted, so its name must not appear.
  EXPECT_EQ(list, (std::vector<std::string>{work.File("TEMP1.apf")}));
  EXPECT_FALSE(fs::exists(work.File("TEMP3.apf")));
  // Equal counts mean that the hook was not called again after it first returned -1003.
  EXPECT_EQ(pumps, pumpsAtQuit) << "pages after the quit were still worked on";
}

}  // namespace
}  // namespace vel::test
