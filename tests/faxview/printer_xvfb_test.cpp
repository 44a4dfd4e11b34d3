// The print status window's Abort button, pressed with a real pointer in a real X server
// (Xvfb, xdotool) while a job runs: the job ends aborted and leaves no file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "faxview/printer.h"
#include "faxview/printer_status.h"
#include "platform/print/print_status_window.h"
#include "platform/print/print_target.h"
#include "tests/faxview/printer_fixtures.h"
#include "tests/faxview/xvfb_server.h"

// The X11 platform plugin talks to D-Bus, whose library keeps an allocation to the end; that
// leak is the library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
// xkbcommon hands strndup a name that is not terminated within the bound it reads, which
// strict_string_checks (scripts/test) reports: the library's, not ours.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libxkbcommon-x11.so\n"; }

namespace vel::test {
namespace {

using XServer = XvfbServer;

TEST(PrinterXvfb, AbortButtonPressedWithThePointer) {
  XServer x;
  if (x.display().empty()) GTEST_SKIP() << "no Xvfb and xdotool here";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "printer_xvfb";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  TempDir dir;
  std::vector<RasterPage> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(FramedPage(1728, 2200, i + 1));
  const std::string fax = WriteAPF(dir, "five.apf", pages);
  const std::string pdf = dir.File("out.pdf");

  QObject form;
  auto* status = new TVelFaxPrinterStatus(&form);
  auto* printer = new TVelFaxPrinter(&form);
  printer->SetPrintTarget(std::shared_ptr<PrintTarget>(MakePdfPrintTarget(pdf, 200)));
  printer->SetFileName(fax);
  std::vector<TFaxPLCode> log;
  printer->OnFaxPrintLog = [&](QObject*, TFaxPLCode c) { log.push_back(c); };

  // Messages are handled as the program's hook does; on page 2 the pointer goes to the button
  // and presses it, and the job waits (handling messages) until the click arrives.
  bool clicked = false;
  const std::string shot = std::string(::getenv("VEL_SCREENSHOT_DIR") ? ::getenv("VEL_SCREENSHOT_DIR") : "/tmp") +
                           "/printer-status-xvfb.png";
  SetYieldHook([&] {
    QCoreApplication::processEvents();
    if (clicked || printer->PrintingPage() != 2) return 0;
    clicked = true;
    PrintStatusWindow* w = status->Window();
    for (int i = 0; i < 100 && !w->isVisible(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w->screen()->grabWindow(0).save(QString::fromStdString(shot));
    const QPoint p = w->AbortButton()->mapToGlobal(w->AbortButton()->rect().center());
    std::system(("xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click 1").c_str());
    for (int i = 0; i < 250 && printer->PrintingPage() != 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return 0;
  });
  printer->PrintFaxPages();
  SetYieldHook(nullptr);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(log, (std::vector<TFaxPLCode>{plcStarted, plcAborted}));
  EXPECT_FALSE(std::filesystem::exists(pdf));
  EXPECT_FALSE(status->Window()->isVisible());
  std::printf("screenshot: %s\n", shot.c_str());
}

}  // namespace
}  // namespace vel::test
