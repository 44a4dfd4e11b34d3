#include "platform/msg/qt/qt_message_pump.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/yield.h"
#include "platform/msg/message.h"

namespace vel {
namespace {

using namespace std::chrono_literals;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "qt_message_pump_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

TEST(QtMessagePump, SendsFromAWorkerAreAnsweredByTheQtLoop) {
  QCoreApplication& app = App();
  InstallQtMessagePump();
  std::thread::id answeredOn;
  MessageWindow ui([&](WindowHandle, std::uint32_t, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
    answeredOn = std::this_thread::get_id();
    return static_cast<std::intptr_t>(wp) + 1;
  });
  std::atomic<int> rc{-99};
  std::intptr_t answer = 0;
  std::atomic<bool> posted{false};
  MessageWindow finish([&](WindowHandle, std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (msg == 0x7EA7) QCoreApplication::quit();
    return 0;
  });
  std::thread worker([&] {
    rc = SendMessageTimeout(ui.handle(), 0x7EA2, 41, 0, 5000ms, LatePolicy::Abandon, &answer);
    posted = PostMessage(finish.handle(), 0x7EA7, 0, 0);
  });
  // Guard against a hang: give up after a while.
  QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(app.exec(), 0);
  worker.join();
  EXPECT_EQ(rc.load(), kMsgOk);
  EXPECT_EQ(answer, 42);
  EXPECT_TRUE(posted.load());
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
  RemoveQtMessagePump();
}

// Long work on another thread (the port's dispatch thread) must never run Qt's event
// handling: the hook is the user-interface thread's alone.
TEST(QtMessagePump, TheYieldHookIsNoOpOffTheUserInterfaceThread) {
  QCoreApplication& app = App();
  InstallQtMessagePump();
  int fired = 0;
  QTimer::singleShot(0, &app, [&] { ++fired; });
  int elsewhere = -1;
  int handledThere = 0;
  std::thread worker([&] {
    // The Qt hook would handle this thread's own posted message (and call processEvents here).
    MessageWindow own([&](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
      ++handledThere;
      return 0;
    });
    PostMessage(own.handle(), 0x7EA7, 0, 0);
    for (int i = 0; i < 20; ++i) elsewhere = PumpOneMessage();
  });
  worker.join();
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(handledThere, 0);  // the hook did not run there
  EXPECT_EQ(fired, 0);
  for (int i = 0; i < 100 && fired == 0; ++i) PumpOneMessage();
  EXPECT_EQ(fired, 1);  // here it does
  RemoveQtMessagePump();
}

TEST(QtMessagePump, YieldHookHandlesEventsAndReportsQuitting) {
  QCoreApplication& app = App();
  InstallQtMessagePump();
  int fired = 0;
  QTimer::singleShot(0, &app, [&] { ++fired; });
  int rc = 0;
  for (int i = 0; i < 100 && fired == 0; ++i) rc = PumpOneMessage();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(rc, 0);
  int inLoop = 0;
  QTimer::singleShot(0, &app, [&] {
    QCoreApplication::quit();
    inLoop = PumpOneMessage();  // long work that pumps sees the quit...
  });
  EXPECT_EQ(app.exec(), 0);     // ...and the loop still ends
  EXPECT_EQ(inLoop, -1003);
  EXPECT_TRUE(QtQuitRequested());
  RemoveQtMessagePump();
}

}  // namespace
}  // namespace vel
