/*
 * Checks how free names for fax files are found and reserved in a folder. Each test gets a fresh
 * temporary folder, set as the session's DestinationDir, and a fixed clock for the date form of
 * the names. The name makers take the first free number and create an empty file under it, so the
 * folder itself is the counter and each call depends on what earlier ones left there.
 */
#include "faxsession/filenames.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "faxsession/engine_util.h"
#include "faxsession/session.h"
#include "platform/core/io_result.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

std::time_t g_now = 0;
std::time_t FixedNow() { return g_now; }

std::time_t Utc(int y, int mo, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  return timegm(&tm);
}

class FileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velnamesXXXXXX";
    // mkdtemp writes the real name over the X's, so dir_ may take the buffer only after this call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("TZ", "UTC", 1);
    tzset();
    SetFaxWallClock(&FixedNow);
    ASSERT_EQ(CreateFaxSession(engine_.Session, "LOCAL", 0, 0), 0);
    engine_.Session->DestinationDir = dir_.string();
  }
  void TearDown() override {
    SetFaxWallClock(nullptr);
    FreeFaxSession(engine_.Session);
    fs::remove_all(dir_);
  }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

  fs::path dir_;
  TFaxEngine engine_;
};

TEST_F(FileNamesTest, CounterNamesCountUpAndAreCreated) {
  std::string name;
  ASSERT_EQ(MakeFaxCounterName(&engine_, name), 0);
  EXPECT_EQ(name, (dir_ / "FAX0001.APF").string());
  EXPECT_TRUE(FileExistsPlain(name));  // created at once
  EXPECT_EQ(fs::file_size(name), 0u);
  ASSERT_EQ(MakeFaxCounterName(&engine_, name), 0);
  EXPECT_EQ(name, (dir_ / "FAX0002.APF").string());
}

TEST_F(FileNamesTest, TakenNamesAreSkipped) {
  struct Case { std::vector<std::string> present; bool folder; const char* expected; };
  // Letter case is ignored when names are compared, and the lowest free number is taken: with only
  // 0002 present the result is 0001.
  const Case cases[] = {
      {{"FAX0001.APF", "FAX0002.APF"}, false, "FAX0003.APF"},
      {{"FAX0001.APF"}, true, "FAX0002.APF"},    // a folder of the next name is taken too
      {{"fax0001.apf"}, false, "FAX0002.APF"},   // no second spelling of a name
      {{"FAX0002.APF"}, false, "FAX0001.APF"},   // a gap is used
      {{"FAX0001.TIF"}, false, "FAX0001.APF"},   // another extension is another name
  };
  for (const auto& c : cases) {
    // A successful call leaves its new file behind, so the folder is rebuilt for each row.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (const auto& p : c.present) {
      if (c.folder) fs::create_directory(dir_ / p);
      else Touch(p);
    }
    std::string name;
    ASSERT_EQ(MakeFaxCounterName(&engine_, name), 0);
    EXPECT_EQ(name, (dir_ / c.expected).string()) << c.expected;
  }
}

TEST_F(FileNamesTest, ExistingFileIsNeverTouched) {
  // A file appearing between the folder listing and the create is not overwritten either:
  // an existing name is refused by the exclusive create (a dangling link counts as taken).
  fs::create_symlink(dir_ / "nowhere", dir_ / "FAX0001.APF");
  std::string name;
  ASSERT_EQ(MakeFaxCounterName(&engine_, name), 0);
  EXPECT_EQ(name, (dir_ / "FAX0002.APF").string());
  // A create without the exclusive flag would follow the link and make its target.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(FileNamesTest, DateNames) {
  struct Case { std::time_t now; const char* first; };
  // Month and day come first, then the counter: 5 March gives 0305 and 0001. Each date counts for
  // itself, so a new day starts at 0001 in the same folder.
  const Case cases[] = {
      {Utc(2026, 3, 5), "03050001.APF"},
      {Utc(2026, 12, 31), "12310001.APF"},
      {Utc(2027, 1, 1), "01010001.APF"},
  };
  for (const auto& c : cases) {
    g_now = c.now;
    std::string name;
    ASSERT_EQ(MakeDateCounterName(&engine_, name), 0);
    EXPECT_EQ(name, (dir_ / c.first).string());
  }
  // Back on 31 December, the file from the loop still holds 0001.
  g_now = Utc(2026, 12, 31);
  std::string name;
  ASSERT_EQ(MakeDateCounterName(&engine_, name), 0);
  EXPECT_EQ(name, (dir_ / "12310002.APF").string());
}

