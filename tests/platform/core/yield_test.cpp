#include "platform/core/yield.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vel {
namespace {

TEST(Yield, HookResultsPassThrough) {
  EXPECT_EQ(PumpOneMessage(), 0);  // no hook: nothing to pump
  int calls = 0;
  SetYieldHook([&] { return ++calls == 2 ? -1003 : 0; });
  EXPECT_EQ(PumpOneMessage(), 0);
  EXPECT_EQ(PumpOneMessage(), -1003);
  EXPECT_EQ(calls, 2);
  SetYieldHook(nullptr);
  EXPECT_EQ(PumpOneMessage(), 0);
}

// The hook is the installing thread's: long work on another thread (the port's dispatch
// thread) must never run it, and that thread's own hook is its own.
TEST(Yield, HookBelongsToTheThreadThatInstalledIt) {
  std::atomic<int> calls{0};
  SetYieldHook([&] { return ++calls, -1003; });
  int elsewhere = -1, elsewhereOwn = -1;
  std::thread other([&] {
    elsewhere = PumpOneMessage();
    SetYieldHook([] { return 7; });
    elsewhereOwn = PumpOneMessage();
    SetYieldHook(nullptr);
  });
  other.join();
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(elsewhereOwn, 7);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(PumpOneMessage(), -1003);  // still installed here
  EXPECT_EQ(calls.load(), 1);
  SetYieldHook(nullptr);
}

// The quick query agrees with what PumpOneMessage can do, per thread; an empty function
// is no hook.
TEST(Yield, InstalledQueryFollowsTheThreadsHook) {
  EXPECT_FALSE(YieldHookInstalled());
  SetYieldHook([] { return 0; });
  EXPECT_TRUE(YieldHookInstalled());
  bool elsewhere = true, elsewhereOwn = false, elsewhereRemoved = true;
  std::thread other([&] {
    elsewhere = YieldHookInstalled();
    SetYieldHook([] { return 0; });
    elsewhereOwn = YieldHookInstalled();
    SetYieldHook(YieldHook{});
    elsewhereRemoved = YieldHookInstalled();
  });
  other.join();
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(elsewhereOwn);
  EXPECT_FALSE(elsewhereRemoved);
  EXPECT_TRUE(YieldHookInstalled());
  SetYieldHook(nullptr);
  EXPECT_FALSE(YieldHookInstalled());
}

TEST(Yield, BusyGuardRefusesReentry) {
  bool busy = false;
  bool innerAcquired = true;
  {
    BusyGuard outer(busy);
    ASSERT_TRUE(outer.acquired());
    SetYieldHook([&] {
      BusyGuard inner(busy);
      innerAcquired = inner.acquired();
      return 0;
    });
    PumpOneMessage();
    EXPECT_TRUE(busy);  // the refused inner guard leaves the flag alone
  }
  EXPECT_FALSE(innerAcquired);
  EXPECT_FALSE(busy);
  SetYieldHook(nullptr);
}

}  // namespace
}  // namespace vel
