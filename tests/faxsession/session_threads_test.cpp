// A session across two threads: the test thread is the user-interface thread that owns the
// owner window; the port's dispatch thread (PosixSerialPort on a pseudo-terminal) or a
// plain worker thread sends to it.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faxsession/session.h"
#include "platform/comm/posix_serial_port.h"
#include "platform/msg/message.h"

namespace vel {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair: the port opens the terminal side, the test writes the other.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && !name_.empty(); }
  int master() const { return master_; }
  const std::string& name() const { return name_; }
  void Write(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

 private:
  int master_ = -1;
  std::string name_;
};

// Opens the port on the terminal side of the pair.
void OpenOn(PosixSerialPort& port, const Pty& pty) {
  ASSERT_TRUE(pty.ok());
  port.SetDeviceName(pty.name());
  ASSERT_EQ(port.OpenPort(), 0);
}

// What the dispatch thread and the user-interface thread saw.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  bool sending = false;                  // the dispatch thread is about to send its status
  std::thread::id uiThread;
  std::atomic<int> inEntry{0};           // entries running at once
  std::atomic<int> overlaps{0};
  std::atomic<int> abortsOnUi{0};
  std::atomic<int> dispatchEntries{0};
  std::vector<std::string> owner;        // messages the owner handled, in order
  int finishes = 0;
};
Shared* g = nullptr;

void Prepare(TFaxEngine* engine) {
  engine->Session->ErrorCode = 0;
  engine->Session->Status = scPreparingModem;
  engine->Session->Running = 1;
}

void Machine(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t lParam) {
  if (g->inEntry.fetch_add(1) != 0) g->overlaps.fetch_add(1);
  TFaxEngine* engine = FindFaxEngine(lParam);
  TFaxSession& s = *engine->Session;
  if (message == kPortDataMessage) {
    g->dispatchEntries.fetch_add(1);
    SerialPort* port = SessionPort(engine);
    std::uint8_t c;
    while (port->CharReady() && port->GetChar(c) == 0) {
    }
    s.CurrentPage += 1;
    {
      std::lock_guard<std::mutex> l(g->m);
      g->sending = true;
    }
    g->cv.notify_all();
    NotifyStatus(engine, false, false);  // queued: the dispatch thread goes on
    (void)RequestAccept(engine);         // the owner is busy: this waits for it
  } else if (message == FXM_ABORT) {
    if (std::this_thread::get_id() == g->uiThread) g->abortsOnUi.fetch_add(1);
    s.Status = scUserAbort;
    s.ErrorCode = kErrCancelRequested;
    NotifyStatus(engine, false, true);
    CloseFaxSession(engine);
  }
  g->inEntry.fetch_sub(1);
}

class SessionThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &shared_;
    shared_.uiThread = std::this_thread::get_id();
    SetPortWaitHook([] { ProcessSentMessages(); });
    window_ = std::make_unique<MessageWindow>([this](WindowHandle, std::uint32_t m, std::uintptr_t w, std::intptr_t) {
      if (m == FXM_STATUS || m == FXM_LOG || m == FXM_ERROR) {
        const TFaxNotice n = TakeFaxNotice(&engine_, m);
        shared_.owner.push_back("STATUS " + std::to_string(w) + " page " + std::to_string(n.CurrentPage) +
                                " status " + std::to_string(n.Status));
      } else if (m == FXM_FINISH) {
        ++shared_.finishes;
        shared_.owner.push_back("FINISH " + std::to_string(FaxCodeOfWParam(w)));
      } else if (m == FXM_FILENAME) {
        shared_.owner.push_back("FILENAME");
        SetReceiveFileName(&engine_, "late.apf");
      } else if (m == FXM_NEXTJOB) {
        shared_.owner.push_back("NEXTJOB");
        SetNextJob(&engine_, "123", "late.apf", "");
        return std::intptr_t{1};
      }
      return std::intptr_t{0};
    });
  }
  void TearDown() override {
    SetPortWaitHook(nullptr);
    FreeFaxSession(engine_.Session);
    g = nullptr;
  }

  Shared shared_;
  TFaxEngine engine_;
  std::unique_ptr<MessageWindow> window_;
};

