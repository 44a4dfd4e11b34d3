// Profile files by the Windows rules: reading, writing in place, encodings, and saves that
// survive a kill at any moment.
#include "platform/ini/profile.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace vel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel-ini-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/QZ.INI";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(ProfileTest, ReadsByTheWindowsRules) {
  const std::string longValue(2000, 'x');
  WriteFile(path_,
            "; a comment=not a key\r\n"
            "stray=outside any section\r\n"
            "[User]\r\n"
            "  name  =  Ann Smith  \r\n"
            "NAME=second Ann\r\n"
            "Fax=\"  +44 20 7946 0000 \"\r\n"
            "Voice='quoted'\r\n"
            "Company=\"only one side\r\n"
            "Init=AT&F=1,S7=60\r\n"
            "Empty=\r\n"
            "justtext\r\n"
            "[ dialing ]\n"
            "DialAttempts=0x0A\n"
            "RetryWait=$1F\n"
            "Timeout=abc\n"
            "Neg=-17\n"
            "Big=2147483648\n"
            "Min=-2147483648\n"
            "AllBits=$FFFFFFFF\n"
            "TooWide=0x100000000\n"
            "Trail=12abc\n"
            "Spaced=  42  \n"
            "Blank=\n"
            "[User]\n"
            "Name=third section Ann\n"
            "Extra=in a duplicate section\n"
            "[Long]\n"
            "Text=" + longValue + "\n"
            "UTF=" + std::string(1022, 'y') + "é\n"
            "[Last]\n"
            "NoNewline=end");
  ProfileFile ini(path_);
  ASSERT_EQ(0, ini.LoadResult());
  struct Text { const char* section; const char* key; std::string want; };
  const Text texts[] = {
      {"user", "NAME", "Ann Smith"},           // names without case, blanks trimmed, first wins
      {"User", "fax", "  +44 20 7946 0000 "},  // one pair of quotes dropped, inside kept
      {"User", "Voice", "quoted"},
      {"User", "Company", "\"only one side"},
      {"User", "Init", "AT&F=1,S7=60"},        // split at the first "="
      {"User", "Empty", ""},
      {"User", "justtext", "default"},         // a line without "=" is no key
      {"User", "Extra", "default"},            // a later section of the same name is never read
      {"User", "; a comment", "default"},
      {"", "stray", "default"},
      {"Dialing", "Blank", ""},
      {"Last", "NoNewline", "end"},
      {"Long", "Text", std::string(1023, 'x')},              // texts up to 1023 characters
      {"Long", "UTF", std::string(1022, 'y') + "é"},          // a character is never split
      {"Missing", "Key", "default"},
  };
  for (const Text& t : texts) EXPECT_EQ(t.want, ini.ReadString(t.section, t.key, "default")) << t.section << "/" << t.key;

  struct Int { const char* key; std::int32_t want; };
  const Int ints[] = {
      {"DialAttempts", 10}, {"RetryWait", 31}, {"Timeout", 60}, {"Neg", -17}, {"Big", 60},
      {"Min", INT32_MIN},   {"AllBits", -1},   {"TooWide", 60}, {"Trail", 60}, {"Spaced", 42},
      {"Blank", 60},        {"Nothing", 60},
  };
  for (const Int& i : ints) EXPECT_EQ(i.want, ini.ReadInteger("Dialing", i.key, 60)) << i.key;
  EXPECT_TRUE(ini.ReadBool("Dialing", "RetryWait", false));
  EXPECT_FALSE(ini.ReadBool("Dialing", "Timeout", false));
}

TEST_F(ProfileTest, WritesInPlaceAndKeepsEveryOtherLineByteForByte) {
  const std::string before =
      "; settings\r\n"
      "[User]\r\n"
      "Name = Ann\r\n"
      "  ; keep me\r\n"
      "\r\n"
      "[Modem]\r\n"
      "ComPort=1\r\n"
      "[user]\r\n"
      "Name=duplicate\r\n"
      "odd line without equals";
  WriteFile(path_, before);
  ProfileFile ini(path_);
  ini.WriteString("USER", "name", "Bob");                      // changes the first Name only
  ini.WriteString("User", "Fax", "123\r\n456\0x");             // new key after the section's last key
  ini.WriteInteger("modem", "FaxClass", 2);
  ini.WriteString("Receive", "Wav", "ring.wav");               // new section at the end
  ini.WriteString("Modem", "ComPort", "1");                    // unchanged: the line stays
  ASSERT_EQ(0, ini.Save());
  EXPECT_EQ(
      "; settings\r\n"
      "[User]\r\n"
      "Name=Bob\r\n"
      "Fax=123  456\r\n"
      "  ; keep me\r\n"
      "\r\n"
      "[Modem]\r\n"
      "ComPort=1\r\n"
      "FaxClass=2\r\n"
      "[user]\r\n"
      "Name=duplicate\r\n"
      "odd line without equals\r\n"
      "[Receive]\r\n"
      "Wav=ring.wav\r\n",
      ReadFile(path_));
  EXPECT_EQ("123  456", ProfileFile(path_).ReadString("User", "Fax", ""));
}

