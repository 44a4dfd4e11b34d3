// Cover data files: round trips byte for byte, the flag line, the folder-less template name,
// lines the file lacks, and the message box's lines.
#include "app/covers/cover_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/core/program_folder.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {
namespace {

// Writes small cover files into a temporary folder, reads them into a TCoverData, and checks the
// fields and the bytes written back. The first line of a file is the template name, the second the
// flags, and each further line is one line of the message. Slurp returns the raw bytes, so line
// ends and code page are compared exactly. Other tests cover short or missing files and failed
// writes, and the last one checks the helpers for flags, names and message text without touching
// the disk.
std::string Slurp(const std::string& path) {
  const Bytes b = ReadFileBytes(path);
  return {b.begin(), b.end()};
}

// file and rewritten differ only where reading normalises: a folder before the template name is
// dropped, and bare or missing line ends come back as CR LF.
struct RoundTrip {
  const char* what;
  std::string file;      // bytes on disk
  std::string rewritten;  // bytes written back after reading
  std::string templ;     // UTF-8
  std::string flags;
  std::vector<std::string> message;
};

TEST(CoverData, RoundTripsAsATable) {
  // A file that ends after the flags has no message lines, while one more CR LF gives a single
  // empty line; the two must stay apart. Flags are kept as written, whatever their length or case.
  // Bytes 0xE9 and 0x80 are "é" and "€" in Windows-1252, held as UTF-8 in memory and turned back
  // on writing.
  const std::vector<RoundTrip> cases = {
      {"empty message", "qz0001.fct\r\nX  X \r\n", "qz0001.fct\r\nX  X \r\n", "qz0001.fct", "X  X ", {}},
      {"one empty line", "qz0001.fct\r\n     \r\n\r\n", "qz0001.fct\r\n     \r\n\r\n", "qz0001.fct", "     ", {""}},
      {"Windows-1252 text", "qz0002.fct\r\nXXXXX\r\n\xE9 \x80\r\nsecond\r\n", "qz0002.fct\r\nXXXXX\r\n\xE9 \x80\r\nsecond\r\n",
       "qz0002.fct", "XXXXX", {"é €", "second"}},
      {"three-character flags", "a.fct\r\nX X\r\nm\r\n", "a.fct\r\nX X\r\nm\r\n", "a.fct", "X X", {"m"}},
      {"six characters", "a.fct\r\nXXXXXX\r\n", "a.fct\r\nXXXXXX\r\n", "a.fct", "XXXXXX", {}},
      {"lower-case x", "a.fct\r\nx   x\r\n", "a.fct\r\nx   x\r\n", "a.fct", "x   x", {}},
      {"Windows folder", "C:\\T\\abc.fct\r\n X   \r\n", "abc.fct\r\n X   \r\n", "abc.fct", " X   ", {}},
      {"relative folder", "../x.fct\r\n\r\n", "x.fct\r\n\r\n", "x.fct", "", {}},
      {"bare line ends and no last end", "b.fct\nXX XX\rone\r\ntwo", "b.fct\r\nXX XX\r\none\r\ntwo\r\n", "b.fct", "XX XX",
       {"one", "two"}},
  };
  TempDir dir;
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("COV00000.FCD");
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read. The same file serves each row, hence the truncation.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
    TCoverData d;
    ASSERT_TRUE(ReadCoverData(dir.File("cov00000.fcd"), d));  // found in any case
    EXPECT_EQ(d.Template, c.templ);
    EXPECT_EQ(d.Flags, c.flags);
    EXPECT_EQ(d.Message, c.message);
    ASSERT_TRUE(WriteCoverData(dir.File("cov00000.fcd"), d));
    EXPECT_EQ(Slurp(path), c.rewritten);  // the file there is replaced, no second spelling
    struct stat st;
    // Needs a file system that tells case apart: the write went to the upper-case name, so nothing
    // exists under the lower-case one.
    EXPECT_NE(::lstat(dir.File("cov00000.fcd").c_str(), &st), 0);
  }
}

