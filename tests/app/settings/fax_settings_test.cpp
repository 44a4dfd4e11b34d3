// FaxSettings in QZ.INI: defaults, number forms, ranges, the file a first save makes, and the
// program's sub-folders.
#include "app/settings/fax_settings.h"

#include <sys/stat.h>

#include "app/settings/folders.h"
#include "settings_fixture.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// FaxSettings is a global that outlives each test, so it is reset before every one. Otherwise the
// values loaded or set by one test would reach the next.
class FaxSettingsTest : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    FaxSettings = TFaxSettings{};
    FaxSettings.Name = "dirty";  // LoadSettings must set every field
  }
};

TEST_F(FaxSettingsTest, WithoutQzIniEverySettingIsItsDefault) {
  EXPECT_EQ(0, LoadSettings());
  const TFaxSettings& s = FaxSettings;
  EXPECT_EQ(-1, s.ComPort);
  EXPECT_EQ(0, s.FaxClass);
  EXPECT_EQ(9600, s.MaximumBPS);
  EXPECT_EQ(3, s.DialAttempts);
  EXPECT_EQ(60, s.RetryWait);
  EXPECT_EQ(60, s.Timeout);
  EXPECT_EQ(1, s.AnswerOnRing);
  EXPECT_EQ(0, s.ToneOrPulse);
  EXPECT_FALSE(s.BlindDial);
  EXPECT_FALSE(s.IgnoreBusy);
  // SetUp put "dirty" into Name, so finding it empty shows that loading overwrites the text fields
  // and does not merely leave them alone.
  for (const std::string* t : {&s.Name, &s.Company, &s.Fax, &s.Voice, &s.DialPrefix, &s.InitString, &s.Wav})
    EXPECT_EQ("", *t);
  EXPECT_FALSE(fs::exists(At("QZ.INI"))) << "loading writes nothing";
}

TEST_F(FaxSettingsTest, NumbersAndRanges) {
  // The pointer to member lets one table cover different fields; `FaxSettings.*c.field` below
  // reads the field that the case names.
  struct Case { const char* line; std::int32_t TFaxSettings::*field; std::int32_t want; };
  // A value that is not a number, does not fit or is out of range gives the field's default, not
  // the nearest allowed value: ComPort=6 becomes -1, not 5, and AnswerOnRing=4 becomes 1, not 3.
  // Hexadecimal is read with either 0x or $ in front, so both forms of 0A give 10.
  const Case cases[] = {
      {"[Dialing]\nDialAttempts=0x0A", &TFaxSettings::DialAttempts, 10},
      {"[Dialing]\nDialAttempts=$0A", &TFaxSettings::DialAttempts, 10},
      {"[Dialing]\nDialAttempts=abc", &TFaxSettings::DialAttempts, 3},
      {"[Dialing]\nDialAttempts=99999999999", &TFaxSettings::DialAttempts, 3},
      {"[Modem]\nComPort=5", &TFaxSettings::ComPort, 5},
      {"[Modem]\nComPort=6", &TFaxSettings::ComPort, -1},
      {"[Modem]\nComPort=-2", &TFaxSettings::ComPort, -1},
      {"[Modem]\nFaxClass=3", &TFaxSettings::FaxClass, 3},
      {"[Modem]\nFaxClass=4", &TFaxSettings::FaxClass, 0},
      {"[Modem]\nMaximumBPS=19200", &TFaxSettings::MaximumBPS, 19200},
      {"[Dialing]\nToneOrPulse=1", &TFaxSettings::ToneOrPulse, 1},
      {"[Dialing]\nToneOrPulse=2", &TFaxSettings::ToneOrPulse, 0},
      {"[Receive]\nAnswerOnRing=3", &TFaxSettings::AnswerOnRing, 3},
      {"[Receive]\nAnswerOnRing=0", &TFaxSettings::AnswerOnRing, 1},
      {"[Receive]\nAnswerOnRing=4", &TFaxSettings::AnswerOnRing, 1},
  };
  for (const Case& c : cases) {
    Write(At("QZ.INI"), std::string(c.line) + "\n");
    ASSERT_EQ(0, LoadSettings());
    EXPECT_EQ(c.want, FaxSettings.*c.field) << c.line;
  }
}

TEST_F(FaxSettingsTest, BooleanTwoReadsTrueAndIsSavedAsOne) {
  Write(At("qz.ini"), "[dialing]\nBlindDial=2\n");  // found in any case, kept in its spelling
  ASSERT_EQ(0, LoadSettings());
  EXPECT_TRUE(FaxSettings.BlindDial);
  ASSERT_EQ(0, SaveSettings());
  EXPECT_FALSE(fs::exists(At("QZ.INI"))) << "no second spelling";
  const std::string text = Read(At("qz.ini"));
  // The searched text spans the section line and the key, so it also shows that the section kept
  // its lower-case name and that saving put no new key between the two.
  EXPECT_NE(std::string::npos, text.find("[dialing]\nBlindDial=1\n")) << text;
}

