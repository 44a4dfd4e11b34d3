#include "platform/widgets/testing/qt_app.h"

#include <QApplication>

namespace vel::testing {

void EnsureQApplication() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "velbrook-test";
  static char* argv[] = {name, nullptr};
  // Kept alive until exit: widgets of static fixtures may outlive main's locals.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

}  // namespace vel::testing
