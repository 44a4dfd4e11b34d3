// PosixSerialPort on pseudo-terminal pairs: the test holds the master side and plays the
// modem; the port opens the slave side.
#include "platform/comm/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ticks.h"

#include <ctime>

namespace vel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The master side of a pseudo-terminal pair.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slave_ = ::ptsname(master_);
  }
  ~Pty() { Close(); }
  void Close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  const std::string& slave() const { return slave_; }
  void Write(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `n` bytes came or `timeout` passed.
  std::string Read(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
    std::string got;
    const auto end = Clock::now() + timeout;
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[256];
      const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

struct Event {
  std::uint32_t message;
  std::uintptr_t wParam;
  std::string read;
  Clock::time_point at;
};

// What the procedure handler saw, shared with the test thread.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Event> events;
  std::atomic<bool> readInput{true};
  std::function<void()> inHandler;  // set before registering

  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred, std::chrono::milliseconds t = 5000ms) {
    std::unique_lock l(m);
    return cv.wait_for(l, t, [&] { return pred(events); });
  }
  std::vector<Event> Get() {
    std::lock_guard l(m);
    return events;
  }
  std::size_t Count(std::uint32_t msg, std::uintptr_t wp) {
    std::lock_guard l(m);
    std::size_t n = 0;
    for (const auto& e : events) n += (e.message == msg && e.wParam == wp) ? 1 : 0;
    return n;
  }
};

Recorder* g_rec = nullptr;

void Handler(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  EXPECT_EQ(window, 0u);
  SerialPort* port = FindPort(PortHandleOf(lParam));
  ASSERT_NE(port, nullptr);
  if (g_rec->inHandler) g_rec->inHandler();
  Event e{message, wParam, {}, Clock::now()};
  if (message == kPortDataMessage && g_rec->readInput) {
    std::uint8_t c;
    while (port->CharReady() && port->GetChar(c) == 0) e.read.push_back(static_cast<char>(c));
  }
  std::lock_guard l(g_rec->m);
  g_rec->events.push_back(std::move(e));
  g_rec->cv.notify_all();
}

class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec;
    port.SetDeviceName(pty.slave());
    port.SetInSize(8192);
    port.SetOutSize(8192);
    ASSERT_EQ(port.OpenPort(), 0);
  }
  void TearDown() override {
    port.ClosePort();
    g_rec = nullptr;
  }
  Recorder rec;
  Pty pty;
  PosixSerialPort port;
};

TEST_F(PtyPortTest, DataNotificationsCarryTheByteCount) {
  ASSERT_EQ(port.SetDataThreshold(1), 0);
  ASSERT_EQ(port.RegisterProcedure(Handler), 0);
  const std::string sent = "\r\nCONNECT 9600\r\n";
  pty.Write(sent);
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) {
    std::string all;
    for (const auto& e : ev) all += e.read;
    return all.size() >= sent.size();
  }));
  std::string all;
  for (const auto& e : rec.Get()) {
    EXPECT_EQ(e.message, kPortDataMessage);
    // The count is what was there when the call began; more may arrive while it reads.
    EXPECT_GT(e.wParam, 0u);
    EXPECT_GE(e.read.size(), e.wParam);
    all += e.read;
  }
  EXPECT_EQ(all, sent);
  // What the handler read is discarded once its call has returned.
  bool prev;
  port.SuspendDispatching(true, prev);
  EXPECT_FALSE(port.CharReady());
}

TEST_F(PtyPortTest, BinaryTransparentBothWays) {
  const std::string bytes("\x00\x0D\x10\x11\x13\xFF\x0A\x7F", 8);
  port.SetDataThreshold(1);
  port.RegisterProcedure(Handler);
  pty.Write(bytes);
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) {
    std::size_t n = 0;
    for (const auto& e : ev) n += e.read.size();
    return n >= bytes.size();
  }));
  std::string in;
  for (const auto& e : rec.Get()) in += e.read;
  EXPECT_EQ(in, bytes);
  ASSERT_EQ(port.PutBlock(bytes.data(), bytes.size()), 0);
  EXPECT_EQ(pty.Read(bytes.size()), bytes);
}

