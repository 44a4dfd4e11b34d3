#include "platform/msg/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vel {
namespace {

using namespace std::chrono_literals;

// What a window procedure saw, in order, from any thread.
struct Journal {
  std::mutex m;
  std::vector<std::string> entries;
  void Add(std::string e) {
    std::lock_guard l(m);
    entries.push_back(std::move(e));
  }
  std::vector<std::string> Get() {
    std::lock_guard l(m);
    return entries;
  }
};

TEST(MessageWindows, SameThreadSendIsADirectCall) {
  std::thread::id seenOn;
  MessageWindow w([&](WindowHandle, std::uint32_t msg, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
    seenOn = std::this_thread::get_id();
    return static_cast<std::intptr_t>(msg + wp);
  });
  std::intptr_t answer = 0;
  EXPECT_EQ(SendMessageTimeout(w.handle(), 0x7EA1, 5, 0, 1000ms, LatePolicy::Abandon, &answer), kMsgOk);
  EXPECT_EQ(answer, 0x7EA1 + 5);
  EXPECT_EQ(seenOn, std::this_thread::get_id());
}

TEST(MessageWindows, CrossThreadSendIsAnsweredOnTheWindowsThread) {
  std::thread::id seenOn;
  MessageWindow w([&](WindowHandle, std::uint32_t, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
    seenOn = std::this_thread::get_id();
    return static_cast<std::intptr_t>(wp) * 10 + lp;
  });
  std::atomic<bool> done{false};
  int rc = -99;
  std::intptr_t answer = 0;
  std::thread sender([&] {
    rc = SendMessageTimeout(w.handle(), 0x7EA5, 4, 2, 5000ms, LatePolicy::Abandon, &answer);
    done = true;
  });
  EXPECT_TRUE(RunMessageLoop([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(rc, kMsgOk);
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(seenOn, std::this_thread::get_id());
}

// The window's thread does not handle messages until the sender gave up.
struct LateCase {
  LatePolicy policy;
  bool deliveredLate;
};

class TimedOutSend : public ::testing::TestWithParam<LateCase> {};

TEST_P(TimedOutSend, AbandonedOrDeliveredLateInOrder) {
  Journal journal;
  MessageWindow w([&](WindowHandle, std::uint32_t msg, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
    journal.Add(std::to_string(msg) + ":" + std::to_string(wp));
    return 1;
  });
  int rc = -99;
  std::intptr_t answer = 7;
  std::thread sender([&] {
    rc = SendMessageTimeout(w.handle(), 1, 1, 0, 20ms, GetParam().policy, &answer);
    PostMessage(w.handle(), 2, 2, 0);
  });
  sender.join();  // the send timed out while this thread handled nothing
  EXPECT_EQ(rc, kMsgTimedOut);
  EXPECT_EQ(answer, 0);
  PumpMessages();
  std::vector<std::string> want = {"2:2"};
  if (GetParam().deliveredLate) want.insert(want.begin(), "1:1");
  EXPECT_EQ(journal.Get(), want);
}

INSTANTIATE_TEST_SUITE_P(Policies, TimedOutSend,
                         ::testing::Values(LateCase{LatePolicy::Abandon, false}, LateCase{LatePolicy::DeliverLate, true}));

TEST(MessageWindows, SenderThatIsSentToKeepsAnswering) {
  // Main sends to B's window; B's procedure sends back to main's window while main waits
  // in its own send.  Without answering while waiting this would deadlock.
  MessageWindow mainWindow([](WindowHandle, std::uint32_t, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
    return static_cast<std::intptr_t>(wp) + 1;
  });
  std::atomic<WindowHandle> bWindow{0};
  std::atomic<bool> stop{false};
  std::thread b([&] {
    MessageWindow w([&](WindowHandle, std::uint32_t, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
      std::intptr_t inner = 0;
      const int rc = SendMessageTimeout(mainWindow.handle(), 9, wp * 2, 0, 5000ms, LatePolicy::Abandon, &inner);
      return rc == kMsgOk ? inner : -1;
    });
    bWindow = w.handle();
    RunMessageLoop([&] { return stop.load(); });
  });
  while (bWindow.load() == 0) std::this_thread::yield();
  std::intptr_t answer = 0;
  EXPECT_EQ(SendMessageTimeout(bWindow.load(), 8, 20, 0, 5000ms, LatePolicy::Abandon, &answer), kMsgOk);
  EXPECT_EQ(answer, 41);
  stop = true;
  PostMessage(bWindow.load(), 0, 0, 0);
  b.join();
}

TEST(MessageWindows, TwoThreadsSendingToEachOtherAtOnce) {
  std::atomic<int> answeredHere{0};
  MessageWindow mainWindow([&](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    ++answeredHere;
    return 1;
  });
  std::atomic<WindowHandle> bWindow{0};
  std::latch go(2);
  int bRc = -99;
  std::thread b([&] {
    MessageWindow w([](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 2; });
    bWindow = w.handle();
    go.arrive_and_wait();
    std::intptr_t a = 0;
    bRc = SendMessageTimeout(mainWindow.handle(), 1, 0, 0, 5000ms, LatePolicy::Abandon, &a);
    // Stay until main's send to us was answered.
    RunMessageLoop([&] { return QuitRequested(); });
  });
  while (bWindow.load() == 0) std::this_thread::yield();
  go.arrive_and_wait();
  std::intptr_t a = 0;
  EXPECT_EQ(SendMessageTimeout(bWindow.load(), 1, 0, 0, 5000ms, LatePolicy::Abandon, &a), kMsgOk);
  EXPECT_EQ(a, 2);
  // B's send may still be on its way: answer it before ending B.
  RunMessageLoop([&] { return answeredHere.load() == 1; });
  PostQuitMessage(bWindow.load());
  b.join();
  EXPECT_EQ(bRc, kMsgOk);
}

TEST(MessageWindows, SentMessagesGoAheadOfPostedOnesAndEachKeepsItsOrder) {
  Journal journal;
  MessageWindow w([&](WindowHandle, std::uint32_t msg, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
    journal.Add((msg == 1 ? "post " : "send ") + std::to_string(wp));
    return 0;
  });
  std::thread poster([&] {
    for (std::uintptr_t i = 1; i <= 3; ++i) PostMessage(w.handle(), 1, i, 0);
  });
  poster.join();
  std::thread sender1([&] { SendMessageTimeout(w.handle(), 2, 1, 0, 5000ms, LatePolicy::DeliverLate); });
  ASSERT_TRUE(WaitForPending(1, 3, 5000ms));
  std::thread sender2([&] { SendMessageTimeout(w.handle(), 2, 2, 0, 5000ms, LatePolicy::DeliverLate); });
  ASSERT_TRUE(WaitForPending(2, 3, 5000ms));
  PumpMessages();
  sender1.join();
  sender2.join();
  const std::vector<std::string> want = {"send 1", "send 2", "post 1", "post 2", "post 3"};
  EXPECT_EQ(journal.Get(), want);
}

TEST(MessageWindows, DestroyedWindowFailsItsWaitingSender) {
  auto w = std::make_unique<MessageWindow>([](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    return 1;
  });
  const WindowHandle h = w->handle();
  int rc = -99;
  std::thread sender([&] { rc = SendMessageTimeout(h, 1, 0, 0, 5000ms, LatePolicy::Abandon); });
  ASSERT_TRUE(WaitForPending(1, 0, 5000ms));
  w.reset();
  sender.join();
  EXPECT_EQ(rc, kMsgNoWindow);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, 1, 0, 0));
}

TEST(MessageWindows, AThreadThatEndsAnswersNoMore) {
  std::atomic<WindowHandle> h{0};
  std::atomic<bool> leave{false};
  std::unique_ptr<MessageWindow> keep;  // outlives the thread: only the thread ends
  std::thread owner([&] {
    keep = std::make_unique<MessageWindow>([](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 1; });
    h = keep->handle();
    while (!leave.load()) std::this_thread::sleep_for(1ms);
    // Ends without handling the send that waits for it.
  });
  while (h.load() == 0) std::this_thread::yield();
  int rc = -99;
  std::thread sender([&] { rc = SendMessageTimeout(h.load(), 1, 0, 0, 60000ms, LatePolicy::Abandon); });
  // Let the send get queued (if it is not yet, it finds no window: the same answer).
  std::this_thread::sleep_for(20ms);
  leave = true;
  owner.join();
  sender.join();  // long before the 60 s time-out
  EXPECT_EQ(rc, kMsgNoWindow);
  EXPECT_FALSE(IsWindow(h.load()));
  EXPECT_FALSE(PostMessage(h.load(), 1, 0, 0));
}

TEST(MessageAwareLock, WaiterKeepsAnsweringTheHoldersSends) {
  // The "dispatch thread" holds the session lock and reports to the UI window while the UI
  // thread waits for the same lock (an abort).
  MessageAwareLock sessionLock;
  Journal journal;
  MessageWindow ui([&](WindowHandle, std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    journal.Add("ui " + std::to_string(msg));
    return 1;
  });
  std::latch holding(1);
  std::thread dispatch([&] {
    std::lock_guard g(sessionLock);
    holding.count_down();
    for (std::uint32_t m = 0x7EA2; m <= 0x7EA3; ++m) {
      std::intptr_t a = 0;
      if (SendMessageTimeout(ui.handle(), m, 0, 0, 5000ms, LatePolicy::DeliverLate, &a) == kMsgOk)
        journal.Add("answered " + std::to_string(m));
    }
  });
  holding.wait();
  sessionLock.lock();
  journal.Add("abort runs");
  EXPECT_TRUE(sessionLock.HeldByThisThread());
  sessionLock.unlock();
  dispatch.join();
  const std::vector<std::string> want = {"ui 32418", "answered 32418", "ui 32419", "answered 32419", "abort runs"};
  EXPECT_EQ(journal.Get(), want);
}

TEST(MessageAwareLock, RecursiveForItsHolderAndExclusiveForOthers) {
  MessageAwareLock l;
  l.lock();
  EXPECT_TRUE(l.try_lock());
  bool other = true;
  std::thread t([&] { other = l.try_lock(); });
  t.join();
  EXPECT_FALSE(other);
  l.unlock();
  l.unlock();
  std::thread t2([&] {
    other = l.try_lock();
    if (other) l.unlock();
  });
  t2.join();
  EXPECT_TRUE(other);
}

// A thread that takes the lock again and again (the dispatch thread of a port whose events keep
// coming) must not starve another that waits for it (an abort from the user-interface thread):
// the waiter gets it at the holder's next unlock.
TEST(MessageAwareLock, AWaiterIsServedBeforeTheHolderTakesItAgain) {
  MessageAwareLock l;
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::thread busy([&] {
    while (!stop) {
      l.lock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      l.unlock();
      ++rounds;
    }
  });
  while (rounds < 10) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    const long before = rounds;
    l.lock();
    // Taken at the holder's next unlock: it finished at most two rounds meanwhile.
    EXPECT_LE(rounds - before, 2);
    l.unlock();
  }
  stop = true;
  busy.join();
}

}  // namespace
}  // namespace vel
