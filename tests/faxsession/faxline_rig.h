// A tools/faxline run in a temporary folder of its own, for the end-to-end tests of the fax
// engine: started with its options, its pseudo-terminal's link awaited, its report read.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VEL_FAXLINE_PATH
#define VEL_FAXLINE_PATH ""
#endif

extern char** environ;

namespace vel {

inline bool FaxlineBuilt() { return *VEL_FAXLINE_PATH && ::access(VEL_FAXLINE_PATH, X_OK) == 0; }

// "@DIR" and "@DIR/name" in the options stand for the run's folder.
// One faxline run in a folder of its own.
class Faxline {
 public:
  explicit Faxline(std::vector<std::string> extra) {
    char tmpl[] = "/tmp/vel_class1_live_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    link_ = (dir_ / "COM1").string();
    report_ = (dir_ / "report.txt").string();
    std::vector<std::string> args = {VEL_FAXLINE_PATH, "--port", link_, "--report", report_,
                                     "--log", (dir_ / "faxline.log").string(), "--timeout", "120", "--linger", "1"};
    for (auto& a : extra) args.push_back(a == "@DIR" ? dir_.string() : a);
    for (auto& a : args)
      if (a.rfind("@DIR/", 0) == 0) a = (dir_ / a.substr(5)).string();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = ::posix_spawn(&pid_, VEL_FAXLINE_PATH, nullptr, nullptr, argv.data(), environ) == 0;
  }
  ~Faxline() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Faxline(const Faxline&) = delete;
  Faxline& operator=(const Faxline&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& link() const { return link_; }

  // Waits for the pseudo-terminal's link.
  bool WaitForLink() {
    for (int i = 0; i < 200 && started_; ++i) {
      struct stat st {};
      if (::lstat(link_.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Ends a run no program called through (SIGTERM: the report says reason=signal) and
  // returns its report.
  std::string Stop() {
    if (pid_ > 0 && !exited_) ::kill(pid_, SIGTERM);
    return Report();
  }

  // Waits for the run to end (after our port closed) and returns its report.
  std::string Report(int seconds = 30) {
    for (int i = 0; i < seconds * 20 && !exited_; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(report_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path dir_;
  std::string link_, report_;
  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
};


// The value of `key=` in a faxline report ("" when missing).
inline std::string ReportValue(const std::string& report, const std::string& key) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace vel
