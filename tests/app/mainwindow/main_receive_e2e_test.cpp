// Receive mode of the whole window over tools/faxline with spandsp's terminal calling: the row
// of the call (dbf_dump), the stored pages decoded by libtiff against what was sent, the status
// line with the sender and page, one sound, Stop writing QZRECV.TRC and .LOG, after a start
// that failed and was retried; a call cut in page 2 (notice, no file, no row, still waiting);
// and the same row and pages when efax sends from a second modem of the line.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QToolButton>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "app/controls/graphic_panel.h"
#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "faxsession/components/receive_fax.h"
#include "platform/comm/port.h"
#include "platform/msg/qt/qt_message_pump.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxsession/receiver_live.h"
#include "tests/faxview/printer_fixtures.h"

#ifndef VEL_FAXLINE_PATH
#define VEL_FAXLINE_PATH ""
#endif

namespace vel::test {
namespace {

bool Built(const char* path) { return *path && ::access(path, X_OK) == 0; }

class ReceiveModeLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Built(VEL_FAXLINE_PATH)) GTEST_SKIP() << "tools/faxline is not built";
    testing::EnsureQApplication();
    static const bool pump = (InstallQtMessagePump(), true);
    (void)pump;
    char tmpl[] = "/tmp/vel_mainrx_e2e_XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("VELBROOK_HOME", (dir.string() + "/").c_str(), 1);
    for (std::uint32_t p = 0; p < 3; ++p) pages.push_back(TextPage(1728, 400, 500 + p));
    WriteG3Tiff((dir / "pages.tif").string(), pages, true);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // The line at the window's COM1, with the far end `far`.
  std::unique_ptr<Tool> Line(const std::vector<std::string>& far) {
    std::vector<std::string> args = {VEL_FAXLINE_PATH, "--port", (dir / "ports/COM1").string(), "--report",
                                     (dir / "report.txt").string(), "--log", (dir / "faxline.log").string(),
                                     "--timeout", "150", "--linger", "2"};
    args.insert(args.end(), far.begin(), far.end());
    auto tool = std::make_unique<Tool>(args, (dir / "faxline.out").string());
    EXPECT_TRUE(WaitForPath((dir / "ports/COM1").string())) << "faxline did not make its port";
    return tool;
  }
  // spandsp's terminal calls and sends the pages.
  std::vector<std::string> Calling(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--far", "call", "--tx-tiff", (dir / "pages.tif").string(), "--call-delay", "2",
                                     "--ident", "SPANDSP 555"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  void Configure() {
    FaxSettings.ComPort = 0;
    FaxSettings.FaxClass = 1;  // Class 1
    FaxSettings.Fax = "VELBROOK";
    FaxSettings.MaximumBPS = 14400;
    FaxSettings.AnswerOnRing = 1;
    FaxSettings.InitString = "";
    FaxSettings.Wav = "ring.wav";
  }
  void Open(TMainScreen& w) {
    StartWindow(w, dialogs, prompter);
    Configure();
    // The status line as each status event left it.
    TVelReceiveFax& rx = w.VelReceiveFax1();
    auto handler = rx.OnFaxStatus;
    rx.OnFaxStatus = [this, handler, &w](QObject* cp, bool first, bool last) {
      handler(cp, first, last);
      captions.push_back(w.Status()->Caption().toStdString());
    };
  }
  std::vector<std::string> Rows() {
    const std::string out = Shell("dbf_dump --fs '|' --fields FROM,PAGES,FAXFILE,NOTES '" + (dir / "QZREC.DBF").string() + "' 2>&1");
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    return rows;
  }

  fs::path dir;
  std::vector<RasterPage> pages;
  std::vector<std::string> captions;
  RecordingPrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
  testing::FakeSoundPlayer sound;
};

TEST_F(ReceiveModeLine, AStartThatFailedIsRetriedAndACallIsARowWithThePagesSent) {
  fs::create_directories(dir / "ports");
  fs::create_symlink(dir / "no-such-device", dir / "ports/COM1");
  {
    TMainScreen w;
    Open(w);
    w.Button("ReceiveButton")->click();
    ASSERT_EQ(prompter.shown, (std::vector<std::string>{"Error opening communications port"}));
    EXPECT_FALSE(w.ReceiveMode);
    EXPECT_FALSE(w.VelComPort1().IsOpen());
    prompter.shown.clear();
    fs::remove(dir / "ports/COM1");
    auto line = Line(Calling());
    w.Button("ReceiveButton")->click();
    ASSERT_TRUE(w.ReceiveMode) << ::testing::PrintToString(prompter.shown);
    EXPECT_EQ(w.Button("ReceiveButton")->text(), "STOP");
    EXPECT_EQ(w.MenuItem("mnuReceive")->text(), "Stop Receiving Faxes");
    EXPECT_FALSE(w.Button("SendButton")->isEnabled());
    EXPECT_FALSE(w.MenuItem("mnuPreferences")->isEnabled());
    EXPECT_FALSE(w.Status()->isHidden());
    ASSERT_TRUE(RunEventsUntil(120, [&] { return w.RecTable.Engine().RecCount() > 0 || !prompter.shown.empty(); }))
        << ReadText((dir / "faxline.log").string());
    EXPECT_TRUE(prompter.shown.empty()) << ::testing::PrintToString(prompter.shown);
    // Back to waiting for the next call.
    EXPECT_TRUE(RunEventsUntil(20, [&] { return !w.ReceivingFax && !sound.played.empty(); }));
    EXPECT_TRUE(w.ReceiveMode);
    EXPECT_EQ(sound.played, (std::vector<std::string>{"ring.wav"}));
    bool sawPage = false;
    // The station ID as the caller sent it, padded to its 20 characters.
    for (const std::string& c : captions) sawPage |= c.find(" [ from          SPANDSP 555 page ") != std::string::npos;
    EXPECT_TRUE(sawPage) << ::testing::PrintToString(captions);
    w.Button("ReceiveButton")->click();  // STOP
    EXPECT_FALSE(w.ReceiveMode);
    EXPECT_EQ(w.Button("ReceiveButton")->text(), "Receive");
    EXPECT_EQ(w.MenuItem("mnuReceive")->text(), "Receive Faxes");
    EXPECT_TRUE(w.Status()->isHidden());
    EXPECT_FALSE(w.VelComPort1().IsOpen());
    EXPECT_TRUE(prompter.shown.empty()) << "stopping while waiting reports nothing";
    w.close();
  }
  EXPECT_GT(fs::file_size(dir / "QZRECV.TRC"), 0u);
  EXPECT_GT(fs::file_size(dir / "QZRECV.LOG"), 0u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"         SPANDSP 555|3|FAX0001.APF|"}));
  const ReceivedFile f = ReadReceivedFile((dir / "Receive/FAX0001.APF").string());
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 3);
  for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(DifferingRows(f.pages[p], pages[p]), 0) << "page " << p + 1;
}

