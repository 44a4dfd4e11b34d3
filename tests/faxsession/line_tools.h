// The programs a whole call runs beside us (faxline, class2modem, efax): started in the
// background, waited for, their output read.  Shared by the end-to-end tests and bench/call,
// so it holds no test-framework calls.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vel::test {

// What a shell command prints on its standard output (the independent readers: dbf_dump,
// index_dump, tiffinfo, ...).
inline std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A tool run (faxline, class2modem, efax) in the background; killed at the end.  `out`, when
// given, takes its standard output and error.
class Tool {
 public:
  explicit Tool(std::vector<std::string> args, const std::string& out = {}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out.empty()) {
      posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    started_ = ::posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Tool() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  bool started() const { return started_; }
  // Waits up to `seconds` for the tool to end by itself; false when it did not.
  bool Wait(int seconds) {
    for (int i = 0; i < seconds * 200 && started_ && !exited_; ++i) {
      if (::wait4(pid_, &status_, WNOHANG, &usage_) == pid_) exited_ = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exited_;
  }
  // After Wait: its exit code (-1 when it did not exit normally), and the processor time it
  // used in seconds (user and system).
  int ExitCode() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  double CpuSeconds() const {
    return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
  int status_ = 0;
  struct rusage usage_ {};
};

inline bool WaitForPath(const std::string& path, int seconds = 10) {
  for (int i = 0; i < seconds * 20; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vel::test
