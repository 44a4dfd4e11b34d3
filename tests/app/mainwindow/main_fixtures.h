// Fixtures of the main window's tests.
#pragma once

#include <QApplication>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/widgets/prompter.h"

namespace vel::test {

// 5 March 1998 at hour:minute, local time: the fixed clock of the main window's tests.
inline std::time_t March5At(int hour, int minute) {
  std::tm t{};
  t.tm_year = 98;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Runs the window's events until `done` holds (true) or `seconds` have passed (false).
inline bool RunEventsUntil(int seconds, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Entries of the program folder `dir` that a send or view could have left: temporary faxes,
// page folders, page files.
inline std::vector<std::string> CommandLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("FAX", 0) == 0 || n.rfind(".", 0) == 0 || n.rfind("TEMP", 0) == 0) out.push_back(n);
  }
  return out;
}

// A prompter that records every box (answering OK) and runs `during` inside the next one, for
// tests whose box texts come from the line (a fake that wants each text announced cannot).
class RecordingPrompter : public Prompter {
 public:
  RecordingPrompter() : previous_(SetPrompter(this)) {}
  ~RecordingPrompter() override { SetPrompter(previous_); }
  RecordingPrompter(const RecordingPrompter&) = delete;
  RecordingPrompter& operator=(const RecordingPrompter&) = delete;
  int AppMessageBox(const std::string& text, const std::string&, unsigned) override {
    shown.push_back(text);
    if (during) std::exchange(during, nullptr)();
    return IDOK;
  }
  void Beep() override { ++beeps; }
  std::string AskOpenFileName(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> shown;
  std::function<void()> during;
  int beeps = 0;

 private:
  Prompter* previous_;
};

}  // namespace vel::test
