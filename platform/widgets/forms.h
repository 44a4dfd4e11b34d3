// Placing and running forms: the screen as the program sees it (size and logical dpi, which
// tests fix), the program's main window, centring a form before it is shown, and the seam
// through which every modal dialog runs, so that a test hands each dialog to a script instead
// of an event loop that would block.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace vel {

struct ScreenMetrics {
  int width = 0;   // primary screen, pixels
  int height = 0;
  int dpi = 96;    // logical pixels per inch
};
// The primary screen (the override when one is set).
ScreenMetrics PrimaryScreenMetrics();
// Fixes what PrimaryScreenMetrics reports; nullopt gives the real screen back.
void SetScreenMetricsOverride(std::optional<ScreenMetrics> metrics);

// The class name of a form without its namespace ("TMainScreen").
std::string FormClassName(const QWidget& form);

// The program's main window (null before it exists); CentreForm centres over it.
void SetMainForm(QWidget* form) noexcept;
QWidget* MainForm() noexcept;

// Moves a form before it is shown: onto the screen's middle when it is the main window
// (class TMainScreen), when there is no main window or the main window is maximised; else
// over the main window's middle.  Halves round toward zero; a form larger than its reference
// gets a negative offset.
void CentreForm(QWidget& form);

class DialogRunner {
 public:
  virtual ~DialogRunner() = default;
  // Shows the dialog modally and returns its result (1 for OK).
  virtual int Run(QDialog& dialog) = 0;
};
DialogRunner& CurrentDialogRunner();
DialogRunner* SetDialogRunner(DialogRunner* runner) noexcept;

// The Qt runner: CentreForm, then exec().
class QtDialogRunner : public DialogRunner {
 public:
  int Run(QDialog& dialog) override;
};

// Runs a dialog through the current runner.
inline int RunDialog(QDialog& dialog) { return CurrentDialogRunner().Run(dialog); }

}  // namespace vel