// A call cut in page 2: the notice, no file, no row, still waiting; STOP then ends receive mode
// (the receiver no longer retries a port that takes no command inside one entry for ever).
TEST_F(ReceiveModeLine, ACutCallLeavesNothingAndModeWaits) {
  auto line = Line(Calling({"--hangup-at", "page:2"}));
  TMainScreen w;
  Open(w);
  w.Button("ReceiveButton")->click();
  ASSERT_TRUE(w.ReceiveMode) << ::testing::PrintToString(prompter.shown);
  ASSERT_TRUE(RunEventsUntil(120, [&] { return !prompter.shown.empty(); })) << ReadText((dir / "faxline.log").string());
  EXPECT_EQ(prompter.shown[0].rfind("Failed to receive incoming fax:\r\r", 0), 0u) << prompter.shown[0];
  EXPECT_TRUE(RunEventsUntil(20, [&] { return !w.ReceivingFax; }));
  EXPECT_TRUE(w.ReceiveMode) << "still waiting for the next call";
  EXPECT_EQ(w.Button("ReceiveButton")->text(), "STOP");
  EXPECT_FALSE(fs::exists(dir / "Receive/FAX0001.APF"));
  EXPECT_EQ(w.RecTable.Engine().RecCount(), 0u);
  EXPECT_TRUE(sound.played.empty());
  w.Button("ReceiveButton")->click();
  EXPECT_FALSE(w.ReceiveMode);
  w.close();
}

}  // namespace
}  // namespace vel::test

namespace vel::test {
namespace {

// efax sends the three pages from a second modem of the line: the row, the pages below efax's
// blank header rows exactly as sent, one sound, and receive mode waiting again.
TEST_F(ReceiveModeLine, AFaxFromEfaxIsARowWithThePagesSent) {
  if (!EfaxInstalled()) GTEST_SKIP() << "efax is not installed";
  const std::vector<std::string> files = EfaxPageFiles(dir, pages);
  ASSERT_EQ(files.size(), pages.size()) << "efix failed";
  const std::string link2 = (dir / "COM2").string();
  auto line = Line({"--far", "modem", "--port2", link2});
  ASSERT_TRUE(WaitForPath(link2));
  {
    TMainScreen w;
    Open(w);
    w.Button("ReceiveButton")->click();
    ASSERT_TRUE(w.ReceiveMode) << ::testing::PrintToString(prompter.shown);
    std::vector<std::string> efax = {"/usr/bin/timeout", "140", "/usr/bin/efax", "-d", link2, "-o1", "-l",
                                     "+1 555 0900", "-h", "", "-t", "5551234"};
    efax.insert(efax.end(), files.begin(), files.end());
    Tool sender(efax, (dir / "efax.log").string());
    ASSERT_TRUE(RunEventsUntil(150, [&] { return w.RecTable.Engine().RecCount() > 0 || !prompter.shown.empty(); }))
        << ReadText((dir / "efax.log").string()) << ReadText((dir / "faxline.log").string());
    EXPECT_TRUE(prompter.shown.empty()) << ::testing::PrintToString(prompter.shown);
    EXPECT_TRUE(RunEventsUntil(20, [&] { return !w.ReceivingFax && !sound.played.empty(); }));
    EXPECT_TRUE(w.ReceiveMode);
    EXPECT_EQ(sound.played, (std::vector<std::string>{"ring.wav"}));
    sender.Wait(20);
    w.Button("ReceiveButton")->click();
    EXPECT_FALSE(w.ReceiveMode);
    w.close();
  }
  // efax's ID, padded to its 20 characters as it came.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"         +1 555 0900|3|FAX0001.APF|"}));
  const ReceivedFile f = ReadReceivedFile((dir / "Receive/FAX0001.APF").string());
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 3);
  for (std::size_t p = 0; p < 3; ++p) EXPECT_TRUE(SentBelowBlankRows(f.pages[p], pages[p])) << "page " << p + 1;
}

}  // namespace
}  // namespace vel::test
