// Whole send sessions over tools/faxline: our sender on spandsp's Class 1 modem, spandsp's
// T.30 terminal answering and writing what it received to a TIFF file, which libtiff reads.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faxsession/engine_util.h"
#include "faxsession/sender.h"
#include "platform/comm/posix_serial_port.h"
#include "tests/faxsession/faxline_rig.h"
#include "tests/faxsession/sender_pages.h"
#include "tests/faxsession/sender_rig.h"
#include "tests/faxsession/tiff_pages.h"

namespace vel {
namespace {

using test::Row;
using test::ReadTiffPages;

std::vector<Row> RowsOf(const test::RasterPage& p) { return p.rows; }

// Rows of `want` that `got` lacks, in order (a corrupted row counts as missing).
int MissingRows(const std::vector<Row>& got, const std::vector<Row>& want) {
  int missing = 0;
  // j is the first received row not yet matched. A match moves it past that row; a miss leaves it
  // in place, so one lost row does not spoil those after it. With got A, X, C and want A, B, C: A
  // matches and j becomes 1, B is not found and counts as missing, C matches at index 2, and the
  // result is 1.
  std::size_t j = 0;
  for (const Row& r : want) {
    // The search looks only about thirty rows ahead, so a lost row cannot pair with an identical
    // one far down the page and make everything between count as missing.
    std::size_t k = j;
    while (k < got.size() && k < j + 30 && got[k] != r) ++k;
    if (k < got.size() && got[k] == r) j = k + 1;
    else ++missing;
  }
  return missing;
}

std::string FileText(const std::string& path) {
  // Binary mode keeps the bytes as they are, which the before-and-after comparisons of the fax
  // file rely on. A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}


// Runs one call per test through RunCall. A test can step in through two hooks: configure_ just
// before the launch and between_ while the session runs.
class SenderLine : public ::testing::Test {
 protected:
  // Runs one send session over a faxline with `options`; the report afterwards.
  std::string RunCall(Faxline& line, const std::vector<test::SenderJob>& jobs, std::uint16_t bps = 14400,
                      int seconds = 150) {
    // GoogleTest's ASSERT macros need a function that returns void, so the checks here are EXPECTs
    // and the run goes on after one fails.
    EXPECT_TRUE(line.WaitForLink()) << "faxline did not make its pseudo-terminal";
    PosixSerialPort port;
    port.SetDeviceName(line.link());
    port.SetBaud(19200);
    port.SetOutSize(8192);
    EXPECT_EQ(port.OpenPort(), 0);
    rig_ = std::make_unique<test::SenderRig>(port);
    TFaxSender* s = rig_->sender;
    // The tests below expect this to come out as, for example, "VEL TEST Page 2 of 3", with the
    // cover counted in both numbers.
    s->HeaderLine = "$I Page $P of $N";
    rig_->modem().DesiredBPS = bps;
    rig_->session().FaxClass = fcClass1;
    rig_->jobs = jobs;
    // Called after the settings above and before Launch, so a test can override them while no
    // session is running.
    configure_(*rig_);
    rig_->Launch();
    // The steady clock keeps the deadline right even if the system time is changed during the
    // call.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (rig_->finishes == 0 && std::chrono::steady_clock::now() < end) {
      // The wait ends after 50 ms even without a message, so between_ gets its turn regularly
      // while the line is quiet.
      if (WaitForMessage(std::chrono::milliseconds(50))) PumpMessages();
      if (between_) between_(*rig_);
    }
    if (rig_->finishes == 0) {
      // The lock keeps the session from changing its state and modem record while the failure text
      // is put together.
      TFaxSessionLock hold(rig_->sender);
      ADD_FAILURE() << "no finish; state " << int(rig_->sender->State) << ", line \"" << rig_->modem().ResponseLine.view()
                    << "\", waiting " << port.OutputUsed();
    }
    // VEL_KEEP_LOG names the file that receives the faxline log, which otherwise stays in the
    // line's own folder. Each call overwrites it, so run a single test when using it.
    if (const char* keep = std::getenv("VEL_KEEP_LOG"))
      std::filesystem::copy_file(line.dir() / "faxline.log", keep, std::filesystem::copy_options::overwrite_existing);
    // Closed before the report is asked for, so that our end of the line is down when faxline sums
    // up the call.
    port.ClosePort();
    return line.Report(30);
  }

  // Called without a check, so it needs this empty default. between_ may stay empty because the
  // loop tests it first.
  std::function<void(test::SenderRig&)> configure_ = [](test::SenderRig&) {};
  std::function<void(test::SenderRig&)> between_;  // runs between message pumps
  std::unique_ptr<test::SenderRig> rig_;
};

TEST_F(SenderLine, APFCoverAndTwoPagesReachTheTerminalWithHeaderLines) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  // @DIR stands for the line's own folder: the received file is read back below as rx.tif in
  // line.dir().
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  const auto cover = test::PatternPage(60, 0), p1 = test::PatternPage(120, 1), p2 = test::PatternPage(90, 2);
  // The upper-case extension must still be recognised as APF; a cover taken for text would not
  // give the rows expected on page 1.
  const std::string fax = (line.dir() / "fax.apf").string(), coverFile = (line.dir() / "cover.APF").string();
  test::WriteAPFPages(fax, {p1, p2});
  test::WriteAPFPages(coverFile, {cover});
  std::ifstream before(fax, std::ios::binary);
  // The file's bytes before the call, compared at the end to show that sending does not alter the
  // user's fax.
  const std::string original((std::istreambuf_iterator<char>(before)), {});

