// TVelSendFax in whole calls over tools/faxline, driven through its events as the send dialog
// drives it: spandsp's terminal answers and writes what it received to a TIFF file that
// libtiff reads back.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPushButton>

#include "faxsession/components/send_fax.h"
#include "faxsession/components/status/fax_status.h"
#include "faxsession/engine_util.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/msg/message.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/faxsession/faxline_rig.h"
#include "tests/faxsession/receiver_live.h"
#include "tests/faxsession/sender_pages.h"
#include "tests/faxsession/tiff_pages.h"

namespace vel {
namespace {

using test::Row;

// The header line and the history file are both dated by this clock, so the expected text can be
// built once and compared exactly, however long the call takes.
std::time_t FixedClock() { return 1797500000; }  // a fixed moment for the header's date and time

// Binary mode keeps the CR LF pairs that the history checks look for. A file that can't be opened
// gives an empty string, which then fails the caller's search.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Holds what the component reported during a call. The counters are not cleared between calls, so
// a test makes one Transmit and then reads them.
class SendComponentLine : public ::testing::Test {
 protected:
  void SetUp() override { SetFaxWallClock(&FixedClock); }
  // The clock is set outside the fixture, so the test's function has to be taken out again before
  // other tests run.
  void TearDown() override { SetFaxWallClock(nullptr); }

  // One BeginTransmit on the faxline's port; runs the messages until the finish.
  void Transmit(Faxline& line, TVelSendFax& fax, PosixSerialPort& port, int seconds = 150) {
    // A failed ASSERT leaves only this helper, not the test that called it. The test goes on with
    // finishes still at 0, and its own checks then fail.
    ASSERT_TRUE(line.WaitForLink()) << "faxline did not make its pseudo-terminal";
    Transmit(line.link(), fax, port, seconds);
  }
  // Opens the port, starts the call and pumps this thread's messages until a finish event or the
  // time limit. BeginTransmit does not wait for the call to end, so without the pump the events
  // would not be seen here.
  void Transmit(const std::string& device, TVelSendFax& fax, PosixSerialPort& port, int seconds = 150) {
    port.SetDeviceName(device);
    fax.SetComPort(&port);
    ASSERT_EQ(port.OpenPort(), 0);
    // The handlers are in place before BeginTransmit, so that even an event raised during that
    // call is recorded.
    fax.OnFaxFinish = [this](QObject*, int code) {
      ++finishes;
      finishCode = code;
    };
    fax.OnFaxLog = [this](QObject*, TFaxLogCode code) { logs.push_back(code); };
    fax.BeginTransmit();
    // The limit turns a call that never finishes into a failed check on finishes instead of a test
    // that hangs. The steady clock is unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (finishes == 0 && std::chrono::steady_clock::now() < end) {
      // The wait is capped at 50 ms so that `between` and the time limit get their turn even when
      // no message arrives.
      if (WaitForMessage(std::chrono::milliseconds(50))) PumpMessages();
      if (between) between();
    }
    // Messages still queued behind the finish are handled while the port is open. A second finish
    // among them would raise the count to 2 and be caught by the tests that expect one.
    PumpMessages();
    port.ClosePort();
  }

  std::function<void()> between;  // runs between message pumps, as the window's clicks do
  int finishes = 0;
  // Starts at a value that is neither success (0) nor the cancel code, so a call without a finish
  // can't pass for either.
  int finishCode = 1;
  std::vector<int> logs;
};

// Three pages go out, the cover first and then the two pages of the fax file. The test checks them
// as received, along with the events and the history text.
TEST_F(SendComponentLine, TheSendDialogsFaxWithItsCoverAndHeaderLine) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  // Each page is built from different arguments, so pages that arrive in the wrong order don't
  // match.
  const auto cover = test::PatternPage(60, 0), p1 = test::PatternPage(120, 1), p2 = test::PatternPage(90, 2);
  const std::string fax = (line.dir() / "fax.apf").string(), coverFile = (line.dir() / "cover.APF").string();
  test::WriteAPFPages(fax, {p1, p2});
  test::WriteAPFPages(coverFile, {cover});

