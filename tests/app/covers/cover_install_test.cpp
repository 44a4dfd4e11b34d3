// The shipped templates reach the Covers folder at start, never over a file that is there.
#include "app/covers/cover_install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/core/program_folder.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {
namespace {

// Reads the file as raw bytes and keeps zero bytes, so comparing two results is a byte-for-byte
// check of the files.
std::string Slurp(const std::string& path) {
  const Bytes b = ReadFileBytes(path);
  return {b.begin(), b.end()};
}
// Reads the reference copy from the source tree. Without VEL_SOURCE_DIR the path is relative to
// the working directory, so the tests then have to run from the source root.
std::string Committed(const std::string& name) {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  return Slurp(std::string(src ? src : ".") + "/resources/covers/" + name);
}
// lstat looks at the name itself and does not follow a link, so a dangling link counts as present.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

TEST(InstallCovers, AMissingFolderGetsEveryShippedFileAsCommitted) {
  TempDir home;
  // The slash at the end matters, because file names are appended to this string directly. The
  // folder is not made here, so the install has to make it.
  const std::string covers = home.File("Covers/");
  const std::vector<std::string> names = ShippedCoverFiles();
  ASSERT_GE(names.size(), 3u);
  for (const char* n : {"qz0001.fct", "qz0001.bmp", "qz0001.DES"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  EXPECT_EQ(InstallShippedCovers(covers), static_cast<int>(names.size()));
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    // Two empty strings would compare equal on the next line, so the reference has to hold
    // something first.
    EXPECT_FALSE(Committed(n).empty());
    EXPECT_EQ(Slurp(covers + n), Committed(n));
  }
  // Nothing else was left in the folder (no temporary file).
  for (const std::string& n : FolderNamesUpper(covers))
    EXPECT_EQ(n.find(".PART-"), std::string::npos) << n;
  // A second start copies nothing.
  EXPECT_EQ(InstallShippedCovers(covers), 0);
}

TEST(InstallCovers, FilesThereStayInAnyCaseAndOnlyTheMissingAreCopied) {
  TempDir home;
  const std::string covers = home.File("Covers/");
  ASSERT_EQ(::mkdir(covers.c_str(), 0755), 0);
  std::ofstream(covers + "QZ0001.FCT", std::ios::binary) << "the user's own";
  std::ofstream(covers + "qz0002.bmp", std::ios::binary) << "";  // even an empty file stays
  ASSERT_EQ(::symlink("/nonexistent/place", (covers + "qz0003.DES").c_str()), 0);  // a dangling link too
  const int total = static_cast<int>(ShippedCoverFiles().size());
  // Three names are taken: one in another case, one by an empty file and one by a link. If nine
  // files were shipped, six would be copied.
  EXPECT_EQ(InstallShippedCovers(covers), total - 3);
  EXPECT_EQ(Slurp(covers + "QZ0001.FCT"), "the user's own");
  EXPECT_FALSE(Exists(covers + "qz0001.fct"));  // no second spelling
  EXPECT_EQ(Slurp(covers + "qz0002.bmp"), "");
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(Exists("/nonexistent/place"));
  EXPECT_EQ(Slurp(covers + "qz0001.bmp"), Committed("qz0001.bmp"));
  EXPECT_EQ(Slurp(covers + "qz0003.fct"), Committed("qz0003.fct"));
}

TEST(InstallCovers, AFolderThatCannotBeMadeCopiesNothing) {
  TempDir home;
  // A plain file holds the name, so no folder can be made there and its content must survive.
  std::ofstream(home.File("Covers"), std::ios::binary) << "a file where the folder should be";
  EXPECT_EQ(InstallShippedCovers(home.File("Covers/")), 0);
  EXPECT_EQ(Slurp(home.File("Covers")), "a file where the folder should be");
}

}  // namespace
}  // namespace vel::test
