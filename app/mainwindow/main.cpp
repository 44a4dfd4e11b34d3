// Velbrook's main block: the single-instance guard before any window, the Qt application,
// then the program (program.cpp).
#include <QApplication>
#include <csignal>

#include "app/justone/justone.h"
#include "app/mainwindow/program.h"

int main(int argc, char** argv) {
  // A copy cut short by a file-size limit must fail, not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);
  vel::InitJustone();
  if (vel::PreviousInstance.AlreadyRunning) return 0;
  QApplication app(argc, argv);
  return vel::RunVelbrook(app, app.arguments().contains(QStringLiteral("--minimized")));
}