TEST_F(FileNamesTest, FolderSeparatorAndExtension) {
  engine_.Session->DestinationDir = dir_.string() + "/";
  engine_.Session->FaxFileExt = "fax";
  std::string name;
  ASSERT_EQ(MakeFaxCounterName(&engine_, name), 0);
  EXPECT_EQ(name, dir_.string() + "/FAX0001.fax");  // no second separator

  struct Case { const char* in; const char* out; };
  // Despite its name, AddBackslash appends a slash. An empty path stays empty, since a slash alone
  // would mean the root folder.
  const Case cases[] = {{"", ""}, {"a", "a/"}, {"a/", "a/"}, {"/", "/"}, {"/var/fax", "/var/fax/"}};
  for (const auto& c : cases) EXPECT_EQ(AddBackslash(c.in), c.out) << c.in;
}

TEST_F(FileNamesTest, EmptyFolderMeansTheCurrentFolder) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  engine_.Session->DestinationDir = "";
  std::string name;
  const int rc = MakeFaxCounterName(&engine_, name);
  // The working folder belongs to the whole process, so it is restored before the first ASSERT: a
  // failing one returns at once and would leave the process in a folder that TearDown removes.
  fs::current_path(old);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(name, "FAX0001.APF");
  EXPECT_TRUE(fs::exists(dir_ / "FAX0001.APF"));
}

TEST_F(FileNamesTest, FullFolderFailsWithoutAName) {
  // The counter has four digits, so 9999 files use up every name.
  for (int i = 1; i <= 9999; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "FAX%04d.APF", i);
    const int fd = ::open((dir_ / n).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::string name = "left over";
  // The old content of name must go too, or a caller could take it for a result.
  EXPECT_EQ(MakeFaxCounterName(&engine_, name), kErrNoFreeFileName);
  EXPECT_EQ(name, "");
  EXPECT_FALSE(fs::exists("NONAME.APF"));
  EXPECT_FALSE(fs::exists(dir_ / "NONAME.APF"));
  // The date form has its own names in the same folder.
  g_now = Utc(2026, 7, 9);
  EXPECT_EQ(MakeDateCounterName(&engine_, name), 0);
  EXPECT_EQ(name, (dir_ / "07090001.APF").string());
}

TEST_F(FileNamesTest, MissingFolderGivesTheIoResult) {
  engine_.Session->DestinationDir = (dir_ / "missing").string();
  std::string name = "x";
  EXPECT_EQ(MakeFaxCounterName(&engine_, name), IoResultFromErrno(ENOENT, IoOp::Open));
  // Backs up the comparison above: a result of 0 would look like success.
  EXPECT_GT(IoResultFromErrno(ENOENT, IoOp::Open), 0);
  EXPECT_EQ(name, "");
}

TEST_F(FileNamesTest, FileExistsPlain) {
  Touch("file");
  fs::create_directory(dir_ / "folder");
  EXPECT_TRUE(FileExistsPlain((dir_ / "file").string()));
  // A folder is no plain file here, yet the name makers treat its name as taken, so this check
  // alone cannot tell whether a name is free.
  EXPECT_FALSE(FileExistsPlain((dir_ / "folder").string()));
  EXPECT_FALSE(FileExistsPlain((dir_ / "none").string()));
  EXPECT_FALSE(FileExistsPlain(""));
}

}  // namespace
}  // namespace vel
