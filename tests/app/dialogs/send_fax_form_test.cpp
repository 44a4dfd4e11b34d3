// The send dialog through the window seams: controls, the settings in and out, what it puts
// into the send component, the header line, the finish, and what it refuses while a
// transmission runs.  The component is recorded at BeginTransmit instead of dialling.
#include "app/dialogs/send_fax_form.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "app/controls/graphic_panel.h"
#include "app/controls/radio_group.h"
#include "faxsession/components/send_fax.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/core/wall_clock.h"
#include "tests/app/dialogs/dialog_fixture.h"
#include "tests/app/dialogs/modem_rigs.h"
#include "ui_TSendFaxForm.h"

namespace vel {

// Declared here, outside the unnamed namespace, so that it refers to the function in vel. Inside
// that namespace it would name a different function, local to this file, with no body.
std::string ExpandHeaderTags(TFaxEngine* engine, std::string_view line);

namespace {

using testing::Child;
using testing::Click;

// The component's properties as the dialog left them.
std::string Props(TVelSendFax& f) {
  // Flags print as 1 or 0 and the fax class as the number behind its enum, so a table row can hold
  // the whole state as one string.
  return "bps=" + std::to_string(f.DesiredBPS()) + " blind=" + std::to_string(f.BlindDial()) +
         " busy=" + std::to_string(f.DetectBusy()) + " file=" + f.FaxFile() + " cover=" + f.CoverFile() +
         " number=" + f.PhoneNumber() + " tone=" + std::to_string(f.ToneDial()) +
         " class=" + std::to_string(static_cast<int>(f.FaxClass())) + " attempts=" + std::to_string(f.DialAttempts()) +
         " retry=" + std::to_string(f.DialRetryWait()) + " wait=" + std::to_string(f.DialWait()) +
         " id=" + f.StationID() + " prefix=" + f.DialPrefix() + " init=" + f.ModemInit();
}

// Stops at the point where dialling would begin. The port is open and Sending is set by then, but
// nothing ends the transmission by itself, so a test that needs the end calls
// VelSendFax1FaxFinish.
class RecordingSendForm : public TSendFaxForm {
 public:
  using TSendFaxForm::TSendFaxForm;
  int starts = 0;
  std::string recorded;