TEST_F(PtyPortTest, TimersFireInOrderAfterTheirTicksAndRearmWithThePreviousCount) {
  port.RegisterProcedure(Handler);
  const int a = port.AddTimerTrigger();
  const int b = port.AddTimerTrigger();
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  const auto armed = Clock::now();
  ASSERT_EQ(port.ArmTimerTrigger(b, 4, true), 0);
  ASSERT_EQ(port.ArmTimerTrigger(a, 2, true), 0);
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return ev.size() >= 2; }));
  auto ev = rec.Get();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].message, kPortTimerMessage);
  EXPECT_EQ(ev[0].wParam, static_cast<std::uintptr_t>(a));
  EXPECT_EQ(ev[1].wParam, static_cast<std::uintptr_t>(b));
  EXPECT_GE(ev[0].at - armed, std::chrono::milliseconds(TicksToMs(2)));
  EXPECT_GE(ev[1].at - armed, std::chrono::milliseconds(TicksToMs(4)));
  // Re-armed with 0 ticks: the previous count (2) again, counted from now.
  const auto rearmed = Clock::now();
  ASSERT_EQ(port.ArmTimerTrigger(a, 0, true), 0);
  ASSERT_TRUE(rec.WaitFor([&](const auto& e) { return e.size() >= 3; }));
  ev = rec.Get();
  EXPECT_EQ(ev[2].wParam, static_cast<std::uintptr_t>(a));
  EXPECT_GE(ev[2].at - rearmed, std::chrono::milliseconds(TicksToMs(2)));
  // A fired timer stays quiet; an inactive one never fires.
  ASSERT_EQ(port.ArmTimerTrigger(b, 1, true), 0);
  ASSERT_EQ(port.ArmTimerTrigger(b, 0, false), 0);
  ASSERT_EQ(port.ArmTimerTrigger(a, 3, true), 0);
  ASSERT_TRUE(rec.WaitFor([&](const auto& e) { return e.size() >= 4; }));
  EXPECT_EQ(rec.Get()[3].wParam, static_cast<std::uintptr_t>(a));
  EXPECT_EQ(rec.Count(kPortTimerMessage, static_cast<std::uintptr_t>(b)), 1u);
  EXPECT_EQ(port.ArmTimerTrigger(99, 1, true), kErrBadTrigger);
}

TEST_F(PtyPortTest, OutputTriggersFireAtOnceOnAnEmptyBuffer) {
  port.RegisterProcedure(Handler);
  const int freeT = port.AddStatusTrigger(kStatusOutFree);
  const int usedT = port.AddStatusTrigger(kStatusOutUsed);
  ASSERT_GT(freeT, 0);
  ASSERT_GT(usedT, freeT);
  EXPECT_EQ(port.OutputUsed(), 0u);
  EXPECT_EQ(port.OutputFree(), 8192u);
  ASSERT_EQ(port.ArmStatusTrigger(freeT, 8192, true), 0);
  ASSERT_EQ(port.ArmStatusTrigger(usedT, 0, true), 0);
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return ev.size() >= 2; }));
  const auto ev = rec.Get();
  EXPECT_EQ(ev[0].message, kPortStatusMessage);
  EXPECT_EQ(ev[0].wParam, static_cast<std::uintptr_t>(freeT));
  EXPECT_EQ(ev[1].wParam, static_cast<std::uintptr_t>(usedT));
  EXPECT_EQ(port.ArmStatusTrigger(usedT + 1, 0, true), kErrBadTrigger);
}