TEST(CoverData, LinesTheFileLacksKeepTheirValuesAndAMissingFileReadsNothing) {
  TempDir dir;
  // One object goes through all three reads, so a value that a read does not set must survive from
  // the step before.
  TCoverData d;
  d.Flags = "X    ";
  d.Message = {"kept"};
  EXPECT_FALSE(ReadCoverData(dir.File("none.FCD"), d));
  EXPECT_EQ(d.Template, "qz0001.fct");
  std::ofstream(dir.File("empty.FCD"), std::ios::binary) << "";
  // An empty file is still a successful read, unlike a missing one; it just sets nothing.
  ASSERT_TRUE(ReadCoverData(dir.File("empty.FCD"), d));
  EXPECT_EQ(d.Template, "qz0001.fct");  // no first line: the default stays
  EXPECT_EQ(d.Flags, "X    ");
  std::ofstream(dir.File("one.FCD"), std::ios::binary) << "other.fct\r\n";
  ASSERT_TRUE(ReadCoverData(dir.File("one.FCD"), d));
  EXPECT_EQ(d.Template, "other.fct");
  EXPECT_EQ(d.Flags, "X    ");
  EXPECT_EQ(d.Message, std::vector<std::string>{"kept"});
}

TEST(CoverData, AFailedWriteLeavesTheOldFile) {
  TempDir dir;
  std::ofstream(dir.File("C.FCD"), std::ios::binary) << "old\r\n";
  TCoverData d;
  EXPECT_FALSE(WriteCoverData(dir.File("gone/C.FCD"), d));  // a folder that is not there
  EXPECT_EQ(Slurp(dir.File("C.FCD")), "old\r\n");
  // A name the disk holds as a folder is not replaced either.
  ::mkdir(dir.File("D.FCD").c_str(), 0755);
  EXPECT_FALSE(WriteCoverData(dir.File("D.FCD"), d));
  // Neither failure may leave a name containing ".PART-" behind in the folder.
  for (const std::string& n : FolderNamesUpper(dir.File("")))
    EXPECT_EQ(n.find(".PART-"), std::string::npos) << n;
}

TEST(CoverData, FlagsNamesAndMessageLines) {
  // One character per flag, X for set and a blank for clear, so the text has five characters.
  EXPECT_EQ(CoverFlagsText(true, false, false, true, false), "X  X ");
  struct FlagCase {
    const char* text;
    bool set[5];
  };
  // Only a text of exactly five characters counts, so "X X" and "XXXXXX" set nothing. Only a
  // capital X sets a flag: "xXxXx" gives the second and the fourth.
  for (const FlagCase& c : std::vector<FlagCase>{{"X  X ", {1, 0, 0, 1, 0}},
                                                 {"X X", {0, 0, 0, 0, 0}},
                                                 {"XXXXXX", {0, 0, 0, 0, 0}},
                                                 {"xXxXx", {0, 1, 0, 1, 0}},
                                                 {"XXXXX", {1, 1, 1, 1, 1}}}) {
    const CoverFlags f = CoverFlagsOf(c.text);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.set[i], c.set[i]) << c.text << " " << i;
  }
  EXPECT_EQ(CoverDataName("/h/SEND/COV00000.APF"), "/h/SEND/COV00000.FCD");
  // The dot in the folder name is not taken for an extension; the name has none, so .FCD is
  // appended.
  EXPECT_EQ(CoverDataName("/h/a.b/COV7"), "/h/a.b/COV7.FCD");
  struct MemoCase {
    QString text;
    std::vector<std::string> lines;
    QString back;
  };
  // A final line break ends the last line and does not open another: "a\nb\n" is two lines and
  // comes back as "a\nb". An empty last line has to keep its break, so the lines "a" and "" become
  // "a\n\n"; written as "a\n" they would read back as one line.
  for (const MemoCase& c : std::vector<MemoCase>{{"", {}, ""},
                                                 {"\n", {""}, "\n"},
                                                 {"a\nb", {"a", "b"}, "a\nb"},
                                                 {"a\nb\n", {"a", "b"}, "a\nb"},
                                                 {"a\n\n", {"a", ""}, "a\n\n"},
                                                 {"a\r\nb", {"a", "b"}, "a\nb"},
                                                 {"   ", {"   "}, "   "}}) {
    EXPECT_EQ(MemoLines(c.text), c.lines) << c.text.toStdString();
    EXPECT_EQ(MemoText(c.lines), c.back);
    // The lines survive the round trip even in the rows where the text does not.
    EXPECT_EQ(MemoLines(MemoText(c.lines)), c.lines);
  }
}

}  // namespace
}  // namespace vel::test
