/*
 * Drives the dispatch core by hand, without a port or a real clock: a test feeds bytes or arms
 * triggers, passes in the time or the port state, and takes the queued notifications itself. A
 * timer or status trigger notifies once per arming and then stays quiet. Input is shared among
 * handlers only between BeginDataDelivery and EndDataDelivery, with BeforeHandlerCall ahead of
 * each handler; outside that bracket a read consumes at once.
 */
#include "platform/comm/dispatch_core.h"

#include <gtest/gtest.h>

#include <thread>

namespace vel::comm_detail {
namespace {

const auto kMe = std::this_thread::get_id();

void Feed(DispatchCore& core, std::string_view s) {
  core.AppendInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Stops at n bytes or at the first GetChar that fails, so asking for more than is there returns
// what there was.
std::string Read(DispatchCore& core, std::size_t n) {
  std::string out;
  std::uint8_t c;
  while (out.size() < n && core.GetChar(c, kMe) == 0) out.push_back(static_cast<char>(c));
  return out;
}

TEST(DispatchCore, EveryHandlerReadsFromTheSameStartAndTheGreediestCounts) {
  DispatchCore core(64);
  core.SetDataThreshold(1);
  Feed(core, "OK\r\nRING");
  Notification n;
  ASSERT_TRUE(core.TakeNext(n));
  EXPECT_EQ(n.message, kPortDataMessage);
  EXPECT_EQ(n.wParam, 8u);
  core.BeginDataDelivery(kMe);
  core.BeforeHandlerCall();
  EXPECT_EQ(Read(core, 2), "OK");
  // Puts the read position back to the start of the input, so the second handler sees OK again
  // although the first has read it.
  core.BeforeHandlerCall();
  EXPECT_EQ(Read(core, 4), "OK\r\n");
  // Discards as much as the greediest handler read, 4 of the 8 bytes, not the sum of 6.
  core.EndDataDelivery();
  EXPECT_EQ(core.InputUsed(kMe), 4u);
  // Handlers took something and input remains: raised again.
  ASSERT_TRUE(core.TakeNext(n));
  EXPECT_EQ(n.wParam, 4u);
  core.BeginDataDelivery(kMe);
  core.BeforeHandlerCall();
  core.EndDataDelivery();  // nobody read: not raised again
  EXPECT_FALSE(core.TakeNext(n));
  EXPECT_EQ(Read(core, 10), "RING");  // outside a notification: consumed at once
  EXPECT_EQ(core.InputUsed(kMe), 0u);
}

TEST(DispatchCore, QueuedNotificationOfARemovedTriggerIsDropped) {
  DispatchCore core;
  const int a = core.AddTimer();
  const int b = core.AddTimer();
  core.ArmTimer(a, 1, true, 0);
  core.ArmTimer(b, 2, true, 0);
  // Counts of 1 and 2 ticks are both over by 1000 ms, so both notifications are queued before the
  // removal.
  EXPECT_TRUE(core.FireDueTimers(1000));
  EXPECT_EQ(core.Remove(a), 0);
  Notification n;
  ASSERT_TRUE(core.TakeNext(n));
  EXPECT_EQ(n.message, kPortTimerMessage);
  EXPECT_EQ(n.wParam, static_cast<std::uintptr_t>(b));
  EXPECT_FALSE(core.TakeNext(n));
}

// A timer that fell due while a handler ran and was then armed again or stopped must not
// notify for the old count: the handler already moved on.
TEST(DispatchCore, ArmingAgainDropsANotificationOfTheOldArming) {
  struct Case {
    bool active;
    bool firesLater;  // after the new count has passed
  };
  const Case cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    DispatchCore core;
    const int t = core.AddTimer();
    core.ArmTimer(t, 1, true, 0);
    ASSERT_TRUE(core.FireDueTimers(1000));
    // The first arming's notification is still queued here, and arming again must discard it even
    // when the new arming is inactive. Ten ticks from 1000 are over by 1550.
    core.ArmTimer(t, 10, c.active, 1000);
    Notification n;
    EXPECT_FALSE(core.TakeNext(n)) << c.active;
    core.FireDueTimers(1000 + 10 * 55);
    EXPECT_EQ(core.TakeNext(n), c.firesLater) << c.active;
  }
  // The same for a status trigger armed again at a level that does not hold yet.
  DispatchCore core;
  const int s = core.AddStatus(kStatusOutFree);
  core.ArmStatus(s, 10, true, {0, 100, 0});
  // The first arming held at once (100 free, 10 wanted) and queued a notification; raising the
  // level to 200 withdraws it.
  core.ArmStatus(s, 200, true, {0, 100, 0});
  Notification n;
  EXPECT_FALSE(core.TakeNext(n));
  EXPECT_TRUE(core.CheckStatus({0, 200, 0}));
  ASSERT_TRUE(core.TakeNext(n));
  EXPECT_EQ(n.wParam, static_cast<std::uintptr_t>(s));
}

TEST(DispatchCore, StatusConditionsAndLimits) {
  DispatchCore core;
  struct Case {
    int type;
    std::uint32_t level;
    LevelState state;
    bool firesAtOnce;
  };
  // A state is used bytes, free bytes, line bits. Free fires at or above its level, so 8191 misses
  // 8192; used fires at or below it, so 11 misses 10. Modem lines take a mask as level and need a
  // change after arming.
  const Case cases[] = {
      {kStatusOutFree, 100, {0, 8192, 0}, true},   {kStatusOutFree, 8192, {1, 8191, 0}, false},
      {kStatusOutUsed, 0, {0, 8192, 0}, true},     {kStatusOutUsed, 10, {11, 8181, 0}, false},
      {kStatusModemLines, kLineDCD, {0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    const int h = core.AddStatus(c.type);
    ASSERT_GT(h, 0);
    core.ArmStatus(h, c.level, true, c.state);
    Notification n;
    EXPECT_EQ(core.TakeNext(n), c.firesAtOnce) << c.type << " " << c.level;
    core.Remove(h);
  }
  const int lines = core.AddStatus(kStatusModemLines);
  core.ArmStatus(lines, kLineDCD, true, {0, 0, kLineCTS});
  EXPECT_FALSE(core.CheckStatus({0, 0, kLineCTS | kLineRI}));  // not in the mask
  EXPECT_TRUE(core.CheckStatus({0, 0, kLineCTS | kLineDCD}));
  EXPECT_FALSE(core.CheckStatus({0, 0, kLineCTS}));  // quiet until armed again
  // The status trigger that is still present takes none of the timer slots.
  for (int i = 0; i < kMaxTimerTriggers; ++i) EXPECT_GT(core.AddTimer(), 0);
  EXPECT_EQ(core.AddTimer(), kErrNoTriggerSlot);
  EXPECT_EQ(core.SetUserPointer(0, nullptr), kErrBadArgument);
  // User slots run from 1 to 10, so 0 and 11 are refused.
  EXPECT_EQ(core.SetUserPointer(11, nullptr), kErrBadArgument);
  int x = 0;
  EXPECT_EQ(core.SetUserPointer(10, &x), 0);
  EXPECT_EQ(core.UserPointer(10), &x);
}

TEST(DispatchCore, InputBeyondTheBufferIsNotTaken) {
  DispatchCore core(16);
  const std::string big(20, 'x');
  EXPECT_EQ(core.AppendInput(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()), 16u);
  EXPECT_EQ(core.InputFree(), 0u);
  EXPECT_EQ(Read(core, 3), "xxx");
  EXPECT_EQ(core.InputFree(), 3u);
}

}  // namespace
}  // namespace vel::comm_detail
