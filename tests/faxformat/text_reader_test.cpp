// Text rows in the built-in font and the text-file reader family: glyph rows against the
// font data, tab expansion, the cut at the line's character count, pagination, and one
// page of text converted to APF and decoded by libtiff.
#include "faxformat/text_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faxformat/apf.h"
#include "faxformat/bitmap_reader.h"
#include "faxformat/t4_encode.h"
#include "tests/faxformat/tiff_oracle.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::uint8_t>;
using Page = std::vector<Row>;

// Reads one pixel of a packed row, leftmost pixel in the top bit: x = 10 takes byte 1, bit 5.
// There is no bounds check, so x must lie inside the row and must not be negative.
bool Pixel(const std::uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Each test gets a fresh engine and a folder of its own. Font, tab stop, margins and page limit
// set in one test therefore never reach another, but they do persist between the cases of a loop
// inside one test.
class TextReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NewTextReader(engine_), 0);
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's files.
    dir_ = fs::temp_directory_path() /
           ("vel_text_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same process id would otherwise bring stale files
    // into this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    DisposeTextReader(engine_);
    fs::remove_all(dir_);
  }
  // The dereference relies on SetUp having made engine_ with NewTextReader. If that call fails,
  // the ASSERT in SetUp keeps the test body from running.
  TTextReaderData& text() { return *engine_->ReaderAs<TTextReaderData>(); }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    // Binary mode keeps \r, \n and \f exactly as given. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before a reader opens the path. An existing
    // file of that name is replaced.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  // The raster lines of one text line as RenderTextRow draws them.
  Page Rendered(const std::string& line) {
    // The result depends on the font, resolution and width set on the engine at the time of the
    // call, so expected pages must be rendered under the same settings as the pages they are
    // compared with. Rows are numbered from 1. Each is drawn into a full-size raster buffer and
    // then cut to Width / 8 bytes, the row size that ReadPages keeps.
    Page rows;
    for (int r = 1; r <= text().FontRows; ++r) {
      Row row(kRasterLineBytes, 0);
      RenderTextRow(*engine_, line, r, row.data());
      row.resize(static_cast<std::size_t>(engine_->Width / 8));
      rows.push_back(row);
    }
    return rows;
  }
  // Stacks the text lines from top to bottom. An empty string still adds FontRows blank rows,
  // which is how the tables below express a blank text line.
  Page RenderedLines(const std::vector<std::string>& lines) {
    Page all;
    for (const auto& l : lines) {
      Page p = Rendered(l);
      all.insert(all.end(), p.begin(), p.end());
    }
    return all;
  }

  // Drives the family's callbacks the way the conversion driver does and keeps the raster
  // lines of every page.
  int ReadPages(const std::string& file, std::vector<Page>& pages) {
    pages.clear();
    TConverterEngine& e = *engine_;
    // A failed open returns its code at once, with pages empty and without a call to CloseFile.
    if (const int r = e.OpenFile(e, file); r != 0) return r;
    int rc = 0;
    bool more = true;
    // The guard ends the loop after 10000 pages even if ReadLine keeps reporting that more follow.
    for (int guard = 0; more && guard < 10000; ++guard) {
      Page page;
      e.LineCount = 0;
      ++e.PageCount;
      for (;;) {
        // Text rows are ORed into the buffer, so without this the ink of the previous raster line
        // would show through in the next one.
        std::fill(e.InLine.get(), e.InLine.get() + e.Width / 8, 0);
        int len = 0;
        bool eop = false;
        // Counted before the call, so the callback sees 1 for the first raster line of a page.
        ++e.LineCount;
        rc = e.ReadLine(e, e.InLine.get(), len, eop, more);
        if (rc != 0) break;
        // The call that reports the end of the page delivers no raster line, so its buffer is
        // dropped. Storing it would add a row to every page.
        if (eop) break;
        page.emplace_back(e.InLine.get(), e.InLine.get() + e.Width / 8);
        if (page.size() > 100000) { ADD_FAILURE() << "page never ends"; more = false; break; }
      }
      // After a read error the unfinished page is discarded, the earlier pages stay in the list,
      // and the file is still closed below.
      if (rc != 0) break;
      pages.push_back(std::move(page));
    }
    e.CloseFile(e);
    return rc;
  }

  ConverterEnginePtr engine_;
  fs::path dir_;
};

