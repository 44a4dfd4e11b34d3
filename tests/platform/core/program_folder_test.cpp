// The program folder's three sources and the case-insensitive resolver.
#include "platform/core/program_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/wall_clock.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder under /tmp and deletes it with its contents when the test's scope ends, even
// after a failed ASSERT.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/vel-pf-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& n) const { return path_ + "/" + n; }

 private:
  std::string path_;
};

// Restores one environment variable on leaving the scope. The environment belongs to the whole
// process, so a changed value would otherwise leak into later tests.
class EnvGuard {
 public:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  explicit EnvGuard(const char* name) : name_(name) {
    // The value is copied because a later setenv may invalidate what getenv returned. An empty
    // old_ means the variable was unset, and the destructor unsets it again.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProgramFolder, VelbrookHomeWinsAndEndsInASlash) {
  EnvGuard g("VELBROOK_HOME");
  ::setenv("VELBROOK_HOME", "/srv/fax", 1);
  // A slash is added when missing and not doubled when present.
  EXPECT_EQ("/srv/fax/", ProgramFolder());
  ::setenv("VELBROOK_HOME", "/srv/fax/", 1);
  EXPECT_EQ("/srv/fax/", ProgramFolder());
}

TEST(ProgramFolder, WithoutHomeTheWritableExecutableFolder) {
  EnvGuard g("VELBROOK_HOME");
  ::unsetenv("VELBROOK_HOME");
  // On Linux this link leads to the running executable, which gives the expected folder
  // independently of ProgramFolder.
  const std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  if (::access(exe.c_str(), W_OK) != 0) GTEST_SKIP() << "build folder not writable";
  EXPECT_EQ(exe, ProgramFolder());
}

TEST(ProgramFolder, NotWritableExecutableFolderGivesThePrivateDataFolder) {
  TempDir data;
  // All three variables are guarded because the test changes each of them.
  EnvGuard g("VELBROOK_HOME"), x("XDG_DATA_HOME"), h("HOME");
  ::unsetenv("VELBROOK_HOME");
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // The folder passed in doesn't exist and so isn't writable, which forces the fallback.
  EXPECT_EQ(data.path() + "/velbrook/", ProgramFolderFor("/nonexistent/bin"));
  struct stat made;
  ASSERT_EQ(0, ::stat((data.path() + "/velbrook").c_str(), &made));
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  // Only the owner may have access to the created folder.
  EXPECT_EQ(0700u, made.st_mode & 0777);

  // Without XDG_DATA_HOME: ~/.local/share/velbrook, parents made as needed.
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", (data.path() + "/home").c_str(), 1);
  EXPECT_EQ(data.path() + "/home/.local/share/velbrook/", ProgramFolderFor("/nonexistent/bin"));
  ASSERT_EQ(0, ::stat((data.path() + "/home/.local/share/velbrook").c_str(), &made));
  EXPECT_EQ(0700u, made.st_mode & 0777);
}

TEST(NameResolver, ExactSpellingFirstThenAnyAsciiCase) {
  TempDir d;
  std::ofstream(d / "a.apf") << "x";
  std::ofstream(d / "QZOUT.DBF") << "x";
  fs::create_directory(d / "send");
  // The link's target doesn't exist, yet the entry must be found: the lookup goes by directory
  // entries, not by what they lead to.
  fs::create_symlink("missing-target", d / "Dangling.lnk");
  struct Case { const char* name; std::optional<std::string> found; };
  const Case cases[] = {
      {"a.apf", "a.apf"}, {"A.APF", "a.apf"},      {"qzout.dbf", "QZOUT.DBF"}, {"SEND", "send"},
      {"dangling.LNK", "Dangling.lnk"}, {"b.apf", std::nullopt}, {"", std::nullopt},
      {".", std::nullopt}, {"..", std::nullopt},   {"send/x", std::nullopt},   {"../a.apf", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, FindEntryNoCase(d.path(), c.name)) << c.name;
  // Seven bytes with a zero after "a.apf". Cut off at the zero, the name would wrongly match the
  // existing file.
  EXPECT_EQ(std::nullopt, FindEntryNoCase(d.path(), std::string("a.apf\0x", 7)));
  EXPECT_EQ(d / "a.apf", ResolveName(d.path(), "A.apf"));
  // A name with no match comes back as given, joined to the folder, so that a new file can be
  // created. A refused name such as ".." gives an empty string.
  EXPECT_EQ(d / "New.APF", ResolveName(d.path() + "/", "New.APF"));
  EXPECT_EQ("", ResolveName(d.path(), ".."));

  // With two spellings present, the exact one is taken.
  std::ofstream(d / "A.APF") << "y";
  EXPECT_EQ("A.APF", FindEntryNoCase(d.path(), "A.APF"));
  EXPECT_EQ("a.apf", FindEntryNoCase(d.path(), "a.apf"));
  EXPECT_EQ("A.APF", FindEntryNoCase(d.path(), "a.APF"));  // the lesser spelling, not directory order
}

TEST(NameResolver, OnlyAsciiLettersCompareWithoutCase) {
  // The ü is the same in both names, so only ASCII letters differ in case.
  EXPECT_TRUE(EqualsNoCase("müller.apf", "MüLLER.APF"));
  EXPECT_FALSE(EqualsNoCase("müller", "MÜLLER"));  // ü is not ASCII: it must match as it is
  EXPECT_TRUE(EqualsNoCase("Receive", "RECEIVE"));
  EXPECT_FALSE(EqualsNoCase("Receive", "Receiv"));
}

std::time_t FixedNow() { return 889106820; }  // 1998-03-05 14:07 UTC

TEST(WallClock, OneSettableClock) {
  SetWallClock(&FixedNow);
  EXPECT_EQ(889106820, WallNow());
  // Null brings back the system clock, which later tests in the process would otherwise not see.
  // The 5 second margin covers the time between the two readings.
  SetWallClock(nullptr);
  EXPECT_NEAR(static_cast<double>(std::time(nullptr)), static_cast<double>(WallNow()), 5.0);
}

}  // namespace
}  // namespace vel