TEST_F(SessionThreadsTest, AbortWhileTheDispatchThreadIsInsideAStatusSend) {
  Pty pty;
  PosixSerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(port, pty));
  ASSERT_EQ(CreateFaxSession(engine_.Session, "LOCAL", port.Handle(), window_->handle()), 0);
  engine_.Session->StatusInterval = 60;  // keep the status timer out of the way

  LaunchFaxSession(&engine_, &Prepare, &Machine);
  ASSERT_TRUE(FaxSessionOpen(&engine_));

  pty.Write("x");  // a data notification: the machine reports on the dispatch thread
  {
    std::unique_lock<std::mutex> l(shared_.m);
    ASSERT_TRUE(shared_.cv.wait_for(l, 10s, [&] { return shared_.sending; }));
  }
  // The dispatch thread holds the session and waits for this thread; the abort waits for
  // the session and answers the status meanwhile.
  AbortFaxSession(&engine_);
  EXPECT_EQ(shared_.abortsOnUi.load(), 1);
  EXPECT_FALSE(FaxSessionOpen(&engine_));

  ASSERT_TRUE(RunMessageLoop([&] { return shared_.finishes > 0; }));
  PumpMessages();
  port.ClosePort();
  PumpMessages();

  EXPECT_EQ(shared_.finishes, 1);
  EXPECT_EQ(shared_.overlaps.load(), 0);
  EXPECT_EQ(shared_.dispatchEntries.load(), 1);
  EXPECT_EQ(shared_.owner,
            (std::vector<std::string>{"STATUS 0 page 1 status 1", "STATUS 2 page 1 status 42", "FINISH -6005"}));
}

TEST_F(SessionThreadsTest, LateNotificationsKeepTheirOrderAndValues) {
  ASSERT_EQ(CreateFaxSession(engine_.Session, "LOCAL", 0, window_->handle()), 0);
  TFaxSession& s = *engine_.Session;
  // The owner does not answer for a while: each notification times out and is delivered
  // later, with the values it was sent with.
  std::thread worker([&] {
    s.Status = scReceivingPageData;
    s.CurrentPage = 1;
    NotifyStatus(&engine_, true, false);
    s.FaxFile = "kept.apf";
    RequestFileName(&engine_);  // abandoned: no name, and never answered late
    s.CurrentPage = 2;
    s.Status = scAwaitingPageEnd;
    NotifyStatus(&engine_, false, true);
  });
  worker.join();
  EXPECT_TRUE(s.FaxFile.empty());
  PumpMessages();
  EXPECT_EQ(shared_.owner,
            (std::vector<std::string>{"STATUS 1 page 1 status 24", "STATUS 2 page 2 status 25"}));
  EXPECT_TRUE(s.FaxFile.empty());
}

