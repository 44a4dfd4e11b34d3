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

// fontconfig keeps its caches for the life of the process on purpose; that is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