  const std::string report = RunCall(line, {{"5551234", fax, coverFile}});
  EXPECT_EQ(rig_->finishCode, 0) << report;
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));
  EXPECT_TRUE(rig_->errors.empty());
  EXPECT_EQ(TrimLine(ReportValue(report, "remote_id")), "VEL TEST");
  EXPECT_EQ(ReportValue(report, "bit_rate"), "14400") << report;

  const auto pages = ReadTiffPages((line.dir() / "rx.tif").string());
  // Fatal on purpose of the loop below, which indexes three pages.
  ASSERT_EQ(pages.size(), 3u) << report;
  const std::vector<std::vector<Row>> want = {
      test::ExpectedPage("VEL TEST Page 1 of 3", RowsOf(cover)),
      test::ExpectedPage("VEL TEST Page 2 of 3", RowsOf(p1)),
      test::ExpectedPage("VEL TEST Page 3 of 3", RowsOf(p2)),
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].size(), want[i].size()) << "page " << i + 1;
    // A result of -1 means that no row differs. The sizes are checked separately so that a page of
    // the wrong length is reported as such.
    EXPECT_EQ(test::FirstDifferentRow(pages[i], want[i]), -1) << "page " << i + 1;
  }
  std::ifstream after(fax, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), original);
}

TEST_F(SenderLine, TextCoverIsSentInTheStandardFont) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  const auto p1 = test::PatternPage(80, 3);
  const std::string fax = (line.dir() / "fax.apf").string(), coverFile = (line.dir() / "cover.txt").string();
  test::WriteAPFPages(fax, {p1});
  // The first line ends in CR LF and the next ones in LF alone, and both must count as line ends.
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // the call starts.
  std::ofstream(coverFile) << "To: the lab\r\n\nPages: $N\n";

  const std::string report = RunCall(line, {{"5551234", fax, coverFile}});
  EXPECT_EQ(rig_->finishCode, 0) << report;
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));

  std::vector<Row> coverBody;
  // The blank line keeps its place, $N becomes 2 because the cover and the one fax page are both
  // counted, and the final newline adds no fourth line.
  for (const char* text : {"To: the lab", "", "Pages: 2"})
    for (Row& r : test::TextRows(text, 48)) coverBody.push_back(r);
  const auto pages = ReadTiffPages((line.dir() / "rx.tif").string());
  ASSERT_EQ(pages.size(), 2u) << report;
  const auto wantCover = test::ExpectedPage("VEL TEST Page 1 of 2", coverBody);
  EXPECT_EQ(pages[0].size(), wantCover.size());
  EXPECT_EQ(test::FirstDifferentRow(pages[0], wantCover), -1);
  const auto wantPage = test::ExpectedPage("VEL TEST Page 2 of 2", RowsOf(p1));
  EXPECT_EQ(test::FirstDifferentRow(pages[1], wantPage), -1);
}

