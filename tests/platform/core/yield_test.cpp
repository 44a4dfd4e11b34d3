#include "platform/core/yield.h"

#include <gtest/gtest.h>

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