 protected:
  // Takes the properties at the moment of the start, which is after the dialog has handed over its
  // values and before anything could alter them.
  void StartTransmission() override {
    ++starts;
    recorded = Props(VelSendFax1());
  }
};

// Kept outside the fixture because the wall clock is given a plain function pointer, which cannot
// carry a fixture object with it.
std::time_t clockValue = 0;
std::time_t FixedClock() { return clockValue; }

class SendFaxFormTest : public testing::DialogTest {
 protected:
  // Pins down what the header line depends on: time zone, language and clock. Month names and
  // "am"/"pm" come out the same on any machine.
  void SetUp() override {
    DialogTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SetClock(1998, 3, 5, 14, 7);
    SetWallClock(&FixedClock);
    // Com1 opens but answers nothing, which is enough for the tests that stop at the start of the
    // transmission.
    testing::LinkPort(home_, 1, silent_.name());
  }
  void TearDown() override {
    SetWallClock(nullptr);
    // The hourglass can outlast the dialog that set it, and the override cursor belongs to the
    // application, so it is ended here before the next test looks at it.
    EndSendDialogCursor();
    DialogTest::TearDown();
  }
  // struct tm counts years from 1900 and months from 0, so 1998 and 3 are stored as 98 and 2.
  // timegm reads the fields as UTC, which matches the TZ set above, so the dialog sees the very
  // hour given here.
  static void SetClock(int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    clockValue = ::timegm(&t);
  }
  // A member, so the terminal behind Com1 stays open through the whole test, including any dialog
  // created in it.
  testing::SilentPty silent_;
};

TEST_F(SendFaxFormTest, ControlsCaptionsAndLimits) {
  TSendFaxForm d;
  EXPECT_EQ(d.windowTitle(), "Send Fax");
  // The title bar offers no close button. A close request can still arrive from the window
  // manager, which a later test covers.
  EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
  testing::ExpectEdits(d, {
      {"sfusername", "Your Name (optional)", 20},
      {"sfStationID", "Your fax number or Station ID# ", 20},
      {"sfDialPrefix", "&Dial prefix:", 32767},
      {"sfPhoneNumber", "&Phone #:", 32767},
      {"sfModemInit", "&Modem initialization string:", 32767},
      {"sfDialAttempts", "Number of dial attempts", 32767},
      {"sfRetryWait", "Seconds to wait before retry", 32767},
      {"sfTimeOut", "Seconds to wait before timeout", 32767},
                        });
  EXPECT_EQ(d.ui().ComPort->Items(), QStringList({"Com1", "Com2", "Com3", "Com4", "Com5", "Com6"}));
  EXPECT_EQ(d.ui().ComPort->Columns(), 2);
  EXPECT_EQ(d.ui().sfFaxClass->title(), "Fax &class");
  EXPECT_EQ(d.ui().sfFaxClass->Items(), QStringList({"auto detect", "class 1", "class 2", "class 2.0"}));
  EXPECT_EQ(d.ui().sfToneOrPulse->Items(), QStringList({"Tone", "Pulse"}));
  EXPECT_EQ(d.ui().CheckBlindDial->text(), "Blind Dial (ignore dialtone)");
  EXPECT_EQ(d.ui().CheckIgnoreBusy->text(), "Ignore Busy Signal");
  EXPECT_EQ(d.ui().TransferRate->count(), 6);
  testing::ExpectButtons(d, {
      {"SendFaxButton", "&Send Fax Now"}, {"HelpButton", "&Help"},
      {"ExplorerButton1", "Problems??"},  {"FindModemButton", "Find Modem"},
      {"CheckFaxClassButton", "Check Fax Class"}, {"CloseButton", "C&lose"}});
  EXPECT_TRUE(d.ui().SendFaxButton->isDefault());
  // The result starts as "Cancelled", so a dialog closed without sending needs no extra step to
  // report it.
  EXPECT_EQ(d.SendResult, "Cancelled");
  Click(d, "HelpButton");
  Click(d, "ExplorerButton1");
  EXPECT_EQ(help.shown, (std::vector<std::pair<std::string, int>>{{"QZ.hlp", 1016}, {"QZ.hlp", 1032}}));
}

TEST_F(SendFaxFormTest, SettingsInAndOutAndTheNumberAtFirstActivation) {
  Write(At("QZ.INI"),
        "[User]\nName=Ann\nFax=555 1234\nVoice=1\nCompany=C\n[Dialing]\nDialPrefix=9,\nDialAttempts=4\n"
        "RetryWait=20\nBlindDial=1\nIgnoreBusy=1\nToneOrPulse=1\nTimeout=70\n"
        "[Modem]\nInitString=ATM0\nComPort=3\nFaxClass=2\nMaximumBPS=19200\n");
  ASSERT_EQ(LoadSettings(), 0);
  // Kept to compare the timeout after TakeSettings has run.
  const TFaxSettings before = FaxSettings;
  RecordingSendForm d;
  // The number does not come from the settings. It waits in FaxPhone and is put into its box when
  // the dialog is first activated.
  d.FaxPhone = "555 0000";
  d.FillFromSettings();
  runner.Expect([](QDialog& dlg) {
    auto& f = static_cast<TSendFaxForm&>(dlg);
    auto& u = f.ui();
    EXPECT_EQ(u.sfPhoneNumber->text(), "555 0000");
    EXPECT_EQ(u.ComPort->ItemIndex(), 3);
    EXPECT_EQ(u.sfFaxClass->ItemIndex(), 2);
    EXPECT_EQ(u.sfToneOrPulse->ItemIndex(), 1);
    EXPECT_EQ(u.TransferRate->currentText(), "9600");
    EXPECT_EQ(u.sfDialAttempts->text(), "4");
    EXPECT_EQ(u.sfRetryWait->text(), "20");
    EXPECT_EQ(u.sfTimeOut->text(), "70");
    EXPECT_TRUE(u.CheckBlindDial->isChecked());
    EXPECT_TRUE(u.CheckIgnoreBusy->isChecked());
    EXPECT_EQ(u.sfusername->text(), "Ann");
    EXPECT_EQ(u.sfStationID->text(), "555 1234");
    EXPECT_EQ(u.sfDialPrefix->text(), "9,");
    EXPECT_EQ(u.sfModemInit->text(), "ATM0");
    // A later activation does not put the number back.
    u.sfPhoneNumber->setText("555 7777");
    QEvent e(QEvent::ActivationChange);
    QApplication::sendEvent(&dlg, &e);
    EXPECT_EQ(u.sfPhoneNumber->text(), "555 7777");
    // Left in the box on purpose for TakeSettings, which is called below once the dialog has
    // closed.
    u.sfTimeOut->setText("x");
    Click(dlg, "CloseButton");
  });
  EXPECT_EQ(RunDialog(d), mrCancel);
  EXPECT_EQ(d.SendResult, "Cancelled");
  // A number that cannot be read does not stop the rest here: Timeout keeps its 70 while the other
  // fields are stored. The rate becomes 9600, as the dialog had no entry for 19200.
  d.TakeSettings();
  EXPECT_EQ(FaxSettings.MaximumBPS, 9600);
  EXPECT_EQ(FaxSettings.Timeout, before.Timeout);  // "x" keeps it
  EXPECT_EQ(FaxSettings.ComPort, 3);
  EXPECT_EQ(FaxSettings.Name, "Ann");
  // This dialog has no box for the voice number, so storing its settings must leave the old one in
  // place.
  EXPECT_EQ(FaxSettings.Voice, "1");
}

TEST_F(SendFaxFormTest, WhatTheSendComponentIsGiven) {
  // The four class rows run through the group's indexes 0 to 3, which reach the component as 1 to
  // 4. The other controls are the same throughout: Pulse gives tone=0, and a checked Ignore Busy
  // gives busy=0, since the component's flag means the opposite.
  const struct {
    const char* init;
    const char* attempts;
    int faxClass;
    const char* expected;
  } rows[] = {
      {"s7=60", "4", 0,
       "bps=14400 blind=1 busy=0 file=/f/a.apf cover= number=555 0000 tone=0 class=1 attempts=4 retry=20 wait=70 "
       "id=555 1234 prefix=9, init=ATS7=60"},
      {"ATS7=60", "4", 1,
       "bps=14400 blind=1 busy=0 file=/f/a.apf cover= number=555 0000 tone=0 class=2 attempts=4 retry=20 wait=70 "
       "id=555 1234 prefix=9, init=ATS7=60"},
      {"&d2 at", "4", 2,
       "bps=14400 blind=1 busy=0 file=/f/a.apf cover= number=555 0000 tone=0 class=3 attempts=4 retry=20 wait=70 "
       "id=555 1234 prefix=9, init=AT&D2 AT"},
      // Empty: the component keeps its own string; "x": attempts, retry and wait keep theirs.
      {"", "x", 3,
       "bps=14400 blind=1 busy=0 file=/f/a.apf cover= number=555 0000 tone=0 class=4 attempts=9 retry=99 wait=33 "
       "id=555 1234 prefix=9, init=ATOWN"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.init);
    RecordingSendForm d;
    // Gives the component recognisable values of its own, so the last row can tell "left alone"
    // from "set". There "x" stands in the attempts box, and retry and wait stay at 99 and 33
    // although their boxes hold 20 and 70.
    d.VelSendFax1().SetModemInit("ATOWN");
    d.VelSendFax1().SetDialAttempts(9);
    d.VelSendFax1().SetDialRetryWait(99);
    d.VelSendFax1().SetDialWait(33);
    d.FaxFileName = "/f/a.apf";
    auto& u = d.ui();
    u.ComPort->SetItemIndex(0);
    u.sfPhoneNumber->setText("555 0000");
    u.sfModemInit->setText(r.init);
    u.sfDialAttempts->setText(r.attempts);
    u.sfRetryWait->setText("20");
    u.sfTimeOut->setText("70");
    u.sfFaxClass->SetItemIndex(r.faxClass);
    u.sfToneOrPulse->SetItemIndex(1);
    u.CheckBlindDial->setChecked(true);
    u.CheckIgnoreBusy->setChecked(true);
    u.TransferRate->setCurrentIndex(5);
    u.sfStationID->setText("555 1234");
    u.sfDialPrefix->setText("9,");
    Click(d, "SendFaxButton");
    EXPECT_EQ(d.starts, 1);
    EXPECT_EQ(d.recorded, r.expected);
    EXPECT_TRUE(d.Sending);
    // The port is already open when the transmission starts.
    EXPECT_TRUE(d.VelComPort1().IsOpen());
    prompter.Expect("Fax sent successfully", IDOK, "Information");
    // Ends the pretended transmission, which closes the port before the next round opens it with a
    // new dialog.
    d.VelSendFax1FaxFinish(nullptr, 0);
  }
}

// The component keeps init strings in capitals with an "AT" in front (its own rule), so the
// dialog's part is read before the component's.
TEST(SendFaxFormInit, TheInitStringTheDialogPasses) {
  // "AT" goes in front unless the letters occur somewhere in the text, in capitals or not: "&d2
  // at" stays as it is, while "x&F" becomes "ATx&F". Empty text gives no value at all, which the
  // dialog takes as leaving the component's string alone.
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"s7=60", "ATs7=60"}, {"ATS7=60", "ATS7=60"}, {"&d2 at", "&d2 at"}, {"x&F", "ATx&F"}, {"", std::nullopt}};
  for (const auto& [in, out] : rows) EXPECT_EQ(ModemInitFor(in), out) << in;
}

