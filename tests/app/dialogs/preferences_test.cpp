// The preferences dialog through the window seams: controls and limits, the settings filled in
// and read back, Accept and Cancel on FaxSettings and QZ.INI, the first-run notice, the sound
// file, and Find Modem and Check Fax Class against real pseudo-terminals and modem tools.
#include "app/dialogs/preferences.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "app/controls/graphic_panel.h"
#include "app/controls/radio_group.h"
#include "platform/comm/posix_serial_port.h"
#include "tests/app/dialogs/dialog_fixture.h"
#include "tests/app/dialogs/modem_rigs.h"
#include "ui_TPreferences.h"

namespace vel {
namespace {

using testing::Child;
using testing::Click;

// Adjacent literals join into one string, so each piece has to carry its own "\r", and the "\r\r"
// makes the blank line before the capitals. The first-run test hands this text to the prompter as
// the notice it expects.
constexpr const char* kFirstRunNotice =
    "Please enter information about yourself and your\r"
    "faxmodem in the Preferences screen. These values\r"
    "will be saved for future use.\r\r"
    "BE SURE TO VERIFY THE PORT AND FAX CLASS\r"
    "SETTINGS BEFORE CONTINUING";

// Adds to the dialog fixture only a way to read the settings file as raw text.
class PreferencesTest : public testing::DialogTest {
 protected:
  // Reads the file afresh on each call, so a copy taken before a dialog runs can be compared with
  // one taken after it to show whether the file was written.
  std::string Ini() { return Read(At("QZ.INI")); }
};

// Every control, its kind of caption and its limit.
TEST_F(PreferencesTest, ControlsCaptionsAndLimits) {
  TPreferences d;
  EXPECT_EQ(d.windowTitle(), "Preferences");
  // Each row is the edit's object name, its caption and its maximum length. 32767 is Qt's own
  // default for a line edit, so those rows say that the dialog sets no shorter limit.
  testing::ExpectEdits(d, {
      {"Name", "Your &name", 35},
      {"Company", "Your &company", 35},
      {"FaxNumber", "Your &fax number (Station ID#)", 20},
      {"Voicenumber", "Your &voice number", 20},
      {"DialPrefix", "&Dial prefix:", 32767},
      {"ModemInit", "&Modem initialization string:", 32767},
      {"DialAttempts", "Dial attempts", 32767},
      {"RetryWait", "Seconds before retry", 32767},
      {"TimeOut", "Seconds before timeout", 32767},
      {"WaveFileEdit", "Select &WAV File to play when receiving a fax:", 32767},
                        });
  // The order of the items matters as much as their texts, because the dialog exchanges item
  // indexes with the settings: FaxClass=3 selects "class 2.0", and ComPort=2 selects "Com3", as
  // ports count from 0.
  const struct {
    const char* name;
    const char* title;
    QStringList items;
    int columns;
  } groups[] = {
      {"ComPort", "Port", {"Com1", "Com2", "Com3", "Com4", "Com5", "Com6"}, 2},
      {"FaxClass", "Fax &class", {"auto detect", "class 1", "class 2", "class 2.0"}, 1},
      {"ToneOrPulse", "Tone or Pulse", {"Tone", "Pulse"}, 1},
      {"AnswerOnRing", "Answer on ring", {"1", "2", "3"}, 3},
  };
  for (const auto& g : groups) {
    SCOPED_TRACE(g.name);
    auto* r = Child<TRadioGroup>(d, g.name);
    // Ends the test here when a group is missing, before the pointer is used below.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title().toStdString(), g.title);
    EXPECT_EQ(r->Items(), g.items);
    EXPECT_EQ(r->Columns(), g.columns);
  }
  EXPECT_EQ(d.ui().CheckBlindDial->text(), "Blind Dial");
  EXPECT_EQ(d.ui().CheckIgnoreBusy->text(), "Ignore Busy Signal");
  // The list stops at 14400. The tests that load MaximumBPS=19200 rely on that value having no
  // entry here.
  QStringList rates;
  for (int i = 0; i < d.ui().TransferRate->count(); ++i) rates << d.ui().TransferRate->itemText(i);
  EXPECT_EQ(rates, QStringList({"2400", "4800", "7200", "9600", "12000", "14400"}));
  testing::ExpectButtons(d, {
      {"HelpButton", "&Help"},          {"FindModemButton", "Find Modem"}, {"CheckFaxClassButton", "Check Fax Class"},
      {"Acceptbutton", "&Accept"},      {"Cancelbutton", "Cance&l"},       {"SelectWavButton", "&Choose"},
      {"BitBtn2", "Play &Now"},         {"BitBtn1", "None"}});
  EXPECT_TRUE(d.ui().Acceptbutton->isDefault());
  // Asks isHidden and not isVisible because the dialog itself is not shown in this test: a child
  // of an unshown window is not visible in any case, while isHidden tells the label's own state.
  EXPECT_TRUE(d.ui().status->isHidden());
}

// The settings as the controls show them, one line per control.
std::string Shown(TPreferences& d) {
  // Radio groups are printed as item indexes, not as the values in the settings file, so an
  // AnswerOnRing of 3 appears as Ring=2. Check boxes are printed as 1 or 0.
  auto& u = d.ui();
  auto t = [](QLineEdit* e) { return e->text().toStdString(); };
  // One string for the whole dialog lets a single comparison cover every setting, and a failure
  // prints the neighbouring controls too.
  return "Name=" + t(u.Name) + " Company=" + t(u.Company) + " Fax=" + t(u.FaxNumber) + " Voice=" + t(u.Voicenumber) +
         " Port=" + std::to_string(u.ComPort->ItemIndex()) + " Class=" + std::to_string(u.FaxClass->ItemIndex()) +
         " Pulse=" + std::to_string(u.ToneOrPulse->ItemIndex()) + " Blind=" + (u.CheckBlindDial->isChecked() ? "1" : "0") +
         " Busy=" + (u.CheckIgnoreBusy->isChecked() ? "1" : "0") + " Prefix=" + t(u.DialPrefix) + " Init=" +
         t(u.ModemInit) + " Attempts=" + t(u.DialAttempts) + " Retry=" + t(u.RetryWait) + " Timeout=" + t(u.TimeOut) +
         " Rate=" + u.TransferRate->currentText().toStdString() + " Wav=" + t(u.WaveFileEdit) +
         " Ring=" + std::to_string(u.AnswerOnRing->ItemIndex());
}

// Follows one set of values from file to FaxSettings to controls and back. The one value that may
// change on the way is the rate.
TEST_F(PreferencesTest, FilledFromTheSettingsFileAndReadBack) {
  Write(At("QZ.INI"),
        "[User]\nName=Ann Smith\nCompany=A&B Ltd\nFax=555 1234\nVoice=555 9999\n"
        "[Dialing]\nDialPrefix=9,\nDialAttempts=5\nRetryWait=30\nBlindDial=1\nIgnoreBusy=0\nToneOrPulse=1\nTimeout=90\n"
        "[Modem]\nInitString=ATS7=60\nComPort=2\nFaxClass=3\nMaximumBPS=19200\n"
        "[Receive]\nWav=/tmp/ring.wav\nAnswerOnRing=3\n");
  ASSERT_EQ(LoadSettings(), 0);
  // A copy is needed because TakeSettings writes into the global FaxSettings, which would
  // otherwise leave nothing to compare with.
  const TFaxSettings before = FaxSettings;
  TPreferences d;
  d.FillFromSettings();
  // Most values arrive as written. AnswerOnRing=3 becomes index 2, since the items start at "1",
  // and 19200 falls back to the entry 9600.
  EXPECT_EQ(Shown(d),
            "Name=Ann Smith Company=A&B Ltd Fax=555 1234 Voice=555 9999 Port=2 Class=3 Pulse=1 Blind=1 Busy=0 "
            "Prefix=9, Init=ATS7=60 Attempts=5 Retry=30 Timeout=90 Rate=9600 Wav=/tmp/ring.wav Ring=2");
  ASSERT_TRUE(d.TakeSettings());
  TFaxSettings expected = before;
  expected.MaximumBPS = 9600;  // 19200 is not in the list
  EXPECT_EQ(FaxSettings.Name, expected.Name);
  EXPECT_EQ(FaxSettings.Company, expected.Company);
  EXPECT_EQ(FaxSettings.Fax, expected.Fax);
  EXPECT_EQ(FaxSettings.Voice, expected.Voice);
  EXPECT_EQ(FaxSettings.DialPrefix, expected.DialPrefix);
  EXPECT_EQ(FaxSettings.InitString, expected.InitString);
  EXPECT_EQ(FaxSettings.Wav, expected.Wav);
  // The numbers are gathered in the same order as in the wanted list below, so a new field has to
  // be added at the same place in both. AnswerOnRing must be 3 again here, which shows that index
  // 2 was turned back into a ring count.
  const std::int32_t got[] = {FaxSettings.DialAttempts, FaxSettings.RetryWait, FaxSettings.Timeout,
                              FaxSettings.ComPort,      FaxSettings.FaxClass,  FaxSettings.ToneOrPulse,
                              FaxSettings.MaximumBPS,   FaxSettings.AnswerOnRing};
  const std::int32_t want[] = {5, 30, 90, 2, 3, 1, 9600, 3};
  EXPECT_EQ(std::vector<std::int32_t>(std::begin(got), std::end(got)),
            std::vector<std::int32_t>(std::begin(want), std::end(want)));
  EXPECT_TRUE(FaxSettings.BlindDial);
  EXPECT_FALSE(FaxSettings.IgnoreBusy);
}

// The notice belongs to the first activation of a dialog opened with EditPreferences(true). The
// script then activates the dialog again and expects silence.
TEST_F(PreferencesTest, FirstRunNoticeOnceAndDefaultsWithoutASettingsFile) {
  ASSERT_EQ(LoadSettings(), 0);
  FaxSettings.ComPort = 0;  // the main window replaces "never configured" by Com1
  // Queued before the dialog runs because the notice comes up while EditPreferences is still
  // inside its modal loop.
  prompter.Expect(kFirstRunNotice, IDOK, "Information", 64);
  runner.Expect(
      [](QDialog& dlg) {
        auto& d = static_cast<TPreferences&>(dlg);
        // The flag is already down when the script runs, and this is what keeps the activation
        // sent below from repeating the notice.
        EXPECT_FALSE(d.FirstRun);
        // A later activation shows nothing.
        QEvent e(QEvent::ActivationChange);
        // sendEvent delivers the activation at once. The processEvents call after it gives
        // anything that the dialog posted in response a chance to run before the controls are
        // read.
        QApplication::sendEvent(&dlg, &e);
        QCoreApplication::processEvents();
        EXPECT_EQ(Shown(d),
                  "Name= Company= Fax= Voice= Port=0 Class=0 Pulse=0 Blind=0 Busy=0 Prefix= Init= Attempts=3 "
                  "Retry=60 Timeout=60 Rate=9600 Wav= Ring=0");
        Click(dlg, "Cancelbutton");
      },
      "TPreferences");
  EXPECT_FALSE(EditPreferences(true));
  // The count covers the whole run, so a notice repeated by the second activation would make it 2.
  EXPECT_EQ(prompter.shown.size(), 1u);
}

TEST_F(PreferencesTest, CancelLeavesSettingsAndFileAsTheyWere) {
  // The lines end in "\r\n" and the file is compared as raw text, so even a rewrite with equal
  // values but other line ends or added keys would be noticed.
  Write(At("QZ.INI"), "[User]\r\nName=Ann\r\n[Dialing]\r\nTimeout=45\r\n");
  ASSERT_EQ(LoadSettings(), 0);
  const std::string file = Ini();
  // Both ways out must discard the edits. FaxSettings and the file are not reset between the
  // rounds, so a leak in the first would also show in the second.
  for (const char* how : {"Cancel", "Esc"}) {
    SCOPED_TRACE(how);
    runner.Expect([how](QDialog& dlg) {
      // A text field and a number field are changed first, to give the dialog something to throw
      // away.
      Child<QLineEdit>(dlg, "Name")->setText("Bob");
      Child<QLineEdit>(dlg, "TimeOut")->setText("99");
      if (std::string(how) == "Esc") testing::PressKey(&dlg, Qt::Key_Escape);
      else Click(dlg, "Cancelbutton");
    });
    EXPECT_FALSE(EditPreferences(false));
    EXPECT_EQ(FaxSettings.Name, "Ann");
    EXPECT_EQ(FaxSettings.Timeout, 45);
    EXPECT_EQ(Ini(), file);
  }
}

// Accepting twice tests that saving is stable. The first pass may still change the file, as 19200
// becomes 9600, but the second starts from values the dialog can show and must produce the
// identical text.
TEST_F(PreferencesTest, AcceptUnchangedWritesTheSameValues) {
  Write(At("QZ.INI"), "[Modem]\nMaximumBPS=19200\nComPort=1\n");
  ASSERT_EQ(LoadSettings(), 0);
  runner.Expect([](QDialog& dlg) { Click(dlg, "Acceptbutton"); });
  ASSERT_TRUE(EditPreferences(false));
  const std::string first = Ini();
  EXPECT_NE(first.find("MaximumBPS=9600"), std::string::npos) << first;
  EXPECT_NE(first.find("ComPort=1"), std::string::npos) << first;
  // Reloads what the first Accept wrote, so the second dialog starts from the file and not from
  // values left in memory.
  ASSERT_EQ(LoadSettings(), 0);
  runner.Expect([](QDialog& dlg) { Click(dlg, "Acceptbutton"); });
  ASSERT_TRUE(EditPreferences(false));
  EXPECT_EQ(Ini(), first);
}

TEST_F(PreferencesTest, ANumberThatIsNotWholeKeepsTheDialogOpen) {
  Write(At("QZ.INI"), "[User]\nName=Ann\n");
  ASSERT_EQ(LoadSettings(), 0);
  const std::string file = Ini();
  // Three ways to fail: no digits at all, a fraction, and digits alone whose value is beyond
  // 2147483647, the largest signed 32-bit number. The notice quotes the text and names the field
  // by its caption.
  const struct {
    const char* field;
    const char* text;
    const char* notice;
  } rows[] = {
      {"DialAttempts", "x", "'x' is not a valid whole number (Dial attempts)"},
      {"RetryWait", "1.5", "'1.5' is not a valid whole number (Seconds before retry)"},
      {"TimeOut", "99999999999", "'99999999999' is not a valid whole number (Seconds before timeout)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.field);
    prompter.Expect(r.notice, IDOK, "Information");
    runner.Expect([&r](QDialog& dlg) {
      // The name is valid and is changed along with the bad number. If Accept stored fields before
      // it had checked them all, "Bob" would turn up in FaxSettings below.
      Child<QLineEdit>(dlg, "Name")->setText("Bob");
      Child<QLineEdit>(dlg, r.field)->setText(r.text);
      Click(dlg, "Acceptbutton");
      EXPECT_TRUE(dlg.isVisible());
      // Accept was refused, so the dialog is still running and needs this Cancel to let
      // EditPreferences return.
      Click(dlg, "Cancelbutton");
    });
    EXPECT_FALSE(EditPreferences(false));
    EXPECT_EQ(FaxSettings.Name, "Ann");
    EXPECT_EQ(Ini(), file);
  }
}

TEST_F(PreferencesTest, ChoosingAndPlayingTheSound) {
  const std::string wav = At("Ring.WAV");
  Write(wav, "RIFF");
  // A cancelled choice and notes.txt, which is neither a .wav nor a file that exists here, both
  // leave the old path. Ring.WAV is taken, so an extension in capitals counts.
  const struct {
    const char* picked;  // "" cancels
    std::string expected;
  } rows[] = {{"", "/old.wav"}, {"notes.txt", "/old.wav"}, {"Ring.WAV", wav}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.picked);
    TPreferences d;
    d.ui().WaveFileEdit->setText("/old.wav");
    // Looks at the first character: for the "" row it is the terminating zero, so the prompter
    // gets an empty answer and not the path of the folder.
    prompter.ExpectOpenFile(*r.picked ? At(r.picked) : "");
    Click(d, "SelectWavButton");
    EXPECT_EQ(d.ui().WaveFileEdit->text().toStdString(), r.expected);
  }
  TPreferences d;
  d.ui().WaveFileEdit->setText(QString::fromStdString(At("missing.wav")));
  Click(d, "BitBtn2");
  // The path names no file, so Play Now must stop before it reaches the sound player.
  EXPECT_TRUE(sound.played.empty());
  // A long name is passed whole.
  const std::string longName = At(std::string(200, 'r') + ".wav");
  Write(longName, "RIFF");
  d.ui().WaveFileEdit->setText(QString::fromStdString(longName));
  Click(d, "BitBtn2");
  // The list holds exactly one entry, so this also confirms that the missing file was not played
  // late.
  EXPECT_EQ(sound.played, std::vector<std::string>{longName});
  Click(d, "BitBtn1");
  EXPECT_EQ(d.ui().WaveFileEdit->text(), "");
  Click(d, "HelpButton");
  EXPECT_EQ(help.shown, (std::vector<std::pair<std::string, int>>{{"QZ.hlp", 1022}}));
}

// ---- the modem ----------------------------------------------------------------------------

TEST_F(PreferencesTest, FindModemReportsEveryPortAndOffersTheFirstModem) {
  if (!FaxlineBuilt() || !testing::Class2ModemBuilt()) GTEST_SKIP() << "tools not built";
  // The modems and terminals are locals of the test, which keeps their devices open for as long as
  // the scan needs them.
  testing::SilentPty silent;
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  // The link is passed to LinkPort further down, so the test cannot go on until the tool has
  // provided it.
  ASSERT_TRUE(line.WaitForLink());
  testing::Class2ModemRun class2(home_ + "/c2/COM3", "0,1,2,2.0", home_);
  ASSERT_TRUE(class2.ready());
  testing::HeldPty held;
  ASSERT_TRUE(held.ready());
  testing::LinkPort(home_, 1, silent.name());
  testing::LinkPort(home_, 2, line.link());
  testing::LinkPort(home_, 3, home_ + "/c2/COM3");
  testing::LinkPort(home_, 4, held.name());
  testing::LinkPort(home_, 5, home_ + "/nothing/here");
  testing::LinkPort(home_, 6, "/dev/pts/no-such-pty");

  TPreferences d;
  d.ui().ComPort->SetItemIndex(0);
  // Com 2 and Com 3 both answer, and the question offers the lower one. Yes then selects index 1,
  // because the ports are numbered from 1 in the text and from 0 in the group.
  prompter.Expect(
      "Com 1: Unknown\rCom 2: MODEM\rCom 3: MODEM\rCom 4: Port is already open (could be modem)\r"
      "Com 5: Port does not exist\rCom 6: Port does not exist\r\r"
      "A modem was found on Com Port 2. Set Port as Com 2 ?",
      IDYES, "Modem Found!", 36);
  Click(d, "FindModemButton");
  EXPECT_EQ(d.ui().ComPort->ItemIndex(), 1);
  // The scan has to leave nothing behind: the status hidden and emptied, the port closed so that
  // others can open it, and no override cursor.
  EXPECT_TRUE(d.ui().status->isHidden());
  EXPECT_EQ(d.ui().status->Caption(), "");
  EXPECT_FALSE(d.Port().IsOpen());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The first opening went into the port's trace in the program folder.
  EXPECT_TRUE(std::filesystem::exists(At("KDX2.TRC")));
  EXPECT_TRUE(std::filesystem::exists(At("KDX2.LOG")));
}

TEST_F(PreferencesTest, FindModemWithoutAModemJustReports) {
  for (int n = 1; n <= 6; ++n) testing::LinkPort(home_, n, home_ + "/none" + std::to_string(n));
  TPreferences d;
  // Starts on Com5, a choice the scan could not arrive at by itself, so an unchanged index proves
  // that the selection was left alone.
  d.ui().ComPort->SetItemIndex(4);
  // Without a modem the report ends after the sixth line, with no blank line and no question, and
  // takes an OK instead of a Yes or No.
  prompter.Expect(
      "Com 1: Port does not exist\rCom 2: Port does not exist\rCom 3: Port does not exist\r"
      "Com 4: Port does not exist\rCom 5: Port does not exist\rCom 6: Port does not exist",
      IDOK, "Information", 64);
  Click(d, "FindModemButton");
  EXPECT_EQ(d.ui().ComPort->ItemIndex(), 4);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PreferencesTest, CheckFaxClassOffersTheBestClass) {
  if (!FaxlineBuilt() || !testing::Class2ModemBuilt()) GTEST_SKIP() << "tools not built";
  // The last class listed is the recommended one and the one offered, so "0,1,2,2.0" leads to
  // class 2.0 at index 3. The final row repeats the "0,2" modem with No, which must leave index 0,
  // "auto detect".
  const struct {
    const char* modem;
    const char* classes;
    const char* question;
    int answer;
    int selected;
  } rows[] = {
      {"faxline", "", "Class 1 support (recommended)\r\rSet Fax Class as Class 1 ?", IDYES, 1},
      {"class2modem", "0,1,2,2.0",
       "Class 1 support\rClass 2 support\rClass 2.0 support (recommended)\r\rSet Fax Class as Class 2.0 ?", IDYES, 3},
      {"class2modem", "0,2", "Class 2 support (recommended)\r\rSet Fax Class as Class 2 ?", IDYES, 2},
      {"class2modem", "0,2", "Class 2 support (recommended)\r\rSet Fax Class as Class 2 ?", IDNO, 0},
  };
  int run = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.modem) + " " + r.classes);
    // Declared outside the branches so that the modem started in one of them lives until the end
    // of the round, after the check has used it.
    std::unique_ptr<Faxline> line;
    std::unique_ptr<testing::Class2ModemRun> c2;
    // A new folder for each round keeps a modem's link and files apart from those of the round
    // before.
    const std::string dir = home_ + "/run" + std::to_string(++run);
    std::filesystem::create_directories(dir);
    // Converted to a string because comparing two char pointers would compare addresses and not
    // the text.
    if (std::string(r.modem) == "faxline") {
      line = std::make_unique<Faxline>(std::vector<std::string>{"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
      ASSERT_TRUE(line->WaitForLink());
      testing::LinkPort(home_, 3, line->link());
    } else {
      c2 = std::make_unique<testing::Class2ModemRun>(dir + "/COM", r.classes, dir);
      ASSERT_TRUE(c2->ready());
      testing::LinkPort(home_, 3, dir + "/COM");
    }
    TPreferences d;
    // Index 2 is Com3, the port that both branches linked to the modem.
    d.ui().ComPort->SetItemIndex(2);
    d.ui().FaxClass->SetItemIndex(0);
    prompter.Expect(r.question, r.answer, "Fax Class", 36);
    Click(d, "CheckFaxClassButton");
    EXPECT_EQ(d.ui().FaxClass->ItemIndex(), r.selected);
    EXPECT_TRUE(d.ui().status->isHidden());
    EXPECT_FALSE(d.Port().IsOpen());
  }
}

// Tells apart a port that cannot be opened and one that opens but gives no answer. Each has its
// own notice, and in both cases the status is put away or the port closed again.
TEST_F(PreferencesTest, CheckFaxClassOnAPortThatCannotOpen) {
  testing::LinkPort(home_, 2, home_ + "/gone");
  TPreferences d;
  d.ui().ComPort->SetItemIndex(1);
  prompter.Expect("Error opening communications port", IDOK, "Information");
  Click(d, "CheckFaxClassButton");
  EXPECT_TRUE(d.ui().status->isHidden());
  // A silent modem: no classes.
  testing::SilentPty silent;
  // Points the same port number at a terminal that does exist, so the selection in the dialog can
  // stay as it is.
  testing::LinkPort(home_, 2, silent.name());
  prompter.Expect("Unable to determine Fax Class support from modem", IDOK, "Information");
  Click(d, "CheckFaxClassButton");
  // The test selects no class itself, so -1, no item selected, shows that the failed checks did
  // not choose one.
  EXPECT_EQ(d.ui().FaxClass->ItemIndex(), -1);
  EXPECT_FALSE(d.Port().IsOpen());
}

}  // namespace
}  // namespace vel
