// What sits behind the program folder's ports/COMn links in the Find Modem and Check Fax Class
// tests: a silent pseudo-terminal, one another process holds locked, tools/faxline's Class 1
// modem and tools/class2modem.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/faxsession/faxline_rig.h"

#ifndef VEL_CLASS2MODEM_PATH
#define VEL_CLASS2MODEM_PATH ""
#endif

extern char** environ;

namespace vel::testing {

inline bool Class2ModemBuilt() { return *VEL_CLASS2MODEM_PATH && ::access(VEL_CLASS2MODEM_PATH, X_OK) == 0; }

// <home>/ports/COMn -> target (an old link is replaced).
inline void LinkPort(const std::string& home, int n, const std::string& target) {
  std::filesystem::create_directories(home + "/ports");
  const std::string link = home + "/ports/COM" + std::to_string(n);
  ::unlink(link.c_str());
  ::symlink(target.c_str(), link.c_str());
}

inline bool WaitForPath(const std::string& path, int ms = 10000) {
  for (int i = 0; i < ms / 20; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A pseudo-terminal nobody answers on (the master stays open, so the slave is a live line).
class SilentPty {
 public:
  SilentPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) name_ = ::ptsname(master_);
  }
  ~SilentPty() {
    if (master_ >= 0) ::close(master_);
  }
  SilentPty(const SilentPty&) = delete;
  SilentPty& operator=(const SilentPty&) = delete;
  const std::string& name() const { return name_; }

 private:
  int master_ = -1;
  std::string name_;
};

// A child process that runs `argv` (argv[0] a full path); killed at the end.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A pseudo-terminal whose slave another process holds locked, as a second program would.
class HeldPty {
 public:
  // The shell becomes the sleep that holds the locked descriptor, so killing it frees the
  // port and leaves no process behind that would keep the test's output open.
  HeldPty()
      : holder_({"/bin/sh", "-c",
                 "exec 3<>" + pty_.name() + " >/dev/null 2>&1 </dev/null; flock -x 3 && exec sleep 120"}) {
    // Wait until the lock is taken.
    for (int i = 0; i < 250 && holder_.started(); ++i) {
      const int fd = ::open(pty_.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      if (fd >= 0) ::close(fd);
      if (held) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::string& name() const { return pty_.name(); }
  bool ready() const { return ready_; }

 private:
  SilentPty pty_;
  ChildProcess holder_;
  bool ready_ = false;
};

// tools/class2modem on `link`, answering "AT+FCLASS=?" with `classes`.
class Class2ModemRun {
 public:
  Class2ModemRun(const std::string& link, const std::string& classes, const std::string& dir)
      : child_({VEL_CLASS2MODEM_PATH, "--link", link, "--classes", classes, "--report", dir + "/c2.report",
                "--log", dir + "/c2.log", "--timeout", "120", "--calls", "0"}),
        ready_(WaitForPath(link)) {}
  bool ready() const { return ready_; }

 private:
  ChildProcess child_;
  bool ready_;
};

}  // namespace vel::testing