// A CR at the very end of the file ends the last line, as CR LF does: a save that puts lines
// after it does not change what the line says (a CR its text still ends with stays), and the
// saved text reads back as itself.
TEST_F(ProfileTest, ACarriageReturnAtTheEndEndsTheLastLine) {
  struct Case {
    const char* what;
    std::string before, after;
    int comPort;  // what [Modem] ComPort reads, before and after
  } cases[] = {
      {"a section", "[User]\nName=A\n[Modem\r", "[User]\nName=B\n[Modem\nComPort=2\n", 2},
      {"a value", "[Modem]\r\nComPort=5\r", "[Modem]\r\nComPort=5\r\n[User]\r\nName=B\r\n", 5},
      {"two CRs", "[Modem]\nComPort=1\n[user\r\r", "[Modem]\nComPort=1\n[user\r\r\n[User]\nName=B\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path_, c.before);
    {
      ProfileFile ini(path_);
      EXPECT_EQ(c.before, ini.Text());  // read as it is
      ini.WriteString("User", "Name", "B");
      if (ini.ReadInteger("Modem", "ComPort", 0) == 0) ini.WriteInteger("Modem", "ComPort", 2);
      EXPECT_EQ(c.comPort, ini.ReadInteger("Modem", "ComPort", 0));
      ASSERT_EQ(0, ini.Save());
    }
    EXPECT_EQ(c.after, ReadFile(path_));
    ProfileFile back(path_);
    EXPECT_EQ(c.after, back.Text());
    EXPECT_EQ(c.comPort, back.ReadInteger("Modem", "ComPort", 0));
    EXPECT_EQ("B", back.ReadString("User", "Name", ""));
  }
}

TEST_F(ProfileTest, NulInAValueBecomesABlank) {
  ProfileFile ini(path_);
  ini.WriteString("User", "Name", std::string("a\0b", 3));
  ASSERT_EQ(0, ini.Save());
  EXPECT_EQ("[User]\nName=a b\n", ReadFile(path_));
}

// A value the reading rules would change (blanks at an end, one pair of enclosing quotes)
// is written inside quotes, so a saved value reads back as it was set; the Windows profile
// functions read these lines the same way.  Every other value is written as it is.
TEST_F(ProfileTest, SavedValuesReadBackAsTheyWereSet) {
  struct Case {
    std::string value, line;
  } cases[] = {
      {"\"Acme\"", "Name=\"\"Acme\"\""}, {"'x'", "Name=\"'x'\""},  {" 9, ", "Name=\" 9, \""},
      {"\ttab", "Name=\"\ttab\""},       {"\"half", "Name=\"half"}, {"a \"b\" c", "Name=a \"b\" c"},
      {"", "Name="},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    {
      ProfileFile ini(path_);
      ini.WriteString("User", "Name", c.value);
      EXPECT_EQ(c.value, ini.ReadString("User", "Name", "?")) << c.line;
      ASSERT_EQ(0, ini.Save());
    }
    EXPECT_EQ("[User]\n" + c.line + "\n", ReadFile(path_));
    ProfileFile back(path_);
    EXPECT_EQ(c.value, back.ReadString("User", "Name", "?")) << c.line;
    // Set again to what it reads: the line stays as it is.
    back.WriteString("User", "Name", c.value);
    EXPECT_EQ("[User]\n" + c.line + "\n", back.Text());
  }
}

TEST_F(ProfileTest, NewFileByteForByte) {
  ProfileFile ini(path_);
  EXPECT_EQ(0, ini.LoadResult());
  ini.WriteString("User", "Fax", "+1 555 0100");
  ini.WriteString("User", "Name", "Müller");
  ini.WriteInteger("Dialing", "DialAttempts", 3);
  ini.WriteBool("Dialing", "BlindDial", true);
  ini.WriteInteger("Modem", "ComPort", -1);
  ASSERT_EQ(0, ini.Save());
  EXPECT_EQ("[User]\nFax=+1 555 0100\nName=Müller\n[Dialing]\nDialAttempts=3\nBlindDial=1\n[Modem]\nComPort=-1\n",
            ReadFile(path_));
}

TEST_F(ProfileTest, Windows1252FileIsReadAndSavedAsUtf8WithNothingElseChanged) {
  // "Müller" and "€ 5" in Windows-1252, CR LF lines, a comment with an accent.
  WriteFile(path_, "[User]\r\nName=M\xFCller\r\n; caf\xE9\r\nNote=\x80 5\r\n");
  ProfileFile ini(path_);
  EXPECT_EQ("Müller", ini.ReadString("User", "Name", ""));
  EXPECT_EQ("€ 5", ini.ReadString("User", "Note", ""));
  ini.WriteString("User", "Fax", "1");
  ASSERT_EQ(0, ini.Save());
  EXPECT_EQ("[User]\r\nName=Müller\r\n; café\r\nNote=€ 5\r\nFax=1\r\n", ReadFile(path_));
  // The same again changes nothing: no rewrite at all.
  struct stat st1, st2;
  ::stat(path_.c_str(), &st1);
  ProfileFile again(path_);
  again.WriteString("User", "Fax", "1");
  ASSERT_EQ(0, again.Save());
  ::stat(path_.c_str(), &st2);
  EXPECT_EQ(st1.st_ino, st2.st_ino);
}

TEST_F(ProfileTest, AnUnreadableFileIsNeverReplaced) {
  fs::create_directory(path_);  // a folder where the file should be: cannot be read as one
  ProfileFile ini(path_);
  EXPECT_NE(0, ini.LoadResult());
  ini.WriteString("User", "Name", "Ann");
  EXPECT_NE(0, ini.Save());
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}));

  // A folder that is missing: the save fails and leaves nothing.
  ProfileFile nowhere(dir_ + "/missing/QZ.INI");
  nowhere.WriteString("User", "Name", "Ann");
  EXPECT_EQ(3, nowhere.Save());
}

