// class2modem: a Class 2 / Class 2.0 fax modem on a pseudo-terminal, for tests.
// See tools/README.md for the command line.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/class2modem/config.h"
#include "tools/class2modem/modem.h"
#include "tools/class2modem/pty.h"
#include "tools/class2modem/transcript.h"

namespace {

// Writes beside the target and renames, so whoever watches path finds the previous report or the
// new one, not half of one. The inner block closes the stream, and so flushes it, ahead of the
// rename.
bool WriteReport(const std::string& path, const std::string& json) {
  std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << json;
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

// Exit status 0 means an overall result of ok or a request for help, 1 another result, and 2 a bad
// command line or a file or terminal that could not be opened or written.
int main(int argc, char** argv) {
  c2m::Config cfg;
  std::string error;
  if (!c2m::ParseCommandLine(argc, argv, cfg, error)) {
    if (error.empty()) {  // --help
      std::fputs(c2m::UsageText().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "class2modem: %s (class2modem --help lists the options)\n", error.c_str());
    return 2;
  }

  // Blocked signals are not delivered the usual way but become readable on sfd, so the loop can
  // end in order and still write the report. SIGPIPE is ignored so that a failed write returns an
  // error instead of killing the process.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  c2m::Transcript log;
  if (!cfg.logPath.empty() && !log.Open(cfg.logPath)) {
    std::fprintf(stderr, "class2modem: cannot write %s\n", cfg.logPath.c_str());
    return 2;
  }
  c2m::Pty pty;
  if (!pty.Open(cfg.linkPath, error)) {
    std::fprintf(stderr, "class2modem: %s\n", error.c_str());
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto nowMs = [&] {
    return c2m::Millis(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  auto secs = [&](c2m::Millis ms) { return double(ms) / 1000.0; };

  c2m::Modem modem(cfg);
  modem.onEvent = [&](const std::string& text) { log.Note(secs(nowMs()), text); };
  log.Note(0, "slave " + pty.slaveName());
  std::printf("class2modem: slave %s\n", pty.slaveName().c_str());
  // With stdout on a pipe the line would otherwise sit in the buffer, and a program waiting for
  // the slave name would not see it.
  std::fflush(stdout);

  std::string end = "done";
  const c2m::Millis hardStop = c2m::Millis(cfg.timeoutS) * 1000;
  uint8_t buf[4096];
  for (;;) {
    c2m::Millis now = nowMs();
    modem.Tick(now);
    // Out with what may go; the rest waits for room.
    while (!modem.Output().empty()) {
      const std::string& o = modem.Output();
      ssize_t n = ::write(pty.master(), o.data(), o.size());
      if (n <= 0) break;
      // Logged before ConsumeOutput takes the bytes away, and just for the n bytes the terminal
      // accepted.
      log.Bytes(secs(nowMs()), '<', reinterpret_cast<const uint8_t*>(o.data()), size_t(n));
      modem.ConsumeOutput(size_t(n));
    }
    // Tested after the writes, since Finished needs an empty output buffer.
    if (modem.Finished(now)) break;
    if (now >= hardStop) {
      end = "timeout";
      break;
    }
    c2m::Millis deadline = modem.NextDeadline();
    // The sleep ends at the nearer of the hard stop and the modem's deadline; at 40 ms with a
    // deadline of 150 ms it is 110 ms. A deadline already past gives 0, and -1 means there is
    // none.
    c2m::Millis wait = hardStop - now;
    if (deadline >= 0) wait = std::min(wait, std::max<c2m::Millis>(0, deadline - now));
    pollfd fds[2] = {{pty.master(), 0, 0}, {sfd, POLLIN, 0}};
    // Leaving POLLIN out is how hardware flow control is simulated: unread data stays in the
    // kernel until the DTE's writes block.
    if (modem.WantsInput()) fds[0].events |= POLLIN;
    if (!modem.Output().empty()) fds[0].events |= POLLOUT;
    int r = ::poll(fds, 2, int(std::min<c2m::Millis>(wait, 60000)));
    if (r < 0 && errno != EINTR) {
      end = "poll_error";
      break;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo si;
      if (::read(sfd, &si, sizeof si) > 0) log.Note(secs(nowMs()), "signal " + std::to_string(si.ssi_signo));
      end = "signal";
      break;
    }
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(pty.master(), buf, sizeof buf);
      if (n > 0) {
        // Read again because poll may have slept; the modem measures its quiet times from the
        // arrival of input.
        now = nowMs();
        log.Bytes(secs(now), '>', buf, size_t(n));
        modem.Input(buf, size_t(n), now);
      }
    }
  }
  std::string json = modem.ReportJson(end);
  log.Note(secs(nowMs()), "end: " + end);
  if (!cfg.reportPath.empty() && !WriteReport(cfg.reportPath, json)) {
    std::fprintf(stderr, "class2modem: cannot write %s\n", cfg.reportPath.c_str());
    return 2;
  }
  return modem.OverallResult(end) == "ok" ? 0 : 1;
}
