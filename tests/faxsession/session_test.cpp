// The session record, the owner messages, and launch and close over FakePort with a small
// state machine of the test's own.  The owner window lives on the test thread, so sends are
// direct calls and the finish (posted) arrives when the test pumps.
#include "faxsession/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faxsession/engine_util.h"
#include "platform/comm/fake_port.h"
#include "platform/msg/message.h"

namespace vel {
namespace {

// Upper-case names stand for the FXM_ messages and lower-case ones for the port's own, so "STATUS"
// and "status" in an event list are different messages. Message 0 has no FXM_ name: it is what the
// launch passes to the machine's first step.
const char* MessageName(std::uint32_t m) {
  switch (m) {
    case FXM_NEXTJOB: return "NEXTJOB";
    case FXM_STATUS: return "STATUS";
    case FXM_LOG: return "LOG";
    case FXM_FILENAME: return "FILENAME";
    case FXM_ACCEPT: return "ACCEPT";
    case FXM_ERROR: return "ERROR";
    case FXM_FINISH: return "FINISH";
    case FXM_ABORT: return "ABORT";
    case kPortDataMessage: return "data";
    case kPortTimerMessage: return "timer";
    case kPortStatusMessage: return "status";
    case 0: return "first";
    default: return "?";
  }
}

// What the test's state machine and prepare step do, and everything that happened, in order:
// the port's calls (input reads left out), the machine's entries and the owner's messages.
struct Script {
  FakePort* port = nullptr;
  TFaxEngine* engine = nullptr;
  std::vector<std::string> events;
  // Index of the first port call not yet copied into events. It stays put when a test clears
  // events, so old port calls do not come back. It must return to 0 when the script moves to
  // another port.
  std::size_t seen = 0;
  // Tests set these switches before the launch. All of them at their defaults give a launch that
  // succeeds and then waits for port events.
  int prepareError = 0;            // the prepare step reports this code
  bool abortInPrepare = false;     // a message handled during the prepare step cancels
  bool abortInFirstStatus = false; // the owner cancels while handling the first status
  bool finishInFirstCall = false;  // the machine finishes in its first step
  int finishes = 0;
  std::intptr_t nextJobAnswer = 1;