// ---------------------------------------------------------------------------- font loading

TEST_F(TextReaderTest, LoadFaxFontDescriptors) {
  // The wanted values are bytes per character, width in pixels, bytes per row and rows. Bytes per
  // character is bytes per row times rows: 2 * 8 = 16 and 3 * 16 = 48. High resolution doubles the
  // rows and with them the bytes, 3 * 32 = 96, but leaves the width alone. The sizes 32 and 0 get
  // the small font.
  struct Case { int bytes; bool high; TFaxFontDescriptor want; };
  const Case cases[] = {
      {16, false, {16, 12, 2, 8}},  {48, false, {48, 20, 3, 16}}, {16, true, {32, 12, 2, 16}},
      {48, true, {96, 20, 3, 32}},  {32, false, {16, 12, 2, 8}},  {0, false, {16, 12, 2, 8}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(LoadFaxFont(*engine_, "APFAX.FNT", c.bytes, c.high), 0);
    EXPECT_TRUE(text().FontLoaded);
    EXPECT_EQ(text().BytesPerChar, c.want.BytesPerChar) << c.bytes << c.high;
    EXPECT_EQ(text().CharWidth, c.want.CharWidth) << c.bytes << c.high;
    EXPECT_EQ(text().BytesPerRow, c.want.BytesPerRow) << c.bytes << c.high;
    EXPECT_EQ(text().FontRows, c.want.FontRows) << c.bytes << c.high;
  }
}

TEST_F(TextReaderTest, MissingFontDataAndForeignEngine) {
  // 100 bytes are too few for a font, and they give the same code as no data at all. A failed load
  // must leave FontLoaded false, or rendering would start without glyphs.
  const std::uint8_t shortData[100] = {};
  EXPECT_EQ(LoadFaxFontFrom(*engine_, shortData, sizeof shortData, 16, false), -8052);
  EXPECT_EQ(LoadFaxFontFrom(*engine_, nullptr, 0, 16, false), -8052);
  EXPECT_FALSE(text().FontLoaded);
  // An engine made for another reader family is refused with a code of its own, since its reader
  // data is not that of the text family.
  ConverterEnginePtr bitmap;
  ASSERT_EQ(NewBitmapReader(bitmap), 0);
  EXPECT_EQ(LoadFaxFont(*bitmap, "", 16, false), -1002);
  DisposeBitmapReader(bitmap);
}

// ------------------------------------------------------------------------ rendering rows

// Every glyph row of every code, rendered side by side, equals the font data pixel for pixel.
TEST_F(TextReaderTest, RenderedRowsEqualTheFontData) {
  struct Case { int bytes; TFaxFontDescriptor size; };
  for (const Case c : {Case{16, kSmallFont}, Case{48, kStandardFont}}) {
    ASSERT_EQ(LoadFaxFont(*engine_, "", c.bytes, false), 0);
    // Codes start at 1 because a zero byte ends the text in RenderTextRow. The runs are 1 to 100,
    // 101 to 200 and 201 to 255.
    for (int first = 1; first < 256; first += 100) {  // three runs keep each row within 4096 bytes
      std::string s;
      for (int code = first; code < std::min(first + 100, 256); ++code) s += static_cast<char>(code);
      for (int r = 1; r <= c.size.FontRows; ++r) {
        Row row(kRasterLineBytes, 0);
        RenderTextRow(*engine_, s, r, row.data());
        for (std::size_t i = 0; i < s.size(); ++i) {
          // BuiltinGlyphRow counts rows from 0 while RenderTextRow counts from 1, hence r - 1. Its
          // pixels are left-aligned in 32 bits, with column 0 in bit 31. The cast keeps codes from
          // 128 up from turning negative where char is signed.
          const std::uint32_t glyph = BuiltinGlyphRow(c.size, static_cast<std::uint8_t>(s[i]), r - 1);
          for (int x = 0; x < c.size.CharWidth; ++x)
            ASSERT_EQ(Pixel(row.data(), static_cast<int>(i) * c.size.CharWidth + x), ((glyph >> (31 - x)) & 1) != 0)
                << "size " << c.bytes << " code " << (first + i) << " row " << r << " x " << x;
        }
        // Nothing beyond the last glyph.
        for (int x = static_cast<int>(s.size()) * c.size.CharWidth; x < kRasterLineBytes * 8; ++x)
          ASSERT_FALSE(Pixel(row.data(), x));
      }
    }
  }
}

TEST_F(TextReaderTest, RowsOutsideTheGlyphAndHighResolution) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 16, false), 0);
  Row row(kRasterLineBytes, 0);
  // The small font has rows 1 to 8, so 9 and 0 are the nearest numbers outside it; both must leave
  // the line untouched.
  RenderTextRow(*engine_, "HELLO", 9, row.data());
  RenderTextRow(*engine_, "HELLO", 0, row.data());
  EXPECT_EQ(row, Row(kRasterLineBytes, 0));

  ASSERT_EQ(LoadFaxFont(*engine_, "", 16, true), 0);
  RenderTextRow(*engine_, "H", 9, row.data());  // the doubled glyph's ninth row is stored row 5
  const std::uint32_t stored = BuiltinGlyphRow(kSmallFont, 'H', 4);
  // If the stored row were blank, the comparison below would also pass when nothing had been
  // drawn.
  ASSERT_NE(stored, 0u);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(Pixel(row.data(), x), ((stored >> (31 - x)) & 1) != 0) << x;
  Row row10(kRasterLineBytes, 0);
  // Each stored row is drawn twice in high resolution: rows 9 and 10 both come from index 4, as (9
  // - 1) / 2 and (10 - 1) / 2 both give 4.
  RenderTextRow(*engine_, "H", 10, row10.data());
  EXPECT_EQ(row10, row);
}

