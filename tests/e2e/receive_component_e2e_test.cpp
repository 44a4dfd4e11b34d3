// TVelReceiveFax in whole calls over a real port, set up as receive mode sets it (counter
// names in a destination folder, one run of status reports for the whole session): spandsp's
// terminal calling over tools/faxline, and tools/class2modem's two incoming calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faxsession/components/receive_fax.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxsession/receiver_live.h"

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

// Rows of a received page (raw T.4 as it came) that differ from the sent page.
int DifferingRows(const std::vector<std::uint8_t>& data, const RasterPage& sent) {
  const G3Decoded img = DecodeG3Strip(data, 1728, sent.height(), FILLORDER_LSB2MSB, false);
  if (img.rows.empty()) return sent.height();
  int bad = 0;
  for (int y = 0; y < sent.height(); ++y)
    if (std::memcmp(img.row(y), sent.rows[static_cast<std::size_t>(y)].data(), 1728 / 8) != 0) ++bad;
  return bad;
}

// The receive component of receive mode on `device`, its events recorded.
struct ReceiveMode {
  fs::path dir;
  PosixSerialPort port;
  QObject form;
  TVelReceiveFax* rx;
  int finishes = 0, finishCode = 1, firstReports = 0, lastReports = 0;
  std::vector<int> logs;
  std::vector<std::string> names;  // FaxFile at each log 4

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
    rx->OnFaxStatus = [this](QObject*, bool first, bool last) {
      firstReports += first;
      lastReports += last;
    };
    rx->OnFaxLog = [this](QObject*, TFaxLogCode code) {
      logs.push_back(code);
      if (code == lcReceiveStarted) names.push_back(rx->FaxFile());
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
  // Runs until `done` (then leaves receive mode) or the time is up.
  bool Run(int seconds, const std::function<bool()>& done) {
    if (port.OpenPort() != 0) return false;
    rx->BeginReceive();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (finishes == 0 && std::chrono::steady_clock::now() < end) {
      if (WaitForMessage(std::chrono::milliseconds(50))) PumpMessages();
      if (done()) rx->AbortSession();
    }
    PumpMessages();
    return finishes == 1;
  }
};

TEST(ReceiveComponentLine, TerminalCallIsFax0001EqualToWhatWasSent) {
  if (!Built(VEL_FAXLINE_PATH)) GTEST_SKIP() << "tools/faxline is not built";
  char tmpl[] = "/tmp/vel_rxcomp_e2e_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::vector<RasterPage> pages;
  for (std::uint32_t p = 0; p < 3; ++p) pages.push_back(TextPage(1728, 400, 300 + p));
  WriteG3Tiff((dir / "pages.tif").string(), pages, true);
  const std::string link = (dir / "COM1").string();
  Tool line({VEL_FAXLINE_PATH, "--port", link, "--report", (dir / "report.txt").string(), "--log",
             (dir / "faxline.log").string(), "--timeout", "150", "--linger", "2", "--far", "call", "--tx-tiff",
             (dir / "pages.tif").string(), "--call-delay", "2"});
  ASSERT_TRUE(WaitForPath(link)) << "faxline did not make its port";
  {
    ReceiveMode mode(link, dir, fcClass1);
    ASSERT_TRUE(mode.Run(120, [&] { return mode.Count(lcReceiveFinished) + mode.Count(lcReceiveFailed) > 0; }));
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
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(ReceiveComponentLine, ALineCutInPageTwoLogsAFailureWithPageOneIntact) {
  if (!Built(VEL_FAXLINE_PATH)) GTEST_SKIP() << "tools/faxline is not built";
  char tmpl[] = "/tmp/vel_rxcomp_cut_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::vector<RasterPage> pages;
  for (std::uint32_t p = 0; p < 3; ++p) pages.push_back(TextPage(1728, 400, 500 + p));
  WriteG3Tiff((dir / "pages.tif").string(), pages, true);
  const std::string link = (dir / "COM1").string();
  Tool line({VEL_FAXLINE_PATH, "--port", link, "--report", (dir / "report.txt").string(), "--log",
             (dir / "faxline.log").string(), "--timeout", "150", "--linger", "2", "--far", "call", "--tx-tiff",
             (dir / "pages.tif").string(), "--call-delay", "2", "--hangup-at", "page:2"});
  ASSERT_TRUE(WaitForPath(link)) << "faxline did not make its port";
  {
    ReceiveMode mode(link, dir, fcClass1);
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
  std::error_code ec;
  fs::remove_all(dir, ec);
}

class ReceiveComponentClass2 : public ::testing::TestWithParam<TFaxClass> {};

TEST_P(ReceiveComponentClass2, TwoIncomingCallsAreTwoCounterFilesInOneRunOfReports) {
  if (!Built(VEL_CLASS2MODEM_PATH)) GTEST_SKIP() << "tools/class2modem is not built";
  char tmpl[] = "/tmp/vel_rxcomp_c2_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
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
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Classes, ReceiveComponentClass2, ::testing::Values(fcClass2, fcClass2_0),
                         [](const auto& info) { return info.param == fcClass2 ? "Class2" : "Class20"; });

}  // namespace
}  // namespace vel
