// The "Fax Status" window offscreen: lines shown as written, the meter, Cancel, placement.
#include "platform/widgets/fax_status_window.h"
#include "platform/widgets/testing/qt_app.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>

namespace vel {
namespace {

// Each test calls App() before it builds its own window, because Qt widgets need a QApplication.
// It then drives the window through its setters and reads the outcome back through accessors or
// through child labels found by object name, so no window state passes from one test to the next.
void App() { testing::EnsureQApplication(); }

TEST(FaxStatusWindow, LinesArePlainText) {
  App();
  FaxStatusWindow w;
  w.SetRemoteText("<b>X</b>");
  w.SetFileText("<i>a&amp;b</i>.apf");
  // A QLabel left at its default format guesses whether its text is rich text and would draw the
  // tags as formatting. The labels are looked up by object name, so renaming one makes findChild
  // return null here.
  for (const char* name : {"RemoteLabel", "FileLabel", "StatusLabel", "PageLabel", "DialLabel"})
    EXPECT_EQ(w.findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
  EXPECT_EQ(w.RemoteText(), "<b>X</b>");
  EXPECT_EQ(w.FileText(), "<i>a&amp;b</i>.apf");
}

TEST(FaxStatusWindow, TheMeterShowsTheShareOfThePage) {
  App();
  FaxStatusWindow w;
  struct Case {
    std::int64_t done, total;
    int percent;
  };
  // A zero total gives 0 instead of a division by zero, 300 of 200 stops at 100, and -1 stops at
  // 0. The last pair exceeds 32 bits, and the percentage must still come out as 75.
  for (const Case c : {Case{0, 0, 0}, Case{5, 0, 0}, Case{50, 200, 25}, Case{300, 200, 100}, Case{-1, 200, 0},
                       Case{3000000000LL, 4000000000LL, 75}}) {
    w.SetMeter(c.done, c.total);
    EXPECT_EQ(w.MeterPercent(), c.percent) << c.done << "/" << c.total;
  }
}

TEST(FaxStatusWindow, CancelCallsBackAndPlacementCentres) {
  App();
  FaxStatusWindow w;
  int cancels = 0;
  w.CancelButton()->click();  // nothing heard yet: no callback, no harm
  w.onCancel = [&] { ++cancels; };
  w.CancelButton()->click();
  EXPECT_EQ(cancels, 1);
  w.SetCtl3D(false);
  EXPECT_EQ(w.findChild<QLabel*>("StatusLabel")->frameShape(), QFrame::NoFrame);
  w.SetCtl3D(true);
  EXPECT_EQ(w.findChild<QLabel*>("StatusLabel")->frameShape(), QFrame::Panel);
  w.SetPosition(poScreenCenter);
  w.ShowPlaced();
  EXPECT_TRUE(w.isVisible());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Halving odd widths and heights rounds the centres, so a small offset is allowed, summed over
  // both axes.
  EXPECT_LE((w.geometry().center() - screen.center()).manhattanLength(), 2);
  EXPECT_EQ(w.windowTitle(), "Fax Status");
}

}  // namespace
}  // namespace vel