TEST_F(TextReaderTest, RenderOrsIntoTheLineStopsAtZeroAndAtTheLineEnd) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 48, false), 0);
  Row row(kRasterLineBytes, 0);
  row[0] = 0x80;  // existing ink stays
  // The explicit length 3 keeps the zero byte inside the string; built from the literal alone, it
  // would end after the first I. Pixels 20 to 39 are the cell directly after that glyph.
  RenderTextRow(*engine_, std::string("I\0I", 3), 8, row.data());
  EXPECT_TRUE(Pixel(row.data(), 0));
  for (int x = 20; x < 40; ++x) EXPECT_FALSE(Pixel(row.data(), x)) << "drawn past the zero byte";
  // A short buffer: whole glyphs only, nothing written past it.
  std::vector<std::uint8_t> small(5 + 1, 0xAA);
  // Five bytes are 40 pixels, room for exactly two of the six 20-pixel glyphs. The sixth byte
  // keeps its 0xAA pattern to reveal a write past the end.
  std::fill(small.begin(), small.begin() + 5, 0);
  RenderTextRow(*engine_, "MMMMMM", 8, small.data(), 5);
  EXPECT_EQ(small[5], 0xAA);
}

// ------------------------------------------------------------------------- tab expansion

TEST(ExpandTabs, Table) {
  // A tab fills up to the next multiple of the tab stop and always gives at least one space. With
  // stop 3, "ab" needs one space to reach column 3, and "c" then needs two to reach column 6. Text
  // already on a stop moves a whole stop on, so "abcd" with stop 4 gets four spaces. A stop of 0
  // acts like 1.
  struct Case { const char* in; int tab; std::string out; };
  const Case cases[] = {
      {"A\tB", 4, "A   B"},         {"\tx", 4, "    x"},       {"abcd\tx", 4, "abcd    x"},
      {"ab\tc\td", 3, "ab c  d"},   {"a\tb", 1, "a b"},        {"a\tb", 0, "a b"},
      {"no tabs", 8, "no tabs"},    {"", 4, ""},
  };
  for (const auto& c : cases) {
    TTextLine out;
    ExpandTabs(out, c.in, c.tab);
    EXPECT_EQ(out.view(), c.out) << c.in;
  }
  TTextLine full;
  // Unlimited, 100 tabs of 8 would give 800 spaces.
  ExpandTabs(full, std::string(100, '\t'), 8);
  EXPECT_EQ(full.view(), std::string(144, ' '));  // stops at the line's capacity
}

// ------------------------------------------------------------------------ the text family

TEST_F(TextReaderTest, EmptyFileGivesOneBlankLine) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 16, false), 0);
  std::vector<Page> pages;
  ASSERT_EQ(ReadPages(WriteFile("empty.txt", ""), pages), 0);
  ASSERT_EQ(pages.size(), 1u);
  // One raster line, not the eight rows of a text line: an empty file has no text line to render.
  ASSERT_EQ(pages[0].size(), 1u);
  EXPECT_EQ(pages[0][0], Row(216, 0));
}

