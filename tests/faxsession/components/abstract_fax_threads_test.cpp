// The fax component with a session on a real port: PosixSerialPort on a pseudo-terminal,
// whose dispatch thread runs a state machine of the test's own and sends the FXM_ messages to
// the component's window on the test thread (the user-interface thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faxsession/components/abstract_fax.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/msg/message.h"
#include "platform/msg/port_wait.h"
#include "tests/faxsession/components/test_fax.h"

namespace vel {
namespace {

using namespace std::chrono_literals;
using test::Pty;
using test::TestFax;
using Trace = std::vector<std::string>;

// What the state machine does on a data notification.
enum class Script { FullReport, StatusThenWait, SlowAccept };

struct Shared {
  Script script = Script::FullReport;
  std::thread::id uiThread;
  std::mutex m;
  std::condition_variable cv;
  bool sending = false;
  bool movedOn = false;  // the session went on after its accept request timed out
  bool accepted = true;
  std::atomic<int> inEntry{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> abortsOnUi{0};
  std::atomic<int> dataEntries{0};
};
Shared* g = nullptr;

void Prepare(TFaxEngine* e) {
  e->Session->ErrorCode = 0;
  e->Session->Status = scPreparingModem;
  e->Session->Running = 1;
  NotifyStatus(e, true, false);
}

void Machine(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t lParam) {
  if (g->inEntry.fetch_add(1) != 0) g->overlaps.fetch_add(1);
  TFaxEngine* e = FindFaxEngine(lParam);
  TFaxSession& s = *e->Session;
  if (message == kPortDataMessage) {
    g->dataEntries.fetch_add(1);
    SerialPort* port = SessionPort(e);
    std::uint8_t c;
    while (port->CharReady() && port->GetChar(c) == 0) {
    }
    s.Status = scReceivingPageData;
    s.CurrentPage = 1;
    s.BytesDone = 1234;
    s.RemoteID = "FAR END";
    if (g->script == Script::FullReport) {
      NotifyStatus(e, false, false);
      NotifyLog(e, lcReceiveStarted);
      s.BytesDone = 2048;
      NotifyError(e, -8070);
      s.Status = scAwaitingHangup;
      NotifyStatus(e, false, true);
      CloseFaxSession(e);
    } else if (g->script == Script::SlowAccept) {
      s.RemoteID = "CALLER";
      const bool accepted = RequestAccept(e);  // times out: the handler is slow
      s.Status = scCallNotConnected;
      s.RemoteID = "SOMEONE ELSE";
      s.CurrentPage = 9;
      {
        std::lock_guard<std::mutex> l(g->m);
        g->movedOn = true;
        g->accepted = accepted;
      }
      g->cv.notify_all();
      CloseFaxSession(e);
    } else {
      {
        std::lock_guard<std::mutex> l(g->m);
        g->sending = true;
      }
      g->cv.notify_all();
      NotifyStatus(e, false, false);  // queued: the dispatch thread goes on
      (void)RequestAccept(e);         // the user-interface thread is busy: this waits for it
    }
  } else if (message == FXM_ABORT) {
    if (std::this_thread::get_id() == g->uiThread) g->abortsOnUi.fetch_add(1);
    s.Status = scUserAbort;
    s.ErrorCode = kErrCancelRequested;
    NotifyStatus(e, false, true);
    CloseFaxSession(e);
  }
  g->inEntry.fetch_sub(1);
}

class AbstractFaxThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &shared_;
    shared_.uiThread = std::this_thread::get_id();
    AnswerMessagesWhilePortsWait();
    ASSERT_TRUE(pty_.ok());
    port_.SetDeviceName(pty_.name());
    fax_ = std::make_unique<TestFax>(nullptr, &port_, &Prepare, &Machine);
    ASSERT_EQ(port_.OpenPort(), 0);
    fax_->SetStatusInterval(60);  // keep the status timer out of the way
    // Every event records what it read and on which thread it ran.
    TestFax& f = *fax_;
    auto where = [this] { return std::this_thread::get_id() == shared_.uiThread ? "" : " OFF-UI"; };
    auto seen = [&f] {
      return " st " + std::to_string(f.SessionStatus()) + " err " + std::to_string(f.ErrorCode()) + " page " +
             std::to_string(f.PageNumber()) + " bytes " + std::to_string(f.PageBytesDone()) + " id " +
             f.RemoteStationID();
    };
    f.OnFaxStatus = [=, this](QObject*, bool first, bool last) {
      trace_.push_back(std::string("status ") + (first ? "1" : "0") + (last ? "1" : "0") + seen() + where());
    };
    f.OnFaxLog = [=, this](QObject*, TFaxLogCode code) {
      trace_.push_back("log " + std::to_string(code) + seen() + where());
    };
    f.OnFaxError = [=, this](QObject*, int code) {
      trace_.push_back("error " + std::to_string(code) + seen() + where());
    };
    f.OnFaxFinish = [=, this](QObject*, int code) {
      ++finishes_;
      trace_.push_back("finish " + std::to_string(code) + where());
    };
  }
  void TearDown() override {
    fax_.reset();
    port_.ClosePort();
    PumpMessages();
    SetPortWaitHook(nullptr);
    g = nullptr;
  }