TEST_F(PtyPortTest, PutThatDoesNotFitWritesNothing) {
  port.ClosePort();
  port.SetOutSize(64);
  ASSERT_EQ(port.OpenPort(), 0);
  // XOFF from the "modem" holds our output so that the buffer fills.
  port.SetSoftwareFlow(true, 8, 2, kSwFlowTransmit);
  port.SetDataThreshold(1);
  port.RegisterProcedure(Handler);
  pty.Write("\x13!");
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return !ev.empty(); }));
  ASSERT_EQ(port.PutBlock(std::string(60, 'a').data(), 60), 0);
  EXPECT_EQ(port.PutBlock(std::string(5, 'b').data(), 5), kErrOutputFull);
  EXPECT_EQ(port.PutString("cccc"), 0);
  EXPECT_EQ(port.PutChar('d'), kErrOutputFull);
  EXPECT_EQ(port.OutputUsed(), 64u);
  pty.Write("\x11");
  EXPECT_EQ(pty.Read(64), std::string(60, 'a') + "cccc");
}

TEST_F(PtyPortTest, SoftwareFlowStopsAndResumesOutput) {
  EXPECT_EQ(port.SetSoftwareFlow(true, 2, 8, kSwFlowTransmit), kErrBadArgument);
  ASSERT_EQ(port.SetSoftwareFlow(true, 8, 2, kSwFlowTransmit), 0);
  port.SetDataThreshold(1);
  port.RegisterProcedure(Handler);
  pty.Write("\x13x");  // XOFF, then a data byte to know it was taken in
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return !ev.empty(); }));
  EXPECT_EQ(rec.Get()[0].read, "x");  // XOFF is not data while flow control is on
  ASSERT_EQ(port.PutString("page data"), 0);
  EXPECT_EQ(pty.Read(1, 150ms), "");
  EXPECT_EQ(port.OutputUsed(), 9u);
  pty.Write("\x11");
  EXPECT_EQ(pty.Read(9), "page data");
}

TEST_F(PtyPortTest, SoftwareFlowStopsTheFarEndAtTheBufferFullLevel) {
  ASSERT_EQ(port.SetSoftwareFlow(true, 8, 2, kSwFlowReceive), 0);
  rec.readInput = false;  // a state that ignores its input: no spinning either
  port.SetDataThreshold(1);
  port.RegisterProcedure(Handler);
  pty.Write("0123456789");
  EXPECT_EQ(pty.Read(1), "\x13");
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return !ev.empty(); }));
  std::uint8_t c;
  std::string got;
  while (got.size() < 8 && port.GetChar(c) == 0) got.push_back(static_cast<char>(c));
  EXPECT_EQ(pty.Read(1), "\x11");
  EXPECT_EQ(got, "01234567");
  // Off: XON and XOFF are data again.
  ASSERT_EQ(port.SetSoftwareFlow(false, 0, 0, 0), 0);
  while (port.GetChar(c) == 0) {
  }
  pty.Write("\x11\x13");
  const auto end = Clock::now() + 5s;
  while (port.InputUsed() < 2 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(port.GetChar(c), 0);
  EXPECT_EQ(c, kXon);
  ASSERT_EQ(port.GetChar(c), 0);
  EXPECT_EQ(c, kXoff);
}

TEST_F(PtyPortTest, EleventhTimerIsRefused) {
  std::vector<int> handles;
  for (int i = 0; i < kMaxTimerTriggers; ++i) handles.push_back(port.AddTimerTrigger());
  handles.push_back(port.AddStatusTrigger(kStatusModemLines));
  EXPECT_EQ(port.AddTimerTrigger(), kErrNoTriggerSlot);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    EXPECT_GT(handles[i], 0);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]);
  }
  EXPECT_EQ(port.AddStatusTrigger(2), kErrBadArgument);
  ASSERT_EQ(port.RemoveTrigger(handles[3]), 0);
  EXPECT_EQ(port.RemoveTrigger(handles[3]), kErrBadTrigger);
  const int again = port.AddTimerTrigger();
  EXPECT_GT(again, handles.back());  // never reused
}

