#include "faxsession/session.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <optional>

#include "faxsession/engine_util.h"
#include "platform/core/errors.h"
#include "platform/core/text.h"
#include "platform/core/ticks.h"
#include "platform/msg/message.h"

namespace vel {

// What the session keeps beside its record: the entry lock, the close state, an abort that
// came during the launch, and the snapshots of notifications not yet handled.
struct TFaxSessionControl {
  MessageAwareLock lock;             // held by every entry of the state machine
  std::atomic<bool> closed{true};    // no session running: entries are ignored
  int depth = 0;                     // entries running (only the lock's holder touches it)
  bool abortDeferred = false;        // an abort from inside an entry, run when it returns
  std::mutex m;                      // guards what follows
  bool launching = false;            // between the start of a launch and its first call
  bool abortPending = false;         // an abort that came while launching
  // The request in flight.  After a time-out its late answer must not reach the record, even
  // from a handler that had already started: the setters ignore it until the next request.
  enum class Request { Idle, Open, Abandoned } request = Request::Idle;
  struct Kept {
    std::uint64_t seq;
    TFaxNotice notice;
  };
  std::deque<Kept> notices;          // oldest first
  std::uint64_t nextSeq = 0;
};

namespace {

// More snapshots than this are never waiting for a live owner; drop the oldest beyond it.
constexpr std::size_t kMaxKeptNotices = 1024;

TFaxSession& S(TFaxEngine* engine) { return *engine->Session; }
TFaxSessionControl& C(TFaxEngine* engine) { return *engine->Session->Control; }

std::intptr_t EngineLParam(TFaxEngine* engine) { return reinterpret_cast<std::intptr_t>(engine); }

// Sends a notification: its snapshot is kept first, so that the handler finds it whenever
// the message arrives.
void SendNotification(TFaxEngine* engine, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  TFaxNotice n = SnapshotFaxSession(engine);
  n.Message = message;
  n.WParam = wParam;
  TFaxSessionControl& c = C(engine);
  std::uint64_t seq;
  {
    std::lock_guard<std::mutex> g(c.m);
    seq = c.nextSeq++;
    c.notices.push_back({seq, n});
    while (c.notices.size() > kMaxKeptNotices) c.notices.pop_front();
  }
  const int rc = SendMessageTimeout(S(engine).OwnerWindow, message, wParam, lParam,
                                    std::chrono::milliseconds(kFaxMessageTimeoutMs), LatePolicy::DeliverLate);
  if (rc == kMsgNoWindow) {
    // Never to be handled: do not keep its snapshot.
    std::lock_guard<std::mutex> g(c.m);
    auto it = std::find_if(c.notices.begin(), c.notices.end(), [seq](const auto& k) { return k.seq == seq; });
    if (it != c.notices.end()) c.notices.erase(it);
  }
}

// Sends a request; the answer, or nothing when the window did not answer in time (the
// request is then withdrawn and never handled late).
std::optional<std::intptr_t> SendRequest(TFaxEngine* engine, std::uint32_t message) {
  TFaxSessionControl& c = C(engine);
  {
    std::lock_guard<std::mutex> g(c.m);
    c.request = TFaxSessionControl::Request::Open;
  }
  std::intptr_t answer = 0;
  const int rc = SendMessageTimeout(S(engine).OwnerWindow, message, 0, EngineLParam(engine),
                                    std::chrono::milliseconds(kFaxMessageTimeoutMs), LatePolicy::Abandon, &answer);
  {
    std::lock_guard<std::mutex> g(c.m);
    c.request = rc == kMsgTimedOut ? TFaxSessionControl::Request::Abandoned : TFaxSessionControl::Request::Idle;
  }
  if (rc != kMsgOk) return std::nullopt;
  return answer;
}

// The state machine's procedure with the dispatcher: every notification of the port becomes
// an entry of the session whose record is in the port's user slot.
void SessionDispatchEntry(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  TFaxEngine* engine = FindFaxEngine(lParam);
  if (engine) EnterFaxStateMachine(engine, window, message, wParam, lParam);
}

// Runs the state machine once; the caller holds the lock.  The lock is recursive, so a
// message handler on the same thread (a same-thread send is a direct call) could enter again
// in the middle of a step: such an abort runs when the entry returns, anything else is
// dropped.
void RunLocked(TFaxEngine* engine, std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam,
               std::intptr_t lParam) {
  TFaxSession& s = S(engine);
  TFaxSessionControl& c = C(engine);
  if (c.closed.load() || !s.StateMachine) return;
  if (c.depth > 0) {
    if (message == FXM_ABORT) c.abortDeferred = true;
    return;
  }
  ++c.depth;
  s.StateMachine(window, message, wParam, lParam);
  while (c.abortDeferred && !c.closed.load()) {
    c.abortDeferred = false;
    s.StateMachine(0, FXM_ABORT, 0, lParam);
  }
  c.abortDeferred = false;
  --c.depth;
}

std::string Decimal(long long v) { return std::to_string(v); }

bool IsDialChar(char c) {
  if (c >= '0' && c <= '9') return true;
  switch (AsciiUpper(c)) {
    case '*': case '#': case ',': case '!': case '@': case 'W': case 'P': case 'T':
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- the record ---------------------------------------------------------------------------

TFaxSession::TFaxSession() : Control(std::make_unique<TFaxSessionControl>()) {}
TFaxSession::~TFaxSession() = default;

int CreateFaxSession(TFaxSession*& session, std::string_view stationID, std::uint16_t portHandle,
                     TFaxWindow ownerWindow) {
  session = new (std::nothrow) TFaxSession();
  if (!session) return -8;
  session->PortHandle = portHandle;
  session->OwnerWindow = ownerWindow;
  session->StationID = stationID;
  return 0;
}

int FreeFaxSession(TFaxSession*& session) {
  delete session;
  session = nullptr;
  return 0;
}

SerialPort* SessionPort(TFaxEngine* engine) {
  return FindPort(static_cast<std::uint16_t>(S(engine).PortHandle & 0xFFFF));
}

TFaxEngine* FindFaxEngine(std::intptr_t lParam) {
  SerialPort* port = FindPort(PortHandleOf(lParam));
  return port ? static_cast<TFaxEngine*>(port->UserPointer(kEngineUserSlot)) : nullptr;
}

// ---- what the owner window calls while it answers -----------------------------------------

std::string FilterDialString(std::string_view text) {
  std::string r;
  for (char c : text)
    if (IsDialChar(c)) r += c;
  return r;
}

void SetNextJob(TFaxEngine* engine, std::string_view phone, std::string_view faxFile, std::string_view coverFile) {
  TFaxSessionControl& c = C(engine);
  std::lock_guard<std::mutex> g(c.m);
  if (c.request == TFaxSessionControl::Request::Abandoned) return;
  TFaxSession& s = S(engine);
  s.PhoneNumber = FilterDialString(phone);
  s.FaxFile = faxFile;
  s.CoverFile = coverFile;
}

void SetReceiveFileName(TFaxEngine* engine, std::string_view name) {
  TFaxSessionControl& c = C(engine);
  std::lock_guard<std::mutex> g(c.m);
  if (c.request == TFaxSessionControl::Request::Abandoned) return;
  S(engine).FaxFile = name;
}

// ---- what the session sends -----------------------------------------------------------------

void NotifyStatus(TFaxEngine* engine, bool first, bool last) {
  const std::uintptr_t w = (first ? 1u : 0u) | (last ? 2u : 0u);
  SendNotification(engine, FXM_STATUS, w, EngineLParam(engine));
}

bool RequestNextJob(TFaxEngine* engine) {
  const auto answer = SendRequest(engine, FXM_NEXTJOB);
  return answer && (*answer & 0xFF) != 0;
}

void NotifyLog(TFaxEngine* engine, TFaxLogCode code) {
  SendNotification(engine, FXM_LOG, static_cast<std::uintptr_t>(code), EngineLParam(engine));
}

void RequestFileName(TFaxEngine* engine) {
  // No answer means no file: never the name of the previous call.
  {
    std::lock_guard<std::mutex> g(C(engine).m);
    S(engine).FaxFile.clear();
  }
  (void)SendRequest(engine, FXM_FILENAME);
}

bool RequestAccept(TFaxEngine* engine) {
  const auto answer = SendRequest(engine, FXM_ACCEPT);
  return answer && (*answer & 0xFF) != 0;
}

void NotifyError(TFaxEngine* engine, int code) {
  S(engine).ErrorCode = code;
  SendNotification(engine, FXM_ERROR, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(code)), 0);
}

TFaxNotice SnapshotFaxSession(TFaxEngine* engine) {
  const TFaxSession& s = S(engine);
  TFaxNotice n;
  n.Status = s.Status;
  n.ErrorCode = s.ErrorCode;
  n.CurrentPage = s.CurrentPage;
  n.PageCount = s.PageCount;
  n.CoverPageCount = s.CoverPageCount;
  n.BytesDone = s.BytesDone;
  n.PageLength = s.PageLength;
  n.IsSender = s.IsSender;
  n.SendingCover = s.SendingCover;
  n.FaxClass = s.FaxClass;
  n.RemoteID = s.RemoteID.view();
  n.FaxFile = s.FaxFile.view();
  if (s.NoticeFiller) s.NoticeFiller(engine, n);
  return n;
}

TFaxNotice TakeFaxNotice(TFaxEngine* engine, std::uint32_t message) {
  TFaxSessionControl& c = C(engine);
  {
    std::lock_guard<std::mutex> g(c.m);
    auto it = std::find_if(c.notices.begin(), c.notices.end(),
                           [message](const auto& k) { return k.notice.Message == message; });
    if (it != c.notices.end()) {
      TFaxNotice n = it->notice;
      c.notices.erase(c.notices.begin(), it + 1);
      return n;
    }
  }
  TFaxNotice n = SnapshotFaxSession(engine);
  n.Message = message;
  return n;
}

// ---- start and end ------------------------------------------------------------------------

void LaunchFaxSession(TFaxEngine* engine, TFaxPrepareStep prepare, TFaxStateMachine stateMachine) {
  TFaxSession& s = S(engine);
  TFaxSessionControl& c = C(engine);
  {
    std::lock_guard<std::mutex> g(c.m);
    c.launching = true;
    c.abortPending = false;
    c.request = TFaxSessionControl::Request::Idle;
  }
  c.closed.store(false);
  s.StateMachine = stateMachine;

  // All six are made before any result is looked at.
  SerialPort* port = SessionPort(engine);
  if (port) {
    s.DataTrigger = port->SetDataThreshold(1);
    s.TimeoutTimer = port->AddTimerTrigger();
    s.StatusTimer = port->AddTimerTrigger();
    s.OutFreeTrigger = port->AddStatusTrigger(kStatusOutFree);
    s.OutUsedTrigger = port->AddStatusTrigger(kStatusOutUsed);
    s.ModemStatusTrigger = port->AddStatusTrigger(kStatusModemLines);
  }
  const bool triggersMade = port && s.DataTrigger >= 0 && s.TimeoutTimer >= 0 && s.StatusTimer >= 0 &&
                            s.OutFreeTrigger >= 0 && s.OutUsedTrigger >= 0 && s.ModemStatusTrigger >= 0;
  auto endLaunch = [&c] {
    std::lock_guard<std::mutex> g(c.m);
    c.launching = false;
    c.abortPending = false;
  };
  if (!triggersMade) {
    endLaunch();
    NotifyError(engine, kErrNoTrigger);
    CloseFaxSession(engine);
    return;
  }

  port->SetUserPointer(kEngineUserSlot, engine);

  if (prepare) prepare(engine);

  bool abort;
  {
    std::lock_guard<std::mutex> g(c.m);
    abort = c.abortPending;
    c.launching = false;
    c.abortPending = false;
  }
  if (s.ErrorCode != 0) {
    NotifyStatus(engine, false, true);
    CloseFaxSession(engine);
    return;
  }

  // The first call, the registration and the status timer form one entry, so that an abort
  // from another thread cannot fall between them.
  std::lock_guard<MessageAwareLock> hold(c.lock);
  if (c.closed.load()) return;
  const std::intptr_t lParam = PortLParam(static_cast<std::uint16_t>(s.PortHandle & 0xFFFF));
  if (abort)
    RunLocked(engine, 0, FXM_ABORT, 0, lParam);
  else
    RunLocked(engine, s.OwnerWindow, 0, 0, lParam);
  if (c.closed.load()) return;

  const int registered = port->RegisterProcedure(&SessionDispatchEntry);
  if (registered < 0) {
    NotifyError(engine, registered);
    CloseFaxSession(engine);
    return;
  }
  port->ArmTimerTrigger(s.StatusTimer, StatusIntervalTicks(engine), true);
}

void CloseFaxSession(TFaxEngine* engine) {
  if (C(engine).closed.exchange(true)) return;
  TFaxSession& s = S(engine);
  ReleaseSessionTriggers(engine);
  PostMessage(s.OwnerWindow, FXM_FINISH, static_cast<std::uint16_t>(s.ErrorCode & 0xFFFF), EngineLParam(engine));
}

void ReleaseSessionTriggers(TFaxEngine* engine) {
  TFaxSession& s = S(engine);
  SerialPort* port = SessionPort(engine);
  std::int32_t* handles[] = {&s.DataTrigger,    &s.TimeoutTimer,   &s.StatusTimer,
                             &s.OutFreeTrigger, &s.OutUsedTrigger, &s.ModemStatusTrigger};
  for (std::int32_t* h : handles) {
    if (port && *h > 0) port->RemoveTrigger(*h);
    *h = 0;
  }
  if (port) {
    port->DeregisterProcedure(&SessionDispatchEntry);
    if (port->UserPointer(kEngineUserSlot) == engine) port->SetUserPointer(kEngineUserSlot, nullptr);
  }
  s.Running.store(0);
}

std::uint32_t StatusIntervalTicks(TFaxEngine* engine) {
  // 0 counts as 1 second: a status timer of 0 ticks would keep its previous count or fire
  // at once, and the owner would get no steady report.
  const std::uint32_t seconds = std::clamp<std::uint32_t>(S(engine).StatusInterval, 1, 65535);
  return static_cast<std::uint32_t>(SecondsToTicks(static_cast<std::int32_t>(seconds)));
}

bool FaxSessionOpen(TFaxEngine* engine) { return !C(engine).closed.load(); }

void EnterFaxStateMachine(TFaxEngine* engine, std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  TFaxSessionControl& c = C(engine);
  {
    std::lock_guard<std::mutex> g(c.m);
    if (c.launching) {
      // Only an abort can come before the first call (the dispatcher does not know the state
      // machine yet): keep it for the launch.
      if (message == FXM_ABORT) c.abortPending = true;
      return;
    }
  }
  if (c.closed.load()) return;
  std::lock_guard<MessageAwareLock> hold(c.lock);
  RunLocked(engine, window, message, wParam, lParam);
}

void AbortFaxSession(TFaxEngine* engine) {
  const std::intptr_t lParam = PortLParam(static_cast<std::uint16_t>(S(engine).PortHandle & 0xFFFF));
  EnterFaxStateMachine(engine, 0, FXM_ABORT, 0, lParam);
}

bool FaxAbortPending(TFaxEngine* engine) {
  TFaxSessionControl& c = C(engine);
  std::lock_guard<std::mutex> g(c.m);
  return c.abortPending;
}

TFaxSessionLock::TFaxSessionLock(TFaxEngine* engine) : control_(engine->Session->Control.get()) {
  control_->lock.lock();
}
TFaxSessionLock::~TFaxSessionLock() { control_->lock.unlock(); }

// ---- texts --------------------------------------------------------------------------------

std::string LoadStatusText(int code) {
  if (code < 1 || code > 42) return {};
  return std::string(CutTo(StatusText(code), 80));
}

std::string FaxDateText(const std::tm& local) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%x", &local);
  return std::string(buf, n);
}

std::string FaxTimeText(const std::tm& local) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%X", &local);
  return std::string(buf, n);
}

void UpperCaseInPlace(std::string& s) { AsciiUpperInPlace(s); }

std::string ExpandHeaderTags(TFaxEngine* engine, std::string_view line) {
  const TFaxSession& s = S(engine);
  const std::tm now = FaxLocalNow();
  std::string out;
  std::size_t i = 0;
  // One pass: every inserted value is text, so a value holding "$" is not expanded again.
  while (i < line.size() && out.size() < 255) {
    if (line[i] != '$') {
      out += line[i++];
      continue;
    }
    std::size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    const char key = (end - i >= 2) ? AsciiUpper(line[i + 1]) : '\0';
    switch (key) {
      case 'D': out += FaxDateText(now); break;
      case 'T': out += FaxTimeText(now); break;
      case 'I': out += s.StationID.view(); break;
      case 'N': out += Decimal(static_cast<long long>(s.PageCount) + s.CoverPageCount); break;
      case 'P':
        if (s.CoverPageCount > 0)
          out += s.SendingCover ? std::string("1") : Decimal(static_cast<long long>(s.CurrentPage) + 1);
        else
          out += Decimal(s.CurrentPage);
        break;
      case 'S': out += s.HeaderTitle.view(); break;
      case 'R': out += s.HeaderRecipient.view(); break;
      case 'F': out += s.HeaderSender.view(); break;
      default: break;  // unknown tags and a lone "$" vanish
    }
    i = end;  // the blank after the tag stays
  }
  if (out.size() > 255) out.resize(255);
  return out;
}

}  // namespace vel