TEST_F(SenderLine, NoisyLineStepsDownAndThePagesArrive) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  // The far end is limited to V.27ter and V.29, and the line loses signal and carries noise, so
  // the rate asked for below should not hold.
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif", "--loss", "20", "--noise", "-50", "--modems", "v27ter,v29"});
  const auto p1 = test::PatternPage(120, 1), p2 = test::PatternPage(90, 2);
  const std::string fax = (line.dir() / "fax.apf").string();
  test::WriteAPFPages(fax, {p1, p2});
  const std::string report = RunCall(line, {{"5551234", fax, ""}}, 9600, 200);
  EXPECT_EQ(rig_->finishCode, 0) << report;
  const std::string rate = ReportValue(report, "bit_rate");
  // The call starts at 9600. The next V.29 rate is 7200 and V.27ter offers 4800, so either value
  // shows that the sender stepped down.
  EXPECT_TRUE(rate == "7200" || rate == "4800") << report;
  const auto pages = ReadTiffPages((line.dir() / "rx.tif").string());
  ASSERT_EQ(pages.size(), 2u) << report;
  // Noise can still damage single rows at the lower rate, so up to ten may be missing on a page
  // instead of asking for an exact match.
  EXPECT_LE(MissingRows(pages[0], test::ExpectedPage("VEL TEST Page 1 of 2", RowsOf(p1))), 10);
  EXPECT_LE(MissingRows(pages[1], test::ExpectedPage("VEL TEST Page 2 of 2", RowsOf(p2))), 10);
}

TEST_F(SenderLine, LineCutInPageTwoFailsTheFax) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif", "--hangup-at", "page:2"});
  const std::string fax = (line.dir() / "fax.apf").string();
  test::WriteAPFPages(fax, {test::PatternPage(400, 1), test::PatternPage(400, 2)});
  const std::string original = FileText(fax);
  const std::string report = RunCall(line, {{"5551234", fax, ""}});
  EXPECT_NE(rig_->finishCode, 0) << report;
  // A lost line raises an error event, unlike the abort in the next test, which ends with a code
  // alone.
  EXPECT_FALSE(rig_->errors.empty());
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
  // Here the line itself ended the call; after an abort the same field reads "port".
  EXPECT_EQ(ReportValue(report, "cleared_by"), "line") << report;
  EXPECT_EQ(FileText(fax), original);
}

TEST_F(SenderLine, AbortInPageTwoClearsTheLine) {
  if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
  // Taken before the faxline starts, so startup time is included in abortedAt and can only loosen
  // the limit on ended_at below.
  const auto started = std::chrono::steady_clock::now();
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  const std::string fax = (line.dir() / "fax.apf").string();
  // The second page is made much longer so that it is still being sent when the hook sees it.
  test::WriteAPFPages(fax, {test::PatternPage(600, 1), test::PatternPage(1500, 2)});
  // Negative means not yet aborted. It makes the hook fire once only, and the ASSERT after the
  // call fails if page 2 was never caught in progress.
  double abortedAt = -1;
  // The locals are captured by reference, which holds because only RunCall calls the hook, while
  // this test is still on the stack.
  between_ = [&](test::SenderRig& rig) {
    if (abortedAt >= 0) return;
    bool inPage2 = false;
    {
      TFaxSessionLock hold(rig.sender);  // the record is read between entries of the session
      const TFaxSession& s = rig.session();
      // More than 2000 bytes done means that page data is really flowing, not just that the state
      // has been entered. The result is carried out of the block so that the lock is released
      // before AbortFaxSession is called.
      inPage2 = s.CurrentPage == 2 && s.Status == scSendingPageData && s.BytesDone > 2000;
    }
    if (inPage2) {
      abortedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      AbortFaxSession(rig.sender);
    }
  };
  const std::string report = RunCall(line, {{"5551234", fax, ""}});
  ASSERT_GE(abortedAt, 0) << report;
  EXPECT_EQ(rig_->finishes, 1);
  EXPECT_EQ(rig_->finishCode, kErrCancelRequested);
  EXPECT_TRUE(rig_->errors.empty());  // the abort stores its code without an error event
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
  // The leading zero turns a missing value into 0, which the next check reports, where std::stod
  // would throw on an empty string. A value such as 12.5 is unchanged by it.
  const double ended = std::stod("0" + ReportValue(report, "ended_at"));
  EXPECT_GT(ended, 0) << report;
  // The line must be down within six seconds of the abort: aborted at 14.0, it has to end before
  // 20.0.
  EXPECT_LT(ended, abortedAt + 6) << report;
  EXPECT_EQ(ReportValue(report, "cleared_by"), "port") << report;
}

