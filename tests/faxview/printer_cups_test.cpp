// The fax printer on a real CUPS queue: the test runs a scheduler of its own (configuration,
// spool and socket in a temporary folder) with one queue whose device keeps each job's file,
// and reads the job back with poppler.
#include <gtest/gtest.h>

#include <QPushButton>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "faxview/printer.h"
#include "faxview/printer_status.h"
#include "platform/print/print_status_window.h"
#include "platform/print/print_target.h"
#include "tests/faxview/printer_fixtures.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

// Prints through a private cupsd and judges the result by the files its queue leaves behind.
// Scheduler starts the daemon as a child process and points CUPS_SERVER at its socket, so it must
// exist, and report ready, before a print target is made. The test then prints a two-page fax and
// inspects the PDF, and prints again with an abort in page 2, after which the file and job counts
// must not have moved.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the mode is set. Setting the mode explicitly makes it independent of the umask.
void WriteText(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p) << text;
  fs::permissions(p, mode);
}

// cupsd with its own folder: ServerBin holds only what it needs to run our device.
class Scheduler {
 public:
  // Leaving early keeps ready_ false, which makes the test skip. The destructor copes with every
  // stage reached, as root_ and pid_ show what there is to undo.
  Scheduler() {
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/lib/cups/daemon/cups-exec")) return;
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/vel-cups-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    root_ = tmpl;
    // mkdtemp creates the folder for its owner only, but the device runs as the user lp and must
    // be able to pass through it.
    fs::permissions(root_, fs::perms(0755));
    for (const char* d : {"spool", "cache", "state", "bin/backend", "bin/daemon", "out"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "out", fs::perms(01777));
    fs::copy_file("/usr/lib/cups/daemon/cups-exec", root_ / "bin/daemon/cups-exec");
    // Called without arguments the script lists its device; for a job, $1 is the job number and $6
    // the file, or the data comes on standard input. It writes to a .tmp name and renames at the
    // end, so Jobs() never picks up a half-written PDF. With the URI keep:/x/out/job, job 1
    // becomes /x/out/job-1.pdf.
    WriteText(root_ / "bin/backend/keep",
              "#!/bin/sh\n"
              "[ $# -eq 0 ] && { echo 'direct keep \"Unknown\" \"Keeps each job\"'; exit 0; }\n"
              "out=${DEVICE_URI#keep:}\n"
              "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.tmp\"; else cat > \"$out.tmp\"; fi\n"
              "mv \"$out.tmp\" \"$out-$1.pdf\"\n",
              fs::perms(0755));
    socket_ = (root_ / "cups.sock").string();
    WriteText(root_ / "cupsd.conf", "Listen " + socket_ +
                                        "\nLogLevel warn\nWebInterface No\nBrowsing No\n<Location />\n  Order "
                                        "allow,deny\n  Allow all\n</Location>\n");
    const std::string r = root_.string();
    WriteText(root_ / "cups-files.conf", "ServerRoot " + r + "\nServerBin " + r + "/bin\nRequestRoot " + r +
                                             "/spool\nCacheDir " + r + "/cache\nStateDir " + r + "/state\nTempDir " +
                                             r + "/spool\nErrorLog " + r + "/error_log\nAccessLog " + r +
                                             "/access_log\nPageLog " + r + "/page_log\nPrintcap " + r +
                                             "/printcap\nUser lp\nGroup lp\n");
    // The -f option keeps cupsd in the foreground, so pid_ remains the daemon that the destructor
    // signals and waits for. If exec fails, _exit ends the child without running the test
    // program's own cleanup.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (r + "/cupsd.conf").c_str(), "-s",
              (r + "/cups-files.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
    // Waits at most 100 * 50 ms, 5 seconds, for the socket, since lpadmin can reach the daemon
    // only through it.
    for (int i = 0; i < 100 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Placed after -p, the -E option enables the queue and lets it accept jobs.
    Shell("lpadmin -h '" + socket_ + "' -p velq -v 'keep:" + r + "/out/job' -E 2>&1");
    ready_ = Shell("lpstat -h '" + socket_ + "' -p velq 2>&1").find("velq") != std::string::npos;
  }
  ~Scheduler() {
    // The guard matters: kill with -1, the initial value and also what a failed fork returns,
    // would signal every process that root may reach. The wait makes sure the daemon is gone
    // before its folder is deleted.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!root_.empty()) fs::remove_all(root_);
  }
  bool ready() const { return ready_; }
  std::vector<fs::path> Jobs() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_ / "out"))
      if (e.path().extension() == ".pdf") out.push_back(e.path());
    return out;
  }
  // Lists one line per job, and -W all includes finished ones, so the count does not drop when a
  // job completes.
  int Submitted() const {
    const std::string all = Shell("lpstat -h '" + socket_ + "' -W all -o velq 2>/dev/null");
    return static_cast<int>(std::count(all.begin(), all.end(), '\n'));
  }