TEST_F(SessionThreadsTest, AnsweredRequestsWriteTheRecord) {
  ASSERT_EQ(CreateFaxSession(engine_.Session, "LOCAL", 0, window_->handle()), 0);
  TFaxSession& s = *engine_.Session;
  std::atomic<bool> done{false};
  bool job = false;
  std::thread worker([&] {
    s.FaxFile = "previous.apf";
    RequestFileName(&engine_);
    job = RequestNextJob(&engine_);
    done = true;
  });
  ASSERT_TRUE(RunMessageLoop([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(job);
  EXPECT_EQ(s.PhoneNumber.view(), "123");
  EXPECT_EQ(s.FaxFile.view(), "late.apf");
  EXPECT_EQ(shared_.owner, (std::vector<std::string>{"FILENAME", "NEXTJOB"}));
}

// A request whose handler answers only after the time-out, while the next request of the
// session waits: the late answer belongs to the first request and is dropped; the second
// request gets its own answer.  The session runs on a worker thread, the owner here.
TEST(SessionRequests, ALateAnswerIsNeverTakenForTheNextRequest) {
  for (const std::uint32_t kind : {FXM_FILENAME, FXM_NEXTJOB}) {
    SCOPED_TRACE(kind);
    TFaxEngine engine;
    std::atomic<bool> secondSent{false}, done{false};
    std::vector<std::uintptr_t> numbers;
    MessageWindow window([&](WindowHandle, std::uint32_t m, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
      if (m != kind) return 0;
      numbers.push_back(w);
      const TFaxNotice n = TakeFaxRequest(&engine, m, w);
      if (numbers.size() == 1) {
        // The record as the first request saw it (asking for a name clears the old one).
        EXPECT_EQ(n.FaxFile.view(), kind == FXM_FILENAME ? "" : "first.apf");
        // A modal question: the answer comes after the session gave up and asked again.
        while (!secondSent) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        SetReceiveFileName(&engine, w, "late.apf");
        SetNextJob(&engine, w, "999", "late.apf", "");
        return 1;
      }
      // The second request finds no answer of its own: nothing may be in its slot.
      std::this_thread::sleep_for(50ms);
      return 0;
    });
    ASSERT_EQ(CreateFaxSession(engine.Session, "LOCAL", 0, window.handle()), 0);
    TFaxSession& s = *engine.Session;
    std::string afterFirst, afterSecond;
    bool firstAnswer = true, secondAnswer = false;
    std::thread session([&] {
      s.FaxFile = "first.apf";
      if (kind == FXM_FILENAME) RequestFileName(&engine);
      else firstAnswer = RequestNextJob(&engine);
      afterFirst = s.FaxFile.str() + (kind == FXM_NEXTJOB ? " " + s.PhoneNumber.str() : "");
      secondSent = true;
      if (kind == FXM_FILENAME) RequestFileName(&engine);
      else secondAnswer = RequestNextJob(&engine);
      afterSecond = s.FaxFile.str() + " " + s.PhoneNumber.str();
      done = true;
    });
    ASSERT_TRUE(RunMessageLoop([&] { return done.load(); }));
    session.join();
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_NE(numbers[0], numbers[1]);
    if (kind == FXM_FILENAME) {
      EXPECT_EQ(afterFirst, "");  // timed out: no name
      EXPECT_EQ(afterSecond, " ");
    } else {
      EXPECT_FALSE(firstAnswer);
      EXPECT_EQ(afterFirst, "first.apf ");
      EXPECT_FALSE(secondAnswer);
      EXPECT_EQ(afterSecond, "first.apf ");
    }
    FreeFaxSession(engine.Session);
  }
}

// The state machine of the exchange below: each line from the modem is answered at once
// with "A<line>", and reported to the owner with the line's number as the page.
std::atomic<int> g_lines{0};
void EchoMachine(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t lParam) {
  TFaxEngine* engine = FindFaxEngine(lParam);
  if (!engine || message != kPortDataMessage) return;
  SerialPort* port = SessionPort(engine);
  static std::string line;  // only the dispatch thread touches it
  std::uint8_t c;
  while (port->CharReady() && port->GetChar(c) == 0) {
    if (c != '\r') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    port->PutString("A" + line + "\r");
    engine->Session->CurrentPage = std::stoi(line);
    engine->Session->Status = scReceivingPageData;
    NotifyStatus(engine, false, false);
    line.clear();
    g_lines.fetch_add(1);
  }
}

// A status handler that sleeps for 3 s must not stall the protocol: the dispatch thread
// keeps serving the port (the whole exchange completes while the handler sleeps), and every
// notification still arrives, in order, with its own values.
TEST(SessionNotifications, ASleepingStatusHandlerDoesNotStallThePort) {
  Pty pty;
  PosixSerialPort port;
  ASSERT_NO_FATAL_FAILURE(OpenOn(port, pty));
  TFaxEngine engine;
  std::atomic<bool> asleep{false};
  std::vector<int> pages;
  MessageWindow window([&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (m != FXM_STATUS) return 0;
    const TFaxNotice n = TakeFaxNotice(&engine, m);
    pages.push_back(n.CurrentPage);
    if (pages.size() == 1) {
      asleep = true;
      std::this_thread::sleep_for(3s);
      asleep = false;
    }
    return 0;
  });
  ASSERT_EQ(CreateFaxSession(engine.Session, "LOCAL", port.Handle(), window.handle()), 0);
  engine.Session->StatusInterval = 60;
  g_lines = 0;
  LaunchFaxSession(&engine, &Prepare, &EchoMachine);
  ASSERT_TRUE(FaxSessionOpen(&engine));

  constexpr int kRounds = 8;
  std::atomic<bool> exchanged{false}, handlerSleptThrough{false};
  std::thread modem([&] {
    for (int i = 1; i <= kRounds; ++i) {
      const std::string n = std::to_string(i);
      pty.Write(n + "\r");
      const std::string want = "A" + n + "\r";
      std::string got;
      const auto end = std::chrono::steady_clock::now() + 1s;
      while (got.size() < want.size() && std::chrono::steady_clock::now() < end) {
        char buf[64];
        pollfd p{pty.master(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t r = ::read(pty.master(), buf, sizeof buf);
        if (r > 0) got.append(buf, static_cast<std::size_t>(r));
      }
      if (got != want) return;
      // The rest of the exchange runs while the first notification's handler sleeps.
      if (i == 1) {
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (!asleep && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      }
    }
    exchanged = true;
    handlerSleptThrough = asleep.load();
  });
  ASSERT_TRUE(RunMessageLoop([&] { return pages.size() >= static_cast<std::size_t>(kRounds); }));
  modem.join();
  EXPECT_TRUE(exchanged);
  EXPECT_TRUE(handlerSleptThrough);  // the exchange did not wait for the handler
  std::vector<int> want;
  for (int i = 1; i <= kRounds; ++i) want.push_back(i);
  EXPECT_EQ(pages, want);
  {
    TFaxSessionLock hold(&engine);
    CloseFaxSession(&engine);
  }
  PumpMessages();
  port.ClosePort();
  PumpMessages();
  FreeFaxSession(engine.Session);
}

}  // namespace
}  // namespace vel
