/*
 * Runs the conversion driver with a scripted reader in place of a real document and decodes the
 * resulting APF pages with libtiff. The fixture builds an engine around three callbacks that open,
 * read and close; they serve raster lines from ScriptReaderData and record opens, closes and reads
 * there. A test sets options, margins or failures, runs ConvertToAPFFile, and then compares the
 * return code, progress codes, reader log and directory contents. Aborts, reader errors,
 * exceptions and quitting must leave no output file. Engine defaults, width rules and output names
 * are tested without a conversion.
 */
#include "faxformat/converter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "faxformat/t4_encode.h"
#include "platform/core/yield.h"
#include "tests/faxformat/test_pages.h"
#include "tests/faxformat/tiff_oracle.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A constant clock keeps anything derived from the time the same on each run. tm counts years from
// 1900 and months from 0.
std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  return t;
}

// A reader family of the tests: pages of scripted raster lines (an empty page is a page
// that ends before its first line), and a log of what the driver asked of it.
struct ScriptReaderData : TReaderData {
  std::vector<std::vector<Bytes>> pages;
  // The reading position. ScriptRead resets the line and advances the page when it reports an end
  // of page.
  std::size_t page = 0, line = 0;
  int failOpen = 0;
  int failReadAt = 0;  // 1-based read-line call that fails
  // Counts every read-line call, including those that report an end of page or fail.
  int reads = 0;
  std::vector<std::string> log;
};

int ScriptOpen(TConverterEngine& e, const std::string& name) {
  auto* r = e.ReaderAs<ScriptReaderData>();
  r->log.push_back("open " + name);
  // Fails after logging, so a refused open leaves exactly one entry in the log.
  if (r->failOpen) return r->failOpen;
  e.BytesTotal = 1000;
  // Has to run during the open: it derives the centring and halving from the options in force, and
  // ScriptRead depends on CenterOffset.
  ApplyImageWidth(e, e.Width - e.LeftMargin);
  return 0;
}

int ScriptRead(TConverterEngine& e, std::uint8_t* data, int& len, bool& endOfPage, bool& morePages) {
  auto* r = e.ReaderAs<ScriptReaderData>();
  ++r->reads;
  if (r->failReadAt && r->reads == r->failReadAt) return -100;
  const auto& lines = r->pages[r->page];
  // The end of a page takes a call of its own, so a page of N lines needs N + 1 reads, and an
  // empty page ends on its first.
  if (r->line >= lines.size()) {
    endOfPage = true;
    // After the last page the index equals the page count. The driver must stop when morePages is
    // false, since another read would index past the end.
    morePages = ++r->page < r->pages.size();
    r->line = 0;
    return 0;
  }
  const Bytes& src = lines[r->line++];
  // The line is placed after the centring bytes, while len reports the source bytes alone.
  std::copy(src.begin(), src.end(), data + e.CenterOffset);
  len = static_cast<int>(src.size());
  e.BytesRead += 10;
  endOfPage = false;
  morePages = true;
  return 0;
}

int ScriptClose(TConverterEngine& e) {
  e.ReaderAs<ScriptReaderData>()->log.push_back("close");
  return 0;
}

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel-cvt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetYieldHook(nullptr);
  }
  void TearDown() override {
    // Hooks set by the tests capture locals by reference, and those are gone by now, so the hook
    // must not outlive the test.
    SetYieldHook(nullptr);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& n) const { return (dir_ / n).string(); }
  static Bytes Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // The engine takes ownership of the script data; Script() reaches it again through the engine.
  // Note the callback order: read, open, close.
  ConverterEnginePtr Engine(std::vector<std::vector<Bytes>> pages, const char* ext = "TXT") {
    auto data = std::make_unique<ScriptReaderData>();
    data->pages = std::move(pages);
    ConverterEnginePtr e;
    EXPECT_EQ(NewConverterEngine(e, std::move(data), ScriptRead, ScriptOpen, ScriptClose, ext), 0);
    SetConverterClock(*e, FixedTime);
    return e;
  }
  static ScriptReaderData& Script(TConverterEngine& e) { return *e.ReaderAs<ScriptReaderData>(); }
  // Progress codes in order, answering `abortAt` (1-based call) with non-zero.
  static void RecordProgress(TConverterEngine& e, std::vector<int>& codes, int abortAt = 0) {
    SetConverterProgress(e, [&codes, abortAt](TConverterEngine&, int code, std::uint32_t, std::uint32_t) {
      codes.push_back(code);
      return static_cast<int>(codes.size()) == abortAt ? 1 : 0;
    });
  }
  std::size_t FilesInDir() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

