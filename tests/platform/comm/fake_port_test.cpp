/*
 * Exercises the fake port that stands in for a serial port in tests, with scripted replies,
 * injected failures and a clock that moves only when told to or while a wait runs. Feeding input,
 * advancing the clock or draining output calls the registered procedures before returning, so
 * results can be checked on the next line. Recorder finds the port through lParam, reads up to a
 * limit and notes each call in the fixture's list.
 */
#include "platform/comm/fake_port.h"

#include <gtest/gtest.h>

#include <vector>

namespace vel {
namespace {

struct Seen {
  std::uint32_t message;
  std::uintptr_t wParam;
  std::string read;
};
// A registered procedure is a plain function and cannot capture the fixture, so SetUp points this
// at the fixture's list and TearDown clears it. Recorder must not run outside a test of the
// fixture.
std::vector<Seen>* g_seen = nullptr;
// Bytes Recorder may read per call; SetUp restores the practically unlimited value, so a test's
// lower limit does not leak into the next.
int g_readLimit = 1 << 30;

void Recorder(std::uintptr_t, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  SerialPort* port = FindPort(PortHandleOf(lParam));
  ASSERT_NE(port, nullptr);
  Seen s{message, wParam, {}};
  std::uint8_t c;
  // Reads on any message, not only data. The limit is tested first, so with 0 the input is left
  // untouched.
  for (int i = 0; i < g_readLimit && port->CharReady() && port->GetChar(c) == 0; ++i) s.read.push_back(static_cast<char>(c));
  g_seen->push_back(s);
}

class FakePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen;
    g_readLimit = 1 << 30;
  }
  void TearDown() override { g_seen = nullptr; }
  std::vector<Seen> seen;
  FakePort port;
};

// Timers and status triggers draw their handles from one sequence, hence 1 and then 2. The log
// shows the carriage return escaped, while Written returns the raw bytes.
TEST_F(FakePortTest, RecordsCallsInOrder) {
  EXPECT_EQ(port.SetDataThreshold(1), 0);
  EXPECT_EQ(port.AddTimerTrigger(), 1);
  EXPECT_EQ(port.AddStatusTrigger(kStatusOutFree), 2);
  EXPECT_EQ(port.PutString("AT\r"), 0);
  const std::vector<std::string> want = {"SetDataThreshold(1) = 0", "AddTimerTrigger() = 1",
                                         "AddStatusTrigger(3) = 2", "PutString(\"AT\\r\") = 0"};
  EXPECT_EQ(port.Calls(), want);
  EXPECT_EQ(port.Written(), "AT\r");
}

TEST_F(FakePortTest, ScriptedReplyArrivesAsDataNotification) {
  port.SetDataThreshold(1);
  port.RegisterProcedure(Recorder);
  // The reply is due 30 ms after the matching write, so 29 ms bring nothing and one more brings
  // all six bytes in a single notification.
  port.Respond("AT\r", "\r\nOK\r\n", 30);
  port.PutString("AT\r");
  port.Advance(29);
  EXPECT_TRUE(seen.empty());
  port.Advance(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, kPortDataMessage);
  EXPECT_EQ(seen[0].wParam, 6u);
  EXPECT_EQ(seen[0].read, "\r\nOK\r\n");
}

