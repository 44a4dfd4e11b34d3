/*
 * Checks the exchange of modem line states through a pair of text files. The hook writes DCD, CTS,
 * DSR and RI to its own path, and reads the program's DTR from the same path with ".out" added.
 * The fixture gives each test an empty folder and plays the program's side by writing that second
 * file.
 */
#include "tools/faxline/modem_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace faxline {
namespace {

// A file that is missing or cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ModemLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("faxline-lines-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "COM1.lines").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void WriteOut(const std::string& text) {
    std::string tmp = path_ + ".out.tmp";
    // The unnamed stream closes at the end of this statement, so the text is complete before the
    // rename puts it in place in one step. A reader never meets a half-written file.
    std::ofstream(tmp) << text;
    std::filesystem::rename(tmp, path_ + ".out");
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ModemLinesTest, WritesTheLinesInTheHooksWords) {
  {
    ModemLinesHook hook(path_);
    hook.Set(true, false, true, false);
    EXPECT_EQ(ReadAll(path_), "DCD=1 CTS=0 DSR=1 RI=0\n");
    // A second Set replaces the text instead of adding to it.
    hook.Set(false, true, true, true);
    EXPECT_EQ(ReadAll(path_), "DCD=0 CTS=1 DSR=1 RI=1\n");
    // Nothing but the file itself is left in the folder.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) (void)e, ++files;
    EXPECT_EQ(files, 1);
  }
  EXPECT_FALSE(std::filesystem::exists(path_)) << "the hook removes its file";
}

TEST_F(ModemLinesTest, ReadsTheProgramsDtrWhenItChanges) {
  ModemLinesHook hook(path_);
  bool dtr = false;
  EXPECT_FALSE(hook.PollDtr(dtr)) << "no file yet";
  WriteOut("DTR=1 RTS=1");
  ASSERT_TRUE(hook.PollDtr(dtr));
  EXPECT_TRUE(dtr);
  EXPECT_FALSE(hook.PollDtr(dtr)) << "unchanged file";
  // Case, order and separator do not matter: lower-case names on separate lines, with DTR last,
  // read as well as the first form.
  WriteOut("rts=1\ndtr=0\n");
  ASSERT_TRUE(hook.PollDtr(dtr));
  EXPECT_FALSE(dtr);
  WriteOut("RTS=0");
  EXPECT_FALSE(hook.PollDtr(dtr)) << "a file without DTR says nothing about it";
}

}  // namespace
}  // namespace faxline