TEST_F(SendFaxFormTest, TheHeaderLine) {
  // The name is not written into the header but kept beside it, with a comma added, for $F. That
  // is why "A$P $N Co" prints unchanged. Empty parts drop out together with their words, but a
  // name of two blanks counts as given and loses only the "by". The hours cover both twelves: 0:05
  // is 12:05am and 12:00 is 12:00pm.
  const struct {
    const char* name;
    const char* station;
    int hour, minute;
    const char* header;
    const char* sender;
    // Page 0 of 0, the station as given; the "," after "$N" belongs to that tag, as the engine
    // reads tags up to the next blank.
    const char* printed;
  } rows[] = {
      {"Ann", "555 1234", 14, 7, "Page $P of $N, Sent by $F $I  on 5 Mar 1998 at 02:07pm", "Ann,",
       "Page 0 of 0 Sent by Ann, 555 1234  on 5 Mar 1998 at 02:07pm"},
      {"", "", 14, 7, "Page $P of $N, Sent  on 5 Mar 1998 at 02:07pm", "", "Page 0 of 0 Sent  on 5 Mar 1998 at 02:07pm"},
      {"A$P $N Co", "555", 0, 5, "Page $P of $N, Sent by $F $I  on 5 Mar 1998 at 12:05am", "A$P $N Co,",
       "Page 0 of 0 Sent by A$P $N Co, 555  on 5 Mar 1998 at 12:05am"},
      {"", "555", 12, 0, "Page $P of $N, Sent by  $I  on 5 Mar 1998 at 12:00pm", "",
       "Page 0 of 0 Sent by  555  on 5 Mar 1998 at 12:00pm"},
      {"  ", "", 23, 59, "Page $P of $N, Sent $F on 5 Mar 1998 at 11:59pm", "  ,",
       "Page 0 of 0 Sent   , on 5 Mar 1998 at 11:59pm"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Has to come before BuildHeader, which writes the date and time into the text as fixed
    // characters.
    SetClock(1998, 3, 5, r.hour, r.minute);
    TSendFaxForm d;
    d.ui().sfusername->setText(r.name);
    d.ui().sfStationID->setText(r.station);
    d.BuildHeader();
    EXPECT_EQ(d.HeaderText, r.header);
    EXPECT_EQ(d.HeaderSenderText, r.sender);
    d.VelSendFax1().SetHeaderSender(d.HeaderSenderText);
    d.VelSendFax1().SetStationID(r.station);
    EXPECT_EQ(ExpandHeaderTags(d.VelSendFax1().Engine(), d.HeaderText), r.printed);
  }
}

TEST_F(SendFaxFormTest, TheFinishTellsTheOutcome) {
  // Code 0 is success. For the failure the same reason appears twice, alone in SendResult and
  // after "Fax was not sent." in the notice.
  const struct {
    int code;
    const char* result;
    const char* notice;
  } rows[] = {
      {0, "Sent", "Fax sent successfully"},
      {-8074, "Called fax number was busy", "Fax was not sent. Called fax number was busy"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    RecordingSendForm d;
    d.ui().ComPort->SetItemIndex(0);
    Click(d, "SendFaxButton");
    ASSERT_TRUE(d.Sending);
    prompter.Expect(r.notice, IDOK, "Information", 64);
    // Called directly, in place of the component, with the code it would report.
    d.VelSendFax1FaxFinish(nullptr, r.code);
    EXPECT_EQ(d.SendResult, r.result);
    EXPECT_FALSE(d.Sending);
    EXPECT_FALSE(d.VelComPort1().IsOpen());
    // Closing the port wrote the trace and the log of the transmission.
    EXPECT_TRUE(std::filesystem::exists(At("QZSEND.TRC")));
    EXPECT_TRUE(std::filesystem::exists(At("QZSEND.LOG")));
    // Removed so that the second round cannot pass on the files written by the first.
    std::filesystem::remove(At("QZSEND.TRC"));
    std::filesystem::remove(At("QZSEND.LOG"));
  }
}

// Runs inside a real modal dialog, because Escape and a close request must be seen to fail on a
// window that could otherwise close.
TEST_F(SendFaxFormTest, WhileSendingOnlyBeeps) {
  RecordingSendForm d;
  d.ui().ComPort->SetItemIndex(0);
  runner.Expect([&](QDialog& dlg) {
    Click(dlg, "SendFaxButton");
    // In a lambda this assertion leaves only the script. The rest of the test still runs.
    ASSERT_EQ(d.starts, 1);
    int beeps = prompter.beeps;
    for (const char* b : {"SendFaxButton", "CloseButton", "FindModemButton", "CheckFaxClassButton"}) {
      SCOPED_TRACE(b);
      Click(dlg, b);
      // Each refused action must add exactly one beep. The counter is raised in the comparison
      // itself, so it carries over to the key and the close request below.
      EXPECT_EQ(prompter.beeps, ++beeps);
    }
    testing::PressKey(&dlg, Qt::Key_Escape);
    EXPECT_EQ(prompter.beeps, ++beeps);
    testing::CloseByWindowManager(&dlg);
    EXPECT_EQ(prompter.beeps, ++beeps);
    EXPECT_TRUE(dlg.isVisible());
    // Still one start, so the second press of Send was refused and not queued for later.
    EXPECT_EQ(d.starts, 1);
    EXPECT_EQ(d.ui().ComPort->ItemIndex(), 0);
    prompter.Expect("Fax sent successfully", IDOK);
    d.VelSendFax1FaxFinish(nullptr, 0);
    // The user may send again.
    Click(dlg, "SendFaxButton");
    EXPECT_EQ(d.starts, 2);
    prompter.Expect("Fax sent successfully", IDOK);
    d.VelSendFax1FaxFinish(nullptr, 0);
    // The same key that beeped during the transmission now closes the dialog.
    testing::PressKey(&dlg, Qt::Key_Escape);
  });
  EXPECT_EQ(RunDialog(d), mrCancel);
  // The dialog returns mrCancel even though the fax went out, so a caller has to read SendResult
  // to learn the outcome.
  EXPECT_EQ(d.SendResult, "Sent");
  // The hourglass shows until the caller has stored the result.
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  EndSendDialogCursor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Find Modem handles events between the ports: what would touch the port meanwhile beeps.
TEST_F(SendFaxFormTest, WhileFindModemRunsOnlyBeeps) {
  // No port has a device, so the scan finds no modem and its report is the same on any machine.
  for (int n = 1; n <= 6; ++n) testing::LinkPort(home_, n, home_ + "/none");
  RecordingSendForm d;
  d.ui().ComPort->SetItemIndex(2);
  bool visible = false;
  // The timer cannot fire before events are handled, and the first to handle them is the scan
  // started by the click below. The four clicks therefore land in the middle of it.
  QTimer::singleShot(0, &d, [&] {
    visible = d.ui().status->isVisible() || !d.ui().status->isHidden();
    for (const char* b : {"SendFaxButton", "CloseButton", "FindModemButton", "CheckFaxClassButton"}) Click(d, b);
  });
  prompter.Expect(
      "Com 1: Port does not exist\rCom 2: Port does not exist\rCom 3: Port does not exist\r"
      "Com 4: Port does not exist\rCom 5: Port does not exist\rCom 6: Port does not exist",
      IDOK);
  Click(d, "FindModemButton");
  // Set by the timer's code while the status label was showing. It stays false if that code did
  // not run or ran only after the scan had put the label away.
  EXPECT_TRUE(visible);
  EXPECT_EQ(prompter.beeps, 4);
  EXPECT_EQ(d.starts, 0);
  EXPECT_EQ(d.ui().ComPort->ItemIndex(), 2);
  EXPECT_TRUE(d.ui().status->isHidden());
  // Afterwards the buttons work again.
  prompter.Expect("Error opening communications port", IDOK);
  // The beep count stays at 4 and the error notice appears, so this click went through to opening
  // the port, which fails as Com3 has no device.
  Click(d, "SendFaxButton");
  EXPECT_EQ(prompter.beeps, 4);
}

// The port is opened before anything is started. When that fails, Sending stays false, so the
// dialog is not left refusing to close.
TEST_F(SendFaxFormTest, APortThatDoesNotOpenStartsNothing) {
  testing::LinkPort(home_, 2, home_ + "/gone");
  RecordingSendForm d;
  d.ui().ComPort->SetItemIndex(1);
  prompter.Expect("Error opening communications port", IDOK, "Information");
  Click(d, "SendFaxButton");
  EXPECT_EQ(d.starts, 0);
  EXPECT_FALSE(d.Sending);
  EXPECT_TRUE(d.ui().status->isHidden());
}

TEST_F(SendFaxFormTest, CheckFaxClassTracesIntoTheSendFiles) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  ASSERT_TRUE(line.WaitForLink());
  testing::LinkPort(home_, 2, line.link());
  // The plain dialog is enough here, since a class check does not start a transmission.
  TSendFaxForm d;
  d.ui().ComPort->SetItemIndex(1);
  prompter.Expect("Class 1 support (recommended)\r\rSet Fax Class as Class 1 ?", IDYES, "Fax Class", 36);
  Click(d, "CheckFaxClassButton");
  EXPECT_EQ(d.ui().sfFaxClass->ItemIndex(), 1);
  // The modem's answers stay in the dialog after the port has closed.
  EXPECT_TRUE(d.HasClass1());
  EXPECT_FALSE(d.HasClass2());
  EXPECT_FALSE(d.VelComPort1().IsOpen());
  EXPECT_TRUE(std::filesystem::exists(At("QZSEND.TRC")));
  EXPECT_TRUE(std::filesystem::exists(At("QZSEND.LOG")));
  // Looks for the class command in the trace, so a file that was created but left empty would not
  // pass.
  EXPECT_NE(Read(At("QZSEND.TRC")).find("FCLASS"), std::string::npos);
}

}  // namespace
}  // namespace vel
