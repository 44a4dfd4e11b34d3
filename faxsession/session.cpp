#include "faxsession/session.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>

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
  // The request in flight, one at a time, numbered (the number travels in wParam).  Its
  // handler answers into the slot; the session applies the slot itself once the answer came
  // in time.  A handler that answers after the time-out finds no slot of its number.
  struct RequestSlot {
    std::uint64_t id = 0;
    std::uint32_t message = 0;
    TFaxNotice snapshot;
    bool answered = false;
    std::string phone, faxFile, coverFile;  // FXM_NEXTJOB
    std::string name;                       // FXM_FILENAME
  };
  std::optional<RequestSlot> request;
  std::uint64_t lastRequest = 0;     // numbers start at 1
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

// A send to a window of this thread is a direct call: what other threads queued for this
// thread earlier is handled first, so that the owner sees every message in order.
void KeepOrder() { ProcessSentMessages(); }

// Sends a notification: its snapshot is kept first, so that the handler finds it whenever
// the message arrives.  To another thread it is queued without waiting (in order with the
// requests, never lost): a busy owner must not hold up the protocol.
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
  KeepOrder();
  const int rc = SendMessageTimeout(S(engine).OwnerWindow, message, wParam, lParam, std::chrono::milliseconds(0),
                                    LatePolicy::DeliverLate);
  if (rc == kMsgNoWindow) {
    // Never to be handled: do not keep its snapshot.
    std::lock_guard<std::mutex> g(c.m);
    auto it = std::find_if(c.notices.begin(), c.notices.end(), [seq](const auto& k) { return k.seq == seq; });
    if (it != c.notices.end()) c.notices.erase(it);
  }
}

struct RequestResult {
  std::intptr_t answer = 0;
  TFaxSessionControl::RequestSlot slot;
};

// Sends a request with its own number, slot and snapshot; the answer and the slot, or
// nothing when the window did not answer in time (the request is then withdrawn: never
// handled late, and an answer its handler gives afterwards is dropped).
std::optional<RequestResult> SendRequest(TFaxEngine* engine, std::uint32_t message) {
  TFaxSessionControl& c = C(engine);
  TFaxNotice n = SnapshotFaxSession(engine);
  n.Message = message;
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> g(c.m);
    id = ++c.lastRequest;
    n.WParam = static_cast<std::uintptr_t>(id);
    n.Request = id;
    // Made from a value: clang 14 cannot default-construct a nested struct with member
    // initializers inside its enclosing class's optional.
    c.request.emplace(TFaxSessionControl::RequestSlot{});
    c.request->id = id;
    c.request->message = message;
    c.request->snapshot = n;
  }
  KeepOrder();
  RequestResult r;
  const int rc = SendMessageTimeout(S(engine).OwnerWindow, message, static_cast<std::uintptr_t>(id), EngineLParam(engine),
                                    std::chrono::milliseconds(kFaxMessageTimeoutMs), LatePolicy::Abandon, &r.answer);
  {
    std::lock_guard<std::mutex> g(c.m);
    if (c.request && c.request->id == id) r.slot = std::move(*c.request);
    c.request.reset();
  }
  if (rc != kMsgOk) return std::nullopt;
  return r;
}

