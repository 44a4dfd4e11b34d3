/*
 * Runs WaitTicks against a fake port installed as the millisecond clock, so waiting advances
 * scripted time.
 */
#include "platform/comm/tick_wait.h"

#include <gtest/gtest.h>

#include "platform/comm/fake_port.h"
#include "platform/core/ticks.h"
#include "platform/core/yield.h"

namespace vel {
namespace {

TEST(WaitTicks, WaitsOnTheInstalledClockAndStopsOnQuit) {
  FakePort port;
  ScopedMsClock clock(&port);
  EXPECT_EQ(WaitTicks(18, false), 0);
  EXPECT_EQ(port.NowMs(), TicksToMs(18));
  int pumps = 0;
  // The third pump returns -1003, which must end the wait early and become its result.
  SetYieldHook([&] { return ++pumps == 3 ? -1003 : 0; });
  const auto before = port.NowMs();
  EXPECT_EQ(WaitTicks(100, true), -1003);
  EXPECT_EQ(pumps, 3);
  EXPECT_LT(port.NowMs() - before, TicksToMs(100));
  // From -1000 the count stays far from 3, so this wait runs out.
  pumps = -1000;
  EXPECT_EQ(WaitTicks(5, true), 0);
  EXPECT_GE(port.NowMs() - before, TicksToMs(5));
  // The hook holds a reference to the local pumps.
  SetYieldHook(nullptr);
}

TEST(WaitTicks, ScriptedInputArrivesWhileTheEngineWaits) {
  FakePort port;
  ScopedMsClock clock(&port);
  port.FeedAt(300, "RING\r\n");
  WaitTicks(3, false);
  EXPECT_EQ(port.InputUsed(), 0u);
  WaitTicks(3, false);
  EXPECT_EQ(port.InputUsed(), 6u);
}

}  // namespace
}  // namespace vel
