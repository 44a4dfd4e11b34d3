#include "app/mainwindow/program.h"

#include <QApplication>

#include "app/mainwindow/main_screen.h"
#include "platform/msg/qt/qt_message_pump.h"
#include "platform/widgets/forms.h"

namespace vel {

int RunVelbrook(QApplication& app, bool minimized) {
  QApplication::setApplicationName(QStringLiteral("Velbrook"));
  InstallQtMessagePump();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  int result = 0;
  {
    TMainScreen window;
    SetMainForm(&window);
    const bool failed = window.Closing();
    if (failed) {
      // A window never shown ends no event loop when it closes: the loop would run on with
      // no window.  Its queued close is taken here, and the program ends.
      QCoreApplication::processEvents();
      result = 1;
    } else {
      if (minimized)
        window.showMinimized();
      else
        window.show();
      result = app.exec();
    }
    SetMainForm(nullptr);
  }
  RemoveQtMessagePump();
  return result;
}

}  // namespace vel