  // Copies the port calls made since the last sync. The port keeps its own list, so this is what
  // merges the two histories into one order.
  void Sync() {
    const auto& calls = port->Calls();
    for (; seen < calls.size(); ++seen) {
      const std::string& c = calls[seen];
      // Input reads are dropped because their number depends on how the machine polls, and the
      // expected lists would otherwise have to count them.
      if (c.rfind("CharReady", 0) == 0 || c.rfind("GetChar", 0) == 0 || c.rfind("InputUsed", 0) == 0) continue;
      events.push_back(c);
    }
  }
  // The sync must come before the push: port calls made before this event would otherwise be
  // listed after it, and the order checks would mean nothing.
  void Add(const std::string& e) {
    Sync();
    events.push_back(e);
  }
};

// The prepare step and the machine are plain functions that get no pointer to the fixture, so they
// reach the running test's script through this. SetUp sets it and TearDown clears it.
Script* g_script = nullptr;

std::string Signed(std::uintptr_t w) { return std::to_string(FaxCodeOfWParam(w)); }

// On success it sends the first status and leaves Running at 1. On failure it leaves Running
// alone, and the launch itself then sends the last status and ends the session, as the "prepare
// step" case shows.
void TestPrepare(TFaxEngine* engine) {
  Script& sc = *g_script;
  sc.Add("prepare");
  TFaxSession& s = *engine->Session;
  s.ErrorCode = 0;
  s.Status = scPreparingModem;
  // The cancel is only noted at this point: the machine is not entered, and the step carries on to
  // its normal end. The logged "abort pending 1" proves that the request was kept.
  if (sc.abortInPrepare) {
    AbortFaxSession(engine);  // as a cancel button handled while the prepare step waits
    sc.Add(std::string("abort pending ") + (FaxAbortPending(engine) ? "1" : "0"));
  }
  if (sc.prepareError) {
    NotifyError(engine, sc.prepareError);
    return;
  }
  // The two flags mean first and last. The owner sees them in wParam: 1 for the first status, 2
  // for the last, 0 for one in between.
  NotifyStatus(engine, true, false);
  s.Running = 1;
}

// Handles every way into the session: the first step, port notifications and the abort. The engine
// is recovered from lParam alone, and the check against the script shows that each kind of entry
// carries a usable one.
void TestMachine(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  Script& sc = *g_script;
  TFaxEngine* engine = FindFaxEngine(lParam);
  ASSERT_EQ(engine, sc.engine);
  TFaxSession& s = *engine->Session;
  // The " owner" suffix records that the owner window was passed in. The expected lists have it on
  // the first step only, not on timer, data or abort entries.
  sc.Add(std::string("machine ") + MessageName(message) + " " + std::to_string(wParam) +
         (window == s.OwnerWindow && window != 0 ? " owner" : ""));
  SerialPort* port = SessionPort(engine);
  switch (message) {
    case 0:
      if (sc.finishInFirstCall) {
        NotifyStatus(engine, false, true);
        CloseFaxSession(engine);
      }
      break;
    case kPortDataMessage: {
      std::uint8_t c = 0;
      // One notification may stand for several waiting bytes, so it reads until the port is empty.
      // An E reports an error and reading goes on. An F ends the session and returns at once,
      // leaving later bytes unread.
      while (port->CharReady() && port->GetChar(c) == 0) {
        if (c == 'E') NotifyError(engine, -8071);
        if (c == 'F') {
          NotifyStatus(engine, false, true);
          CloseFaxSession(engine);
          return;
        }
      }
      break;
    }
    case kPortTimerMessage:
      // A session has two timers, so the trigger number in wParam decides which one fired. The
      // status timer is armed again after each report, which shows up as a second
      // ArmTimerTrigger(2, 18, 1) in the launch test.
      if (static_cast<int>(wParam) == s.StatusTimer) {
        NotifyStatus(engine, false, false);
        port->ArmTimerTrigger(s.StatusTimer, StatusIntervalTicks(engine), true);
      }
      break;
    // Status and code are set before the notify and the close because both are read there: the
    // last status shows 42 and the finish carries -6005.
    case FXM_ABORT:
      s.Status = scUserAbort;
      s.ErrorCode = kErrCancelRequested;
      NotifyStatus(engine, false, true);
      CloseFaxSession(engine);
      break;
    default:
      break;
  }
}

class SessionTest : public ::testing::Test {
 protected:
  // The window has to exist before the session, which stores its handle. The port's calls are
  // cleared last so that event lists start with the launch.
  void SetUp() override {
    g_script = &script_;
    script_.port = &port_;
    script_.engine = &engine_;
    window_ = std::make_unique<MessageWindow>(
        [this](WindowHandle, std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return Owner(m, w, l); });
    ASSERT_EQ(CreateFaxSession(engine_.Session, "LOCAL ID", port_.HandleNoOpen(), window_->handle()), 0);
    port_.ClearCalls();
  }
  void TearDown() override {
    // A finish still in the queue is handled here first, because its handler reads the session
    // record that the next step frees.
    PumpMessages();
    FreeFaxSession(engine_.Session);
    g_script = nullptr;
  }

