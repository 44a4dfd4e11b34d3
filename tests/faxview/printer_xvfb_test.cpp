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

// The X11 platform plugin talks to D-Bus, whose library keeps an allocation to the end; that
// leak is the library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace vel::test {
namespace {

// An X server of the test's own on a display it chose itself.
class XServer {
 public:
  XServer() {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[16] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    if (n > 0) display_ = ":" + std::string(buf, static_cast<std::size_t>(n - (buf[n - 1] == '\n')));
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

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