// The first byte identifies the line after decoding, and the small mark in the middle keeps the
// row from being blank there. 216 bytes are 1728 pixels.
Bytes Row(std::uint8_t first, int bytes = 216) {
  Bytes b(static_cast<std::size_t>(bytes), 0);
  b[0] = first;
  b[static_cast<std::size_t>(bytes) / 2] = 0x18;
  return b;
}

TEST(ConverterEngine, DefaultsAndSetters) {
  ConverterEnginePtr e;
  ASSERT_EQ(NewConverterEngine(e, nullptr, nullptr, nullptr, nullptr, "TIFF"), 0);
  EXPECT_EQ(e->Options, 13);
  EXPECT_EQ(e->Width, 1728);
  EXPECT_EQ(e->LeftMargin, 50);
  EXPECT_EQ(e->TopMargin, 0);
  // The extension is cut to three characters.
  EXPECT_EQ(e->DefaultExt, "TIF");
  ASSERT_NE(e->OutBuffer, nullptr);
  ASSERT_NE(e->InLine, nullptr);
  ConverterOptionsOff(*e, 0xFFFF);
  ConverterOptionsOn(*e, coHalfHeight | coYieldOften);
  EXPECT_EQ(e->Options, coHalfHeight | coYieldOften);
  SetConverterWidth(*e, 2);
  EXPECT_EQ(e->Width, 2048);
  // An unknown width code falls back to 1728 and does not keep the previous 2048.
  SetConverterWidth(*e, 7);
  EXPECT_EQ(e->Width, 1728);
  SetConverterResolution(*e, 1);
  EXPECT_EQ(e->Resolution, 1);
  SetConverterMargins(*e, 10, 3);
  EXPECT_EQ(e->LeftMargin, 10);
  EXPECT_EQ(e->TopMargin, 3);
  SetConverterStationID(*e, "123456789012345678901234");
  // 24 digits go in and the first 20 are kept.
  EXPECT_EQ(e->StationID, "12345678901234567890");
  SetConverterProgress(*e, [](TConverterEngine&, int, std::uint32_t, std::uint32_t) { return 0; });
  SetConverterProgress(*e, nullptr);  // ignored
  EXPECT_TRUE(static_cast<bool>(e->Progress));
  DisposeConverterEngine(e);
  EXPECT_EQ(e, nullptr);
}

TEST(ConverterEngine, ApplyImageWidth) {
  struct Case {
    std::uint16_t options;
    int resolution, width, margin, image;
    // Doubling needs low resolution and a doubled image that fits beside the margin: 2 x 600 =
    // 1200 fits in 1728 - 50 = 1678, but 2 x 840 = 1680 does not. Halving likewise needs low
    // resolution, and it gives way to doubling when both are asked for.
    bool dw, halve;
    // White bytes on the left, half the spare pixels rounded down to bytes: (1728 - 1664) / 16 =
    // 4, and (1728 - 600) / 16 = 70. A doubled line divides by 32 instead.
    int centre;
  } cases[] = {
      {coCenterImage, 0, 1728, 50, 1664, false, false, 4},
      {coCenterImage, 0, 1728, 50, 1728, false, false, 0},   // difference 0 is not above 15
      {coCenterImage, 0, 1728, 50, 1713, false, false, 0},   // 15 is not either
      {13, 0, 1728, 50, 600, true, false, 16},                 // (1728 - 1200) div 32
      {13, 1, 1728, 50, 600, false, false, 70},                // high resolution: no doubling
      {13, 0, 1728, 50, 840, false, false, 55},                // 1678 < 1680
      {coHalfHeight, 0, 1728, 50, 1000, false, true, 0},
      {coHalfHeight, 1, 1728, 50, 1000, false, false, 0},
      {coHalfHeight | coDoubleWidth, 0, 1728, 50, 600, true, false, 0},
      {coCenterImage, 0, 2048, 50, 1728, false, false, 20},
  };
  for (const auto& c : cases) {
    ConverterEnginePtr e;
    ASSERT_EQ(NewConverterEngine(e, nullptr, nullptr, nullptr, nullptr, ""), 0);
    e->Options = c.options;
    e->Resolution = c.resolution;
    e->Width = c.width;
    e->LeftMargin = c.margin;
    ApplyImageWidth(*e, c.image);
    EXPECT_EQ(e->DoubleWidth, c.dw) << c.image << " res " << c.resolution;
    EXPECT_EQ(e->HalveHeight, c.halve) << c.image << " res " << c.resolution;
    EXPECT_EQ(e->CenterOffset, c.centre) << c.image << " res " << c.resolution;
  }
}

