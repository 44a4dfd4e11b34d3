// Fixtures of the main window's tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "platform/core/wall_clock.h"
#include "platform/widgets/prompter.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {

// A test on a program folder of its own: VELBROOK_HOME names it, the settings start from their
// defaults, and the clock is the system's again afterwards.
class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQApplication();
    ::setenv("VELBROOK_HOME", home.File("").c_str(), 1);
    FaxSettings = TFaxSettings{};
  }
  void TearDown() override { SetWallClock(nullptr); }

  TempDir home;
};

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

// The note the preferences show when they open by themselves at the first start.
inline constexpr const char* kFirstRunNote =
    "Please enter information about yourself and your\r"
    "faxmodem in the Preferences screen. These values\r"
    "will be saved for future use.\r\r"
    "BE SURE TO VERIFY THE PORT AND FAX CLASS\r"
    "SETTINGS BEFORE CONTINUING";

// Shows the window and runs its first activation.  On a program folder whose QZ.INI never
// named a port that opens the preferences by themselves, once, with their first-run note: the
// dialog is expected here and cancelled (`prefs` answers it instead when given), and the note
// and the dialog are taken off the fakes' records, so that a test sees only its own.
template <class PrompterT>
void StartWindow(TMainScreen& w, testing::FakeDialogRunner& dialogs, PrompterT& prompter,
                 testing::FakeDialogRunner::Script prefs = nullptr) {
  const bool firstRun = w.ShowPrefsAtStart;
  std::size_t before = 0;
  if (firstRun) {
    dialogs.Expect(prefs ? std::move(prefs) : testing::FakeDialogRunner::Script([](QDialog&) {}), "TPreferences");
    if constexpr (std::is_same_v<PrompterT, testing::FakePrompter>) prompter.Expect(kFirstRunNote, IDOK);
    before = prompter.shown.size();
  }
  const std::size_t dialogsBefore = dialogs.shown.size();
  w.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  w.FormActivate();
  EXPECT_FALSE(w.ShowPrefsAtStart);
  if (firstRun) {
    ASSERT_GT(dialogs.shown.size(), dialogsBefore) << "the preferences did not open";
    EXPECT_EQ(dialogs.shown[dialogsBefore], "TPreferences");
    dialogs.shown.erase(dialogs.shown.begin() + static_cast<std::ptrdiff_t>(dialogsBefore));
  }
  if (firstRun) {
    ASSERT_GT(prompter.shown.size(), before) << "no first-run note";
    if constexpr (std::is_same_v<PrompterT, RecordingPrompter>) {
      EXPECT_EQ(prompter.shown[before], kFirstRunNote);
    }
    prompter.shown.erase(prompter.shown.begin() + static_cast<std::ptrdiff_t>(before));
  }
}

}  // namespace vel::test