TEST_F(ProfileTest, SaveKeepsTheFileMode) {
  WriteFile(path_, "[User]\nName=Ann\n");
  ::chmod(path_.c_str(), 0640);
  ProfileFile ini(path_);
  ini.WriteString("User", "Name", "Bob");
  ASSERT_EQ(0, ini.Save());
  struct stat st;
  ::stat(path_.c_str(), &st);
  EXPECT_EQ(0640u, st.st_mode & 0777);
}

// ---- a save killed at any moment leaves the old file or the new one ----------------------

const std::string kOld = "[User]\nName=old\n; comment\n[Modem]\nComPort=1\n";

int g_killAtStep = 0;
void KillAtStep(int step) {
  if (step == g_killAtStep) ::raise(SIGKILL);
}

pid_t SaveInChild(const std::string& path, int killAtStep) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_killAtStep = killAtStep;
    ProfileFile::SetSaveStepHook(&KillAtStep);
    for (int i = 0; i < 1000; ++i) {
      ProfileFile ini(path);
      ini.WriteString("User", "Name", (i % 2) ? "old" : std::string(5000, 'n'));
      ini.WriteInteger("Modem", "ComPort", (i % 2) ? 1 : 4);
      if (ini.Save() != 0) ::_exit(2);
      if (killAtStep) ::_exit(3);  // the hook should have ended us
    }
    ::_exit(0);
  }
  return pid;
}

TEST_F(ProfileTest, KilledAtEachStepOfASaveLeavesOldOrNew) {
  for (int step = 1; step <= 4; ++step) {
    WriteFile(path_, kOld);
    ProfileFile ini(path_);
    ini.WriteString("User", "Name", std::string(5000, 'n'));
    ini.WriteInteger("Modem", "ComPort", 4);
    const std::string expectedNew = ini.Text();
    const pid_t pid = SaveInChild(path_, step);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "step " << step;
    const std::string now = ReadFile(path_);
    EXPECT_EQ(step < 4 ? kOld : expectedNew, now) << "step " << step;
    EXPECT_EQ(step < 4 ? kOld : expectedNew, ProfileFile(path_).Text());
  }
  // The killed saves' temporary files go with the next save.
  ProfileFile next(path_);
  next.WriteString("User", "Name", "after");
  ASSERT_EQ(0, next.Save());
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}));
}

TEST_F(ProfileTest, KilledAtRandomTimesDuringSavesLeavesOldOrNew) {
  WriteFile(path_, kOld);
  ProfileFile probe(path_);
  probe.WriteString("User", "Name", std::string(5000, 'n'));
  probe.WriteInteger("Modem", "ComPort", 4);
  const std::string newText = probe.Text();
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = SaveInChild(path_, 0);
    ::usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    const std::string now = ReadFile(path_);
    EXPECT_TRUE(now == kOld || now == newText) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace vel
