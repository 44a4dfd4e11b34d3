// Whole Class 2 and Class 2.0 send sessions against tools/class2modem, which runs T.30 itself
// and judges each page with libtiff's decoder: its JSON report is the oracle.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "faxsession/sender.h"
#include "platform/comm/posix_serial_port.h"
#include "tests/faxsession/sender_pages.h"
#include "tests/faxsession/sender_rig.h"

#ifndef VEL_CLASS2MODEM_PATH
#define VEL_CLASS2MODEM_PATH ""
#endif

// POSIX leaves it to the program to declare environ; it is passed to posix_spawn below so that the
// emulator runs with the test's own environment.
extern char** environ;

namespace vel {
namespace {

namespace fs = std::filesystem;

// The path must be set and executable by this user. The tests ask this first, so a build without
// the emulator skips them instead of failing.
bool Class2ModemBuilt() { return *VEL_CLASS2MODEM_PATH && ::access(VEL_CLASS2MODEM_PATH, X_OK) == 0; }

// One emulator run in a folder of its own.
class Class2Modem {
 public:
  // Makes the folder, starts the emulator with its standard output on a pipe, and returns once the
  // first line has arrived or the wait has failed. A failure is not thrown: it leaves ready_
  // false, which Run checks before it opens the port.
  explicit Class2Modem(std::vector<std::string> extra) {
    char tmpl[] = "/tmp/vel_sender_c2_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::vector<std::string> args = {VEL_CLASS2MODEM_PATH, "--link", link(), "--report", (dir_ / "report.json").string(),
                                     "--log", (dir_ / "transcript.log").string(), "--idle-exit", "300",
                                     "--timeout", "90"};
    // The test's own options go after the common ones.
    args.insert(args.end(), extra.begin(), extra.end());
    // argv points into the strings of args, so args must not change or go out of scope before
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c;
    // Each byte gets up to ten seconds. The parent has closed its own write end by now, so an
    // emulator that dies early gives end of file and ends the loop at once instead of running out
    // the poll.
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    // The announcement of the pseudo-terminal is the sign that the port can be opened. A timeout,
    // end of file or some other first line leaves the modem not ready.
    ready_ = line.find("slave /dev/") != std::string::npos;
  }
  // Stops and reaps an emulator that Report has not seen end, then removes the folder with its
  // report, transcript and page files. Set KEEP in the environment to look at them afterwards.
  ~Class2Modem() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!std::getenv("KEEP")) {
      // The error_code overload reports a failed removal here instead of throwing out of the
      // destructor.
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  // A copy would signal the same process and remove the same folder a second time.
  Class2Modem(const Class2Modem&) = delete;
  Class2Modem& operator=(const Class2Modem&) = delete;

  bool ready() const { return ready_; }
  std::string link() const { return (dir_ / "COM1").string(); }
  const fs::path& dir() const { return dir_; }

  // Waits for the emulator to end and returns its report.
  std::string Report(int seconds = 20) {
    // Twenty polls a second, 50 ms apart: the default of 20 gives 400 polls, about 20 seconds. The
    // report is read even if that time runs out, and a file that was not written gives an empty
    // string.
    for (int i = 0; i < seconds * 20 && !exited_; ++i) {
      int status = 0;
      // waitpid has reaped the process here, so its number may be reused; exited_ keeps the
      // destructor from signalling it.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
      else ::usleep(50000);
    }
    std::ifstream in(dir_ / "report.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool exited_ = false;
};

// Every value of `"key": value` in the report, in order.
std::vector<std::string> Values(const std::string& json, const std::string& key) {
  std::vector<std::string> out;
  // This is a text search, not a JSON parser, so a key is found at whatever depth it stands. The
  // quotes and colon keep "page" from matching "pages_accepted".
  const std::string pattern = "\"" + key + "\":";
  for (std::size_t at = json.find(pattern); at != std::string::npos; at = json.find(pattern, at + 1)) {
    std::size_t i = at + pattern.size();
    while (i < json.size() && json[i] == ' ') ++i;
    std::size_t end = i;
    // A string keeps its quotes, so callers compare with "\"ok\"". Other values run up to the next
    // comma or closing bracket: from "rows": 76, the result is 76.
    if (i < json.size() && json[i] == '"') end = json.find('"', i + 1) + 1;
    else end = json.find_first_of(",}]", i);
    out.push_back(json.substr(i, end - i));
  }
  return out;
}

// A send session in `faxClass` over the emulator.
class SenderClass2Line : public ::testing::TestWithParam<TFaxClass> {
 protected:
  // Opens the emulator's link as a serial port, runs the jobs to their finish, closes the port and
  // only then collects the report. The tests read rig_ and report_ afterwards, so Run must come
  // before their checks.
  void Run(Class2Modem& modem, std::vector<test::SenderJob> jobs, int seconds = 60) {
    ASSERT_TRUE(modem.ready()) << "class2modem did not start";
    PosixSerialPort port;
    port.SetDeviceName(modem.link());
    port.SetBaud(19200);
    port.SetOutSize(8192);
    ASSERT_EQ(port.OpenPort(), 0);
    rig_ = std::make_unique<test::SenderRig>(port);
    rig_->sender->HeaderLine = "$I Page $P of $N";
    rig_->session().FaxClass = GetParam();
    rig_->session().DialRetryWait = 20;
    // More than one attempt is needed by BusyNumberIsRedialled, whose first call is refused as
    // busy.
    rig_->session().DialAttempts = 3;
    rig_->jobs = std::move(jobs);
    rig_->Launch();
    EXPECT_TRUE(rig_->RunUntilFinish(seconds)) << "no finish";
    port.ClosePort();
    report_ = modem.Report();
  }
  // The pages: an APF cover and a two-page fax file.
  std::vector<test::SenderJob> ThreePages(const Class2Modem& modem) {
    const std::string fax = (modem.dir() / "fax.apf").string(), cover = (modem.dir() / "cover.apf").string();
    // The cover goes out first and counts as a page, so the fax file's two pages are pages 2 and 3
    // in the report and in the emulator's options.
    test::WriteAPFPages(fax, {test::PatternPage(120, 1), test::PatternPage(90, 2)});
    test::WriteAPFPages(cover, {test::PatternPage(60, 0)});
    return {{"5551234", fax, cover}};
  }
  std::vector<std::string> ClassArgs() const {
    // Beside class 0 the emulator is given just the class under test, the same one Run sets in the
    // session.
    return {"--classes", GetParam() == fcClass2 ? "0,2" : "0,2.0"};
  }

  std::unique_ptr<test::SenderRig> rig_;
  std::string report_;
};

TEST_P(SenderClass2Line, ThreePagesAreAcceptedWhole) {
  if (!Class2ModemBuilt()) GTEST_SKIP() << "tools/class2modem is not built";
  Class2Modem modem(ClassArgs());
  Run(modem, ThreePages(modem));
  EXPECT_EQ(rig_->finishCode, 0) << report_;
  // Where a fax succeeds these tests expect the log codes 1 then 2; where it fails, 1 then 3.
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));
  EXPECT_EQ(Values(report_, "result").front(), "\"ok\"") << report_;
  EXPECT_EQ(Values(report_, "pages_accepted"), (std::vector<std::string>{"3"})) << report_;
  for (const std::string& v : Values(report_, "bad_rows")) EXPECT_EQ(v, "0") << report_;
  for (const std::string& v : Values(report_, "rtc")) EXPECT_EQ(v, "true") << report_;
  EXPECT_EQ(Values(report_, "local_id"), (std::vector<std::string>{"\"VEL TEST\""}));
  // Each page's rows: 8 blank, the header line's 8, then the page itself.
  EXPECT_EQ(Values(report_, "rows").size(), 4u);  // the call's total, then one per page
}

TEST_P(SenderClass2Line, RefusedPageIsSentAgainFromItsFirstRow) {
  if (!Class2ModemBuilt()) GTEST_SKIP() << "tools/class2modem is not built";
  std::vector<std::string> args = ClassArgs();
  // Page 2 is refused on its first attempt only, so the second attempt can be accepted and the fax
  // still succeeds.
  args.insert(args.end(), {"--bad-page", "2:1"});
  Class2Modem modem(args);
  Run(modem, ThreePages(modem));
  EXPECT_EQ(rig_->finishCode, 0) << report_;
  EXPECT_EQ(Values(report_, "pages_accepted"), (std::vector<std::string>{"3"})) << report_;
  // Page 2 twice, the same rows both times.
  const auto pages = Values(report_, "page"), attempts = Values(report_, "attempt"), rows = Values(report_, "rows");
  ASSERT_EQ(pages.size(), 4u) << report_;
  EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "2", "3"}));
  EXPECT_EQ(attempts, (std::vector<std::string>{"1", "1", "2", "1"}));
  ASSERT_EQ(rows.size(), 5u);
  // Index 0 is the call's total and index 1 is page 1, so 2 and 3 are the two attempts at page 2.
  // Equal counts show that the repeat did not resume partway down the page.
  EXPECT_EQ(rows[2], rows[3]);
}

