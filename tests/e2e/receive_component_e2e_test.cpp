// TVelReceiveFax in whole calls over a real port, set up as receive mode sets it (counter
// names in a destination folder, one run of status reports for the whole session): spandsp's
// terminal calling over tools/faxline, efax and our own TVelSendFax calling over faxline's two
// modems, and tools/class2modem's two incoming calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "faxsession/components/receive_fax.h"
#include "faxsession/components/send_fax.h"
#include "faxsession/engine_util.h"
#include "tests/faxsession/receiver_live.h"
#include "tests/faxsession/sender_pages.h"

#ifndef VEL_FAXLINE_PATH
#define VEL_FAXLINE_PATH ""
#endif
#ifndef VEL_CLASS2MODEM_PATH
#define VEL_CLASS2MODEM_PATH ""
#endif

namespace vel {
namespace {

using namespace vel::test;

bool Built(const char* path) { return *path && ::access(path, X_OK) == 0; }

// Runs the messages of this (the user-interface) thread until `stop` holds or the time is up;
// `between` runs after each round, as a window's clicks would.
void RunMessages(int seconds, const std::function<bool()>& stop, const std::function<void()>& between = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!stop() && std::chrono::steady_clock::now() < end) {
    if (WaitForMessage(std::chrono::milliseconds(50))) PumpMessages();
    if (between) between();
  }
  PumpMessages();
}

// The receive component of receive mode on `device`, its events recorded.
struct ReceiveMode {
  struct Report {
    std::uint16_t page, status;
    std::int32_t bytes;
  };
  fs::path dir;
  PosixSerialPort port;
  QObject form;
  TVelReceiveFax* rx;
  int finishes = 0, finishCode = 1, firstReports = 0, lastReports = 0;
  std::vector<int> logs;
  std::vector<std::string> names;  // FaxFile at each log 4
  std::vector<std::string> ids;    // RemoteStationID at each log 4, without the blanks of its 20 characters
  Report last{};                   // what the last status report showed

  ReceiveMode(const std::string& device, const fs::path& folder, TFaxClass faxClass) : dir(folder / "Receive") {
    fs::create_directories(dir);
    port.SetDeviceName(device);
    rx = new TVelReceiveFax(&form, &port);
    rx->SetStationID("VELBROOK RX");
    rx->SetFaxClass(faxClass);
    rx->SetDesiredBPS(14400);
    rx->ReceiveNaming = rnFaxCounter;
    rx->SetDestinationDir(dir.string());
    rx->SetConstantStatus(true);
    rx->OnFaxStatus = [this](QObject*, bool first, bool last_) {
      firstReports += first;
      lastReports += last_;
      last = {rx->PageNumber(), rx->SessionStatus(), rx->PageBytesDone()};
    };
    rx->OnFaxLog = [this](QObject*, TFaxLogCode code) {
      logs.push_back(code);
      if (code == lcReceiveStarted) {
        names.push_back(rx->FaxFile());
        ids.push_back(TrimLine(rx->RemoteStationID()));
      }
    };
    rx->OnFaxFinish = [this](QObject*, int code) {
      ++finishes;
      finishCode = code;
    };
  }
  ~ReceiveMode() {
    delete rx;
    PumpMessages();
    port.ClosePort();
  }
  int Count(int code) const { return static_cast<int>(std::count(logs.begin(), logs.end(), code)); }
  int CallsEnded() const { return Count(lcReceiveFinished) + Count(lcReceiveFailed); }
  // Enters receive mode: the modem is set up and waits for rings when this returns.
  bool Start() {
    if (port.OpenPort() != 0) return false;
    rx->BeginReceive();
    return finishes == 0;
  }
  // Runs until `done` (then leaves receive mode, as its menu item does) or the time is up;
  // true when the session finished once.
  bool Wait(int seconds, const std::function<bool()>& done) {
    RunMessages(seconds, [this] { return finishes != 0; }, [&] {
      if (finishes == 0 && done()) rx->AbortSession();
    });
    return finishes == 1;
  }
  bool Run(int seconds, const std::function<bool()>& done) { return Start() && Wait(seconds, done); }
};

// One call in a folder of its own (kept with KEEP=1), on faxline: the terminal calling the
// port with `pages`, or two modems (the second for the far program at COM2).
class ReceiveComponentLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Built(VEL_FAXLINE_PATH)) GTEST_SKIP() << "tools/faxline is not built";
  }
  void StartLine(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {VEL_FAXLINE_PATH, "--port", link(), "--report", (dir / "report.txt").string(),
                                     "--log", (dir / "faxline.log").string(), "--timeout", "150", "--linger", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    line = std::make_unique<Tool>(args);
    ASSERT_TRUE(WaitForPath(link())) << "faxline did not make its port";
  }
  // The terminal calls the port and sends `pages` (fine, as one TIFF).
  void StartTerminalCall(const std::vector<RasterPage>& pages, const std::vector<std::string>& extra = {}) {
    WriteG3Tiff((dir / "pages.tif").string(), pages, true);
    std::vector<std::string> args = {"--far", "call", "--tx-tiff", (dir / "pages.tif").string(), "--call-delay", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    StartLine(args);
  }
  void StartTwoModems() {
    StartLine({"--far", "modem", "--port2", link2()});
    ASSERT_TRUE(WaitForPath(link2())) << "faxline did not make its second port";
  }
  std::string link() const { return (dir / "COM1").string(); }
  std::string link2() const { return (dir / "COM2").string(); }
  std::string Log() const { return ReadText((dir / "faxline.log").string()); }

  CallFolder folder{"vel_rxcomp_e2e"};
  const fs::path dir = folder.path();
  std::unique_ptr<Tool> line;  // ended before its folder goes
};

std::vector<RasterPage> TextPages(int count, int height, std::uint32_t seed) {
  std::vector<RasterPage> pages;
  for (int p = 0; p < count; ++p) pages.push_back(TextPage(1728, height, seed + static_cast<std::uint32_t>(p)));
  return pages;
}

TEST_F(ReceiveComponentLine, TerminalCallIsFax0001EqualToWhatWasSent) {
  const std::vector<RasterPage> pages = TextPages(3, 400, 300);
  StartTerminalCall(pages);
  ReceiveMode mode(link(), dir, fcClass1);
  ASSERT_TRUE(mode.Run(120, [&] { return mode.CallsEnded() > 0; }));
  EXPECT_EQ(mode.Count(lcReceiveStarted), 1);
  EXPECT_EQ(mode.Count(lcReceiveFinished), 1);
  const std::string file = (mode.dir / "FAX0001.APF").string();
  ASSERT_EQ(mode.names, (std::vector<std::string>{file}));
  EXPECT_EQ(mode.rx->FaxFile(), "");
  EXPECT_EQ(mode.firstReports, 1);
  EXPECT_EQ(mode.lastReports, 1);
  const ReceivedFile f = ReadReceivedFile(file);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 3);
  for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(DifferingRows(f.pages[p], pages[p]), 0) << "page " << p + 1;
}