TEST(ConverterEngine, OutputNames) {
  struct Case {
    const char* in;
    const char* out;
    const char* want;
  } cases[] = {
      {"/fax/PAGE.BMP", "", "/fax/PAGE.APF"},
      {"/fax/PAGE", "", "/fax/PAGE.APF"},
      {"/fax/PAGE.BMP", "OUT", "OUT.APF"},
      {"/fax/PAGE.BMP", "OUT.XYZ", "OUT.XYZ"},
      {"/fax.d/page", "", "/fax.d/page.APF"},
  };
  // An extension already present in the output name is kept, and a dot in a folder name does not
  // count as one.
  for (const auto& c : cases) EXPECT_EQ(APFOutputName(c.in, c.out), c.want) << c.in << " | " << c.out;
}

TEST_F(ConverterTest, PagesDecodeAndChainWithProgressInOrder) {
  const auto text = test::TextPage(1728, 90, 11);
  std::vector<Bytes> p1(text.rows.begin(), text.rows.begin() + 40);
  std::vector<Bytes> p2(text.rows.begin() + 40, text.rows.end());
  // An empty page sits between two full ones, to show that it still gets a page of its own and
  // does not break the chain.
  auto e = Engine({p1, {}, p2});
  SetConverterMargins(*e, 0, 0);
  std::vector<int> codes;
  RecordProgress(*e, codes);
  ASSERT_EQ(ConvertToAPFFile(*e, Path("doc"), ""), 0);
  EXPECT_EQ(Script(*e).log, (std::vector<std::string>{"open " + Path("doc.TXT"), "close"}));

  // Progress: start, one per read-line call (lines + 1 per page), end.
  std::vector<int> want = {cpStarting};
  want.insert(want.end(), 40 + 1 + 1 + 50 + 1, cpLineRead);
  want.push_back(cpEnded);
  EXPECT_EQ(codes, want);

  const std::string out = Path("doc.APF");
  // The null pointer stands for the empty page, whose rows are not compared.
  const std::vector<const std::vector<Bytes>*> pages = {&p1, nullptr, &p2};
  for (int n = 1; n <= 3; ++n) {
    const auto d = test::DecodeAPFPageWithLibtiff(out, n);
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.fileHeader.PageCount, 3);
    EXPECT_EQ(d.pageHeader.Flags, pgLineRecords);
    const auto* src = pages[n - 1];
    // Stops on a wrong count, because the row loop below indexes the source by d.lines.
    ASSERT_EQ(d.lines, src ? static_cast<int>(src->size()) : 0) << "page " << n;
    if (!src) {
      EXPECT_EQ(d.data.size(), 14u) << "an empty page holds the return to control alone";
    }
    ASSERT_TRUE(d.image.ok) << d.image.messages;
    for (int y = 0; y < d.lines; ++y)
      ASSERT_EQ(Bytes(d.image.row(y), d.image.row(y) + 216), (*src)[y]) << "page " << n << " row " << y;
  }
  // The scripted reader opens no real file, so doc.APF is the single entry.
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(ConverterTest, TopMarginLinesOpenEveryPage) {
  auto e = Engine({{Row(0xFF)}, {Row(0x0F), Row(0xF0)}});
  SetConverterMargins(*e, 50, 3);
  ASSERT_EQ(ConvertToAPFFile(*e, Path("top"), ""), 0);
  for (int n = 1; n <= 2; ++n) {
    const auto d = test::DecodeAPFPageWithLibtiff(Path("top.APF"), n);
    ASSERT_TRUE(d.found && d.image.ok) << d.image.messages;
    // Three margin records of 6 bytes each: a two-byte length, low byte first, of 4, followed by 4
    // coded bytes.
    ASSERT_GE(d.data.size(), 18u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Bytes(d.data.begin() + 6 * i, d.data.begin() + 6 * i + 6), Bytes({4, 0, 0x00, 0x28, 0x9B, 0x15}))
          << "page " << n << " margin line " << i;
    // Page 1 has one line of its own and page 2 has two, so the totals are 4 and 5.
    EXPECT_EQ(d.lines, 3 + n);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Bytes(d.image.row(y), d.image.row(y) + 216), Bytes(216, 0));
  }
}