TEST_F(FakePortTest, TimerFiresAfterItsTicksAndKeepsPreviousCount) {
  port.RegisterProcedure(Recorder);
  const int t = port.AddTimerTrigger();
  port.ArmTimerTrigger(t, 10, true);
  port.Advance(TicksToMs(10) - 1);
  EXPECT_TRUE(seen.empty());
  port.Advance(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, kPortTimerMessage);
  EXPECT_EQ(seen[0].wParam, static_cast<std::uintptr_t>(t));
  port.AdvanceTicks(100);
  EXPECT_EQ(seen.size(), 1u);  // stays quiet until armed again
  // Zero ticks means the previous count, here 10 again, measured from this arming.
  port.ArmTimerTrigger(t, 0, true);
  port.AdvanceTicks(10);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(FakePortTest, InjectedTriggerFailure) {
  // Only the second add fails; the third succeeds, so the failure is used up once it has happened.
  port.FailAddTrigger(2, kErrNoTriggerSlot);
  EXPECT_GT(port.AddTimerTrigger(), 0);
  EXPECT_EQ(port.AddTimerTrigger(), kErrNoTriggerSlot);
  EXPECT_GT(port.AddStatusTrigger(kStatusOutUsed), 0);
}

TEST_F(FakePortTest, IgnoredInputDoesNotSpin) {
  port.SetDataThreshold(1);
  port.RegisterProcedure(Recorder);
  // A handler that takes nothing gets one notification for "abc", with no repeat until new input
  // arrives. With a limit of 1, the four unread bytes then give four calls, with counts 4, 3, 2
  // and 1.
  g_readLimit = 0;
  port.Feed("abc");
  EXPECT_EQ(seen.size(), 1u);
  g_readLimit = 1;
  port.Feed("d");
  // Each call now consumes one byte, so it is raised again until the input is gone.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].wParam, 4u);
  EXPECT_EQ(seen[4].wParam, 1u);
}

TEST_F(FakePortTest, SuspensionDefersDelivery) {
  port.SetDataThreshold(1);
  port.RegisterProcedure(Recorder);
  // Starts as true so that the false read back proves that the call stored the earlier state.
  bool prev = true;
  port.SuspendDispatching(true, prev);
  EXPECT_FALSE(prev);
  port.Feed("x");
  EXPECT_TRUE(seen.empty());
  port.SuspendDispatching(false, prev);
  port.Dispatch();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].read, "x");
}

TEST_F(FakePortTest, WaitForStringOnVirtualClock) {
  port.Respond("AT\r", "\r\nok\r\n", 200);
  port.PutString("AT\r");
  EXPECT_TRUE(port.WaitForString("OK", 18, false, true));
  EXPECT_EQ(port.NowMs(), 200u);
  // The scripted reply was good for one write, so this wait finds nothing and moves the clock on
  // by its full 18 ticks. The first wait stopped at 200 ms, when the answer came, and matched "ok"
  // regardless of case.
  port.PutString("AT\r");
  EXPECT_FALSE(port.WaitForString("OK", 18, false, true));
  EXPECT_EQ(port.NowMs(), 200u + TicksToMs(18));
}


TEST_F(FakePortTest, HeldOutputDrivesTheOutputTriggers) {
  port.RegisterProcedure(Recorder);
  // Held bytes stay in the output buffer and count as used; Written shows them only once
  // DrainOutput lets them go.
  port.HoldOutput(true);
  const int used = port.AddStatusTrigger(kStatusOutUsed);
  ASSERT_EQ(port.PutBlock("0123456789", 10), 0);
  EXPECT_EQ(port.OutputUsed(), 10u);
  EXPECT_EQ(port.OutputFree(), 8192u - 10);
  // Fires when at most 4 bytes are waiting: draining 5 of 10 leaves 5, one short, and the next
  // byte reaches the level.
  port.ArmStatusTrigger(used, 4, true);
  EXPECT_TRUE(seen.empty());
  port.DrainOutput(5);
  EXPECT_TRUE(seen.empty());  // 5 still waiting
  port.DrainOutput(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, kPortStatusMessage);
  EXPECT_EQ(seen[0].wParam, static_cast<std::uintptr_t>(used));
  EXPECT_EQ(port.Written(), "012345");
  // With 4 bytes still waiting, 8192 more cannot fit, and a block is taken whole or not at all.
  const std::string big(8192, 'x');
  EXPECT_EQ(port.PutBlock(big.data(), big.size()), kErrOutputFull);  // nothing written
  EXPECT_EQ(port.OutputUsed(), 4u);
}