TEST_F(ReceiveComponentLine, ALineCutInPageTwoLogsAFailureWithPageOneIntact) {
  const std::vector<RasterPage> pages = TextPages(3, 400, 500);
  StartTerminalCall(pages, {"--hangup-at", "page:2"});
  ReceiveMode mode(link(), dir, fcClass1);
  // The line is gone after the cut: the session ends on the error instead of waiting for a
  // next call on a dead line.
  mode.rx->SetExitOnError(true);
  std::string failedFile;
  mode.rx->OnFaxLog = [&](QObject*, TFaxLogCode code) {
    mode.logs.push_back(code);
    if (code == lcReceiveFailed) failedFile = mode.rx->FaxFile();
  };
  ASSERT_TRUE(mode.Run(150, [] { return false; }));
  EXPECT_EQ(mode.Count(lcReceiveFailed), 1);
  const std::string file = (mode.dir / "FAX0001.APF").string();
  EXPECT_EQ(failedFile, file);
  const ReceivedFile f = ReadReceivedFile(file);
  ASSERT_TRUE(f.ok);
  ASSERT_GE(f.header.PageCount, 1);
  EXPECT_EQ(DifferingRows(f.pages[0], pages[0]), 0);
}

// Leaving receive mode while page 2 comes in: one finish, the call's file logged as failed,
// its header counting page 2, whose rows so far are the sent ones.
TEST_F(ReceiveComponentLine, AbortSessionInPageTwoCountsThePageInProgress) {
  std::vector<RasterPage> pages = TextPages(3, 300, 700);
  pages[1] = TextPage(1728, 1600, 701);  // long enough to be inside it for a while
  StartTerminalCall(pages);
  ReceiveMode mode(link(), dir, fcClass1);
  std::int32_t bytesAtAbort = 0;
  ASSERT_TRUE(mode.Run(120, [&] {
    // A few seconds into page 2's data, by the last status report.
    if (mode.last.page != 2 || mode.last.status != scReceivingPageData || mode.last.bytes < 4000) return false;
    bytesAtAbort = mode.last.bytes;
    return true;
  })) << Log();
  ASSERT_GT(bytesAtAbort, 0) << "the session never reached page 2's data";
  EXPECT_EQ(mode.finishCode, -6005);
  EXPECT_EQ(mode.logs, (std::vector<int>{lcReceiveStarted, lcReceiveFailed}));
  EXPECT_EQ(mode.lastReports, 1);
  const ReceivedFile f = ReadReceivedFile((mode.dir / "FAX0001.APF").string());
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 2);
  EXPECT_EQ(DifferingRows(f.pages[0], pages[0]), 0);
  EXPECT_GE(f.pages[1].size(), static_cast<std::size_t>(bytesAtAbort));
  // The part of page 2 that came: its rows up to the cut are the sent ones, the rest is missing.
  const G3Decoded part = DecodeG3Strip(f.pages[1], 1728, pages[1].height(), FILLORDER_LSB2MSB, true);
  ASSERT_FALSE(part.rows.empty());
  int same = 0;
  while (same < pages[1].height() &&
         std::memcmp(part.row(same), pages[1].rows[static_cast<std::size_t>(same)].data(), 1728 / 8) == 0)
    ++same;
  EXPECT_GT(same, 100) << part.messages;
  EXPECT_LT(same, pages[1].height());
}

