// Receive mode without a line: a start that fails (no device, a device another program holds)
// with the settings it applied, and the receive handlers fed as the component raises them:
// the row of a stored fax (dbf_dump), the page count from the file, the sound after the
// handler, a failed call's file removed at once and its notice shown afterwards, a second
// call during that notice, a fax that cannot be stored.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/controls/graphic_panel.h"
#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "faxsession/components/receive_fax.h"
#include "platform/comm/port.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/core/errors.h"
#include "platform/core/wall_clock.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "tests/faxview/printer_fixtures.h"

#include <pty.h>

namespace vel::test {
namespace {

namespace fs = std::filesystem;

class ReceiveMode : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    FaxSettings.ComPort = 0;
    fs::create_directories(home.File("ports"));
    fs::create_directories(home.File("Receive"));
  }
  void Activate(TMainScreen& w) {
    StartWindow(w, dialogs, prompter);
  }
  static void Pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // A received file of `pages` pages in the receive folder.
  std::string Received(const std::string& name, int pages) {
    TestPage t;
    t.flags = pgHighResolution;
    t.data = CodeWithPbmtog3(scratch, FramedPage(1728, 40, 1));
    return home.Write("Receive/" + name, MakeAPF(std::vector<TestPage>(static_cast<std::size_t>(pages), t)));
  }
  // Rows of QZREC as dbf_dump reads them: DATEREC|TIMEREC|PAGES|FAXFILE|NOTES.
  std::vector<std::string> Rows() {
    const std::string out =
        Shell("dbf_dump --fs '|' --fields DATEREC,TIMEREC,PAGES,FAXFILE,NOTES '" + home.File("QZREC.DBF") + "' 2>&1");
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    return rows;
  }

  TempDir scratch;
  RecordingPrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
  testing::FakeSoundPlayer sound;
};

TEST_F(ReceiveMode, AFailedStartAppliesTheSettingsAndLeavesTheModeOff) {
  for (int n = 1; n <= 3; ++n) fs::create_symlink(home.File("no-such-device"), home.File("ports/COM" + std::to_string(n)));
  struct Case {
    std::string init;
    int faxClass, comPort;
    std::string modemInit;
    TFaxClass component;
  } cases[] = {
      {"&F", 0, 0, "AT&F", fcDetect},
      {"at&f", 1, 1, "AT&F", fcClass1},  // not prefixed (the component keeps it in capitals)
      {"", 3, 2, "AT&F", fcClass2_0},    // an empty string leaves the last one
      {"ATZ", 2, 0, "ATZ", fcClass2},
  };
  TMainScreen w;
  Activate(w);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init);
    FaxSettings.InitString = c.init;
    FaxSettings.FaxClass = c.faxClass;
    FaxSettings.ComPort = c.comPort;
    const std::size_t boxes = prompter.shown.size();
    w.MenuItem("mnuReceive")->trigger();
    ASSERT_EQ(prompter.shown.size(), boxes + 1);
    EXPECT_EQ(prompter.shown.back(), "Error opening communications port");
    EXPECT_EQ(w.VelReceiveFax1().ModemInit(), c.modemInit);
    EXPECT_EQ(w.VelReceiveFax1().FaxClass(), c.component);
    EXPECT_EQ(w.VelComPort1().ComNumber(), c.comPort + 1);
    EXPECT_FALSE(w.ReceiveMode);
    EXPECT_FALSE(w.VelComPort1().IsOpen());
    EXPECT_EQ(w.Button("ReceiveButton")->text(), "Receive");
    EXPECT_EQ(w.Button("ReceiveButton")->toolTip(), "Start receiving faxes");
    EXPECT_EQ(w.MenuItem("mnuReceive")->text(), "Receive Faxes");
    EXPECT_TRUE(w.Status()->isHidden());
    EXPECT_TRUE(w.MenuItem("mnuPreferences")->isEnabled());
  }
  w.close();
}