TEST_F(SenderLine, EfaxReceivesTheSamePagesOverTwoModems) {
  if (!FaxlineBuilt() || ::access("/usr/bin/efax", X_OK) != 0) GTEST_SKIP() << "faxline or efax missing";
  Faxline line({"--far", "modem", "--port2", "@DIR/COM2"});
  const auto p1 = test::PatternPage(120, 1), p2 = test::PatternPage(90, 2);
  const std::string fax = (line.dir() / "fax.apf").string();
  test::WriteAPFPages(fax, {p1, p2});
  const std::string link2 = (line.dir() / "COM2").string(), rcv = (line.dir() / "rcv").string();
  // Waits up to five seconds, 100 times 50 ms, for the second modem's link, because efax opens
  // that path as soon as it starts.
  for (int i = 0; i < 100 && ::access(link2.c_str(), F_OK) != 0; ++i) ::usleep(50000);
  // S0=1 makes the modem answer at the first ring. The last argument is the base name of the
  // received files.
  std::vector<std::string> args = {"/usr/bin/efax", "-d", link2, "-o1", "-l", "+1 555 0702", "-v", "ewinch", "-w", "-iS0=1", "-r", rcv};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t efax = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (line.dir() / "efax.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open above: it copies descriptor 1, which is the log only from then on, so
  // errors and output land in the same file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  ASSERT_EQ(::posix_spawn(&efax, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::sleep(2);  // efax sets its modem up first
  const std::string report = RunCall(line, {{"5551234", fax, ""}});
  int status = 0;
  // Gives efax up to 20 seconds to finish writing its pages and exit by itself before they are
  // read.
  for (int i = 0; i < 400 && ::waitpid(efax, &status, WNOHANG) == 0; ++i) ::usleep(50000);
  ::kill(efax, SIGTERM);
  ::waitpid(efax, &status, WNOHANG);
  EXPECT_EQ(rig_->finishCode, 0) << report << FileText((line.dir() / "efax.log").string());
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));
  const std::vector<std::vector<Row>> want = {test::ExpectedPage("VEL TEST Page 1 of 2", RowsOf(p1)),
                                              test::ExpectedPage("VEL TEST Page 2 of 2", RowsOf(p2))};
  for (int p = 0; p < 2; ++p) {
    // efax writes one file per page, so page 1 is read from rcv.001 and page 2 from rcv.002, and
    // each must hold exactly one TIFF page.
    const auto pages = ReadTiffPages(rcv + ".00" + std::to_string(p + 1));
    ASSERT_EQ(pages.size(), 1u) << "page " << p + 1 << "\n" << FileText((line.dir() / "efax.log").string());
    EXPECT_EQ(test::FirstDifferentRow(pages[0], want[static_cast<std::size_t>(p)]), -1) << "page " << p + 1;
  }
}

}  // namespace
}  // namespace vel