// efax calls over two modems (its own Class 1 driver at COM2) and sends two pages.
TEST_F(ReceiveComponentLine, EfaxCallOverTwoModemsIsFax0001EqualToWhatEfaxSent) {
  if (!EfaxInstalled()) GTEST_SKIP() << "efax is not installed";
  const std::vector<RasterPage> pages = TextPages(2, 300, 900);
  const std::vector<std::string> files = EfaxPageFiles(dir, pages);
  ASSERT_EQ(files.size(), pages.size()) << "efix failed";
  StartTwoModems();
  ReceiveMode mode(link(), dir, fcClass1);
  ASSERT_TRUE(mode.Start());
  std::vector<std::string> efax = {"/usr/bin/timeout", "140", "/usr/bin/efax", "-d", link2(), "-o1", "-l",
                                   "+1 555 0900", "-h", "", "-t", "5551234"};
  efax.insert(efax.end(), files.begin(), files.end());
  Tool sender(efax, (dir / "efax.log").string());
  ASSERT_TRUE(mode.Wait(140, [&] { return mode.CallsEnded() > 0; })) << Log();
  EXPECT_EQ(mode.finishCode, -6005) << "left by the abort alone";
  EXPECT_EQ(mode.logs, (std::vector<int>{lcReceiveStarted, lcReceiveFinished})) << ReadText((dir / "efax.log").string());
  ASSERT_EQ(mode.names, (std::vector<std::string>{(mode.dir / "FAX0001.APF").string()}));
  EXPECT_EQ(mode.ids, (std::vector<std::string>{"+1 555 0900"}));
  const ReceivedFile f = ReadReceivedFile(mode.names[0]);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.header.PageCount, 2);
  // efax leaves its (here blank) header line's rows above each page.
  for (std::size_t p = 0; p < 2; ++p) EXPECT_TRUE(SentBelowBlankRows(f.pages[p], pages[p])) << "page " << p + 1;
}

