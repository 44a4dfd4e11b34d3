// A port handler on the dispatch thread reports to a window of the thread that is just
// suspending or closing that port: the waiting thread answers instead of timing out.
#include "platform/msg/port_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "platform/comm/posix_serial_port.h"
#include "platform/msg/message.h"

namespace vel {
namespace {

using namespace std::chrono_literals;

std::atomic<WindowHandle> g_owner{0};
std::atomic<int> g_sendResult{-99};
std::latch* g_entered = nullptr;

void ReportingHandler(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  if (message != kPortTimerMessage) return;
  g_entered->count_down();
  std::this_thread::sleep_for(20ms);  // let the owner thread start waiting for us
  g_sendResult = SendMessageTimeout(g_owner.load(), 0x7EA2, 0, 0, 3000ms, LatePolicy::DeliverLate);
}

class PortWaitTest : public ::testing::TestWithParam<bool> {};

TEST_P(PortWaitTest, WaitingOwnerAnswersTheHandlersSend) {
  AnswerMessagesWhilePortsWait();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::atomic<int> answered{0};
  MessageWindow owner([&](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    ++answered;
    return 0;
  });
  g_owner = owner.handle();
  std::latch entered(1);
  g_entered = &entered;
  {
    PosixSerialPort port;
    port.SetDeviceName(::ptsname(master));
    ASSERT_EQ(port.OpenPort(), 0);
    port.RegisterProcedure(ReportingHandler);
    const int t = port.AddTimerTrigger();
    port.ArmTimerTrigger(t, 1, true);
    entered.wait();
    if (GetParam()) {
      bool prev;
      port.SuspendDispatching(true, prev);
    } else {
      port.ClosePort();
    }
    EXPECT_EQ(g_sendResult.load(), kMsgOk);  // answered, not timed out
    EXPECT_EQ(answered.load(), 1);
  }
  ::close(master);
}

INSTANTIATE_TEST_SUITE_P(SuspendOrClose, PortWaitTest, ::testing::Bool());

}  // namespace
}  // namespace vel