TEST_F(PtyPortTest, SuspensionDefersEventsUntilResume) {
  port.SetDataThreshold(1);
  port.RegisterProcedure(Handler);
  const int t = port.AddTimerTrigger();
  bool prev = true;
  ASSERT_EQ(port.SuspendDispatching(true, prev), 0);
  EXPECT_FALSE(prev);
  pty.Write("RING\r\n");
  port.ArmTimerTrigger(t, 1, true);
  // Input keeps accumulating while suspended.
  const auto end = Clock::now() + 5s;
  while (port.InputUsed() < 6 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(TicksToMs(2)));
  EXPECT_TRUE(rec.Get().empty());
  ASSERT_EQ(port.SuspendDispatching(false, prev), 0);
  EXPECT_TRUE(prev);
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return ev.size() >= 2; }));
  const auto ev = rec.Get();
  bool sawData = false, sawTimer = false;
  for (const auto& e : ev) {
    if (e.message == kPortDataMessage) {
      sawData = true;
      EXPECT_EQ(e.read, "RING\r\n");
    }
    if (e.message == kPortTimerMessage) sawTimer = e.wParam == static_cast<std::uintptr_t>(t);
  }
  EXPECT_TRUE(sawData);
  EXPECT_TRUE(sawTimer);
}

TEST_F(PtyPortTest, SuspendFromAnotherThreadReturnsAfterTheNotificationInFlight) {
  std::latch entered(1);
  std::atomic<bool> handlerDone{false};
  rec.inHandler = [&] {
    entered.count_down();
    std::this_thread::sleep_for(50ms);
    handlerDone = true;
  };
  port.RegisterProcedure(Handler);
  const int t = port.AddTimerTrigger();
  port.ArmTimerTrigger(t, 1, true);
  entered.wait();
  bool prev;
  port.SuspendDispatching(true, prev);
  EXPECT_TRUE(handlerDone.load());
  port.SuspendDispatching(false, prev);
}

TEST_F(PtyPortTest, DeregisteringNeverWaitsForTheCallInFlight) {
  std::latch entered(1), release(1);
  std::atomic<int> calls{0};
  rec.inHandler = [&] {
    if (calls++ == 0) {
      entered.count_down();
      release.wait();
    }
  };
  port.SetDataThreshold(1);
  port.RegisterProcedure(Handler);
  pty.Write("a");
  entered.wait();
  EXPECT_EQ(port.DeregisterProcedure(Handler), 0);  // returns while the call is blocked
  release.count_down();
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return ev.size() >= 1; }));
  const int t = port.AddTimerTrigger();
  port.ArmTimerTrigger(t, 1, true);
  pty.Write("b");
  std::this_thread::sleep_for(std::chrono::milliseconds(TicksToMs(3)));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(PtyPortTest, WaitForStringFindsTheAnswer) {
  ASSERT_EQ(port.PutString("AT\r"), 0);
  EXPECT_EQ(pty.Read(3), "AT\r");
  pty.Write("AT\r\r\nok\r\n");
  EXPECT_TRUE(port.WaitForString("OK", 18, false, true));
  pty.Write("\r\nok\r\n");
  EXPECT_FALSE(port.WaitForString("OK", 2, false, false));
}

// A handler waiting for an answer must not hold up a close from another thread until its
// wait runs out: the close ends the wait.
TEST_F(PtyPortTest, CloseEndsAWaitForStringInsideAHandler) {
  std::latch entered(1);
  std::atomic<int> result{-1};
  rec.inHandler = [&] {
    entered.count_down();
    result = port.WaitForString("NEVER", 200, false, false) ? 1 : 0;  // 11 s
  };
  port.RegisterProcedure(Handler);
  const int t = port.AddTimerTrigger();
  port.ArmTimerTrigger(t, 1, true);
  entered.wait();
  auto closed = std::async(std::launch::async, [&] { port.ClosePort(); });
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
  closed.wait();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(PtyPortTest, ModemLinesOfAPseudoTerminalAndTheTestOverride) {
  port.RegisterProcedure(Handler);
  EXPECT_EQ(port.SetDtrRts(false, true), 0);  // a pty refuses the ioctl: ignored
  EXPECT_FALSE(port.CarrierDetect());
  EXPECT_EQ(port.ModemLines() & (kLineCTS | kLineDSR), kLineCTS | kLineDSR);
  const int t = port.AddStatusTrigger(kStatusModemLines);
  ASSERT_EQ(port.ArmStatusTrigger(t, kLineDCD, true), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(TicksToMs(1)));
  EXPECT_TRUE(rec.Get().empty());  // no change yet
  port.SetTestModemLines(kLineDCD, kLineDCD);
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return !ev.empty(); }));
  EXPECT_EQ(rec.Get()[0].wParam, static_cast<std::uintptr_t>(t));
  EXPECT_TRUE(port.CarrierDetect());
}

double ProcessCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST_F(PtyPortTest, AFarEndThatHangsUpDoesNotMakeThePortSpin) {
  port.SetDataThreshold(1);
  port.RegisterProcedure(Handler);
  ASSERT_EQ(port.PutString("ATH\r"), 0);
  EXPECT_EQ(pty.Read(4), "ATH\r");
  pty.Close();
  port.PutString("AT\r");
  const double before = ProcessCpuMs();
  std::this_thread::sleep_for(300ms);
  // Idle threads take next to nothing; a loop on the hang-up would take the whole time.
  EXPECT_LT(ProcessCpuMs() - before, 150.0);
  port.ClosePort();
}

TEST_F(PtyPortTest, OpenIsExclusive) {
  PosixSerialPort second;
  second.SetDeviceName(pty.slave());
  EXPECT_EQ(second.OpenPort(), kErrAlreadyOpen);
  // Another program: the device is locked (and, for ordinary users, TIOCEXCL refuses it).
  const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  } else {
    EXPECT_EQ(errno, EBUSY);
  }
  port.ClosePort();
  EXPECT_EQ(second.OpenPort(), 0);
  second.ClosePort();
}

// A handler that closed its own port and then waits for the user-interface thread (as a
// send to it does) must not deadlock against that thread opening the port again: the open
// keeps answering through the wait hook while the old handler finishes.
TEST_F(PtyPortTest, ReopenAfterAHandlerClosedItsPortKeepsAnswering) {
  std::latch closedInHandler(1);
  std::atomic<bool> answered{false};
  SetPortWaitHook([&] { answered = true; });
  rec.inHandler = [&] {
    if (!port.IsOpen()) return;
    port.ClosePort();
    closedInHandler.count_down();
    while (!answered) std::this_thread::sleep_for(1ms);  // waits for the other thread
  };
  port.RegisterProcedure(Handler);
  const int t = port.AddTimerTrigger();
  port.ArmTimerTrigger(t, 1, true);
  closedInHandler.wait();
  auto opened = std::async(std::launch::async, [&] { return port.OpenPort(); });
  const bool done = opened.wait_for(5s) == std::future_status::ready;
  answered = true;  // lets a deadlocked open go, so that the test ends either way
  EXPECT_TRUE(done);
  EXPECT_EQ(opened.get(), 0);
  SetPortWaitHook(nullptr);
}

// One thread closes the port while a handler of it closes and reopens it.  The handler's
// close cannot wait for the first (that one waits for the handler) and its open is refused
// while the first close runs: the first close ends and nothing revives the old threads.
TEST_F(PtyPortTest, CloseWhileItsHandlerClosesAndReopensDoesNotHang) {
  std::latch entered(1);
  std::atomic<int> reopen{1};
  rec.inHandler = [&] {
    if (reopen.load() != 1) return;
    entered.count_down();
    while (port.IsOpen()) std::this_thread::sleep_for(1ms);  // the other close has begun
    port.ClosePort();
    reopen = port.OpenPort();
  };
  port.RegisterProcedure(Handler);
  const int t = port.AddTimerTrigger();
  port.ArmTimerTrigger(t, 1, true);
  entered.wait();
  auto closed = std::async(std::launch::async, [&] { port.ClosePort(); });
  const bool done = closed.wait_for(5s) == std::future_status::ready;
  ASSERT_TRUE(done);  // a hang would leave the process stuck in the join
  closed.get();
  EXPECT_EQ(reopen.load(), kErrPortClosing);
  EXPECT_FALSE(port.IsOpen());
  // The device was let go and the port opens again, with working threads.
  PosixSerialPort other;
  other.SetDeviceName(pty.slave());
  EXPECT_EQ(other.OpenPort(), 0);
  other.ClosePort();
  ASSERT_EQ(port.OpenPort(), 0);
  rec.inHandler = nullptr;
  port.RegisterProcedure(Handler);
  const int t2 = port.AddTimerTrigger();
  port.ArmTimerTrigger(t2, 1, true);
  EXPECT_TRUE(rec.WaitFor([&](const auto& ev) {
    for (const auto& e : ev)
      if (e.message == kPortTimerMessage && e.wParam == static_cast<std::uintptr_t>(t2)) return true;
    return false;
  }));
}