TEST_F(ConverterTest, HalvedHeightKeepsTheOddLines) {
  std::vector<Bytes> lines;
  // Each line carries its own number in the first byte, so the decoded rows show which lines
  // survived: 1, 3, 5, 7 and 9.
  for (int i = 1; i <= 10; ++i) lines.push_back(Row(static_cast<std::uint8_t>(i)));
  auto e = Engine({lines});
  e->Options = coHalfHeight;
  SetConverterMargins(*e, 0, 0);
  ASSERT_EQ(ConvertToAPFFile(*e, Path("half"), ""), 0);
  const auto d = test::DecodeAPFPageWithLibtiff(Path("half.APF"), 1);
  ASSERT_TRUE(d.image.ok) << d.image.messages;
  ASSERT_EQ(d.lines, 5);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(d.image.row(y)[0], 2 * y + 1) << y;
}

TEST_F(ConverterTest, AbortOnTheNthProgressCallLeavesNoFile) {
  // Calls: 1 start, 2 first line, 3 second line ... ; the last is the end report.
  struct Case {
    int abortAt;
    // Progress is reported after a line is read and before it is coded. An abort on call 3
    // therefore stops with the second line read but only the first one coded.
    int coded;  // coded lines written before the stop
    bool opened;
  } cases[] = {{1, 0, false}, {2, 0, true}, {3, 1, true}, {6, 4, true}};
  for (const auto& c : cases) {
    int coded = 0;
    auto e = Engine({{Row(1), Row(2), Row(3), Row(4), Row(5), Row(6)}});
    std::vector<int> codes;
    RecordProgress(*e, codes, c.abortAt);
    // Count the coded lines through our own put-line around the APF writer.
    ConverterEnginePtr probe = Engine({{Row(1), Row(2), Row(3), Row(4), Row(5), Row(6)}});
    std::vector<int> probeCodes;
    RecordProgress(*probe, probeCodes, c.abortAt);
    EXPECT_EQ(RunConversion(*probe, Path("x"),
                            [&coded](TConverterEngine&, const std::uint8_t*, int, bool eop, bool) {
                              // The end-of-page call carries no raster line and is left out of the
                              // count.
                              if (!eop) ++coded;
                              return 0;
                            }),
              kCvtAborted);
    EXPECT_EQ(coded, c.coded) << "abort at " << c.abortAt;

    EXPECT_EQ(ConvertToAPFFile(*e, Path("abort"), ""), kCvtAborted) << c.abortAt;
    EXPECT_EQ(FilesInDir(), 0u) << c.abortAt;
    EXPECT_EQ(e->OutFile, nullptr);
    const auto& log = Script(*e).log;
    EXPECT_EQ(log.size(), c.opened ? 2u : 0u) << c.abortAt;  // opened and closed, or neither
    if (c.opened) {
      EXPECT_EQ(codes.back(), cpEnded) << "the end is reported after an abort";
    }
  }
}

