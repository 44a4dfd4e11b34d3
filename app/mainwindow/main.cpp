// Velbrook's main block: the single-instance guard before any window, the Qt application with
// the message pump of the session layer, the main window, the event loop.
#include <QApplication>
#include <csignal>

#include "app/justone/justone.h"
#include "app/mainwindow/main_screen.h"
#include "platform/msg/qt/qt_message_pump.h"
#include "platform/widgets/forms.h"

int main(int argc, char** argv) {
  // A copy cut short by a file-size limit must fail, not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);
  vel::InitJustone();
  if (vel::PreviousInstance.AlreadyRunning) return 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velbrook"));
  vel::InstallQtMessagePump();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  int result = 0;
  {
    vel::TMainScreen window;
    vel::SetMainForm(&window);
    const bool failed = window.Closing();
    if (!failed) {
      if (app.arguments().contains(QStringLiteral("--minimized")))
        window.showMinimized();
      else
        window.show();
    }
    result = app.exec();
    if (failed) result = 1;  // a table could not be opened
    vel::SetMainForm(nullptr);
  }
  vel::RemoveQtMessagePump();
  return result;
}