TEST_P(SenderClass2Line, HangupInsteadOfTheLastPagesVerdictFailsTheFax) {
  if (!Class2ModemBuilt()) GTEST_SKIP() << "tools/class2modem is not built";
  std::vector<std::string> args = ClassArgs();
  // The line drops after the data of page 3, while the sender is waiting for the answer to it.
  // Sending every row is not enough: without that answer the fax must end with kErrPageEnd.
  args.insert(args.end(), {"--hangup", "postpage:3=50"});
  Class2Modem modem(args);
  Run(modem, ThreePages(modem));
  EXPECT_EQ(rig_->finishCode, kErrPageEnd) << report_;
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
}

TEST_P(SenderClass2Line, BusyNumberIsRedialled) {
  if (!Class2ModemBuilt()) GTEST_SKIP() << "tools/class2modem is not built";
  std::vector<std::string> args = ClassArgs();
  // The first call gets busy and the second connects, so the emulator has to serve two calls in
  // one run.
  args.insert(args.end(), {"--dial", "busy,connect", "--calls", "2"});
  Class2Modem modem(args);
  Run(modem, ThreePages(modem));
  EXPECT_EQ(rig_->finishCode, 0) << report_;
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));
  // The run's result is its first call that did not end well: the busy one.
  EXPECT_EQ(Values(report_, "result"), (std::vector<std::string>{"\"busy\"", "\"busy\"", "\"ok\""})) << report_;
  // Values keeps the report's order, so the last count belongs to the call that connected.
  EXPECT_EQ(Values(report_, "pages_accepted").back(), "3") << report_;
}

// GoogleTest allows only letters, digits and underscores in these names, so Class 2.0 is written
// without its dot.
INSTANTIATE_TEST_SUITE_P(Classes, SenderClass2Line, ::testing::Values(fcClass2, fcClass2_0),
                         [](const auto& info) { return info.param == fcClass2 ? "Class2" : "Class20"; });

}  // namespace
}  // namespace vel