TEST_F(ConverterTest, ReaderFailuresPassThroughAndLeaveNoFile) {
  {
    auto e = Engine({{Row(1)}});
    Script(*e).failOpen = -8002;
    std::vector<int> codes;
    RecordProgress(*e, codes);
    EXPECT_EQ(ConvertToAPFFile(*e, Path("bad"), ""), -8002);
    // A failed open ends the run at once. A failed read, below, comes after a successful open, so
    // there the reader must still be closed.
    EXPECT_EQ(codes, std::vector<int>({cpStarting}));  // no end report, no close
    EXPECT_EQ(Script(*e).log.size(), 1u);
  }
  {
    auto e = Engine({{Row(1), Row(2), Row(3)}});
    Script(*e).failReadAt = 3;
    EXPECT_EQ(ConvertToAPFFile(*e, Path("bad"), ""), -100);
    EXPECT_EQ(Script(*e).log.back(), "close");
  }
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(ConverterTest, ExceptionFromTheProgressHandlerLeavesNoFile) {
  auto e = Engine({{Row(1), Row(2), Row(3)}});
  int calls = 0;
  SetConverterProgress(*e, [&calls](TConverterEngine&, int, std::uint32_t, std::uint32_t) -> int {
    // The third call reports the second line, so the exception arrives while the output file is
    // open. It must reach the caller, and the file and the reader still have to be cleaned up on
    // the way.
    if (++calls == 3) throw std::runtime_error("handler");
    return 0;
  });
  EXPECT_THROW(ConvertToAPFFile(*e, Path("ex"), ""), std::runtime_error);
  EXPECT_EQ(FilesInDir(), 0u);
  EXPECT_EQ(e->OutFile, nullptr);
  EXPECT_EQ(Script(*e).log.back(), "close");
}

TEST_F(ConverterTest, NamesThatCannotBeWritten) {
  auto e = Engine({{Row(1)}});
  EXPECT_EQ(ConvertToAPFFile(*e, "", ""), kCvtNoFileName);
  // The name is refused before the reader is opened.
  EXPECT_TRUE(Script(*e).log.empty());

  // The output resolves to the input: refused before anything is written.
  const std::string input = Path("doc.APF");
  const std::string text = "the document itself";
  { std::ofstream(input) << text; }
  // A link and a path through a subfolder reach the same file by different spellings, so comparing
  // the name strings would not be enough to detect them.
  fs::create_symlink(input, Path("link.APF"));
  fs::create_directory(Path("sub"));
  const std::string cases[][2] = {
      {input, ""},                        // the input's own name with "APF"
      {input, input},
      {input, Path("link.APF")},          // the same file under another name
      {input, Path("sub/../doc.APF")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertToAPFFile(*e, c[0], c[1]), kCvtBadArgument) << c[1];
    // The document must keep its content, which it would lose if an output file took its place.
    EXPECT_EQ(Slurp(input), Bytes(text.begin(), text.end()));
  }
  EXPECT_TRUE(Script(*e).log.empty());
  // The three entries are the document, the link and the subfolder; no temporary file was added.
  EXPECT_EQ(FilesInDir(), 3u);
}

TEST_F(ConverterTest, LongPathsAreNotCut) {
  fs::path deep = dir_;
  // Three folder names of 120 characters push the path past 300, while each stays within the usual
  // 255-byte limit for a single name.
  for (int i = 0; i < 3; ++i) deep /= std::string(120, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string out = (deep / "page").string();
  ASSERT_GT(out.size(), 300u);
  auto e = Engine({{Row(1)}});
  ASSERT_EQ(ConvertToAPFFile(*e, out, out), 0);
  EXPECT_EQ(Script(*e).log.front(), "open " + out + ".TXT");
  EXPECT_TRUE(FileHasAPFSignature(out + ".APF"));
}

TEST_F(ConverterTest, YieldingQuitAndReentry) {
  // coYield: one message per page; coYieldOften: also one per 16 lines.
  std::vector<Bytes> many(40, Row(3));
  struct Case {
    std::uint16_t options;
    // Two pages give 2 messages. With 40 lines, every 16th line adds 2 more per page, hence 2 + 4.
    // coYieldOften has no effect without coYield.
    int pumps;
  } cases[] = {{0, 0}, {coYield, 2}, {coYield | coYieldOften, 2 + 4}, {coYieldOften, 0}};
  for (const auto& c : cases) {
    int pumps = 0;
    SetYieldHook([&pumps] {
      ++pumps;
      return 0;
    });
    auto e = Engine({many, many});
    e->Options = c.options;
    ASSERT_EQ(ConvertToAPFFile(*e, Path("y"), ""), 0);
    EXPECT_EQ(pumps, c.pumps) << c.options;
    fs::remove(Path("y.APF"));
  }

  // Quitting ends the conversion after the current page; no file stays.
  {
    int pumps = 0;
    SetYieldHook([&pumps] { return ++pumps == 1 ? kCvtQuitting : 0; });
    auto e = Engine({many, many});
    EXPECT_EQ(ConvertToAPFFile(*e, Path("q"), ""), kCvtQuitting);
    // 40 lines and the end-of-page call; the second page is not started.
    EXPECT_EQ(Script(*e).reads, 41);
    EXPECT_EQ(FilesInDir(), 0u);
  }

  // A conversion started from inside the hook is refused; the outer one completes.
  {
    int inner = 1;
    SetYieldHook([&] {
      // The nested run has an engine of its own, so the refusal cannot come from state in the
      // outer engine; it has to be tracked across engines.
      auto nested = Engine({{Row(1)}});
      inner = ConvertToAPFFile(*nested, Path("nested"), "");
      return 0;
    });
    auto e = Engine({many});
    ASSERT_EQ(ConvertToAPFFile(*e, Path("outer"), ""), 0);
    EXPECT_EQ(inner, kCvtBadArgument);
    EXPECT_FALSE(fs::exists(Path("nested.APF")));
    EXPECT_TRUE(FileHasAPFSignature(Path("outer.APF")));
  }
}

}  // namespace
}  // namespace vel
