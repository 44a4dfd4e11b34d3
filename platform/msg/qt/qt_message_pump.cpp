#include "platform/msg/qt/qt_message_pump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

#include "platform/core/yield.h"
#include "platform/msg/message.h"
#include "platform/msg/port_wait.h"

namespace vel {
namespace {

// Sees the application's quit request without taking it away from the loop.
class QuitWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) quitting.store(true);
    return false;
  }
  std::atomic<bool> quitting{false};
};

// Shared with the wake hook, which runs on other threads and may outlive the watcher.
struct PumpSchedule {
  std::atomic<bool> scheduled{false};
};

QPointer<QuitWatcher>& Watcher() {
  static QPointer<QuitWatcher> w;
  return w;
}


}  // namespace

void InstallQtMessagePump() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || Watcher()) return;
  auto* watcher = new QuitWatcher;
  watcher->moveToThread(app->thread());
  app->installEventFilter(watcher);
  Watcher() = watcher;
  QObject::connect(app, &QCoreApplication::aboutToQuit, watcher, [watcher] { watcher->quitting.store(true); });

  // Called on the sending thread: schedule one pump on the Qt loop, coalesced.  Queued
  // on the application object, which outlives every window of the program.
  auto schedule = std::make_shared<PumpSchedule>();
  SetThreadWakeHook([schedule] {
    if (schedule->scheduled.exchange(true)) return;
    if (QCoreApplication* a = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          a,
          [schedule] {
            schedule->scheduled.store(false);
            PumpMessages();
          },
          Qt::QueuedConnection);
  });
  AnswerMessagesWhilePortsWait();
  SetYieldHook([] {
    QCoreApplication::processEvents();
    PumpMessages();
    QuitWatcher* w = Watcher();
    return (w && w->quitting.load()) ? -1003 : 0;
  });
}

void RemoveQtMessagePump() {
  SetYieldHook(nullptr);
  SetThreadWakeHook(nullptr);
  if (QuitWatcher* w = Watcher()) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(w);
    delete w;
  }
  Watcher() = nullptr;
}

bool QtQuitRequested() {
  QuitWatcher* w = Watcher();
  return w && w->quitting.load();
}

}  // namespace vel
