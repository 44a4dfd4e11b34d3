// faxline: a software fax line for tests. See tools/README.md.
#include <signal.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/faxline/line.h"
#include "tools/faxline/log.h"
#include "tools/faxline/modem.h"
#include "tools/faxline/options.h"
#include "tools/faxline/report.h"
#include "tools/faxline/terminal.h"

// spandsp 0.0.6 does not free the T.31 receive queue in t31_free; that leak is the library's,
// and the sanitizer build must not fail the run for it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libspandsp.so\n"; }
// LeakSanitizer finds both hooks by name, hence the C linkage. This one stops it from printing the
// list of suppressions it matched.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

// The handler does nothing but set this flag, which the main loop tests before waiting for the
// timer.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing too.
  return ::lstat(path.c_str(), &st) == 0;
}

// The turn timer: a 20 ms periodic timerfd, so that audio keeps real time without spinning.
int MakeTurnTimer() {
  // The monotonic clock keeps the turns steady when the system time is changed.
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return -1;
  itimerspec spec{};
  spec.it_interval.tv_nsec = 20'000'000;
  // The first expiry must be nonzero, or the timer would stay disarmed whatever the interval.
  spec.it_value.tv_nsec = 20'000'000;
  if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace faxline;
  // Looked for before parsing, so help is shown even beside options that would be rejected.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(UsageText(), stdout);
      return 0;
    }
  }
  Options options;
  if (std::string e = ParseCommandLine(argc, argv, options); !e.empty()) {
    std::fprintf(stderr, "faxline: %s\n(faxline --help lists the options)\n", e.c_str());
    return 2;
  }
  if (options.far == FarEnd::Answer && Exists(options.rxTiff)) {
    // A stale file from an earlier run must never pass for this run's pages.
    std::fprintf(stderr, "faxline: '%s' exists; the terminal writes a new file\n", options.rxTiff.c_str());
    return 2;
  }
  if (options.far == FarEnd::Call && ::access(options.txTiff.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "faxline: cannot read '%s'\n", options.txTiff.c_str());
    return 2;
  }
  if (!OpenLog(options.log.c_str())) {
    std::fprintf(stderr, "faxline: cannot write log '%s'\n", options.log.c_str());
    return 2;
  }

  // No SA_RESTART is set, so a signal interrupts the blocking read on the timer with EINTR and the
  // loop gets to see g_stop at once.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Writing to a pipe or socket whose reader has gone then returns an error and does not kill the
  // run.
  signal(SIGPIPE, SIG_IGN);

  // Declared before the stations, which hold on to it, so it is destroyed after them on early
  // returns as well.
  Line line(options);
  std::string error;
  auto port = T31Modem::Create("port", options.port, line, options.xonXoff, error);
  if (!port) {
    std::fprintf(stderr, "faxline: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<T31Modem> port2;
  std::unique_ptr<FaxTerminal> terminal;
  if (options.far == FarEnd::Modem) {
    port2 = T31Modem::Create("port2", options.port2, line, options.xonXoff, error);
    if (!port2) {
      std::fprintf(stderr, "faxline: %s\n", error.c_str());
      return 1;
    }
    line.Attach(*port, *port2);
    // Without a terminal to report frames, a cut by phase or page depends on this.
    line.FollowPhasesOnTheLine();
  } else {
    terminal = std::make_unique<FaxTerminal>(options, line, *port);
    line.Attach(*port, *terminal);
  }

  int timer = MakeTurnTimer();
  if (timer < 0) {
    std::fprintf(stderr, "faxline: timerfd: %s\n", std::strerror(errno));
    return 1;
  }

  const char* reason = "done";
  // Exit codes: 0 done, 1 failure while running, 2 bad arguments or files, 3 timeout, 5 signal.
  int exitCode = 0;
  for (;;) {
    if (g_stop) {
      reason = "signal";
      exitCode = 5;
      break;
    }
    std::uint64_t expirations = 0;
    // Blocks until at least one period has passed and returns the number since the last read:
    // after a stall of 70 ms it yields 3 or 4, and that many turns are run.
    ssize_t n = ::read(timer, &expirations, sizeof expirations);
    if (n != sizeof expirations) {
      if (n < 0 && errno == EINTR) continue;
      reason = "timer failed";
      exitCode = 1;
      break;
    }
    // After a stall, catch up a little rather than flood the modems with stale audio.
    if (expirations > 5) {
      LogEvent("fell behind by %llu turns", static_cast<unsigned long long>(expirations));
      // The turns above five are dropped, so the line's clock falls behind real time. After 12
      // expirations it advances 100 ms, not 240; timeout and linger are measured on that slower
      // clock.
      expirations = 5;
    }
    for (std::uint64_t i = 0; i < expirations; ++i) line.Turn();

    const double t = line.seconds();
    if (t >= options.timeout) {
      reason = "timeout";
      exitCode = 3;
      break;
    }
    if (line.over()) {
      const double idle = t - line.overSince();
      // A port that was never opened counts as closed, like one that was opened and closed again.
      bool portsClosed = !(port->portEverOpened() && port->portOpen()) &&
                         !(port2 && port2->portEverOpened() && port2->portOpen());
      // The run normally lingers after the call so that programs on the ports can finish. Once no
      // port is open, half a second is enough; a linger shorter than that still ends it sooner.
      if (idle >= options.linger || (portsClosed && idle >= 0.5)) break;
    }
  }
  ::close(timer);
  LogEvent("end: %s", reason);

  Report report;
  report.Add("reason", reason);
  report.AddSeconds("duration", line.seconds());
  const CallRecord& call = line.record();
  report.Add("call", call.outcome);
  report.Add("caller", call.caller);
  report.Add("number", call.number);
  report.Add("cleared_by", call.clearedBy);
  report.Add("rings", call.rings);
  report.AddSeconds("connected_at", call.connectedAt);
  report.AddSeconds("ended_at", call.endedAt);
  line.monitor().AppendReport(report);
  // Stations add their own entries, so the report is filled before they are taken down below.
  port->AppendReport(report);
  if (port2) port2->AppendReport(report);
  if (terminal) terminal->AppendReport(report);
  if (!options.report.empty() && !report.WriteTo(options.report)) {
    std::fprintf(stderr, "faxline: cannot write report '%s'\n", options.report.c_str());
    // A timeout or signal keeps its own code; the failed report shows in the exit code just when
    // the run was otherwise good.
    if (exitCode == 0) exitCode = 1;
  }
  // Stations go first: they still log while they are taken down.
  terminal.reset();
  port2.reset();
  port.reset();
  CloseLog();
  return exitCode;
}