  QObject form;
  auto* log = new TVelFaxLog(&form);
  log->SetFaxHistoryName((line.dir() / "FAXHIST.HIS").string());
  PosixSerialPort port;
  auto* send = new TVelSendFax(&form);
  // No call here links the two objects. The send component is created under the same form after
  // the log, and this shows that it found the log there.
  ASSERT_EQ(send->FaxLog(), log);
  // What the send dialog sets.
  send->SetStationID("Vel Test");
  send->SetFaxClass(fcClass1);
  send->SetDesiredBPS(14400);
  send->SetHeaderSender("Ann");
  send->SetHeaderLine("Page $P of $N, Sent by $F, $I  on $D $T");
  send->SetPhoneNumber("555-1234");
  send->SetFaxFile(fax);
  send->SetCoverFile(coverFile);
  Transmit(line, *send, port);
  const std::string report = line.Report(30);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(finishCode, 0) << report;
  EXPECT_EQ(logs, (std::vector<int>{lcSendStarted, lcSendFinished}));

  const std::tm now = FaxLocalNow();
  const std::string when = FaxDateText(now) + " " + FaxTimeText(now);
  const auto header = [&](int page) {
    // A tag runs to the next blank: the commas behind $N and $F go with their tags.
    return "Page " + std::to_string(page) + " of 3 Sent by Ann VEL TEST  on " + when;
  };
  const auto pages = test::ReadTiffPages((line.dir() / "rx.tif").string());
  // Fatal, because the loop below indexes three pages.
  ASSERT_EQ(pages.size(), 3u) << report;
  const std::vector<std::vector<Row>> want = {test::ExpectedPage(header(1), cover.rows),
                                              test::ExpectedPage(header(2), p1.rows),
                                              test::ExpectedPage(header(3), p2.rows)};
  // The row counts are compared separately from the content, so a page cut short is reported as
  // such. A result of -1 means that no row differs.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].size(), want[i].size()) << "page " << i + 1;
    EXPECT_EQ(test::FirstDifferentRow(pages[i], want[i]), -1) << "page " << i + 1;
  }
  const std::string history = ReadAll(line.dir() / "FAXHIST.HIS");
  EXPECT_NE(history.find("Transmit " + fax + " to 555-1234 started at " + when + "\r\n"), std::string::npos)
      << history;
  // The closing record carries the finish code 0 and is followed by an empty line.
  EXPECT_NE(history.find("FAXLINE finished OK at " + when + " 0\r\n\r\n"), std::string::npos) << history;
}

// Cancel in the send dialog's status window while page 2's data goes out.
TEST_F(SendComponentLine, CancelInThePageDataOfPageTwoEndsTheCallOnce) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  // The status display has a real window, and Qt needs a QApplication before a widget can be
  // created.
  testing::EnsureQApplication();
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  const std::string fax = (line.dir() / "fax.apf").string();
  test::WriteAPFPages(fax, {test::PatternPage(300, 1), test::PatternPage(600, 2), test::PatternPage(300, 3)});
  QObject form;
  PosixSerialPort port;
  auto* status = new TVelFaxStatus(&form);
  auto* send = new TVelSendFax(&form);
  // As with the log, the status display is found through the shared form, so it is created before
  // the send component.
  ASSERT_EQ(send->StatusDisplay(), status);
  send->SetFaxClass(fcClass1);
  send->SetDesiredBPS(9600);
  send->SetPhoneNumber("5551234");
  send->SetFaxFile(fax);
  bool inPage2 = false, cancelled = false, shownAtCancel = false;
  // Only notes the state, and does so afresh at each status event, so the flag drops again once
  // page 2's data is over. The click itself is left to `between`.
  send->OnFaxStatus = [&](QObject*, bool, bool) {
    inPage2 = send->PageNumber() == 2 && send->SessionStatus() == scSendingPageData;
  };
  // The click comes between events, on the user-interface thread, as a real one does.
  between = [&] {
    // inPage2 stays true until the next status event, so without `cancelled` each pass of the loop
    // could click again.
    if (inPage2 && !cancelled) {
      cancelled = true;
      // Read before the click, since the window is expected to be hidden by the end of the call.
      shownAtCancel = status->Window()->isVisible();
      status->Window()->CancelButton()->click();
    }
  };
  Transmit(line, *send, port);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(shownAtCancel);
  EXPECT_FALSE(status->Window()->isVisible()) << "the last report hides the window";
  EXPECT_EQ(finishes, 1);
  // A cancel counts as a failed fax: it has its own code, -6005, and the log event is
  // lcSendFailed.
  EXPECT_EQ(finishCode, -6005);
  EXPECT_EQ(logs, (std::vector<int>{lcSendStarted, lcSendFailed}));
  const std::string report = line.Report(30);
  // The faxline must have seen the call cleared from the port's side, not by the answering
  // terminal.
  EXPECT_EQ(ReportValue(report, "cleared_by"), "port") << report;
}