  void WaitUntilSending() {
    std::unique_lock<std::mutex> l(shared_.m);
    ASSERT_TRUE(shared_.cv.wait_for(l, 10s, [&] { return shared_.sending; }));
  }

  Shared shared_;
  Pty pty_;
  PosixSerialPort port_;
  std::unique_ptr<TestFax> fax_;
  Trace trace_;
  int finishes_ = 0;
};

TEST_F(AbstractFaxThreads, EventsArriveInOrderOnTheUserInterfaceThreadFinishLast) {
  fax_->LaunchSession();
  ASSERT_TRUE(FaxSessionOpen(fax_->Engine()));
  pty_.Write("x");
  ASSERT_TRUE(RunMessageLoop([&] { return finishes_ > 0; }));
  PumpMessages();
  EXPECT_EQ(finishes_, 1);
  EXPECT_EQ(shared_.overlaps.load(), 0);
  EXPECT_EQ(trace_, (Trace{
                        "status 10 st 1 err 0 page 0 bytes 0 id ",
                        "status 00 st 24 err 0 page 1 bytes 1234 id FAR END",
                        "log 4 st 24 err 0 page 1 bytes 1234 id FAR END",
                        "error -8070 st 24 err -8070 page 1 bytes 2048 id FAR END",
                        "status 01 st 27 err -8070 page 1 bytes 2048 id FAR END",
                        "finish -8070",
                    }));
  // Between sessions the queries read the record.
  EXPECT_EQ(fax_->SessionStatus(), scAwaitingHangup);
  EXPECT_EQ(fax_->ErrorCode(), -8070);
}

TEST_F(AbstractFaxThreads, AbortWhileTheDispatchThreadIsInsideASend) {
  shared_.script = Script::StatusThenWait;
  fax_->LaunchSession();
  pty_.Write("x");
  WaitUntilSending();
  // The dispatch thread holds the session and waits for this thread; the abort waits for the
  // session and answers the status meanwhile, then runs the abort step here.
  fax_->AbortSession();
  EXPECT_EQ(shared_.abortsOnUi.load(), 1);
  EXPECT_FALSE(FaxSessionOpen(fax_->Engine()));
  ASSERT_TRUE(RunMessageLoop([&] { return finishes_ > 0; }));
  PumpMessages();
  EXPECT_EQ(finishes_, 1);
  EXPECT_EQ(shared_.overlaps.load(), 0);
  EXPECT_EQ(shared_.dataEntries.load(), 1);
  EXPECT_EQ(trace_, (Trace{
                        "status 10 st 1 err 0 page 0 bytes 0 id ",
                        "status 00 st 24 err 0 page 1 bytes 1234 id FAR END",
                        "status 01 st 42 err -6005 page 1 bytes 1234 id FAR END",
                        "finish -6005",
                    }));
}

TEST_F(AbstractFaxThreads, ASlowRequestHandlerReadsTheRecordAsItWasWhenTakenUp) {
  shared_.script = Script::SlowAccept;
  std::string seen;
  fax_->whileAccepting = [this, &seen] {
    // Keep the request until the session has given up waiting and changed the record.
    {
      std::unique_lock<std::mutex> l(shared_.m);
      ASSERT_TRUE(shared_.cv.wait_for(l, 10s, [&] { return shared_.movedOn; }));
    }
    seen = fax_->RemoteStationID() + " st " + std::to_string(fax_->SessionStatus()) + " page " +
           std::to_string(fax_->PageNumber());
  };
  fax_->LaunchSession();
  pty_.Write("x");
  ASSERT_TRUE(RunMessageLoop([&] { return finishes_ > 0; }));
  EXPECT_EQ(seen, "CALLER st 24 page 1");
  EXPECT_FALSE(shared_.accepted);  // the late answer is not taken
  EXPECT_EQ(finishes_, 1);
}

TEST_F(AbstractFaxThreads, DestroyingTheComponentWhileTheDispatchThreadIsInsideASend) {
  shared_.script = Script::StatusThenWait;
  fax_->LaunchSession();
  TFaxEngine* engine = fax_->Engine();
  ASSERT_NE(engine, nullptr);
  pty_.Write("x");
  WaitUntilSending();
  fax_.reset();  // aborts, waits for the notification in flight, frees the record
  EXPECT_EQ(shared_.abortsOnUi.load(), 1);
  EXPECT_EQ(shared_.overlaps.load(), 0);
  EXPECT_EQ(port_.UserPointer(kEngineUserSlot), nullptr);
  PumpMessages();  // the finish went to a window that is gone
  EXPECT_EQ(finishes_, 0);
  EXPECT_EQ(trace_.size(), 3u);
}

}  // namespace
}  // namespace vel