// The same race without a fixed order, many times: handlers that close and reopen while
// other threads close and open.  Every round ends, and the port is usable afterwards.
TEST_F(PtyPortTest, ClosesAndReopensFromHandlersAndThreadsNeverHang) {
  std::atomic<bool> stop{false};
  rec.inHandler = [&] {
    if (stop) return;
    port.ClosePort();
    port.OpenPort();  // may be refused while another close runs
    if (port.IsOpen()) {
      const int t = port.AddTimerTrigger();
      port.ArmTimerTrigger(t, 0, true);
    }
  };
  port.RegisterProcedure(Handler);
  auto churn = std::async(std::launch::async, [&] {
    for (int i = 0; i < 40; ++i) {
      port.ClosePort();
      if (port.OpenPort() == 0) {
        port.RegisterProcedure(Handler);
        const int t = port.AddTimerTrigger();
        port.ArmTimerTrigger(t, 0, true);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
    }
  });
  const bool done = churn.wait_for(20s) == std::future_status::ready;
  stop = true;
  ASSERT_TRUE(done);
  churn.get();
  port.ClosePort();
  EXPECT_EQ(port.OpenPort(), 0);
  EXPECT_TRUE(port.IsOpen());
}

// A second close from another thread returns only once the first has let the device go.
TEST_F(PtyPortTest, ASecondCloseWaitsForTheFirst) {
  std::latch entered(1);
  rec.inHandler = [&] {
    entered.count_down();
    std::this_thread::sleep_for(300ms);  // the first close waits for this
  };
  port.RegisterProcedure(Handler);
  const int t = port.AddTimerTrigger();
  port.ArmTimerTrigger(t, 1, true);
  entered.wait();
  auto first = std::async(std::launch::async, [&] { port.ClosePort(); });
  while (port.IsOpen()) std::this_thread::sleep_for(1ms);
  port.ClosePort();
  // Closed for real: another port object gets the device at once.
  PosixSerialPort other;
  other.SetDeviceName(pty.slave());
  EXPECT_EQ(other.OpenPort(), 0);
  other.ClosePort();
  first.get();
}

// The I/O thread dies when poll fails (here: the device's descriptor is closed behind the
// port's back, as when a driver drops it).  The port must not look open: IsOpen is false,
// the carrier and CTS go (the session's modem-line trigger fires), output fails; closing
// and opening again brings it back, and nothing closes the lost descriptor a second time.
TEST_F(PtyPortTest, AnIoThreadThatFailedIsReported) {
  port.RegisterProcedure(Handler);
  const int lines = port.AddStatusTrigger(kStatusModemLines);
  ASSERT_EQ(port.ArmStatusTrigger(lines, kLineCTS | kLineDSR, true), 0);
  ASSERT_TRUE(port.IsOpen());
  ASSERT_EQ(port.PutString("ATZ\r"), 0);
  ASSERT_EQ(pty.Read(4), "ATZ\r");
  // The I/O thread has taken the port's lock after its write: ordered before the close.
  while (port.OutputUsed() > 0) std::this_thread::sleep_for(1ms);
  int deviceFd = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string() == pty.slave())
      deviceFd = std::stoi(entry.path().filename().string());
  }
  ASSERT_GE(deviceFd, 0);
  ASSERT_EQ(::close(deviceFd), 0);
  ASSERT_EQ(port.PutString("AT"), 0);  // wakes the I/O thread into its next poll
  const auto until = Clock::now() + 5s;
  while (port.IsOpen() && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(rec.WaitFor([&](const auto& ev) {
    for (const auto& e : ev)
      if (e.message == kPortStatusMessage && e.wParam == static_cast<std::uintptr_t>(lines)) return true;
    return false;
  }));
  EXPECT_EQ(port.ModemLines(), 0u);
  EXPECT_FALSE(port.CarrierDetect());
  EXPECT_EQ(port.PutString("AT\r"), kErrWriteFailed);
  EXPECT_FALSE(port.WaitForString("OK", 2, false, false));
  ASSERT_EQ(port.OpenPort(), 0);  // closes the dead opening first
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.PutString("AT\r"), 0);
  EXPECT_EQ(pty.Read(3), "AT\r");
}