TEST_F(SendComponentLine, ALineCutInPageTwoFailsTheFax) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif", "--hangup-at", "page:2"});
  const std::string fax = (line.dir() / "fax.apf").string();
  test::WriteAPFPages(fax, {test::PatternPage(200, 1), test::PatternPage(400, 2), test::PatternPage(200, 3)});
  QObject form;
  PosixSerialPort port;
  auto* send = new TVelSendFax(&form);
  send->SetFaxClass(fcClass1);
  // A single attempt keeps a redial from following the cut call.
  send->SetDialAttempts(1);
  send->SetPhoneNumber("5551234");
  send->SetFaxFile(fax);
  Transmit(line, *send, port);
  EXPECT_EQ(finishes, 1);
  // Any nonzero code will do. The initial finishCode is nonzero too, so it is the check on
  // finishes that proves an end was reported.
  EXPECT_NE(finishCode, 0);
  EXPECT_EQ(logs, (std::vector<int>{lcSendStarted, lcSendFailed}));
}

#ifndef VEL_CLASS2MODEM_PATH
#define VEL_CLASS2MODEM_PATH ""
#endif

// A send through tools/class2modem in the class of the parameter, in a folder of its own.
class SendComponentClass2 : public SendComponentLine, public ::testing::WithParamInterface<TFaxClass> {
 protected:
  // The base SetUp runs first so that the clock is set. A skip here keeps the test body from
  // running, while TearDown still runs.
  void SetUp() override {
    SendComponentLine::SetUp();
    if (!*VEL_CLASS2MODEM_PATH || ::access(VEL_CLASS2MODEM_PATH, X_OK) != 0) GTEST_SKIP() << "class2modem is not built";
  }
  // Starts the modem with its files in the test's folder and offers class 0 plus the class under
  // test, so a send can't succeed in the other class. It returns once the link exists, because
  // Transmit opens that path straight away.
  void StartModem(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {VEL_CLASS2MODEM_PATH, "--link", link(), "--report", (dir / "report.json").string(),
                                     "--log", (dir / "transcript.log").string(), "--idle-exit", "300", "--timeout", "90",
                                     "--classes", GetParam() == fcClass2 ? "0,2" : "0,2.0"};
    args.insert(args.end(), extra.begin(), extra.end());
    modem = std::make_unique<test::Tool>(args, (dir / "stdout.txt").string());
    ASSERT_TRUE(test::WaitForPath(link()));
  }
  // The report, once the modem ended by itself.
  std::string Report() {
    modem->Wait(20);
    return test::ReadText((dir / "report.json").string());
  }
  std::string Transcript() const { return test::ReadText((dir / "transcript.log").string()); }
  std::string link() const { return (dir / "COM1").string(); }

  // Must stay above dir, whose initialiser calls folder.path(): members are initialised in the
  // order of their declaration.
  test::CallFolder folder{"vel_sendcomp_c2"};
  const std::filesystem::path dir = folder.path();
  std::unique_ptr<test::Tool> modem;  // ended before its folder goes
};

