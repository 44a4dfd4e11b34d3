// Fixtures of the main window's tests.
#pragma once

#include <ctime>
#include <functional>
#include <string>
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
