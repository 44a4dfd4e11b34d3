// One real viewer window on an X server (Xvfb, Qt's xcb platform), driven by xdotool: keys
// scroll it, a drag marks a block; what the screen shows and what the copy puts on the
// clipboard are the oracle page (pbmtog3, libtiff, ink-wins reference) exactly.  The screen
// is saved as viewer-xvfb.png in the test's working folder.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <string>

#include "faxview/viewer_window.h"
#include "platform/gfx/qt/qimage_mono.h"
#include "tests/faxview/viewer_fixtures.h"
#include "tests/faxview/xvfb_server.h"

// The X platform's D-Bus client keeps a buffer until exit: not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// xkbcommon hands strndup a name that is not terminated within the bound it reads, which
// strict_string_checks (scripts/test) reports: the library's, not ours.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libxkbcommon-x11.so\n"; }

namespace vel {
namespace {

void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Each call is bounded: a --sync wait that the server never satisfies must not hang the test.
int Xdotool(const std::string& args) {
  return std::system(("timeout 10 xdotool " + args + " >/dev/null 2>&1").c_str());
}

TEST(ViewerOnX, KeysAndADragFromXdotool) {
  static test::XvfbServer x("800x600x24");  // outlives the application, which is never destroyed
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  test::App();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  test::TempDir dir;
  const test::OracleFile f = test::WriteOracleApf(dir, "x.apf", {test::OraclePage(1728, 1100, 77)}, {pgHighResolution});
  const test::Pix page = test::InkWins(test::LibtiffPage(f, 1), 864, 550);

  TViewerWindow win;
  win.setWindowTitle("velViewer");
  win.resize(420, 320);
  win.move(0, 0);
  win.show();
  win.raise();
  win.activateWindow();
  const TViewScale half{1, 2, 1, 2};
  ASSERT_EQ(win.Send(VWM_SETFILE, 0, reinterpret_cast<std::intptr_t>(f.path.c_str())), 0);
  win.Send(VWM_SETSCALE, 0, reinterpret_cast<std::intptr_t>(&half));
  Spin(500);
  const std::string id = std::to_string(win.winId());
  Xdotool("windowfocus " + id);  // no window manager: focus it directly
  Spin(200);

  // Down twice, Ctrl+Down, Right: 8 + 8 + 80 down, 8 right.
  ASSERT_EQ(Xdotool("key --delay 30 Down Down ctrl+Down Right"), 0);
  Spin(400);
  EXPECT_EQ(win.Engine().VertPos(), 96);
  EXPECT_EQ(win.Engine().HorizPos(), 8);

  // A drag inside the viewport from (30, 40) to (180, 150), reversed corners on the way.
  const QPoint origin = win.viewport()->mapToGlobal(QPoint(0, 0));
  auto at = [&](int cx, int cy) { return std::to_string(origin.x() + cx) + " " + std::to_string(origin.y() + cy); };
  ASSERT_EQ(Xdotool("mousemove --sync " + at(180, 150) + " mousedown 1"), 0);
  Spin(100);
  Xdotool("mousemove --sync " + at(100, 100));
  Spin(100);
  Xdotool("mousemove --sync " + at(30, 40));
  Spin(100);
  Xdotool("mouseup 1");
  Spin(300);
  const TViewRect want{30 + 8, 40 + 96, 180 + 8, 150 + 96};
  ASSERT_TRUE(win.Engine().MarkShown());
  EXPECT_EQ(win.Engine().Mark(), want);
  EXPECT_EQ(win.Engine().DraggedCorner(), 3);

  // The screen itself, read back from the X server.
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  screen.save("viewer-xvfb.png");
  const int h = win.Engine().HorizPos(), v = win.Engine().VertPos();
  int bad = 0;
  std::string first;
  for (int y = 0; y < win.viewport()->height(); ++y)
    for (int x = 0; x < win.viewport()->width(); ++x) {
      const int X = x + h, Y = y + v;
      bool ink = X < page.w && Y < page.h && page.at(X, Y);
      if (X >= want.left && X <= want.right && Y >= want.top && Y <= want.bottom) ink = !ink;
      const QRgb got = screen.pixel(origin.x() + x, origin.y() + y) & 0xFFFFFF;
      if (got != (ink ? 0x000000u : 0xFFFFFFu) && !bad++) first = std::to_string(x) + "," + std::to_string(y);
    }
  EXPECT_EQ(bad, 0) << "first at client " << first;

  ASSERT_EQ(Xdotool("key ctrl+c"), 0);  // not a viewer key: the copy goes by message
  ASSERT_EQ(win.Send(VWM_COPY), 0);
  Spin(100);
  MonoBitmap got;
  ASSERT_EQ(MonoBitmapFromQImage(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_Mono), got), 0);
  test::Pix region = test::Pix::Blank(want.right - want.left + 1, want.bottom - want.top + 1);
  for (int y = 0; y < region.h; ++y)
    for (int x = 0; x < region.w; ++x) region.set(x, y, page.at(want.left + x, want.top + y));
  EXPECT_EQ(test::FromPaperBits(got), region);
}

}  // namespace
}  // namespace vel