TEST_F(ReceiveMode, APortAnotherProgramHoldsIsAnError) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  fs::create_symlink(name, home.File("ports/COM1"));
  PosixSerialPort other;
  other.SetDeviceName(name);
  ASSERT_EQ(other.OpenPort(), 0);
  {
    TMainScreen w;
    Activate(w);
    w.Button("ReceiveButton")->click();
    EXPECT_EQ(prompter.shown, (std::vector<std::string>{"Error opening communications port"}));
    EXPECT_FALSE(w.ReceiveMode);
    EXPECT_TRUE(w.Status()->isHidden());
    w.close();
  }
  other.ClosePort();
  ::close(slave);
  ::close(master);
}

TEST_F(ReceiveMode, AStoredFaxIsARowThenTheSound) {
  SetWallClock([] { return March5At(14, 5); });
  const std::string three = Received("FAX0001.APF", 3), many = Received("FAX0002.APF", 120);
  {
    TMainScreen w;
    Activate(w);
    FaxSettings.Wav = "ring.wav";  // the window loaded its own settings
    TVelReceiveFax& rx = w.VelReceiveFax1();
    bool accept = false;
    w.VelReceiveFax1FaxAccept(&rx, accept);
    EXPECT_TRUE(accept);
    EXPECT_TRUE(w.ReceivingFax);
    rx.SetFaxFile(three);
    w.VelReceiveFax1FaxLog(&rx, lcReceiveFinished);
    EXPECT_FALSE(w.ReceivingFax);
    EXPECT_TRUE(sound.played.empty()) << "played once the handler has returned";
    Pump();
    EXPECT_EQ(sound.played, (std::vector<std::string>{"ring.wav"}));
    rx.SetFaxFile(many);
    w.VelReceiveFax1FaxLog(&rx, lcReceiveFinished);
    Pump();
    EXPECT_EQ(sound.played.size(), 2u);
    EXPECT_TRUE(prompter.shown.empty());
    w.close();
  }
  EXPECT_EQ(Rows(), (std::vector<std::string>{"19980305|14:05|3|FAX0001.APF|", "19980305|14:05|99|FAX0002.APF|"}));
}

TEST_F(ReceiveMode, AFailedCallsFileGoesAtOnceAndItsNoticeAfterwards) {
  const std::string first = Received("FAX0001.APF", 1), second = Received("FAX0002.APF", 2);
  {
    TMainScreen w;
    Activate(w);
    TVelReceiveFax& rx = w.VelReceiveFax1();
    bool accept = false;
    w.VelReceiveFax1FaxAccept(&rx, accept);
    w.VelReceiveFax1FaxError(&rx, -6005);
    rx.SetFaxFile(first);
    w.VelReceiveFax1FaxLog(&rx, lcReceiveFailed);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(prompter.shown.empty()) << "the handler returns before the notice";
    EXPECT_EQ(w.LastFaxError, 0);
    // The next call ends while the notice is on the screen: its file and row stay.
    prompter.during = [&] {
      w.VelReceiveFax1FaxAccept(&rx, accept);
      rx.SetFaxFile(second);
      w.VelReceiveFax1FaxLog(&rx, lcReceiveFinished);
    };
    Pump();
    std::string text = ErrorText(-6005);
    text.resize(std::min<std::size_t>(text.size(), 80));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0], "Failed to receive incoming fax:\r\r" + text);
    EXPECT_TRUE(fs::exists(second));
    // No error code since the accept: "Unknown error".
    w.VelReceiveFax1FaxAccept(&rx, accept);
    rx.SetFaxFile(home.File("Receive/FAX0003.APF"));
    w.VelReceiveFax1FaxLog(&rx, lcReceiveFailed);
    Pump();
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1], "Failed to receive incoming fax:\r\rUnknown error");
    // A file that cannot be stored as a row: the notice names it, and it stays.
    const std::string bad = home.Write("Receive/FAX0004.APF", Bytes(10, 'x'));
    rx.SetFaxFile(bad);
    w.VelReceiveFax1FaxLog(&rx, lcReceiveFinished);
    Pump();
    ASSERT_EQ(prompter.shown.size(), 3u);
    EXPECT_NE(prompter.shown[2].find(bad), std::string::npos) << prompter.shown[2];
    EXPECT_TRUE(fs::exists(bad));
    w.close();
  }
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(rows);
  EXPECT_NE(rows[0].find("|2|FAX0002.APF|"), std::string::npos) << rows[0];
}

}  // namespace
}  // namespace vel::test