TEST_F(TextReaderTest, LinesBecomeGlyphRowsInOrder) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 16, false), 0);
  std::vector<Page> pages;
  // The content mixes the three line ends, CR LF, LF and CR, and its last line has none.
  ASSERT_EQ(ReadPages(WriteFile("a.txt", "Hello\r\nfax world\nthird\rlast"), pages), 0);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], RenderedLines({"Hello", "fax world", "third", "last"}));
  EXPECT_EQ(engine_->BytesTotal, 27u);
  // The sum would be 7 + 11 + 7 + 6 = 31, because two bytes are counted for every line end
  // whatever its real length. The cap brings it back to 27.
  EXPECT_EQ(engine_->BytesRead, 27u);  // grows by length + 2 per line, capped at the size
}

TEST_F(TextReaderTest, TabsAreExpandedInTheFile) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 16, false), 0);
  SetTabStop(*engine_, 0);  // ignored
  EXPECT_EQ(text().TabStop, 4);
  std::vector<Page> pages;
  ASSERT_EQ(ReadPages(WriteFile("t.txt", "A\tB\n"), pages), 0);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], RenderedLines({"A   B"}));
  // With stop 2 the tab after "A" fills only column 1, so one space remains.
  SetTabStop(*engine_, 2);
  ASSERT_EQ(ReadPages(WriteFile("t.txt", "A\tB\n"), pages), 0);
  EXPECT_EQ(pages[0], RenderedLines({"A B"}));
}

// UTF-8 lines are turned into Windows-1252; other lines are taken as Windows-1252 bytes.
TEST_F(TextReaderTest, Utf8AndWindows1252Lines) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 16, false), 0);
  // The expected lines are Windows-1252 bytes, the codes the font is indexed by. Some literals are
  // split before the 5 because a hex escape would otherwise take that digit in. The encoding is
  // chosen line by line: in "per line" the first line is valid UTF-8, while the lone E9 of the
  // second is not and is taken as it stands. A character outside Windows-1252 becomes a question
  // mark.
  struct Case { const char* name; std::string content; std::vector<std::string> lines; };
  const Case cases[] = {
      {"utf-8", "caf\xC3\xA9 \xE2\x82\xAC" "5\n", {"caf\xE9 \x80" "5"}},
      {"windows-1252", "caf\xE9 \x80" "5\n", {"caf\xE9 \x80" "5"}},
      {"byte-order mark", "\xEF\xBB\xBFHi\nx\n", {"Hi", "x"}},
      {"outside windows-1252", "\xE4\xB8\xAD!\n", {"?!"}},
      {"per line", "\xC3\xA9\n\xE9\n", {"\xE9", "\xE9"}},
      // 150 two-byte characters: the first 144 characters, not 144 bytes.
      {"long utf-8 line", [] { std::string s; for (int i = 0; i < 150; ++i) s += "\xC3\xA9"; return s + "\n"; }(),
       {std::string(140, '\xE9')}},
  };
  for (const auto& c : cases) {
    std::vector<Page> pages;
    ASSERT_EQ(ReadPages(WriteFile("u.txt", c.content), pages), 0) << c.name;
    ASSERT_EQ(pages.size(), 1u) << c.name;
    EXPECT_TRUE(pages[0] == RenderedLines(c.lines)) << c.name;
  }
}

// A UTF-8 line cut in the middle of a character keeps the characters before the cut.
TEST_F(TextReaderTest, Utf8LineCutInsideACharacter) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 16, false), 0);
  // With the default margin only 140 small characters would fit and hide the end of the line.
  // Without margins all 144 show: the "a" and 143 euro signs.
  SetConverterMargins(*engine_, 0, 0);
  std::string s = "a";  // 1 + 191 * 3 = 574 bytes, then a euro sign split at byte 576
  for (int i = 0; i < 191; ++i) s += "\xE2\x82\xAC";
  s += "\xE2\x82\xAC\n";
  std::vector<Page> pages;
  ASSERT_EQ(ReadPages(WriteFile("cut.txt", s), pages), 0);
  EXPECT_TRUE(pages[0] == RenderedLines({"a" + std::string(143, '\x80')}));
}

