// An X server (Xvfb) of the test's own, for the tests that drive a real window with xdotool.
// It takes the first display number from 90 that no server holds, and counts as ready once
// the display's lock file names its own process and the display's socket is there, so two
// tests that start at once (or another user's server) never end up on one display.  No
// display (display() empty) when Xvfb or xdotool is missing or no server came up.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vel::test {

class XvfbServer {
 public:
  explicit XvfbServer(const char* screen = "1024x768x24") {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0) return;
    for (int n = 90; n < 160 && display_.empty(); ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (::access(lock.c_str(), F_OK) == 0 || ::access(sock.c_str(), F_OK) == 0) continue;
      const std::string name = ":" + std::to_string(n);
      pid_ = ::fork();
      if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed on its time-out takes its server along
        // Not on the test's output: ctest waits for every holder of that pipe.
        if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
          ::dup2(null, 1);
          ::dup2(null, 2);
        }
        ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int i = 0; i < 200 && pid_ > 0; ++i) {
        if (LockHolder(lock) == pid_ && ::access(sock.c_str(), F_OK) == 0) {
          display_ = name;
          break;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // lost the number to another server
        else ::usleep(25000);
      }
      if (display_.empty()) Stop();
    }
  }
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  static pid_t LockHolder(const std::string& lock) {
    std::ifstream in(lock);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
  }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 80 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(25000);
      if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vel::test