TEST_F(FakePortTest, RepeatedRepliesAndInjectedFailures) {
  // The last argument makes the reply answer every matching write, so two writes leave 8 unread
  // bytes.
  port.Respond("AT\r", "OK\r\n", 10, true);
  port.PutString("AT\r");
  port.Advance(10);
  port.PutString("AT\r");
  port.Advance(10);
  EXPECT_EQ(port.InputUsed(), 8u);
  port.FailPut(kErrWriteFailed);
  EXPECT_EQ(port.PutChar('A'), kErrWriteFailed);
  port.FailPut(0);
  EXPECT_EQ(port.PutChar('A'), 0);
  port.FailRegister(-5002);
  EXPECT_EQ(port.RegisterProcedure(Recorder), -5002);
  port.ClosePort();
  port.FailOpen(kErrNoSuchPort);
  EXPECT_THROW(port.Open(true), VelPortError);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.PutChar('A'), kErrPortNotOpen);
  // Log leaves out the calls named here, which would otherwise stand among the last entries. The
  // size check below keeps end() - 3 within the vector.
  const auto log = port.Log({"InputUsed", "PutChar"});
  ASSERT_GE(log.size(), 3u);
  const std::vector<std::string> tail(log.end() - 3, log.end());
  const std::vector<std::string> want = {"RegisterProcedure() = -5002", "ClosePort()", "OpenPort() = -2001"};
  EXPECT_EQ(tail, want);
  EXPECT_EQ(port.Calls().back(), "PutChar(\"A\") = -2004");
}

TEST_F(FakePortTest, SoftwareFlowOnTheFake) {
  // The stop level must not lie below the resume level, so 1 with 2 is refused and 4 with 1 is
  // taken.
  EXPECT_EQ(port.SetSoftwareFlow(true, 1, 2, kSwFlowTransmit), kErrBadArgument);
  ASSERT_EQ(port.SetSoftwareFlow(true, 4, 1, kSwFlowTransmit | kSwFlowReceive), 0);
  port.Feed("\x13");
  port.PutString("held");
  EXPECT_EQ(port.Written(), "");
  port.Feed("ab\x11");
  EXPECT_EQ(port.Written(), "held");
  EXPECT_EQ(port.InputUsed(), 2u);  // XON and XOFF are not data
  port.Feed("cd");
  EXPECT_EQ(port.TakeWritten(), "held\x13");  // four unread: the far end is stopped
  std::uint8_t c;
  // Reading three of the four bytes leaves one, the resume level, and XON goes out to restart the
  // far end.
  for (int i = 0; i < 3; ++i) port.GetChar(c);
  EXPECT_EQ(port.Written(), "\x11");
}

TEST_F(FakePortTest, UserSlotsAndHandlesThroughTheRegistry) {
  int record = 0;
  EXPECT_EQ(port.SetUserPointer(2, &record), 0);
  EXPECT_EQ(port.SetUserPointer(11, &record), kErrBadArgument);
  SerialPort* found = FindPort(PortHandleOf(PortLParam(port.Handle())));
  ASSERT_EQ(found, &port);
  EXPECT_EQ(found->UserPointer(2), &record);
  EXPECT_EQ(FindPort(0), nullptr);
}


std::string g_second;
// Unlike Recorder, it ignores other messages and takes two bytes at most, so the two handlers read
// different amounts of the same input.
void ReadsTwo(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t lParam) {
  if (message != kPortDataMessage) return;
  SerialPort* port = FindPort(PortHandleOf(lParam));
  std::uint8_t c;
  for (int i = 0; i < 2 && port->GetChar(c) == 0; ++i) g_second.push_back(static_cast<char>(c));
}

TEST_F(FakePortTest, EveryHandlerReadsTheSameInput) {
  g_second.clear();
  g_readLimit = 4;
  port.SetDataThreshold(1);
  // First round: this one reads AB and Recorder ABCD, so four bytes go. Second round: both read
  // EF, which gives ABEF here.
  port.RegisterProcedure(ReadsTwo);
  port.RegisterProcedure(Recorder);
  port.FeedIn(5, "ABCDEF");
  port.Advance(5);
  // Both start at "A"; the greedier took four, so "EF" remains and is raised again.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].read, "ABCD");
  EXPECT_EQ(seen[1].read, "EF");
  EXPECT_EQ(g_second, "ABEF");
  EXPECT_FALSE(port.CharReady());
}

}  // namespace
}  // namespace vel