TEST_F(TextReaderTest, LinesAreCutAtTheCharacterCount) {
  // The count is the width less the margin, divided by the character width, with a last character
  // that fits only in part still counted: (1728 - 50) / 12 = 139.8 gives 140. It never exceeds
  // 144: width 2 is 2048 pixels, where 1998 / 12 would allow 166. A margin as wide as the page
  // leaves no characters.
  struct Case { int bytes; int width; int margin; std::size_t chars; };
  const Case cases[] = {{16, 1, 50, 140}, {48, 1, 50, 84}, {16, 2, 50, 144}, {48, 2, 50, 100}, {16, 1, 0, 144},
                        {48, 1, 1728, 0}};
  // The y half would show up in the result if the rest of an overlong line were read as a line of
  // its own.
  const std::string longLine = std::string(150, 'x') + std::string(150, 'y');  // 300 characters
  for (const auto& c : cases) {
    SetConverterWidth(*engine_, c.width);
    SetConverterMargins(*engine_, c.margin, 0);
    ASSERT_EQ(LoadFaxFont(*engine_, "", c.bytes, false), 0);
    std::vector<Page> pages;
    ASSERT_EQ(ReadPages(WriteFile("long.txt", longLine + "\nnext\n"), pages), 0);
    ASSERT_EQ(pages.size(), 1u);
    // The kept part is the first 144 characters read, cut to what fits; the rest of the
    // file line is skipped and the next line follows intact.
    EXPECT_TRUE(pages[0] == RenderedLines({std::string(c.chars, 'x'), std::string("next").substr(0, c.chars)}))
        << c.bytes << " " << c.width << " " << c.margin;
  }
}

TEST_F(TextReaderTest, PaginationTable) {
  std::vector<std::string> n61;
  std::string f61;
  for (int i = 1; i <= 61; ++i) {
    n61.push_back("line " + std::to_string(i));
    f61 += n61.back() + "\n";
  }
  const std::vector<std::string> first60(n61.begin(), n61.begin() + 60);
  std::string ff10;
  std::vector<std::string> l10, l12;
  for (int i = 1; i <= 12; ++i) {
    // The line end straight after the form feed belongs to it. Otherwise page two would open with
    // a blank line before "row 11".
    ff10 += "row " + std::to_string(i) + (i == 10 ? "\f\n" : "\n");
    (i <= 10 ? l10 : l12).push_back("row " + std::to_string(i));
  }
  struct Case {
    const char* name;
    std::string content;
    int linesPerPage;
    std::vector<std::vector<std::string>> pages;
  };
  const Case cases[] = {
      {"61 lines, 60 a page", f61, 60, {first60, {"line 61"}}},
      {"61 lines, no limit", f61, 0, {n61}},
      {"form feed ends line 10", ff10, 0, {l10, l12}},
      {"form feed at the very end", "a\nb\f", 0, {{"a", "b"}}},
      {"form feed and line end at the end", "a\nb\f\n", 0, {{"a", "b"}}},
      {"text after a form feed opens the next page", "a\fb\nc\n", 0, {{"a"}, {"b", "c"}}},
      {"the last line after a form feed is kept", "a\fb", 0, {{"a"}, {"b"}}},
      {"two form feeds", "a\f\fb\n", 0, {{"a"}, {""}, {"b"}}},
      {"form feed line at the start", "\fx\n", 0, {{""}, {"x"}}},
      {"limit and form feed together", "1\n2\f3\n4\n", 2, {{"1", "2"}, {"3", "4"}}},
      {"exactly a full page", "1\n2\n", 2, {{"1", "2"}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(LoadFaxFont(*engine_, "", 16, false), 0);
    SetLinesPerPage(*engine_, c.linesPerPage);
    std::vector<Page> pages;
    ASSERT_EQ(ReadPages(WriteFile("p.txt", c.content), pages), 0) << c.name;
    // Must be fatal, since the loop below indexes the expected pages by the number read.
    ASSERT_EQ(pages.size(), c.pages.size()) << c.name;
    for (std::size_t i = 0; i < pages.size(); ++i)
      EXPECT_TRUE(pages[i] == RenderedLines(c.pages[i])) << c.name << " page " << i + 1;
  }
}

TEST_F(TextReaderTest, OpenFailures) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 16, false), 0);
  // The codes tell a missing file (-2) from a missing folder (-3) and from a path that names a
  // folder (-5). After each failure the reader must not hold an open file.
  EXPECT_EQ(TextOpenFile(*engine_, (dir_ / "missing.txt").string()), -2);
  EXPECT_EQ(TextOpenFile(*engine_, (dir_ / "no" / "x.txt").string()), -3);
  EXPECT_EQ(TextOpenFile(*engine_, dir_.string()), -5);
  EXPECT_FALSE(text().TextFile.IsOpen());
}

