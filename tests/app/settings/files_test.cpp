// DuplicateFile and the free fax names.
#include "app/settings/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "app/settings/folders.h"
#include "settings_fixture.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// The generator has a fixed seed, so every run copies the same bytes and a failure can be
// repeated.
std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class FilesTest : public testing::ProgramFolderTest {
 protected:
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    // The iterator lists names without opening what they stand for, so dangling links and leftover
    // temporary files are counted too.
    for (const auto& e : fs::directory_iterator(home_)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

TEST_F(FilesTest, DuplicateCopiesEveryByte) {
  const std::string data = RandomBytes(300000);  // many blocks, and a part block at the end
  Write(At("a.apf"), data);
  EXPECT_TRUE(DuplicateFile(At("a.apf"), At("b.apf")));
  EXPECT_EQ(data, Read(At("b.apf")));
  Write(At("empty.apf"), "");
  EXPECT_TRUE(DuplicateFile(At("empty.apf"), At("empty2.apf")));
  EXPECT_EQ("", Read(At("empty2.apf")));
  EXPECT_EQ((std::vector<std::string>{"a.apf", "b.apf", "empty.apf", "empty2.apf"}), Names());
}

TEST_F(FilesTest, DuplicateRefusesAndChangesNothing) {
  Write(At("a.apf"), "source");
  Write(At("existing.apf"), "keep me");
  // The hard link is the same file under a second name and the symbolic link leads to it. Neither
  // can be recognised as the source by comparing the path texts.
  fs::create_hard_link(At("a.apf"), At("hard.apf"));
  fs::create_symlink(At("a.apf"), At("soft.apf"));
  fs::create_symlink(At("nowhere"), At("dangling.apf"));
  struct Case { std::string source, destination, why; };
  const Case cases[] = {
      {At("a.apf"), At("a.apf"), "the same name"},
      {At("a.apf"), At("A.APF"), "two spellings of one file"},
      {At("A.Apf"), At("a.apf"), "two spellings, the source in capitals"},
      {At("a.apf"), At("hard.apf"), "a hard link of the source"},
      {At("a.apf"), At("soft.apf"), "a symbolic link to the source"},
      {At("a.apf"), At("existing.apf"), "an existing file"},
      {At("a.apf"), At("EXISTING.APF"), "an existing file in another case"},
      {At("a.apf"), At("dangling.apf"), "a dangling link"},
      {At("missing.apf"), At("new.apf"), "a missing source"},
      {At("a.apf"), At("nofolder/new.apf"), "a missing folder"},
      {At("."), At("new.apf"), "a folder as source"},
  };
  const auto before = Names();
  for (const Case& c : cases) {
    EXPECT_FALSE(DuplicateFile(c.source, c.destination)) << c.why;
    EXPECT_EQ(before, Names()) << c.why;
  }
  // The list of names cannot show a file emptied in place. Opening a.apf, or a link to it, for
  // writing would truncate the source itself, so the contents are read as well.
  EXPECT_EQ("source", Read(At("a.apf")));
  EXPECT_EQ("keep me", Read(At("existing.apf")));
}

TEST_F(FilesTest, DuplicateAtAShortWriteFailsAndLeavesNoFile) {
  const std::string data = RandomBytes(200000);
  Write(At("big.apf"), data);
  // The file size limit applies to a whole process, so it is set in a child. The child leaves
  // through _exit, which skips the clean-up that belongs to the parent, and returns 0 when
  // DuplicateFile reported failure.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The disk "fills" after 65536 bytes of any one file.
    ::signal(SIGXFSZ, SIG_IGN);
    // The source has 200000 bytes, so the copy is stopped with 134464 still to write.
    struct rlimit lim{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(DuplicateFile(At("big.apf"), At("copy.apf")) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  // A child ended by a signal fails here, so the copy has to survive the failed write and return.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "a copy cut short must be a failure";
  EXPECT_EQ((std::vector<std::string>{"big.apf"}), Names()) << "no half copy, no temporary file";
}

TEST_F(FilesTest, NextFaxNameTakesTheFirstNameFreeInAnyCase) {
  MakeFaxDirs();
  const std::string send = GetSendDir();
  EXPECT_EQ(send + "FAX00000.APF", NextFaxName("FAX"));
  Write(send + "FAX00000.APF", "");
  Write(send + "FAX00002.APF", "");
  // The lowest free number is taken, not the one after the highest: 1 lies between the existing 0
  // and 2.
  EXPECT_EQ(send + "FAX00001.APF", NextFaxName("FAX"));

  // Taken in another case, by a folder, or by a dangling link.
  fs::remove(send + "FAX00000.APF");
  Write(send + "fax00000.apf", "");
  fs::create_directory(send + "FAX00001.APF");
  fs::create_symlink("nowhere", send + "Fax00003.apf");
  // Number 0 is taken in lower case, 1 by the folder, 2 by the file written earlier and 3 by the
  // dangling link, so 4 is the first one free.
  EXPECT_EQ(send + "FAX00004.APF", NextFaxName("FAX"));
  // Each prefix counts for itself, and the temporary names are looked for in the program folder,
  // where no FAX file exists.
  EXPECT_EQ(send + "COV00000.APF", NextFaxName("COV"));
  EXPECT_EQ(home_ + "/FAX00000.APF", NextTempFaxName("FAX"));
}

TEST_F(FilesTest, AllHundredThousandTakenGivesAnEmptyName) {
  const std::string dir = home_ + "/full/";
  fs::create_directory(dir);
  // Five digits allow the numbers 0 to 99999. Just the names matter, so the files stay empty.
  for (int n = 0; n <= 99999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "FWD%05d.APF", n);
    const int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ("", NextFreeFaxName(dir, "FWD"));
  // Freeing the very last number shows that the search goes up to and including 99999.
  fs::remove(dir + "FWD99999.APF");
  EXPECT_EQ(dir + "FWD99999.APF", NextFreeFaxName(dir, "FWD"));
}

}  // namespace
}  // namespace vel