  // The owner's side of the messages. Job and accept requests return their answer early and are
  // not logged, while a file name request is logged and answered through the record.
  std::intptr_t Owner(std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    std::string e = std::string("msg ") + MessageName(m) + " " + Signed(w);
    if (m == FXM_STATUS || m == FXM_LOG || m == FXM_ERROR) {
      const TFaxNotice n = TakeFaxNotice(&engine_, m);
      e += " (status " + std::to_string(n.Status) + ")";
      // The cancel is made before this status is logged. A status line that still precedes
      // "machine ABORT" therefore proves that the abort was put off and not run inside the
      // handler.
      if (m == FXM_STATUS && w == 1 && script_.abortInFirstStatus) AbortFaxSession(&engine_);
    }
    if (m == FXM_FINISH) {
      ++script_.finishes;
      // The finish carries the engine's address in lParam and the session's final code in wParam,
      // 0 for a normal end.
      EXPECT_EQ(l, reinterpret_cast<std::intptr_t>(&engine_));
      const TFaxSession& s = *engine_.Session;
      // Posted after the triggers were released: nothing of the session is left on the port.
      const bool released = s.Running == 0 && s.DataTrigger == 0 && s.TimeoutTimer == 0 && s.StatusTimer == 0 &&
                            s.OutFreeTrigger == 0 && s.OutUsedTrigger == 0 && s.ModemStatusTrigger == 0 &&
                            port_.UserPointer(kEngineUserSlot) == nullptr;
      e += released ? " released" : " NOT RELEASED";
    }
    if (m == FXM_NEXTJOB) {
      SetNextJob(&engine_, "555-0100", "a.apf", "");
      return script_.nextJobAnswer;
    }
    if (m == FXM_FILENAME) SetReceiveFileName(&engine_, "/tmp/in.apf");
    if (m == FXM_ACCEPT) return 1;
    script_.Add(e);
    return 0;
  }

  std::vector<std::string> Events() {
    PumpMessages();
    script_.Sync();
    return script_.events;
  }