// Without a loaded font the family takes the standard size instead of dividing by zero.
TEST_F(TextReaderTest, OpenWithoutAFontLoadsTheStandardSize) {
  std::vector<Page> pages;
  ASSERT_EQ(ReadPages(WriteFile("x.txt", "x\n"), pages), 0);
  EXPECT_EQ(text().CharWidth, 20);
  ASSERT_EQ(pages.size(), 1u);
  // One text line in the standard font is 16 raster rows.
  EXPECT_EQ(pages[0].size(), 16u);
}

// --------------------------------------------------------------- a converted page of text

struct ApfPage {
  TAPFPageHeader header;
  std::vector<std::uint8_t> data;
};

// Reads the file header first, because its page count drives the loop; pages are numbered from 1.
// A file that cannot be opened gives an empty list, which the callers' check of the page count
// then catches.
std::vector<ApfPage> ReadApf(const std::string& path, TAPFFileHeader& fh) {
  std::vector<ApfPage> pages;
  IoFile f;
  if (f.Open(path, IoFile::Mode::Read) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return pages;
  }
  std::uint8_t hb[kAPFFileHeaderSize];
  EXPECT_EQ(f.ReadExact(hb, sizeof hb), 0);
  fh = TAPFFileHeader::Decode(hb);
  for (int p = 1; p <= fh.PageCount; ++p) {
    TAPFFileHeader h2;
    TAPFPageLocation loc;
    EXPECT_EQ(FindAPFPageFd(f.fd(), p, h2, loc), 0);
    ApfPage page{loc.Header, std::vector<std::uint8_t>(loc.DataLength)};
    // FindAPFPageFd works on the same descriptor, so the file position is set anew before the page
    // data is read.
    EXPECT_EQ(f.Seek(static_cast<std::int64_t>(loc.DataOffset)), 0);
    EXPECT_EQ(f.ReadExact(page.data.data(), page.data.size()), 0);
    pages.push_back(std::move(page));
  }
  return pages;
}

// Writes a decoded page as PBM for a look by eye when VEL_TEST_ARTIFACTS names a folder.
void MaybeWritePbm(const std::string& name, const test::G3Decoded& d, int width, int height) {
  const char* dir = std::getenv("VEL_TEST_ARTIFACTS");
  if (!dir) return;
  std::ofstream out(fs::path(dir) / (name + ".pbm"), std::ios::binary);
  out << "P4\n" << width << " " << height << "\n";
  // The decoded rows already have PBM's packing, one bit per pixel with set bits black, so they
  // are written unchanged. The height passed in must match the number of decoded rows.
  out.write(reinterpret_cast<const char*>(d.rows.data()), static_cast<std::streamsize>(d.rows.size()));
}