TEST_F(FaxSettingsTest, AFirstSaveWritesTheKeysInTheirOrder) {
  // Loading first clears the "dirty" name and gives every field its default. Fields not set below
  // are then saved with that default, such as RetryWait=60, and empty texts are written as a key
  // with nothing after the equals sign.
  ASSERT_EQ(0, LoadSettings());
  FaxSettings.Name = "Ann Müller";
  FaxSettings.Fax = "+44 20 7946 0000";
  FaxSettings.ComPort = 1;
  ASSERT_EQ(0, SaveSettings());
  EXPECT_EQ(
      "[User]\nFax=+44 20 7946 0000\nName=Ann Müller\nVoice=\nCompany=\n"
      "[Dialing]\nDialPrefix=\nDialAttempts=3\nRetryWait=60\nBlindDial=0\nIgnoreBusy=0\nToneOrPulse=0\nTimeout=60\n"
      "[Modem]\nInitString=\nComPort=1\nFaxClass=0\nMaximumBPS=9600\n"
      "[Receive]\nWav=\nAnswerOnRing=1\n",
      Read(At("QZ.INI")));
  // Loading what was saved and saving again changes nothing.
  const std::string first = Read(At("QZ.INI"));
  ASSERT_EQ(0, LoadSettings());
  ASSERT_EQ(0, SaveSettings());
  EXPECT_EQ(first, Read(At("QZ.INI")));
}

TEST_F(FaxSettingsTest, AnUnreadableQzIniGivesDefaultsAndIsNotReplaced) {
  // A folder under the file's name cannot be read as a file, even by root, whom file permissions
  // would not stop.
  fs::create_directory(At("QZ.INI"));
  EXPECT_NE(0, LoadSettings());
  EXPECT_EQ(-1, FaxSettings.ComPort);
  // Saving must fail as well: the settings in memory are just defaults now, and writing them would
  // replace content that could not be read.
  EXPECT_NE(0, SaveSettings());
  EXPECT_TRUE(fs::is_directory(At("QZ.INI")));
}

TEST_F(FaxSettingsTest, SpeedListAndTrims) {
  const std::pair<int, std::int32_t> speeds[] = {{0, 2400}, {1, 4800}, {2, 7200}, {3, 9600}, {4, 12000}, {5, 14400}, {-1, 9600}, {6, 9600}};
  // An index outside 0 to 5 gives 9600.
  for (auto [index, bps] : speeds) EXPECT_EQ(bps, IndexToBPS(index)) << index;
  // A speed not in the list gives 3, the index of 9600. So 19200, which LoadSettings accepts, does
  // not survive the way through the index: it comes back as 9600.
  for (auto [bps, index] : {std::pair{2400, 0}, {4800, 1}, {7200, 2}, {9600, 3}, {12000, 4}, {14400, 5}, {19200, 3}, {0, 3}})
    EXPECT_EQ(index, BPSToIndex(bps)) << bps;
  EXPECT_EQ("a b", settings::TrimBlanks("  a b  "));
  // Blanks are spaces alone; the leading tab stays, and it also shields whatever follows it.
  EXPECT_EQ("\ta b", settings::TrimBlanks("\ta b  "));
  EXPECT_EQ("a  ", settings::TrimLeadingBlanks("  a  "));
  EXPECT_EQ("  a", settings::TrimTrailingBlanks("  a  "));
  EXPECT_EQ("", settings::TrimBlanks("    "));
}

TEST_F(FaxSettingsTest, FoldersEndInASlashAndExistOnceInAnyCase) {
  // None of the folders has been made yet, so the getters answer with the default spellings.
  EXPECT_EQ(home_ + "/", GetAppDir());
  EXPECT_EQ(home_ + "/SEND/", GetSendDir());
  EXPECT_EQ(home_ + "/Covers/", GetCoversDir());
  EXPECT_EQ(home_ + "/Receive/", GetReceiveDir());
  fs::create_directory(At("send"));
  fs::create_directory(At("RECEIVE"));
  MakeFaxDirs();
  // A folder that exists in another case is used under its own name, and MakeFaxDirs must not add
  // a second one beside it.
  EXPECT_EQ(home_ + "/send/", GetSendDir());
  EXPECT_EQ(home_ + "/RECEIVE/", GetReceiveDir());
  EXPECT_FALSE(fs::exists(At("SEND")));
  EXPECT_FALSE(fs::exists(At("Receive")));
  fs::remove(At("send"));
  fs::remove(At("RECEIVE"));
  // With the old folders gone the default spellings return, so the spelling found earlier is not
  // remembered.
  MakeFaxDirs();
  EXPECT_TRUE(fs::is_directory(At("SEND")));
  EXPECT_TRUE(fs::is_directory(At("Receive")));
}

TEST_F(FaxSettingsTest, MakeFaxDirsMakesMissingParentsAndIgnoresFailures) {
  // Neither `a` nor `b` exists yet. The variable changes after SetUp, so this also requires
  // MakeFaxDirs to look up the program folder when it is called.
  const std::string nested = home_ + "/a/b";
  ::setenv("VELBROOK_HOME", nested.c_str(), 1);
  MakeFaxDirs();
  EXPECT_TRUE(fs::is_directory(nested + "/SEND"));
  EXPECT_TRUE(fs::is_directory(nested + "/Receive"));
  // A file where SEND should be: SEND fails, Receive is still made.
  ::setenv("VELBROOK_HOME", home_.c_str(), 1);
  Write(At("SEND"), "x");
  MakeFaxDirs();
  EXPECT_TRUE(fs::is_directory(At("Receive")));
}

}  // namespace
}  // namespace vel
