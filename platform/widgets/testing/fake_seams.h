// Fakes of the window seams for tests.  Each installs itself when constructed and puts the
// previous one back when destroyed.  A box or dialog that the test did not announce, and an
// announced one that never came, fail the running test.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/widgets/forms.h"
#include "platform/widgets/help.h"
#include "platform/widgets/printer_provider.h"
#include "platform/widgets/prompter.h"
#include "platform/widgets/sound.h"

namespace vel::testing {

class FakePrompter : public Prompter {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned flags = 0;
  };
  FakePrompter();
  ~FakePrompter() override;
  FakePrompter(const FakePrompter&) = delete;
  FakePrompter& operator=(const FakePrompter&) = delete;

  // The next box must have this text (and caption and flags when given); it answers `answer`.
  void Expect(std::string text, int answer, std::optional<std::string> caption = std::nullopt,
              std::optional<unsigned> flags = std::nullopt);
  // The next open-file question answers `path` (empty: cancelled).
  void ExpectOpenFile(std::string path);

  int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void Beep() override { ++beeps; }
  std::string AskOpenFileName(const std::string& caption, const std::string& folder,
                              const std::string& filter) override;

  std::vector<Box> shown;   // every box, in order
  int beeps = 0;
  int openFileQuestions = 0;

 private:
  struct Expected {
    Box box;
    std::optional<std::string> caption;
    std::optional<unsigned> flags;
    int answer = IDOK;
  };
  std::deque<Expected> script_;
  std::deque<std::string> files_;
  Prompter* previous_;
};

class FakeDialogRunner : public DialogRunner {
 public:
  // A script gets the dialog shown and its pending events handled (activation included); it
  // fills and clicks.  Run returns the dialog's result afterwards.
  using Script = std::function<void(QDialog&)>;
  FakeDialogRunner();
  ~FakeDialogRunner() override;
  FakeDialogRunner(const FakeDialogRunner&) = delete;
  FakeDialogRunner& operator=(const FakeDialogRunner&) = delete;

  // The next dialog shown (of class `className` when given) goes to `script`.
  void Expect(Script script, std::optional<std::string> className = std::nullopt);
  int Run(QDialog& dialog) override;

  std::vector<std::string> shown;  // class names of the dialogs run, in order

 private:
  struct Expected {
    Script script;
    std::optional<std::string> className;
  };
  std::deque<Expected> script_;
  DialogRunner* previous_;
};

class FakeSoundPlayer : public SoundPlayer {
 public:
  FakeSoundPlayer() : previous_(SetSoundPlayer(this)) {}
  ~FakeSoundPlayer() override { SetSoundPlayer(previous_); }
  void Play(const std::string& file) override { played.push_back(file); }
  std::vector<std::string> played;

 private:
  SoundPlayer* previous_;
};

class FakeHelpViewer : public HelpViewer {
 public:
  FakeHelpViewer() : previous_(SetHelpViewer(this)) {}
  ~FakeHelpViewer() override { SetHelpViewer(previous_); }
  void ShowHelp(const std::string& file, int context) override { shown.emplace_back(file, context); }
  std::vector<std::pair<std::string, int>> shown;

 private:
  HelpViewer* previous_;
};

// Fixes the screen for the scope.
class ScopedScreen {
 public:
  explicit ScopedScreen(ScreenMetrics m) { SetScreenMetricsOverride(m); }
  ~ScopedScreen() { SetScreenMetricsOverride(std::nullopt); }
};

}  // namespace vel::testing

namespace vel::testing {

// Printers that print into recordings; `targets` keeps what each OpenPrinter handed out.
class FakePrinterProvider : public PrinterProvider {
 public:
  FakePrinterProvider() : previous_(SetPrinterProvider(this)) {}
  ~FakePrinterProvider() override { SetPrinterProvider(previous_); }
  std::vector<std::string> PrinterNames() override { return names; }
  std::string DefaultPrinter() override { return defaultName; }
  std::unique_ptr<PrintTarget> OpenPrinter(const std::string& name) override {
    opened.push_back(name);
    return make ? make(name) : nullptr;
  }
  std::vector<std::string> names;
  std::string defaultName;
  std::vector<std::string> opened;
  std::function<std::unique_ptr<PrintTarget>(const std::string&)> make;

 private:
  PrinterProvider* previous_;
};

}  // namespace vel::testing