TEST_F(TextReaderTest, OnePageOfTextDecodesWithLibtiff) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 48, false), 0);
  SetLinesPerPage(*engine_, 60);
  std::vector<std::string> lines = {
      "Velbrook fax cover sheet",
      "",
      "To:\tThe Recipient",
      "From:\tThe Sender",
      "Pages:\t1",
      "",
      "The quick brown fox jumps over the lazy dog. 0123456789",
      "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG!?",
      "Accents: \xC0\xC9\xCE\xD5\xDC \xE0\xE9\xEE\xF5\xFC \xDF\xE7\xF1 \x80 \x99 \xA9 \xAE",
      "Symbols: \x01\x02\x03\x04\x05\x06 \x18\x19\x1A\x1B \x7F",
  };
  std::string content;
  for (const auto& l : lines) content += l + "\r\n";
  const std::string in = WriteFile("page.txt", content);
  const std::string out = (dir_ / "page.apf").string();
  ASSERT_EQ(ConvertToAPFFile(*engine_, in, out), 0);

  TAPFFileHeader fh;
  const std::vector<ApfPage> pages = ReadApf(out, fh);
  ASSERT_EQ(pages.size(), 1u);
  // APFRecordsToStrip reads the page data as line records, so the flag has to be there before the
  // data is unpacked.
  EXPECT_TRUE(pages[0].header.Flags & pgLineRecords);
  int coded = 0;
  const std::vector<std::uint8_t> strip = test::APFRecordsToStrip(pages[0].data.data(), pages[0].data.size(), &coded);
  // Ten text lines of 16 rows are 160 raster lines. The empty text lines count too: each blank row
  // must have its own coded line.
  const int height = static_cast<int>(lines.size()) * 16;
  ASSERT_EQ(coded, height);
  const test::G3Decoded d = test::DecodeG3Strip(strip, 1728, height);
  ASSERT_TRUE(d.ok) << d.messages;
  MaybeWritePbm("text_page", d, 1728, height);

  // Expected: each text line rendered (tabs expanded), shifted right by the margin.
  std::vector<std::string> expanded;
  // RenderTextRow does not expand tabs, so it is done here with 4, the reader's default tab stop.
  // The file itself was written with the tabs in it.
  for (const auto& l : lines) {
    TTextLine t;
    ExpandTabs(t, l, 4);
    expanded.push_back(t.str());
  }
  const Page want = RenderedLines(expanded);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 1728; ++x) {
      // The default margin of 50 puts rendered pixel 0 at column 50, and whatever lies past
      // rendered pixel 1677 falls off the page. The test of x comes first so that Pixel is never
      // given a negative column.
      const bool expect = x >= 50 && Pixel(want[static_cast<std::size_t>(y)].data(), x - 50);
      ASSERT_EQ(Pixel(d.row(y), x), expect) << "x " << x << " y " << y;
    }
}

// The fax sender's use: load the small font for the page's resolution, render each glyph
// row into a raster line of its own and code it with EncodeFaxLine.
TEST_F(TextReaderTest, HeaderLineThroughTheEncoder) {
  for (bool high : {false, true}) {
    ASSERT_EQ(LoadFaxFont(*engine_, "APFAX.FNT", 16, high), 0);
    const std::string header = "18.12.2026 19:30  Velbrook  Page 1 of 3";
    std::vector<std::uint8_t> strip;
    Page want;
    for (int r = 1; r <= text().FontRows; ++r) {
      Row line(kRasterLineBytes, 0);
      RenderTextRow(*engine_, header, r, line.data());
      EncodeFaxLine(*engine_, line.data());
      // The coded line must be copied out before the next turn, because EncodeFaxLine puts every
      // line at the start of the same OutBuffer.
      strip.insert(strip.end(), engine_->OutBuffer.get(), engine_->OutBuffer.get() + engine_->OutByteIndex);
      want.emplace_back(line.begin(), line.begin() + 216);
    }
    const test::G3Decoded d = test::DecodeG3Strip(strip, 1728, text().FontRows);
    ASSERT_TRUE(d.ok) << d.messages;
    for (int y = 0; y < text().FontRows; ++y)
      for (int x = 0; x < 1728; ++x)
        ASSERT_EQ(Pixel(d.row(y), x), x >= 50 && Pixel(want[static_cast<std::size_t>(y)].data(), x - 50))
            << "high " << high << " x " << x << " y " << y;
  }
}

TEST_F(TextReaderTest, EmptyFileConvertsToOneBlankPage) {
  ASSERT_EQ(LoadFaxFont(*engine_, "", 48, false), 0);
  const std::string out = (dir_ / "empty.apf").string();
  ASSERT_EQ(ConvertToAPFFile(*engine_, WriteFile("empty.txt", ""), out), 0);
  TAPFFileHeader fh;
  const std::vector<ApfPage> pages = ReadApf(out, fh);
  ASSERT_EQ(pages.size(), 1u);
  int coded = 0;
  const auto strip = test::APFRecordsToStrip(pages[0].data.data(), pages[0].data.size(), &coded);
  // The blank page holds a single coded line, even though a text line in the standard font has 16
  // rows.
  ASSERT_EQ(coded, 1);
  const test::G3Decoded d = test::DecodeG3Strip(strip, 1728, 1);
  ASSERT_TRUE(d.ok) << d.messages;
  EXPECT_EQ(std::vector<std::uint8_t>(d.rows.begin(), d.rows.end()), std::vector<std::uint8_t>(216, 0));
}

}  // namespace
}  // namespace vel
