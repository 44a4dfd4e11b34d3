// Print-driver job files: the three lines in either line end, lines the file lacks, later
// lines ignored, Windows-1252, and the file read only as far as its lines.
#include "app/settings/print_job.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace vel {
namespace {

using Lines = std::vector<std::string>;

TEST(PrintJob, LinesOfTheBytes) {
  const struct {
    const char* what;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"CR LF, a fourth line ignored", "555\r\nSmith\r\nOffer\r\nignored\r\n", {"555", "Smith", "Offer"}},
      {"LF", "556\nJones\nMemo\n", {"556", "Jones", "Memo"}},
      {"one line without an end", "558", {"558", "", ""}},
      {"empty file", "", {"", "", ""}},
      {"empty lines", "\r\n\n\r\n", {"", "", ""}},
      {"an empty first line", "\nAnn\n", {"", "Ann", ""}},
      {"only the CR before the LF goes", "5\r\r\nA\rB\nC\r", {"5\r", "A\rB", "C"}},
      {"Windows-1252", "559\r\nM\xFCller\r\n\x80 price\r\n", {"559", "M\xC3\xBCller", "\xE2\x82\xAC price"}},
      {"a NUL inside a line", std::string("1\0 2\n", 5), {std::string("1\0 2", 4), "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParsePrintJob(c.bytes), c.lines);
  }
}

class PrintJobFile : public testing::ProgramFolderTest {};

TEST_F(PrintJobFile, ReadsTheFileAsItsBytes) {
  // Lines longer than one read of the file, and a long tail after the third line.
  const std::string number(5000, '7'), recipient(9000, 'R');
  const std::string bytes = number + "\r\n" + recipient + "\nS\r\n" + std::string(100000, 'x');
  Write(At("A.WQN"), bytes);
  EXPECT_EQ(ReadPrintJob(At("A.WQN")), (Lines{number, recipient, "S"}));
  EXPECT_EQ(ReadPrintJob(At("A.WQN")), ParsePrintJob(bytes));
  EXPECT_EQ(ReadPrintJob(At("none.WQN")), Lines(3));
}

}  // namespace
}  // namespace vel
