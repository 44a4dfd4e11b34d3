/*
 * Reports the screen size, centres forms and runs dialogs, each through file-level state that a
 * test can replace. A dialog goes to the runner in the slot or else to the Qt one, which centres
 * it over the main form or the screen and then blocks in exec().
 */
#include "platform/widgets/forms.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "platform/widgets/seam.h"

namespace vel {

namespace {
std::optional<ScreenMetrics> g_screenOverride;
// The QPointer turns null when the form is destroyed, so centring then falls back to the screen.
QPointer<QWidget> g_mainForm;
SeamSlot<DialogRunner> g_runner;
}  // namespace

ScreenMetrics PrimaryScreenMetrics() {
  if (g_screenOverride) return *g_screenOverride;
  // Without a primary screen the defaults remain: 0 by 0 at 96 dpi.
  ScreenMetrics m;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    m.width = screen->geometry().width();
    m.height = screen->geometry().height();
    m.dpi = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
  }
  return m;
}

void SetScreenMetricsOverride(std::optional<ScreenMetrics> metrics) { g_screenOverride = metrics; }

std::string FormClassName(const QWidget& form) {
  std::string name = form.metaObject()->className();
  if (const std::size_t colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

void SetMainForm(QWidget* form) noexcept { g_mainForm = form; }
QWidget* MainForm() noexcept { return g_mainForm.data(); }

void CentreForm(QWidget& form) {
  std::string upper = FormClassName(form);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const QWidget* main = MainForm();
  if (upper == "TMAINSCREEN" || !main || main == &form || main->isMaximized()) {
    const ScreenMetrics s = PrimaryScreenMetrics();
    form.move((s.width - form.width()) / 2, (s.height - form.height()) / 2);
  } else {
    // A main form at x 100, 800 wide, puts a 300 wide form at 100 + 250 = 350.
    form.move(main->x() + (main->width() - form.width()) / 2, main->y() + (main->height() - form.height()) / 2);
  }
}

DialogRunner& CurrentDialogRunner() {
  static QtDialogRunner qt;
  return g_runner.Current(qt);
}

DialogRunner* SetDialogRunner(DialogRunner* runner) noexcept { return g_runner.Install(runner); }

int QtDialogRunner::Run(QDialog& dialog) {
  CentreForm(dialog);
  return dialog.exec();
}

}  // namespace vel