// The open request of that number (any open one for 0 = "the one now open"), under c.m.
TFaxSessionControl::RequestSlot* OpenRequest(TFaxSessionControl& c, std::uintptr_t request) {
  if (!c.request) return nullptr;
  if (request != 0 && c.request->id != request) return nullptr;
  return &*c.request;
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

void SetNextJob(TFaxEngine* engine, std::uintptr_t request, std::string_view phone, std::string_view faxFile,
                std::string_view coverFile) {
  TFaxSessionControl& c = C(engine);
  std::lock_guard<std::mutex> g(c.m);
  if (TFaxSessionControl::RequestSlot* r = OpenRequest(c, request); r && r->message == FXM_NEXTJOB) {
    r->answered = true;
    r->phone = FilterDialString(phone);
    r->faxFile = faxFile;
    r->coverFile = coverFile;
  } else if (request == 0 && c.lastRequest == 0) {
    // No request was ever made: the owner sets the record itself.
    TFaxSession& s = S(engine);
    s.PhoneNumber = FilterDialString(phone);
    s.FaxFile = faxFile;
    s.CoverFile = coverFile;
  }
}

void SetNextJob(TFaxEngine* engine, std::string_view phone, std::string_view faxFile, std::string_view coverFile) {
  SetNextJob(engine, 0, phone, faxFile, coverFile);
}

void SetReceiveFileName(TFaxEngine* engine, std::uintptr_t request, std::string_view name) {
  TFaxSessionControl& c = C(engine);
  std::lock_guard<std::mutex> g(c.m);
  if (TFaxSessionControl::RequestSlot* r = OpenRequest(c, request); r && r->message == FXM_FILENAME) {
    r->answered = true;
    r->name = name;
  } else if (request == 0 && c.lastRequest == 0) {
    S(engine).FaxFile = name;
  }
}

void SetReceiveFileName(TFaxEngine* engine, std::string_view name) { SetReceiveFileName(engine, 0, name); }

// ---- what the session sends -----------------------------------------------------------------

void NotifyStatus(TFaxEngine* engine, bool first, bool last) {
  const std::uintptr_t w = (first ? 1u : 0u) | (last ? 2u : 0u);
  SendNotification(engine, FXM_STATUS, w, EngineLParam(engine));
}

bool RequestNextJob(TFaxEngine* engine) {
  const auto r = SendRequest(engine, FXM_NEXTJOB);
  if (!r) return false;
  if (r->slot.answered) {
    TFaxSession& s = S(engine);
    s.PhoneNumber = r->slot.phone;
    s.FaxFile = r->slot.faxFile;
    s.CoverFile = r->slot.coverFile;
  }
  return (r->answer & 0xFF) != 0;
}

void NotifyLog(TFaxEngine* engine, TFaxLogCode code) {
  SendNotification(engine, FXM_LOG, static_cast<std::uintptr_t>(code), EngineLParam(engine));
}

void RequestFileName(TFaxEngine* engine) {
  // No answer means no file: never the name of the previous call.
  S(engine).FaxFile.clear();
  const auto r = SendRequest(engine, FXM_FILENAME);
  if (r && r->slot.answered) S(engine).FaxFile = r->slot.name;
}

bool RequestAccept(TFaxEngine* engine) {
  const auto r = SendRequest(engine, FXM_ACCEPT);
  return r && (r->answer & 0xFF) != 0;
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
  n.DialAttempts = s.DialAttempts;
  n.DialAttemptsMade = s.DialAttemptsMade;
  n.FaxClass = s.FaxClass;
  n.RemoteID = s.RemoteID.view();
  n.FaxFile = s.FaxFile.view();
  n.StationID = s.StationID.view();
  n.FaxFileExt = s.FaxFileExt.view();
  n.Options = s.Options;
  n.StatusInterval = s.StatusInterval;
  if (s.NoticeFiller) s.NoticeFiller(engine, n);
  return n;
}

namespace {
// A snapshot for a handler that finds none kept: taken under the session's lock, never from
// the record while an entry of another thread may write it (then only the message is known).
TFaxNotice SnapshotBetweenEntries(TFaxEngine* engine, std::uint32_t message) {
  TFaxNotice n;
  TFaxSessionControl& c = C(engine);
  if (c.lock.try_lock()) {
    n = SnapshotFaxSession(engine);
    c.lock.unlock();
  }
  n.Message = message;
  return n;
}
}  // namespace

TFaxNotice TakeFaxNotice(TFaxEngine* engine, std::uint32_t message) {
  TFaxSessionControl& c = C(engine);
  {
    std::lock_guard<std::mutex> g(c.m);
    if (c.request && c.request->message == message) return c.request->snapshot;
    auto it = std::find_if(c.notices.begin(), c.notices.end(),
                           [message](const auto& k) { return k.notice.Message == message; });
    if (it != c.notices.end()) {
      TFaxNotice n = it->notice;
      c.notices.erase(c.notices.begin(), it + 1);
      return n;
    }
  }
  return SnapshotBetweenEntries(engine, message);
}

TFaxNotice TakeFaxRequest(TFaxEngine* engine, std::uint32_t message, std::uintptr_t request) {
  TFaxSessionControl& c = C(engine);
  std::lock_guard<std::mutex> g(c.m);
  if (c.request && c.request->id == request && c.request->message == message) return c.request->snapshot;
  // Withdrawn (its time-out passed): the handler gets nothing of the record.
  TFaxNotice n;
  n.Message = message;
  n.WParam = request;
  n.Request = request;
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