// The wait of a polling reader sleeps on the port: it returns when input comes (not after a
// slice of its own), after its time when none comes, and at once when the port closes.
TEST_F(PtyPortTest, WaitForInputWakesOnInputAndOnClose) {
  const auto t0 = Clock::now();
  EXPECT_FALSE(port.WaitForInput(100));
  EXPECT_GE(Clock::now() - t0, 100ms);
  auto writer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    pty.Write("OK");
  });
  const auto t1 = Clock::now();
  EXPECT_TRUE(port.WaitForInput(5000));
  EXPECT_LT(Clock::now() - t1, 2500ms);
  writer.get();
  EXPECT_TRUE(port.WaitForInput(0));  // still unread
  port.FlushInput();
  auto closer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    port.ClosePort();
  });
  const auto t2 = Clock::now();
  EXPECT_FALSE(port.WaitForInput(5000));
  EXPECT_LT(Clock::now() - t2, 2500ms);
  closer.get();
}

// A closed port leaves the device free for everyone, not only for the superuser (a
// pseudo-terminal whose far end stays open keeps its settings across our close).
TEST_F(PtyPortTest, AClosedPortCanBeOpenedByAnOrdinaryUser) {
  port.ClosePort();
  if (::getuid() != 0) {
    PosixSerialPort again;
    again.SetDeviceName(pty.slave());
    EXPECT_EQ(again.OpenPort(), 0);
    again.ClosePort();
    return;
  }
  ASSERT_EQ(::chmod(pty.slave().c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // 1: refused as busy
}

class PortFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("velcomm-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "ports");
    ::setenv("VELBROOK_HOME", dir.c_str(), 1);
    ::unsetenv("VEL_COMM_LINES");
    g_rec = &rec;
  }
  void TearDown() override {
    g_rec = nullptr;
    ::unsetenv("VELBROOK_HOME");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  Recorder rec;
};

TEST_F(PortFolderTest, ComNumbersResolveThroughThePortsFolder) {
  Pty pty;
  std::filesystem::create_symlink(pty.slave(), dir / "ports" / "COM3");
  EXPECT_EQ(ResolveComDevice(3), (dir / "ports" / "COM3").string());
  EXPECT_EQ(ResolveComDevice(7), "/dev/ttyS6");
  PosixSerialPort port;
  port.SetComNumber(3);
  ASSERT_EQ(port.OpenPort(), 0);
  ASSERT_EQ(port.PutString("ATZ\r"), 0);
  EXPECT_EQ(pty.Read(4), "ATZ\r");
  port.ClosePort();

  std::filesystem::create_symlink(dir / "ports" / "nothing-there", dir / "ports" / "COM4");
  port.SetComNumber(4);
  EXPECT_EQ(port.OpenPort(), kErrNoSuchPort);
  try {
    port.Open(true);
    ADD_FAILURE() << "no exception";
  } catch (const VelPortError& e) {
    EXPECT_EQ(e.code(), kErrNoSuchPort);
    EXPECT_STREQ(e.what(), "Port does not exist");
  }
  EXPECT_EQ(PortErrorText(0), "OK");
  EXPECT_NE(PortErrorText(kErrAccessDenied).find("dialout"), std::string::npos);
}

TEST_F(PortFolderTest, LineHookFileDrivesCarrierAndCts) {
  Pty pty;
  std::filesystem::create_symlink(pty.slave(), dir / "ports" / "COM1");
  const auto hook = dir / "ports" / "COM1.lines";
  PosixSerialPort port;
  port.SetComNumber(1);
  port.SetHWFlowOptions(hwfRequireCTS);
  ASSERT_EQ(port.OpenPort(), 0);
  EXPECT_EQ(port.LineHookFile(), hook.string());
  port.RegisterProcedure(Handler);
  const int t = port.AddStatusTrigger(kStatusModemLines);
  port.ArmStatusTrigger(t, kLineDCD, true);
  {
    std::ofstream f(dir / "ports" / "tmp");
    f << "DCD=1 CTS=0\n";
  }
  std::filesystem::rename(dir / "ports" / "tmp", hook);  // another process would do the same
  ASSERT_TRUE(rec.WaitFor([&](const auto& ev) { return !ev.empty(); }));
  EXPECT_TRUE(port.CarrierDetect());
  ASSERT_EQ(port.PutString("held"), 0);
  EXPECT_EQ(pty.Read(1, 150ms), "");  // CTS off holds the output
  {
    std::ofstream f(hook);
    f << "DCD=1 CTS=1\n";
  }
  EXPECT_EQ(pty.Read(4), "held");
  // Our own lines go out beside it.
  auto readOut = [&] {
    std::ifstream f(hook.string() + ".out");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return all;
  };
  EXPECT_EQ(readOut(), "DTR=1 RTS=1\n");
  ASSERT_EQ(port.SetDtrRts(false, true), 0);
  EXPECT_EQ(readOut(), "DTR=0 RTS=1\n");
  port.ClosePort();
  EXPECT_EQ(readOut(), "DTR=0 RTS=0\n");
}

TEST_F(PortFolderTest, TraceAndLogAreWrittenWhenThePortCloses) {
  Pty pty;
  PosixSerialPort port;
  port.SetDeviceName(pty.slave());
  const auto trc = dir / "QZSEND.TRC";
  const auto log = dir / "QZSEND.LOG";
  port.SetTraceName(trc.string());
  port.SetLogName(log.string());
  port.SetTracing(TraceMode::tlDump);
  port.SetTracing(TraceMode::tlOn);
  port.SetLogging(TraceMode::tlDump);
  port.SetLogging(TraceMode::tlOn);
  EXPECT_FALSE(std::filesystem::exists(trc));  // armed only
  ASSERT_EQ(port.OpenPort(), 0);
  port.PutString("AT\r");
  EXPECT_EQ(pty.Read(3), "AT\r");
  pty.Write("OK\r\n");
  EXPECT_TRUE(port.WaitForString("OK\r\n", 36, false, false));
  port.SetBaud(9600);
  port.ClosePort();
  EXPECT_EQ(port.Tracing(), TraceMode::tlOff);
  EXPECT_EQ(port.Logging(), TraceMode::tlOff);
  std::ifstream t(trc), l(log);
  std::stringstream ts, ls;
  ts << t.rdbuf();
  ls << l.rdbuf();
  EXPECT_NE(ts.str().find(" out  41 54 0D "), std::string::npos) << ts.str();
  EXPECT_NE(ts.str().find("AT."), std::string::npos);
  EXPECT_NE(ts.str().find(" in   4F 4B 0D 0A "), std::string::npos) << ts.str();
  EXPECT_NE(ls.str().find("open " + pty.slave()), std::string::npos) << ls.str();
  EXPECT_NE(ls.str().find("baud 9600"), std::string::npos);
  EXPECT_NE(ls.str().find("close"), std::string::npos);
}

}  // namespace
}  // namespace vel
