/*
 * Checks how a report turns text and numbers from outside into lines, first through its static
 * helpers and then by writing a whole report to disk and reading it back.
 */
#include "tools/faxline/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace faxline {
namespace {

TEST(FaxlineReport, ValuesFromOutsideStayOneLineOfText) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The backslash is escaped too, so text that already contains \x0a stays distinct from an
  // escaped newline. The explicit length 2 keeps the zero byte, at which a plain literal would
  // end.
  const Case cases[] = {
      {"+1 555 0100", "+1 555 0100"},
      {"ID\nresult=0", "ID\\x0aresult=0"},  // a remote ID cannot forge a report line
      {"a\\b", "a\\x5cb"},
      {std::string("\x00\xff", 2), "\\x00\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(Report::Clean(c.in), c.out);
  const std::uint8_t bytes[] = {0xff, 0x13, 0x80, 0x00};
  EXPECT_EQ(Report::Hex(bytes, sizeof bytes), "ff138000");
}

TEST(FaxlineReport, WritesWholeOrNothing) {
  // The process ID keeps test runs at the same time out of each other's directory, which the file
  // count below relies on.
  auto dir = std::filesystem::temp_directory_path() / ("faxline-report-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Report r;
  r.Add("result", 0);
  r.Add("remote_id", "X\nY");
  r.AddSeconds("duration", 1.5);
  r.Add("frame", "1.000 rx DIS ff13");
  r.Add("frame", "2.000 tx CFR ff1384");
  const auto path = (dir / "report.txt").string();
  ASSERT_TRUE(r.WriteTo(path));
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "result=0\nremote_id=X\\x0aY\nduration=1.500\nframe=1.000 rx DIS ff13\nframe=2.000 tx CFR ff1384\n");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1) << "no temporary file is left";
  EXPECT_FALSE(r.WriteTo((dir / "missing" / "report.txt").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace faxline