 private:
  fs::path root_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(PrinterCups, PrintsAFaxOnARealQueueAndAbortSubmitsNothing) {
  Scheduler cups;
  if (!cups.ready()) GTEST_SKIP() << "no CUPS scheduler can be started here (needs root and Debian's cups)";
  TempDir dir;
  ScriptedYield yield;
  const std::string fax = WriteAPF(dir, "two.apf", {FramedPage(1728, 1100, 1), FramedPage(1728, 1100, 2)});
  {
    TVelFaxPrinter printer;
    printer.SetPrintTarget(std::shared_ptr<PrintTarget>(MakeCupsPrintTarget("velq", nullptr, 300)));
    printer.SetCaption("Fax for Ann");
    printer.SetFileName(fax);
    printer.PrintFaxPages();
  }
  std::vector<fs::path> jobs;
  // The scheduler runs the device on its own time after the job is submitted, so the file is
  // polled for, up to 10 seconds.
  for (int i = 0; i < 200 && jobs.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    jobs = cups.Jobs();
  }
  // An assertion that stops the test, because the next lines read jobs[0].
  ASSERT_EQ(jobs.size(), 1u);
  const std::string info = Shell("pdfinfo '" + jobs[0].string() + "'");
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Fax for Ann\n"), std::string::npos) << info;
  const std::string text = Shell("pdftotext '" + jobs[0].string() + "' -");
  EXPECT_NE(text.find("PAGE: 1 of 2"), std::string::npos) << text;
  EXPECT_NE(text.find("PAGE: 2 of 2"), std::string::npos) << text;
  EXPECT_EQ(cups.Submitted(), 1);
  EXPECT_NE(Shell("lpstat -h \"$CUPS_SERVER\" -W all -o velq").find("velq-"), std::string::npos);

  // Aborted in page 2: the queue gets nothing.
  QObject form;
  // Both objects are children of form, which deletes them at the end of the test.
  auto* status = new TVelFaxPrinterStatus(&form);
  auto* printer = new TVelFaxPrinter(&form);
  printer->SetPrintTarget(std::shared_ptr<PrintTarget>(MakeCupsPrintTarget("velq", nullptr, 300)));
  printer->SetFileName(fax);
  // The click comes while page 2 is still converting, so one page is already done when the job is
  // given up.
  PumpScript() = [&] {
    if (printer->PrintingPage() == 2 && printer->PrintState() == prgConverting) status->Window()->AbortButton()->click();
  };
  printer->PrintFaxPages();
  // The script refers to local variables, so it is removed before they go out of scope.
  PumpScript() = nullptr;
  // Gives a wrongly submitted job time to arrive; checked at once, the unchanged counts would
  // prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(cups.Jobs().size(), 1u);
  EXPECT_EQ(cups.Submitted(), 1);
}

}  // namespace
}  // namespace vel::test