// Our sender calls our receiver over two modems: the send dialog's component at COM2, receive
// mode's at COM1, both on this thread as in two running programs' windows.
TEST_F(ReceiveComponentLine, OurSenderToOurReceiverOverTwoModems) {
  StartTwoModems();
  const auto cover = PatternPage(60, 0), p1 = PatternPage(160, 1), p2 = PatternPage(90, 2);
  const std::string fax = (dir / "fax.apf").string(), coverFile = (dir / "cover.apf").string();
  WriteAPFPages(fax, {p1, p2});
  WriteAPFPages(coverFile, {cover});
  ReceiveMode mode(link(), dir, fcClass1);
  ASSERT_TRUE(mode.Start());

  PosixSerialPort sendPort;
  sendPort.SetDeviceName(link2());
  QObject sendForm;
  auto* send = new TVelSendFax(&sendForm, &sendPort);
  send->SetStationID("VEL SENDER");
  send->SetFaxClass(fcClass1);
  send->SetDesiredBPS(14400);
  send->SetHeaderLine("$I Page $P of $N");
  send->SetPhoneNumber("5550100");
  send->SetFaxFile(fax);
  send->SetCoverFile(coverFile);
  int sendFinishes = 0, sendCode = 1;
  std::vector<int> sendLogs;
  std::string sendRemote;
  send->OnFaxLog = [&](QObject*, TFaxLogCode code) {
    sendLogs.push_back(code);
    if (code == lcSendFinished) sendRemote = TrimLine(send->RemoteStationID());
  };
  send->OnFaxFinish = [&](QObject*, int code) {
    ++sendFinishes;
    sendCode = code;
  };
  ASSERT_EQ(sendPort.OpenPort(), 0);
  send->BeginTransmit();
  ASSERT_TRUE(mode.Wait(150, [&] { return sendFinishes > 0 && mode.CallsEnded() > 0; })) << Log();
  RunMessages(10, [&] { return sendFinishes > 0; });
  sendPort.ClosePort();

  EXPECT_EQ(sendFinishes, 1);
  EXPECT_EQ(sendCode, 0) << Log();
  EXPECT_EQ(sendLogs, (std::vector<int>{lcSendStarted, lcSendFinished}));
  EXPECT_EQ(sendRemote, "VELBROOK RX");
  EXPECT_EQ(mode.logs, (std::vector<int>{lcReceiveStarted, lcReceiveFinished}));
  EXPECT_EQ(mode.ids, (std::vector<std::string>{"VEL SENDER"}));
  ASSERT_EQ(mode.names, (std::vector<std::string>{(mode.dir / "FAX0001.APF").string()}));
  const ReceivedFile f = ReadReceivedFile(mode.names[0]);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(TrimLine(f.header.StationText()), "VEL SENDER");
  ASSERT_EQ(f.header.PageCount, 3);
  const std::vector<const RasterPage*> sent = {&cover, &p1, &p2};
  for (std::size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_EQ(f.pageHeaders[p].Flags & pgHighResolution, 0);
    // The rows as libtiff decodes them: the sender's white rows and header line, then the page.
    const std::vector<Row> want = ExpectedPage("VEL SENDER Page " + std::to_string(p + 1) + " of 3", sent[p]->rows);
    const G3Decoded img = DecodeG3Strip(f.pages[p], 1728, static_cast<int>(want.size()));
    ASSERT_TRUE(img.ok) << img.messages;
    std::vector<Row> got;
    for (std::size_t y = 0; y < want.size(); ++y) got.emplace_back(img.row(static_cast<int>(y)), img.row(static_cast<int>(y)) + kRowBytes);
    EXPECT_EQ(FirstDifferentRow(got, want), -1);
  }
}

class ReceiveComponentClass2 : public ::testing::TestWithParam<TFaxClass> {};

TEST_P(ReceiveComponentClass2, TwoIncomingCallsAreTwoCounterFilesInOneRunOfReports) {
  if (!Built(VEL_CLASS2MODEM_PATH)) GTEST_SKIP() << "tools/class2modem is not built";
  const CallFolder folder("vel_rxcomp_c2");
  const fs::path& dir = folder.path();
  const std::string link = (dir / "COM1").string();
  std::vector<std::string> args = {VEL_CLASS2MODEM_PATH, "--link", link, "--report", (dir / "report.json").string(),
                                   "--log", (dir / "transcript.log").string(), "--incoming", "2", "--fine",
                                   "--remote-id", "SENDER 9", "--ring-delay", "300", "--timeout", "90"};
  std::vector<RasterPage> pages;
  for (int p = 0; p < 2; ++p) {
    pages.push_back(TextPage(1728, 200, 400 + static_cast<std::uint32_t>(p)));
    const std::string pbm = (dir / ("p" + std::to_string(p + 1) + ".pbm")).string();
    WritePbm(pbm, pages.back());
    args.push_back("--page");
    args.push_back(pbm);
  }
  Tool modem(args, (dir / "stdout.txt").string());
  ASSERT_TRUE(WaitForPath(link));
  {
    ReceiveMode mode(link, dir, GetParam());
    ASSERT_TRUE(mode.Run(90, [&] { return mode.Count(lcReceiveFinished) + mode.Count(lcReceiveFailed) >= 2; }))
        << ReadText((dir / "transcript.log").string());
    EXPECT_EQ(mode.Count(lcReceiveFinished), 2) << ReadText((dir / "transcript.log").string());
    EXPECT_EQ(mode.names, (std::vector<std::string>{(mode.dir / "FAX0001.APF").string(), (mode.dir / "FAX0002.APF").string()}));
    EXPECT_EQ(mode.firstReports, 1) << "one run of status reports for the session";
    for (const std::string& name : mode.names) {
      const ReceivedFile f = ReadReceivedFile(name);
      ASSERT_TRUE(f.ok) << name;
      ASSERT_EQ(f.header.PageCount, 2) << name;
      for (std::size_t p = 0; p < 2; ++p) EXPECT_EQ(DifferingRows(f.pages[p], pages[p]), 0) << name << " page " << p + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, ReceiveComponentClass2, ::testing::Values(fcClass2, fcClass2_0),
                         [](const auto& info) { return info.param == fcClass2 ? "Class2" : "Class20"; });

}  // namespace
}  // namespace vel