// The modem answers the first dial with busy and the second with a connection. Both belong to one
// BeginTransmit, so one start and one finish are logged, and the busy result is not logged as a
// failure.
TEST_P(SendComponentClass2, ABusyNumberIsRedialledAfterOneSecondAndSent) {
  StartModem({"--dial", "busy,connect", "--calls", "2"});
  const std::string fax = (dir / "fax.apf").string(), cover = (dir / "cover.apf").string();
  test::WriteAPFPages(fax, {test::PatternPage(120, 1), test::PatternPage(90, 2)});
  test::WriteAPFPages(cover, {test::PatternPage(60, 0)});
  {
    // The block ends the form, the component and the port before Report waits for the modem to
    // exit.
    QObject form;
    PosixSerialPort port;
    auto* send = new TVelSendFax(&form);
    send->SetFaxClass(GetParam());
    send->SetPhoneNumber("5551234");
    send->SetFaxFile(fax);
    send->SetCoverFile(cover);
    send->SetDialRetryWait(1);
    int lastAttempt = 0;
    // Keeps the highest attempt number seen, so a lower one in a later event does not hide the
    // redial.
    send->OnFaxStatus = [&](QObject*, bool, bool) { lastAttempt = std::max<int>(lastAttempt, send->DialAttempt()); };
    const auto start = std::chrono::steady_clock::now();
    Transmit(link(), *send, port, 90);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(finishCode, 0) << Transcript();
    EXPECT_EQ(logs, (std::vector<int>{lcSendStarted, lcSendFinished}));
    EXPECT_EQ(lastAttempt, 2) << "two dials";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
  const std::string report = Report();
  // The cover and two fax pages make three.
  EXPECT_NE(report.find("\"pages_accepted\": 3"), std::string::npos) << report;  // the second call
}

// The modem's own decoder (libtiff) gives back each page as it reached the far end: the
// header line's rows above the cover and the fax's pages, pixel for pixel.
TEST_P(SendComponentClass2, TheCoverAndPagesReachTheFarEndAsSent) {
  // The folder is made before the modem is started with its path.
  std::filesystem::create_directories(dir / "pages");
  StartModem({"--save-pages", (dir / "pages").string()});
  const auto cover = test::PatternPage(60, 0), p1 = test::PatternPage(140, 1), p2 = test::PatternPage(90, 2);
  const std::string fax = (dir / "fax.apf").string(), coverFile = (dir / "cover.apf").string();
  test::WriteAPFPages(fax, {p1, p2});
  test::WriteAPFPages(coverFile, {cover});
  {
    QObject form;
    PosixSerialPort port;
    auto* send = new TVelSendFax(&form);
    send->SetStationID("Vel Test");
    send->SetFaxClass(GetParam());
    send->SetHeaderLine("$I Page $P of $N");
    send->SetPhoneNumber("5551234");
    send->SetFaxFile(fax);
    send->SetCoverFile(coverFile);
    Transmit(link(), *send, port, 60);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(finishCode, 0) << Transcript();
    EXPECT_EQ(logs, (std::vector<int>{lcSendStarted, lcSendFinished}));
  }
  const std::string report = Report();
  EXPECT_NE(report.find("\"pages_accepted\": 3"), std::string::npos) << report;
  // In sending order, so page p is sent[p - 1].
  const std::vector<const test::RasterPage*> sent = {&cover, &p1, &p2};
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    std::string saved;
    // Matches by the page part of the name, such as "-p02-t1.pbm" for page 2. The single 0 in
    // front holds for page numbers up to 9.
    for (const auto& e : std::filesystem::directory_iterator(dir / "pages"))
      if (e.path().filename().string().find("-p0" + std::to_string(p) + "-t1.pbm") != std::string::npos) saved = e.path().string();
    ASSERT_FALSE(saved.empty()) << report;
    const auto want = test::ExpectedPage("VEL TEST Page " + std::to_string(p) + " of 3", sent[static_cast<std::size_t>(p - 1)]->rows);
    const auto got = test::ReadPbmRows(saved);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(test::FirstDifferentRow(got, want), -1);
  }
}

// The dot of class 2.0 is left out because a gtest parameter name may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Classes, SendComponentClass2, ::testing::Values(fcClass2, fcClass2_0),
                         [](const auto& info) { return info.param == fcClass2 ? "Class2" : "Class20"; });

}  // namespace
}  // namespace vel