  FakePort port_;
  // Takes the address of port_, so it must be declared after it.
  ScopedMsClock clock_{&port_};
  TFaxEngine engine_;
  Script script_;
  // Declared last and so destroyed first: its handler uses the engine, the script and the port
  // through this fixture.
  std::unique_ptr<MessageWindow> window_;
};

using Lines = std::vector<std::string>;

// The calls of a launch in which every trigger is granted. Numbers are handed out in call order,
// so the timers are 1 and 2 and the status triggers 3 to 5; trigger 2 is the status timer.
const Lines kTriggers = {
    "SetDataThreshold(1) = 0",   "AddTimerTrigger() = 1",    "AddTimerTrigger() = 2",
    "AddStatusTrigger(3) = 3",   "AddStatusTrigger(4) = 4",  "AddStatusTrigger(1) = 5",
};
// The calls of a close after a full launch, in order: triggers first, then the procedure, then the
// user pointer that led back to the engine.
const Lines kRelease = {
    "RemoveTrigger(1) = 0",  "RemoveTrigger(2) = 0",  "RemoveTrigger(3) = 0", "RemoveTrigger(4) = 0",
    "RemoveTrigger(5) = 0",  "DeregisterProcedure() = 0", "SetUserPointer(2) = 0",
};
// The same when the session ends before the machine was registered.
const Lines kReleaseUnregistered = {
    "RemoveTrigger(1) = 0",  "RemoveTrigger(2) = 0",  "RemoveTrigger(3) = 0", "RemoveTrigger(4) = 0",
    "RemoveTrigger(5) = 0",  "DeregisterProcedure() = -1002", "SetUserPointer(2) = 0",
};

Lines Join(std::initializer_list<Lines> parts) {
  Lines r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST_F(SessionTest, CreateSetsTheDefaults) {
  TFaxSession* s = nullptr;
  // The 25-character station ID is cut to its first 20. Handle 7 and window 99 belong to nothing
  // real: creating a session stores them without using them.
  ASSERT_EQ(CreateFaxSession(s, "1234567890123456789012345", 7, 99), 0);
  EXPECT_EQ(s->StationID.view(), "12345678901234567890");
  EXPECT_EQ(s->PortHandle, 7);
  EXPECT_EQ(s->OwnerWindow, 99u);
  EXPECT_EQ(s->StatusInterval, 1u);
  EXPECT_EQ(s->DialAttempts, 1);
  EXPECT_EQ(s->Options, 0);
  EXPECT_EQ(s->FaxFileExt.view(), "APF");
  EXPECT_EQ(s->FaxClass, fcUnknown);
  EXPECT_EQ(s->Status, 0);
  EXPECT_EQ(s->ErrorCode, 0);
  EXPECT_EQ(s->Running, 0);
  EXPECT_TRUE(s->RemoteID.empty());
  EXPECT_EQ(FreeFaxSession(s), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(FreeFaxSession(s), 0);  // null is fine
}

TEST_F(SessionTest, SetNextJobKeepsDialCharactersAndNames) {
  struct Case { std::string phone, dialled; };
  // Letters are judged one by one, not as commands: in "555;ATZ" the semicolon, A and Z go but T
  // is a dial character and stays. The last case shows the limit of 40 characters.
  const Case cases[] = {
      {"555-0100", "5550100"},
      {"+1 (555) 0100", "15550100"},
      {"9W,555*70#", "9W,555*70#"},
      {"t123p456w!@", "t123p456w!@"},
      {"555;ATZ\r\n", "555T"},                  // nothing of a command gets through
      {"0\"1;H0", "010"},
      {std::string(60, '7'), std::string(40, '7')},
  };
  for (const auto& c : cases) {
    SetNextJob(&engine_, c.phone, "/home/u/Fax/doc.apf", "Covers/c1.apf");
    EXPECT_EQ(engine_.Session->PhoneNumber.view(), c.dialled) << c.phone;
  }
  EXPECT_EQ(engine_.Session->FaxFile.view(), "/home/u/Fax/doc.apf");  // never upper-cased
  EXPECT_EQ(engine_.Session->CoverFile.view(), "Covers/c1.apf");
  EXPECT_EQ(FilterDialString("ATDT5551234;"), "TT5551234");  // the same rule serves the dial prefix
}

TEST_F(SessionTest, StatusTexts) {
  struct Case { int code; const char* text; };
  // The first row holds codes that have no text: zero, a negative one, 8 from inside the range,
  // and 43 and 50 from above the highest text checked here, 42.
  const Case cases[] = {
      {0, ""}, {43, ""}, {50, ""}, {-1, ""}, {8, ""},
      {1, "Initializing modem for fax processing"},
      {3, "Busy, waiting until redial..."},
      {20, "Waiting for incoming call"},
      {41, "Got called-station ID"},
      {42, "User abort"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadStatusText(c.code), c.text) << c.code;
}

TEST_F(SessionTest, LaunchRunsInTheGivenOrder) {
  // The machine is registered with the port only after its first step has returned, and the status
  // timer is armed last, so no port event can reach the machine before it has started.
  LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
  EXPECT_EQ(Events(), Join({kTriggers,
                            {"SetUserPointer(2) = 0", "prepare", "msg STATUS 1 (status 1)", "machine first 0 owner",
                             "RegisterProcedure() = 0", "ArmTimerTrigger(2, 18, 1) = 0"}}));
  EXPECT_EQ(engine_.Session->Running, 1);
  EXPECT_EQ(engine_.Session->StateMachine, &TestMachine);
  EXPECT_EQ(port_.UserPointer(kEngineUserSlot), &engine_);

  // From now on the dispatcher calls the machine: the status timer, then input that ends it.
  script_.events.clear();
  // 18 ticks is exactly the armed interval, so the status timer fires once. The F then arrives as
  // a data notification with a count of 1.
  port_.AdvanceTicks(18);
  port_.Feed("F");
  EXPECT_EQ(Events(), Join({{"Notify(0x7E03, 2)", "machine timer 2", "msg STATUS 0 (status 1)",
                             "ArmTimerTrigger(2, 18, 1) = 0", "Notify(0x7E01, 1)", "machine data 1",
                             "msg STATUS 2 (status 1)"},
                            kRelease,
                            {"msg FINISH 0 released"}}));
  EXPECT_EQ(script_.finishes, 1);
}

TEST_F(SessionTest, EachLaunchFailureEndsWithOneFinish) {
  struct Case {
    const char* name;
    int failTrigger;  // which add-trigger call fails (0 none)
    int failCode;
    int prepareError;
    int registerError;
    Lines expected;
  };
  // The launch still asks for the remaining triggers after one fails, so later numbers move down:
  // with the third refused, the next gets 3. Whatever code the port gave, -1002 included, the
  // owner is told -5001. The user pointer is not yet set, so it is not cleared either.
  const Case cases[] = {
      {"third trigger", 3, -5001, 0, 0,
       {"SetDataThreshold(1) = 0", "AddTimerTrigger() = 1", "AddTimerTrigger() = 2", "AddStatusTrigger(3) = -5001",
        "AddStatusTrigger(4) = 3", "AddStatusTrigger(1) = 4", "msg ERROR -5001 (status 0)", "RemoveTrigger(1) = 0",
        "RemoveTrigger(2) = 0", "RemoveTrigger(3) = 0", "RemoveTrigger(4) = 0", "DeregisterProcedure() = -1002",
        "msg FINISH -5001 released"}},
      {"first trigger, another code", 1, -1002, 0, 0,
       {"SetDataThreshold(1) = 0", "AddTimerTrigger() = -1002", "AddTimerTrigger() = 1", "AddStatusTrigger(3) = 2",
        "AddStatusTrigger(4) = 3", "AddStatusTrigger(1) = 4", "msg ERROR -5001 (status 0)", "RemoveTrigger(1) = 0",
        "RemoveTrigger(2) = 0", "RemoveTrigger(3) = 0", "RemoveTrigger(4) = 0", "DeregisterProcedure() = -1002",
        "msg FINISH -5001 released"}},
      {"prepare step", 0, 0, -8073, 0,
       Join({kTriggers,
             {"SetUserPointer(2) = 0", "prepare", "msg ERROR -8073 (status 1)", "msg STATUS 2 (status 1)",
              "RemoveTrigger(1) = 0", "RemoveTrigger(2) = 0", "RemoveTrigger(3) = 0", "RemoveTrigger(4) = 0",
              "RemoveTrigger(5) = 0", "DeregisterProcedure() = -1002", "SetUserPointer(2) = 0",
              "msg FINISH -8073 released"}})},
      {"registration", 0, 0, 0, -1002,
       Join({kTriggers,
             {"SetUserPointer(2) = 0", "prepare", "msg STATUS 1 (status 1)", "machine first 0 owner",
              "RegisterProcedure() = -1002", "msg ERROR -1002 (status 1)", "RemoveTrigger(1) = 0",
              "RemoveTrigger(2) = 0", "RemoveTrigger(3) = 0", "RemoveTrigger(4) = 0", "RemoveTrigger(5) = 0",
              "DeregisterProcedure() = -1002", "SetUserPointer(2) = 0", "msg FINISH -1002 released"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port;
    ScopedMsClock clock(&port);
    script_ = Script();
    script_.port = &port;
    script_.engine = &engine_;
    script_.prepareError = c.prepareError;
    engine_.Session->PortHandle = port.HandleNoOpen();
    // The record is shared by all cases and still holds the previous failure's code. A trigger
    // failure ends before the prepare step that would clear it.
    engine_.Session->ErrorCode = 0;
    port.ClearCalls();
    // The count runs over timer and status triggers together, so 3 means the first status trigger,
    // after both timers.
    if (c.failTrigger) port.FailAddTrigger(c.failTrigger, c.failCode);
    if (c.registerError) port.FailRegister(c.registerError);
    LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
    EXPECT_EQ(Events(), c.expected);
    EXPECT_EQ(script_.finishes, 1);
    // Nothing more comes: the port has no procedure and a late entry is ignored.
    port.Feed("x");
    AbortFaxSession(&engine_);
    CloseFaxSession(&engine_);
    EXPECT_EQ(script_.finishes, 1);
    const Lines after = Events();
    // Events returns the whole history of the case, so the check starts just past the expected
    // part. Further port calls are allowed there, but no machine entry and no owner message.
    for (std::size_t i = c.expected.size(); i < after.size(); ++i) {
      EXPECT_NE(after[i].rfind("machine", 0), 0u) << after[i];
      EXPECT_NE(after[i].rfind("msg", 0), 0u) << after[i];
    }
  }
}

TEST_F(SessionTest, TheEleventhTimerOfThePortFailsTheLaunch) {
  // Nine timers are taken beforehand and a session needs two: its first is the tenth and is
  // granted, its second is the eleventh and is refused.
  for (int i = 0; i < 9; ++i) ASSERT_GT(port_.AddTimerTrigger(), 0);
  port_.ClearCalls();
  LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
  const Lines events = Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[2], "AddTimerTrigger() = -5001");
  EXPECT_EQ(std::count(events.begin(), events.end(), "msg ERROR -5001 (status 0)"), 1);
  EXPECT_EQ(events.back(), "msg FINISH -5001 released");
  EXPECT_EQ(std::count(events.begin(), events.end(), "prepare"), 0);
  EXPECT_EQ(script_.finishes, 1);
}

TEST_F(SessionTest, ClosingTwicePostsOneFinishAndLaterEntriesAreIgnored) {
  LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
  // Both closes come before any pumping, so a second finish would still be in the queue and be
  // counted below.
  CloseFaxSession(&engine_);
  CloseFaxSession(&engine_);
  Events();
  EXPECT_EQ(script_.finishes, 1);
  script_.events.clear();
  // Enters the machine directly, as a notification already on its way when the session closed
  // would do.
  EnterFaxStateMachine(&engine_, 0, kPortDataMessage, 1, PortLParam(port_.HandleNoOpen()));
  AbortFaxSession(&engine_);
  port_.Feed("F");
  // More than two status intervals of 18 ticks, so a status timer left armed would show itself.
  port_.AdvanceTicks(40);
  for (const auto& e : Events()) EXPECT_EQ(e.rfind("machine", 0), std::string::npos) << e;
  EXPECT_EQ(script_.finishes, 1);
  EXPECT_FALSE(FaxSessionOpen(&engine_));

  // The record can carry the next session at once.
  script_.events.clear();
  // The same engine and record are launched again without being created anew. The finish count
  // runs on from the first session, hence 2 at the end.
  LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
  EXPECT_TRUE(FaxSessionOpen(&engine_));
  port_.Feed("F");
  Events();
  EXPECT_EQ(script_.finishes, 2);
}

TEST_F(SessionTest, AbortEndsTheSessionOnce) {
  LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
  Events();
  script_.events.clear();
  AbortFaxSession(&engine_);
  // The first abort has already run the machine and closed the session, so this one finds nothing
  // open and adds no entry.
  AbortFaxSession(&engine_);
  EXPECT_EQ(Events(), Join({{"machine ABORT 0", "msg STATUS 2 (status 42)"}, kRelease, {"msg FINISH -6005 released"}}));
  EXPECT_EQ(script_.finishes, 1);
}

TEST_F(SessionTest, AbortDuringThePrepareStepIsTheFirstEntry) {
  script_.abortInPrepare = true;
  LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
  // The pending abort takes the place of the first step: there is no "machine first" and no
  // registration, which is why the release gets -1002 from DeregisterProcedure.
  EXPECT_EQ(Events(), Join({kTriggers,
                            {"SetUserPointer(2) = 0", "prepare", "abort pending 1", "msg STATUS 1 (status 1)",
                             "machine ABORT 0", "msg STATUS 2 (status 42)"},
                            kReleaseUnregistered,
                            {"msg FINISH -6005 released"}}));
  // The request is used up by the session it ended and cannot cancel the next one.
  EXPECT_FALSE(FaxAbortPending(&engine_));
  EXPECT_EQ(script_.finishes, 1);
}

void StatusThenMachine(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  // A first step that reports first (as a receiver's first state does): the owner's handler
  // cancels from inside this entry.
  if (message == 0) NotifyStatus(FindFaxEngine(lParam), true, false);
  TestMachine(window, message, wParam, lParam);
}

// Sends no status and leaves Status at 0, so the first status of the session is the one sent from
// inside the machine, where the owner cancels.
void PrepareQuietly(TFaxEngine* engine) {
  g_script->Add("prepare");
  engine->Session->ErrorCode = 0;
  engine->Session->Running = 1;
}

TEST_F(SessionTest, AbortFromAHandlerInsideTheFirstStep) {
  script_.abortInFirstStatus = true;
  LaunchFaxSession(&engine_, &PrepareQuietly, &StatusThenMachine);
  // The first step runs to its end before the abort is let in: "machine first" is logged after the
  // status whose handler cancelled, and "machine ABORT" follows.
  EXPECT_EQ(Events(), Join({kTriggers,
                            {"SetUserPointer(2) = 0", "prepare", "msg STATUS 1 (status 0)", "machine first 0 owner",
                             "machine ABORT 0", "msg STATUS 2 (status 42)"},
                            kReleaseUnregistered,
                            {"msg FINISH -6005 released"}}));
  EXPECT_EQ(script_.finishes, 1);  // and no registration after the close
}

TEST_F(SessionTest, FinishInTheFirstStepRegistersNothing) {
  script_.finishInFirstCall = true;
  LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
  const Lines events = Events();
  // The launch has to look again after the first step: the session is already closed, and
  // registering then would leave the port calling a machine with no session.
  EXPECT_EQ(std::count(events.begin(), events.end(), "RegisterProcedure() = 0"), 0);
  EXPECT_EQ(events.back(), "msg FINISH 0 released");
  EXPECT_EQ(script_.finishes, 1);
}

TEST_F(SessionTest, StatusIntervalOfZeroCountsAsOneSecond) {
  struct Case { std::uint32_t seconds; std::string arm; };
  // The port counts about 18.2 ticks a second and fractions are dropped: 1 second gives 18, 5 give
  // 91 and 10 give 182. An interval of 0 gives 18 as well, so the timer is never armed with
  // nothing to wait for.
  const Case cases[] = {{0, "ArmTimerTrigger(2, 18, 1) = 0"}, {1, "ArmTimerTrigger(2, 18, 1) = 0"},
                        {5, "ArmTimerTrigger(2, 91, 1) = 0"}, {10, "ArmTimerTrigger(2, 182, 1) = 0"}};
  for (const auto& c : cases) {
    FakePort port;
    ScopedMsClock clock(&port);
    script_ = Script();
    script_.port = &port;
    script_.engine = &engine_;
    engine_.Session->PortHandle = port.HandleNoOpen();
    engine_.Session->StatusInterval = c.seconds;
    port.ClearCalls();
    LaunchFaxSession(&engine_, &TestPrepare, &TestMachine);
    EXPECT_EQ(Events().back(), c.arm) << c.seconds;
    // The session is ended and its finish handled while this round's port still exists. Otherwise
    // the record would stay open and refer to a destroyed port in the next round.
    AbortFaxSession(&engine_);
    Events();
  }
}

TEST_F(SessionTest, RequestsAndTheirAnswers) {
  engine_.Session->FaxFile = "previous.apf";
  RequestFileName(&engine_);
  EXPECT_EQ(engine_.Session->FaxFile.view(), "/tmp/in.apf");
  // The owner fills in the number and file while the request is being sent, so the record is
  // complete when the call returns. The return value only says whether there is a job.
  EXPECT_TRUE(RequestNextJob(&engine_));
  EXPECT_EQ(engine_.Session->PhoneNumber.view(), "5550100");
  EXPECT_EQ(engine_.Session->FaxFile.view(), "a.apf");
  script_.nextJobAnswer = 0x100;  // only the low byte counts
  EXPECT_FALSE(RequestNextJob(&engine_));
  EXPECT_TRUE(RequestAccept(&engine_));

  // No window: no name (never the previous one), no job, no accept.
  engine_.Session->OwnerWindow = 0;
  // An old name is planted so that a request that merely did nothing would be caught: the name has
  // to be cleared even when nobody can be asked.
  engine_.Session->FaxFile = "previous.apf";
  RequestFileName(&engine_);
  EXPECT_TRUE(engine_.Session->FaxFile.empty());
  EXPECT_FALSE(RequestNextJob(&engine_));
  EXPECT_FALSE(RequestAccept(&engine_));
}

TEST_F(SessionTest, NotificationsCarryTheirSnapshot) {
  TFaxSession& s = *engine_.Session;
  s.Status = scReceivingPageData;
  s.CurrentPage = 3;
  s.RemoteID = "REMOTE";
  s.FaxFile = "/tmp/f.apf";
  NotifyLog(&engine_, lcReceiveFinished);
  NotifyError(&engine_, -8082);
  // Reporting an error also stores its code in the record, which is where the finish later takes
  // it from.
  EXPECT_EQ(s.ErrorCode, -8082);
  // Nothing was taken for these by a handler that reads the live record: the queue still
  // holds nothing, because the owner took each at once.
  const TFaxNotice fresh = TakeFaxNotice(&engine_, FXM_LOG);
  EXPECT_EQ(fresh.CurrentPage, 3);
  EXPECT_EQ(fresh.RemoteID.view(), "REMOTE");
  EXPECT_EQ(fresh.FaxFile.view(), "/tmp/f.apf");
  EXPECT_EQ(fresh.ErrorCode, -8082);
  const Lines events = Events();
  EXPECT_EQ(events, (Lines{"msg LOG 5 (status 24)", "msg ERROR -8082 (status 24)"}));

  // A notification that no window can take keeps no snapshot that a later one could be
  // mistaken for.
  const TFaxWindow owner = s.OwnerWindow;
  s.OwnerWindow = 0;
  // Page 5 marks the notification that cannot be delivered. Had its snapshot been kept, the take
  // at the end would return 5 and not the live 6.
  s.CurrentPage = 5;
  NotifyStatus(&engine_, false, false);
  s.OwnerWindow = owner;
  s.CurrentPage = 6;
  EXPECT_EQ(TakeFaxNotice(&engine_, FXM_STATUS).CurrentPage, 6);
}

TEST_F(SessionTest, ErrorCodesTravelAsSignedSixteenBits) {
  NotifyError(&engine_, -8070);
  // Only the low 16 bits count, read as signed. -8070 widened to a pointer ends in 0xE07A and
  // comes back as -8070, 0x8000 is the lowest value, and 0x17FFF loses its top bit to become
  // 0x7FFF, 32767.
  EXPECT_EQ(FaxCodeOfWParam(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(-8070))), -8070);
  EXPECT_EQ(FaxCodeOfWParam(0x8000), -32768);
  EXPECT_EQ(FaxCodeOfWParam(0x17FFF), 32767);
  EXPECT_EQ(Events().front(), "msg ERROR -8070 (status 0)");
}

TEST_F(SessionTest, DrainInputDiscardsWhatIsWaiting) {
  port_.Feed("RING\r\nRING\r\n");
  EXPECT_TRUE(port_.CharReady());
  // Works on a session that was created but not launched, since it needs only the port handle in
  // the record.
  DrainInput(&engine_);
  EXPECT_FALSE(port_.CharReady());
}

}  // namespace
}  // namespace vel
