/*
 * Checks the conversions between seconds and ticks, 1675 ticks to 92 seconds, then the countdowns
 * and delays built on the clock. The fixture swaps in a hand-moved clock, so expiry and counter
 * wrap are tested without waiting.
 */
#include "platform/core/ticks.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(Ticks, SecondsAndTicks) {
  struct Case { int s; int t; };
  const Case toTicks[] = {{0, 0}, {1, 18}, {10, 182}, {60, 1092}, {92, 1675}, {30, 546}, {-5, 0}};
  for (const auto& c : toTicks) EXPECT_EQ(SecondsToTicks(c.s), c.t) << c.s;
  // Here s holds ticks and t seconds. Results round to nearest: 9 ticks are 0.49 s and give 0, 10
  // are 0.55 s and give 1.
  const Case toSeconds[] = {{0, 0}, {182, 10}, {1092, 60}, {1675, 92}, {9, 0}, {10, 1}, {-3, 0}};
  for (const auto& c : toSeconds) EXPECT_EQ(TicksToSeconds(c.s), c.t) << c.s;
  static_assert(SecondsToTicks(10) == 182);
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMsClock(&clock_); }
  // The installed pointer refers to a fixture member, so it must be dropped before the fixture is
  // destroyed.
  void TearDown() override { SetMsClock(nullptr); }
  ManualClock clock_{1000};
};

TEST_F(ClockTest, TickCounterFollowsTheClock) {
  EXPECT_EQ(NowMs(), 1000u);
  EXPECT_EQ(NowTicks(), 1000u * 1675 / 92000);
  clock_.Set(92000);
  EXPECT_EQ(NowTicks(), 1675u);
  clock_.Set(0x80000005ull);
  EXPECT_EQ(FaxClockMs(), 5u);  // masked to 31 bits
}

TEST_F(ClockTest, CountdownExpiresOnceItsEndHasPassed) {
  Countdown c;
  c.Start(10);
  EXPECT_FALSE(c.Expired());
  EXPECT_EQ(c.RemainingTicks(), 10);
  clock_.AdvanceTicks(10);
  EXPECT_FALSE(c.Expired());  // the end itself has not passed yet
  EXPECT_EQ(c.RemainingTicks(), 0);
  clock_.AdvanceTicks(1);
  EXPECT_TRUE(c.Expired());
}

// Start is 0xFFFFFFFB, so the end wraps to 5. Eight ticks on, the counter reads 3, leaving 2;
// three more make it 6, past the end.
TEST_F(ClockTest, CountdownAcrossTheWrapOfTheTickCounter) {
  clock_.Set(0);
  clock_.AdvanceTicks(0xFFFFFFFFu - 4);  // five ticks before the counter wraps
  Countdown c;
  c.Start(10);
  EXPECT_GT(c.start, c.end);  // the end lies beyond the wrap
  clock_.AdvanceTicks(8);
  EXPECT_LT(NowTicks(), c.start);  // the counter has wrapped
  EXPECT_FALSE(c.Expired());
  EXPECT_EQ(c.RemainingTicks(), 2);
  clock_.AdvanceTicks(3);
  EXPECT_TRUE(c.Expired());
}

TEST_F(ClockTest, CountdownIsCapped) {
  Countdown c;
  c.Start(0x7FFFFFFF);
  EXPECT_EQ(c.end - c.start, static_cast<std::uint32_t>(kMaxCountdownTicks));
  clock_.AdvanceTicks(kMaxCountdownTicks - 1);
  EXPECT_FALSE(c.Expired());
  clock_.AdvanceTicks(2);
  EXPECT_TRUE(c.Expired());
  // A negative length counts as zero.
  c.Start(-5);
  EXPECT_EQ(c.end, c.start);
}

TEST_F(ClockTest, DelayMovesTheTestClock) {
  DelayMs(250);
  EXPECT_EQ(NowMs(), 1250u);
  DelayMs(0);
  EXPECT_EQ(NowMs(), 1250u);
}

// Uses no fixture, so real time passes; a sleep may overrun, hence only a lower bound.
TEST(SteadyClock, IsMonotonic) {
  const std::uint64_t a = NowMs();
  DelayMs(2);
  EXPECT_GE(NowMs(), a + 2);
}

}  // namespace
}  // namespace vel
