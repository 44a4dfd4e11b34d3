/*
 * Joins a fax engine record to a port, a status display, a log and the program's event handlers.
 * Messages of the session arrive at a component's hidden window, whose shared procedure looks the
 * component up in the window list and passes the message to HandleMessage, which takes a snapshot,
 * points Notice_ at it and calls the matching Fire method. The getters read that snapshot while
 * Notice_ is set, and otherwise the live record under the session's lock. A subclass has to call
 * AttachEngine before LaunchSession, and EndSessionBeforeFree before its record is released.
 * Launch_ marks a launch in progress, so that a component destroyed inside it leaves only the
 * shared frame for LaunchSession to finish with.
 */
#include "faxsession/components/abstract_fax.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "faxsession/fax_class.h"
#include "platform/core/errors.h"
#include "platform/core/text.h"

namespace vel {
namespace {

// The entry owns nothing: the component owns the window, and its destructor removes the entry
// before the window is destroyed.
struct WindowEntry {
  WindowHandle window;
  TVelCustomAbstractFax* fax;
};

// The list is built on the first call, so a component created during static initialisation already
// finds it ready. It has no lock of its own.
std::vector<WindowEntry>& WindowList() {
  static std::vector<WindowEntry> list;
  return list;
}

bool& WindowClassRegistered() {
  static bool registered = false;
  return registered;
}

std::function<void(std::exception_ptr)>& EventErrorHandler() {
  static std::function<void(std::exception_ptr)> handler;
  return handler;
}

constexpr std::size_t kFaxFileChars = 255;

}  // namespace

void SetFaxEventErrorHandler(std::function<void(std::exception_ptr)> handler) {
  EventErrorHandler() = std::move(handler);
}

// ---- the window list ------------------------------------------------------------------------

void InitFaxComponents() { WindowList().clear(); }
// Clearing a vector keeps its capacity, so shrink_to_fit then asks for the memory to be given back
// as well.
void DoneFaxComponents() {
  WindowList().clear();
  WindowList().shrink_to_fit();
}

// A linear search that stops at the first match. The null result is what lets FaxWindowProc answer
// 0 for a window without an entry.
TVelCustomAbstractFax* FindFaxByWindow(WindowHandle window) {
  for (const WindowEntry& e : WindowList())
    if (e.window == window) return e.fax;
  return nullptr;
}

// Without a session or modem state the notice keeps the values it came with. Both are tested
// before GetPageProgress, as CurrentProgress does for the live record.
void FillFaxModemNotice(TFaxEngine* engine, TFaxNotice& n) {
  if (!engine || !engine->Session || !engine->Modem) return;
  GetPageProgress(engine, n.ProgressPages, n.ProgressPage, n.ProgressBytesDone, n.ProgressPageLength);
  const TFaxModemState& m = *engine->Modem;
  n.ConnectBPS = m.ConnectBPS;
  n.ConnectResolution = m.ConnectResolution;
  n.ConnectWidth = m.ConnectWidth;
  n.ConnectECM = m.ConnectECM;
  n.HangupReason = m.HangupReason;
  n.InitBaud = m.InitBaud;
  n.NormalBaud = m.NormalBaud;
  n.ModemInit = m.ModemInit.view();
  n.DesiredBPS = m.DesiredBPS;
  n.DesiredECM = m.DesiredECM;
}

// ---- reading the record -----------------------------------------------------------------------

namespace {
// These two fold a null engine and a null part into one null result, so each property needs a
// single test before it uses its fallback value.
TFaxSession* SessionOf(TFaxEngine* e) { return e ? e->Session : nullptr; }
TFaxModemState* ModemOf(TFaxEngine* e) { return e ? e->Modem : nullptr; }
}  // namespace

// ---- construction -----------------------------------------------------------------------------

TVelCustomAbstractFax::TVelCustomAbstractFax(QObject* owner, SerialPort* port) : QObject(owner) {
  if (port) {
    ComPort_ = port;
    // The handle is kept beside the pointer because ComPort later asks FindPort whether this
    // handle still belongs to this very object.
    ComPortHandle_ = port->HandleNoOpen();
    ForcePortSettings(port);  // the constructor forces them even while loading
  }
  // Linking also sets the display's Fax, which takes it out of later searches: with two free
  // displays under one owner, the first fax component created gets the first and the second
  // component gets the other.
  SetStatusDisplay(FindFreeStatusDisplay(owner));
  SetFaxLog(FindFreeFaxLog(owner));
  // Zero means that no marker has been read. If it is still zero when loading ends, Loaded resets
  // the status interval.
  FakeProperty_ = 0;
}

TVelCustomAbstractFax::~TVelCustomAbstractFax() {
  if (Launch_) Launch_->destroyed = true;  // the launch below on the stack must not touch us
  // A subclass destructor that has already ended the session leaves Engine_ null, and then there
  // is nothing to do here.
  if (Engine_) EndSessionBeforeFree();
  if (MessageWindow_) {
    const WindowHandle w = MessageWindow_->handle();
    auto& list = WindowList();
    // The entry goes before the window does, so a message that arrives during the window's
    // destruction finds no component and is answered 0.
    list.erase(std::remove_if(list.begin(), list.end(), [w](const WindowEntry& e) { return e.window == w; }),
               list.end());
    MessageWindow_.reset();
  }
  // The back link is cut only where it still points here. A display that was since linked to
  // another fax component keeps that link.
  if (TVelAbstractFaxStatus* d = StatusDisplay_.data(); d && d->Fax() == this) d->SetFax(nullptr);
  if (TVelFaxLog* l = FaxLog_.data(); l && l->Fax() == this) l->SetFax(nullptr);
  // Also the companions beside it that point here without being linked back.
  NotifyFaxSiblings(this, TOperation::opRemove);
}

void TVelCustomAbstractFax::RegisterFaxWindowClass() {
  // Our message windows need no class registration; the class stands for the procedure that
  // every fax component's window shares.
  WindowClassRegistered() = true;
}

// The window's callback captures nothing. It can serve every component because FaxWindowProc finds
// the target through the window list, so the entry must exist before a message can have an effect.
void TVelCustomAbstractFax::CreateNotifyWindow() {
  auto window = std::make_unique<vel::MessageWindow>(
      [](WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return FaxWindowProc(w, m, wp, lp); });
  if (!window || window->handle() == 0) throw EInternal(kErrInternal);
  const WindowHandle handle = window->handle();
  WindowList().push_back({handle, this});  // on failure the window goes with `window`
  MessageWindow_ = std::move(window);
}

// Gives 0 until CreateNotifyWindow has succeeded.
WindowHandle TVelCustomAbstractFax::MessageWindowHandle() const noexcept {
  return MessageWindow_ ? MessageWindow_->handle() : 0;
}

// Only pointers are stored here, so the record has to outlive its use by this component. Until an
// engine is attached, LaunchSession checks the port and then returns without starting anything.
void TVelCustomAbstractFax::AttachEngine(TFaxEngine* engine, std::uint8_t kind, TFaxPrepareStep prepare,
                                         TFaxStateMachine machine) {
  Engine_ = engine;
  Kind_ = kind;
  PrepareStep_ = prepare;
  StateMachine_ = machine;
  if (engine && engine->Session && !engine->Session->NoticeFiller) engine->Session->NoticeFiller = &FillFaxModemNotice;
}

// Works in three steps: abort, wait for the dispatch thread, and close whatever is still open. A
// second call finds Engine_ null and returns at once.
void TVelCustomAbstractFax::EndSessionBeforeFree() {
  TFaxEngine* engine = Engine_;
  if (!engine || !engine->Session) {
    Engine_ = nullptr;
    return;
  }
  // AbortSession does nothing when no state machine was attached, so the session can still be open
  // after it. The checks below cover that case.
  if (FaxSessionOpen(engine)) AbortSession();
  // A notification may still be running on the dispatch thread (an entry that is closing the
  // session, or one waiting for the lock): wait for it, answering what it sends meanwhile.
  if (SerialPort* port = SessionPort(engine)) {
    // The suspension lasts until the end of this block. The session is tested again under it,
    // because the entry that was waited for may have closed the session itself.
    const DispatchSuspension suspended(port);
    if (FaxSessionOpen(engine)) {
      TFaxSessionLock hold(engine);
      CloseFaxSession(engine);
    }
  } else if (FaxSessionOpen(engine)) {
    TFaxSessionLock hold(engine);
    CloseFaxSession(engine);
  }
  // From here on the getters find no record and give their fallback values, and LiveAccess takes
  // no lock.
  Engine_ = nullptr;
}

void TVelCustomAbstractFax::LaunchSession() {
  if (Launch_) return;  // asked for again from the prepare step's message handling
  // Done before Launch_ is set: when the port check throws, no launch stays marked as running and
  // a later call can try again.
  ValidatePort();
  if (!Engine_) return;
  // Two owners share the frame, this local variable and Launch_. If the component dies during the
  // launch, the local one keeps the flag and the deferred releases alive.
  const auto frame = std::make_shared<LaunchFrame>();
  Launch_ = frame;
  try {
    LaunchFaxSession(Engine_, PrepareStep_, StateMachine_);
  } catch (...) {
    // Once destroyed is set, Launch_ is a member of an object that no longer exists, so only the
    // local frame may be touched. The same split follows the normal return below.
    if (frame->destroyed) {
      for (auto& release : frame->deferred) release();
    } else {
      Launch_.reset();
    }
    throw;
  }
  if (frame->destroyed) {
    // Destroyed while the prepare step handled messages: its destructor ended the session;
    // only the record it left to us remains to free.
    for (auto& release : frame->deferred) release();
    return;
  }
  // Clearing the mark allows the next launch, and lets FreeRecordWhenIdle release a record at once
  // again.
  Launch_.reset();
}

void TVelCustomAbstractFax::FreeRecordWhenIdle(std::function<void()> release) {
  if (Launch_) {
    // Only a destructor frees the record: the component is going while its launch runs.
    Launch_->destroyed = true;
    // The release is only queued here. LaunchSession runs it after LaunchFaxSession has returned
    // or thrown, when the record is no longer in use on the stack.
    Launch_->deferred.push_back(std::move(release));
  } else if (release) {
    release();
  }
}

// Zero and positive codes pass. For example -6005 raises an exception, but is ignored while
// Loading_ is set.
void TVelCustomAbstractFax::Check(int code) const {
  if (code < 0 && !Loading_) RaiseForCode(code);
}

// Only the change from true to false runs Loaded; clearing a flag that is already clear does
// nothing. The flag is cleared first, so Check can throw again by the time Loaded runs.
void TVelCustomAbstractFax::SetLoading(bool loading) {
  const bool was = Loading_;
  Loading_ = loading;
  if (was && !loading) Loaded();
}

void TVelCustomAbstractFax::Loaded() {
  // A form stored before the marker existed holds a StatusInterval of another meaning.
  if (FakeProperty_ == 0) {
    // A form without the marker that stored an interval of 10 ends up with 1. With the marker read
    // as 1, the 10 is kept. Setting the marker afterwards stops a second load from resetting an
    // interval chosen since.
    SetStatusInterval(1);
    FakeProperty_ = 1;
  }
}

int TVelCustomAbstractFax::WriteFakeProperty() noexcept {
  FakeProperty_ = 1;
  return 1;
}

// ---- links ----------------------------------------------------------------------------------

SerialPort* TVelCustomAbstractFax::ComPort() const {
  // The port object may be gone: then nothing is linked.
  if (!ComPort_ || FindPort(ComPortHandle_) != ComPort_) return nullptr;
  // The handle still leads to the same object. A handle that now belongs to a different port fails
  // the comparison above and counts as no port.
  return ComPort_;
}

// Eight data bits, one stop bit, no parity, and hardware flow control on RTS and CTS. The port
// must not be null; both callers test that first.
void TVelCustomAbstractFax::ForcePortSettings(SerialPort* port) {
  port->SetDataBits(8);
  port->SetStopBits(1);
  port->SetParity(Parity::pNone);
  port->SetBaud(kFaxPortBaud);
  port->SetInSize(kFaxPortBufferSize);
  // ValidatePort later refuses an output buffer smaller than this same constant, so the two have
  // to stay in step.
  port->SetOutSize(kFaxPortBufferSize);
  port->SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
}

void TVelCustomAbstractFax::SetComPort(SerialPort* port) {
  // Compares with the checked getter and not the raw pointer, so a port that is gone counts as
  // none. Linking the current port again returns here and leaves its settings as they are.
  if (port == ComPort()) return;
  ComPort_ = port;
  ComPortHandle_ = port ? port->HandleNoOpen() : 0;
  // While a form is loading, the port keeps its own settings.
  if (port && !Loading_) ForcePortSettings(port);
}

// Null only drops this side's link. The pointer is a QPointer, so it also turns null by itself
// when the display is destroyed.
void TVelCustomAbstractFax::SetStatusDisplay(TVelAbstractFaxStatus* display) {
  StatusDisplay_ = display;
  if (display) display->SetFax(this);
}

void TVelCustomAbstractFax::SetFaxLog(TVelFaxLog* log) {
  FaxLog_ = log;
  if (log) log->SetFax(this);
}

std::string TVelCustomAbstractFax::FaxFile() const {
  // A receive log reads its own call's file (none when the call's name was not taken as the
  // call's file): never the name of a call that began meanwhile.
  if (Notice_ && Notice_->Message == FXM_LOG && Notice_->WParam >= lcReceiveStarted && Notice_->WParam <= lcReceiveFailed)
    return Notice_->FaxFile.str();
  return FaxFile_;
}

void TVelCustomAbstractFax::SetFaxFile(std::string_view value) { FaxFile_ = std::string(CutTo(value, kFaxFileChars)); }

void TVelCustomAbstractFax::Notification(QObject* AComponent, TOperation Operation) {
  if (!AComponent) return;
  if (Operation == TOperation::opRemove) {
    // On removal only addresses are compared. The component may already be partly destroyed, and a
    // cast to its full type could then fail.
    if (AComponent == StatusDisplay_.data()) SetStatusDisplay(nullptr);
    if (AComponent == FaxLog_.data()) SetFaxLog(nullptr);
    return;
  }
  // A new display is taken only if it has no Fax and this component has no display. Among several
  // fax components, the first to be notified claims it and the others then see its Fax set.
  if (auto* d = dynamic_cast<TVelAbstractFaxStatus*>(AComponent); d && !d->Fax() && !StatusDisplay_)
    SetStatusDisplay(d);
  if (auto* l = dynamic_cast<TVelFaxLog*>(AComponent); l && !l->Fax() && !FaxLog_) SetFaxLog(l);
}

namespace {
// A child is tested before its own children, and its subtree before its next sibling. If A is
// taken, A contains a free B, and a free C follows A, the result is B.
template <class T>
T* FindFree(QObject* component) {
  if (!component) return nullptr;
  for (QObject* child : component->children()) {
    if (auto* c = dynamic_cast<T*>(child); c && !c->Fax()) return c;
    if (T* deeper = FindFree<T>(child)) return deeper;
  }
  return nullptr;
}
}  // namespace

TVelAbstractFaxStatus* TVelCustomAbstractFax::FindFreeStatusDisplay(QObject* component) {
  return FindFree<TVelAbstractFaxStatus>(component);
}

TVelFaxLog* TVelCustomAbstractFax::FindFreeFaxLog(QObject* component) { return FindFree<TVelFaxLog>(component); }

// ---- published properties ---------------------------------------------------------------------

std::uint32_t TVelCustomAbstractFax::InitBaud() const {
  if (Notice_) return Notice_->InitBaud;
  // The lock is held until the function returns, so the value is copied out before the dispatch
  // thread can change it. Without a session no lock is taken. The other getters follow the same
  // pattern.
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m ? m->InitBaud : 0;
}

void TVelCustomAbstractFax::SetInitBaud(std::uint32_t value) {
  LiveAccess a(*this);
  // NormalBaud is passed on unchanged and read under the same lock, so only the initial rate is
  // replaced.
  if (TFaxModemState* m = ModemOf(Engine_)) ApplyInitBaud(Engine_, value, m->NormalBaud, true);
}

std::uint32_t TVelCustomAbstractFax::NormalBaud() const {
  if (Notice_) return Notice_->NormalBaud;
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m ? m->NormalBaud : 0;
}

void TVelCustomAbstractFax::SetNormalBaud(std::uint32_t value) {
  LiveAccess a(*this);
  // Unlike SetInitBaud this only stores the number; the port is not switched here.
  if (TFaxModemState* m = ModemOf(Engine_)) m->NormalBaud = value;
}

TFaxClass TVelCustomAbstractFax::FaxClass() const {
  if (Notice_) return Notice_->FaxClass;
  LiveAccess a(*this);
  const TFaxSession* s = SessionOf(Engine_);
  return s ? s->FaxClass : fcDetect;
}

void TVelCustomAbstractFax::SetFaxClass(TFaxClass value) {
  LiveAccess a(*this);
  if (TFaxSession* s = SessionOf(Engine_)) s->FaxClass = value;
}

std::string TVelCustomAbstractFax::ModemInit() const {
  if (Notice_) return Notice_->ModemInit.str();
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m ? m->ModemInit.str() : std::string();
}

void TVelCustomAbstractFax::SetModemInit(std::string_view value) {
  LiveAccess a(*this);
  if (TFaxModemState* m = ModemOf(Engine_)) StoreModemInit(*m, value);
}

std::string TVelCustomAbstractFax::StationID() const {
  if (Notice_) return Notice_->StationID.str();
  LiveAccess a(*this);
  const TFaxSession* s = SessionOf(Engine_);
  return s ? s->StationID.str() : std::string();
}

void TVelCustomAbstractFax::SetStationID(std::string_view value) {
  LiveAccess a(*this);
  if (TFaxSession* s = SessionOf(Engine_)) s->StationID = value;  // keeps the first 20
}

namespace {
// The caller must hold the session's lock or be reading for a setter that does; without a session
// an option reads as off.
bool OptionOn(TFaxEngine* e, std::uint16_t bit) {
  const TFaxSession* s = SessionOf(e);
  return s && (s->Options & bit) != 0;
}
// Changes one bit and leaves the others: options 0x0005 with bit 0x0004 switched off become
// 0x0001. It reads, changes and writes back, so the callers hold the lock to avoid losing another
// change. The cast is needed because the operators widen to int.
void SetOption(TFaxEngine* e, std::uint16_t bit, bool on) {
  if (TFaxSession* s = SessionOf(e)) s->Options = static_cast<std::uint16_t>(on ? (s->Options | bit) : (s->Options & ~bit));
}
}  // namespace

bool TVelCustomAbstractFax::AbortNoConnect() const {
  // The vel:: prefix is required: inside the class the plain name means this member function,
  // which hides the option constant of the same name.
  if (Notice_) return (Notice_->Options & vel::AbortNoConnect) != 0;
  LiveAccess a(*this);
  return OptionOn(Engine_, vel::AbortNoConnect);
}
void TVelCustomAbstractFax::SetAbortNoConnect(bool on) {
  LiveAccess a(*this);
  SetOption(Engine_, vel::AbortNoConnect, on);
}
bool TVelCustomAbstractFax::ExitOnError() const {
  if (Notice_) return (Notice_->Options & vel::ExitOnError) != 0;
  LiveAccess a(*this);
  return OptionOn(Engine_, vel::ExitOnError);
}
void TVelCustomAbstractFax::SetExitOnError(bool on) {
  LiveAccess a(*this);
  SetOption(Engine_, vel::ExitOnError, on);
}
bool TVelCustomAbstractFax::SoftwareFlow() const {
  if (Notice_) return (Notice_->Options & vel::SoftwareFlow) != 0;
  LiveAccess a(*this);
  return OptionOn(Engine_, vel::SoftwareFlow);
}
void TVelCustomAbstractFax::SetSoftwareFlow(bool on) {
  LiveAccess a(*this);
  SetOption(Engine_, vel::SoftwareFlow, on);
}

std::uint16_t TVelCustomAbstractFax::StatusInterval() const {
  // Only the low 16 bits are returned, so a stored 65537 would read as 1.
  if (Notice_) return static_cast<std::uint16_t>(Notice_->StatusInterval & 0xFFFF);
  LiveAccess a(*this);
  const TFaxSession* s = SessionOf(Engine_);
  // The fallback of 1 equals the interval that Loaded sets for a form without the marker.
  return s ? static_cast<std::uint16_t>(s->StatusInterval & 0xFFFF) : 1;
}

void TVelCustomAbstractFax::SetStatusInterval(std::uint16_t seconds) {
  LiveAccess a(*this);
  if (TFaxSession* s = SessionOf(Engine_)) s->StatusInterval = seconds;
}

std::uint16_t TVelCustomAbstractFax::DesiredBPS() const {
  if (Notice_) return Notice_->DesiredBPS;
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m ? m->DesiredBPS : 9600;
}

void TVelCustomAbstractFax::SetDesiredBPS(std::uint16_t bps) {
  LiveAccess a(*this);
  if (TFaxModemState* m = ModemOf(Engine_)) m->DesiredBPS = bps;
}

bool TVelCustomAbstractFax::DesiredECM() const {
  // The wish for error correction is stored as a character, so the comparison is with '0' and not
  // with 0. Anything other than '0' counts as on.
  if (Notice_) return Notice_->DesiredECM != '0';
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m && m->DesiredECM != '0';
}

void TVelCustomAbstractFax::SetDesiredECM(bool on) {
  LiveAccess a(*this);
  if (TFaxModemState* m = ModemOf(Engine_)) m->DesiredECM = on ? '1' : '0';
}

std::string TVelCustomAbstractFax::FaxFileExt() const {
  if (Notice_) return Notice_->FaxFileExt.str();
  LiveAccess a(*this);
  const TFaxSession* s = SessionOf(Engine_);
  return s ? s->FaxFileExt.str() : std::string();
}

void TVelCustomAbstractFax::SetFaxFileExt(std::string_view ext) {
  LiveAccess a(*this);
  if (TFaxSession* s = SessionOf(Engine_)) s->FaxFileExt = ext;
}

// ---- queries ----------------------------------------------------------------------------------

std::string TVelCustomAbstractFax::RemoteStationID() const {
  if (Notice_) return Notice_->RemoteID.str();
  LiveAccess a(*this);
  return Engine_ && Engine_->Session ? CopyRemoteStationID(Engine_) : std::string();
}

TFaxClassSet TVelCustomAbstractFax::ModemFaxClasses() {
  TFaxSession* s = SessionOf(Engine_);
  // Never talk to the modem while a session owns it: from the start of the launch (the
  // prepare step already sends commands) until its close.
  if (s && s->Running.load() == 0 && !FaxSessionOpen(Engine_)) {
    // This opens the port if needed and hands its handle to the engine before the query. If it
    // throws, ClassCache_ keeps the previous answer.
    ValidatePort();
    bool c1 = false, c2 = false, c20 = false;
    QueryFaxClasses(Engine_, c1, c2, c20, false);
    TFaxClassSet set = 0;
    if (c1) set |= FaxClassBit(fcClass1);
    if (c2) set |= FaxClassBit(fcClass2);
    if (c20) set |= FaxClassBit(fcClass2_0);
    // Replaced as a whole, also by an empty set, so a class found by an earlier query does not
    // linger.
    ClassCache_ = set;
  }
  return ClassCache_;
}

std::uint16_t TVelCustomAbstractFax::SessionStatus() const {
  if (Notice_) return Notice_->Status;
  LiveAccess a(*this);
  const TFaxSession* s = SessionOf(Engine_);
  return s ? s->Status : 0;
}

int TVelCustomAbstractFax::ErrorCode() const {
  if (Notice_) return Notice_->ErrorCode;
  LiveAccess a(*this);
  const TFaxSession* s = SessionOf(Engine_);
  return s ? s->ErrorCode : 0;
}

std::uint16_t TVelCustomAbstractFax::ConnectBPS() const {
  if (Notice_) return static_cast<std::uint16_t>(Notice_->ConnectBPS);
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m ? static_cast<std::uint16_t>(m->ConnectBPS) : 0;
}

std::uint8_t TVelCustomAbstractFax::ConnectResolution() const {
  if (Notice_) return Notice_->ConnectResolution;
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m ? m->ConnectResolution : 0;
}

std::uint8_t TVelCustomAbstractFax::ConnectWidth() const {
  if (Notice_) return Notice_->ConnectWidth;
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m ? m->ConnectWidth : 0;
}

bool TVelCustomAbstractFax::ConnectECM() const {
  // The negotiated value is a number, unlike DesiredECM, so here zero means off.
  if (Notice_) return Notice_->ConnectECM != 0;
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m && m->ConnectECM != 0;
}

std::uint16_t TVelCustomAbstractFax::HangupReason() const {
  if (Notice_) return Notice_->HangupReason;
  LiveAccess a(*this);
  const TFaxModemState* m = ModemOf(Engine_);
  return m ? m->HangupReason : 0;
}

// Gives all four values from one moment. They stay zero when there is no session or no modem
// state.
TVelCustomAbstractFax::PageProgress TVelCustomAbstractFax::CurrentProgress() const {
  PageProgress p;
  if (Notice_) {
    p.pages = Notice_->ProgressPages;
    p.page = Notice_->ProgressPage;
    p.done = Notice_->ProgressBytesDone;
    p.length = Notice_->ProgressPageLength;
    return p;
  }
  LiveAccess a(*this);
  if (Engine_ && Engine_->Session && Engine_->Modem) GetPageProgress(Engine_, p.pages, p.page, p.done, p.length);
  return p;
}

// Each of these four takes its own reading. Outside an event, a page number and a byte count from
// two calls can therefore belong to different moments.
std::uint16_t TVelCustomAbstractFax::FaxPageCount() const { return CurrentProgress().pages; }
std::uint16_t TVelCustomAbstractFax::PageNumber() const { return CurrentProgress().page; }
std::int32_t TVelCustomAbstractFax::PageBytesDone() const { return CurrentProgress().done; }
std::int32_t TVelCustomAbstractFax::PageBytesTotal() const { return CurrentProgress().length; }

std::string TVelCustomAbstractFax::StatusText(std::uint16_t Code) { return LoadStatusText(Code); }

// ---- operations -------------------------------------------------------------------------------

void TVelCustomAbstractFax::ValidatePort() {
  SerialPort* port = ComPort();
  // The layer is tested before Handle is called, so a network port is refused without being
  // opened.
  if (!port) throw EPortNotAssigned();
  if (port->GetDeviceLayer() == DeviceLayer::dlWinsock) throw ECannotUseWithWinSock();
  const std::uint16_t handle = port->Handle();  // opens a port whose AutoOpen is set
  {
    // The inner block limits the lock to the handover of the handle; it is released before the
    // buffer check can throw.
    LiveAccess a(*this);
    if (Engine_) SetSessionPort(Engine_, handle);
  }
  // A port linked outside loading was asked for exactly this size. One set to 4096 afterwards is
  // refused here.
  if (port->OutSize() < kFaxPortBufferSize) throw EOutputBufferTooSmall();
}

void TVelCustomAbstractFax::AbortSession() {
  // Serialised with the dispatch thread by the session's lock; waiting for it answers the
  // messages the running entry sends here.
  if (StateMachine_ && Engine_ && Engine_->Session) AbortFaxSession(Engine_);
}

// ---- event raisers ----------------------------------------------------------------------------

void TVelCustomAbstractFax::FireFaxStatus(QObject* CP, bool First, bool Last) {
  if (TVelAbstractFaxStatus* d = StatusDisplay_.data()) d->UpdateDisplay(First, Last);
  // Calling an empty std::function throws, so each raiser tests its handler first.
  if (OnFaxStatus) OnFaxStatus(CP, First, Last);
}

void TVelCustomAbstractFax::FireFaxLog(QObject* CP, TFaxLogCode LogCode) {
  // Read before the handlers run, since a handler that waits in a dialog can let a new call change
  // FaxFile_. If "a.fax" was logged and FaxFile_ is now "b.fax", the later name survives the
  // clearing below.
  const std::string logged = FaxFile();
  if (TVelFaxLog* l = FaxLog_.data()) l->WriteHistoryEntry(LogCode);
  if (OnFaxLog) OnFaxLog(CP, LogCode);
  // The call's file is done with; a name given to a later call meanwhile stays.
  if ((LogCode == lcReceiveFinished || LogCode == lcReceiveSkipped || LogCode == lcReceiveFailed) &&
      (FaxFile_ == logged || logged.empty()))
    FaxFile_.clear();
}

void TVelCustomAbstractFax::FireFaxError(QObject* CP, int ErrorCode) {
  if (OnFaxError) OnFaxError(CP, ErrorCode);
}

void TVelCustomAbstractFax::FireFaxFinish(QObject* CP, int ErrorCode) {
  if (OnFaxFinish) OnFaxFinish(CP, ErrorCode);
}

// An untouched empty number is what makes HandleMessage answer that there is no next job.
void TVelCustomAbstractFax::FireFaxNext(QObject*, std::string&, std::string&, std::string&) {}
void TVelCustomAbstractFax::FireFaxName(QObject*, std::string&) {}
void TVelCustomAbstractFax::FireFaxAccept(QObject*, bool&) {}

// ---- the window procedure ---------------------------------------------------------------------

std::intptr_t TVelCustomAbstractFax::FaxWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                                   std::intptr_t) {
  TVelCustomAbstractFax* fax = FindFaxByWindow(window);
  if (!fax) return 0;  // what the default procedure answers to these
  return fax->HandleMessage(message, wParam);
}

// Two passes over the message: the first chooses what the getters read from, the second calls the
// event and builds the answer. Everything put in place by the first is undone at the end.
std::intptr_t TVelCustomAbstractFax::HandleMessage(std::uint32_t message, std::uintptr_t wParam) {
  // Becomes null if a handler deletes this component; members may be used after an event only when
  // it is still set.
  QPointer<TVelCustomAbstractFax> self(this);
  // Events can nest, because a handler that opens a dialog keeps messages flowing. A status event
  // inside a log event points Notice_ at its own snapshot, and these saved values bring back that
  // of the log event.
  const ReadFrom savedFrom = ReadFrom_;
  const TFaxNotice* savedNotice = Notice_;
  // The snapshot lives in this call's stack frame and Notice_ points into it, so Notice_ has to be
  // restored before the function returns.
  std::optional<TFaxNotice> notice;
  std::intptr_t answer = 0;

  switch (message) {
    case FXM_STATUS:
    case FXM_LOG:
    case FXM_ERROR:
      if (!Engine_ || !Engine_->Session) return 0;
      notice = TakeFaxNotice(Engine_, message);
      ReadFrom_ = ReadFrom::Notice;
      Notice_ = &*notice;
      break;
    case FXM_NEXTJOB:
    case FXM_FILENAME:
    case FXM_ACCEPT:
      // The session waits for the answer, but only up to its time-out: a slow handler (a
      // question to the user) reads the snapshot the session took for this very request
      // (wParam is its number), never the record, which the session may change meanwhile.
      if (!Engine_ || !Engine_->Session) return 0;
      notice = TakeFaxRequest(Engine_, message, wParam);
      ReadFrom_ = ReadFrom::Notice;
      Notice_ = &*notice;
      break;
    case FXM_FINISH:
      ReadFrom_ = ReadFrom::LockedLive;
      // Cleared explicitly because a finish can arrive inside another event, whose older snapshot
      // would otherwise answer the queries.
      Notice_ = nullptr;
      break;
    default:
      // Returns before any member was changed, so there is nothing to restore.
      return 0;
  }

  try {
    switch (message) {
      case FXM_NEXTJOB: {
        std::string number, faxFile, coverFile;
        FireFaxNext(this, number, faxFile, coverFile);
        // A handler may have deleted the component or left the number empty; in both cases the
        // answer stays 0.
        if (self && !number.empty() && Engine_) {
          SetNextJob(Engine_, wParam, number, faxFile, coverFile);
          answer = 1;
        }
        break;
      }
      case FXM_STATUS:
        // Here wParam is 1 for the first report and 2 for the last; any other value is a report in
        // between.
        FireFaxStatus(this, wParam == 1, wParam == 2);
        break;
      case FXM_LOG:
        FireFaxLog(this, static_cast<TFaxLogCode>(wParam));
        break;
      case FXM_FILENAME: {
        // The handler starts from the current name, so one that changes nothing keeps it. The
        // result is cut to 255 characters before it goes to both FaxFile_ and the session.
        std::string name = FaxFile_;
        FireFaxName(this, name);
        if (self) {
          FaxFile_ = std::string(CutTo(name, kFaxFileChars));
          if (Engine_) SetReceiveFileName(Engine_, wParam, FaxFile_);
        }
        break;
      }
      case FXM_ACCEPT: {
        // Starts as true, so a call is accepted when nothing overrides FireFaxAccept or the
        // override leaves the value alone.
        bool accept = true;
        FireFaxAccept(this, accept);
        answer = accept ? 1 : 0;
        break;
      }
      case FXM_ERROR:
        // Error codes can be negative while wParam is unsigned, so the code has to be converted
        // back first.
        FireFaxError(this, FaxCodeOfWParam(wParam));
        break;
      case FXM_FINISH:
        FireFaxFinish(this, FaxCodeOfWParam(wParam));
        break;
      default:
        break;
    }
  } catch (...) {
    answer = 0;  // a request whose handler failed: no job, no name, reject
    if (auto& handler = EventErrorHandler()) {
      // The program's handler may throw too. That second exception is dropped, so none reaches the
      // code that called the window procedure.
      try {
        handler(std::current_exception());
      } catch (...) {
      }
    }
  }
  // Also reached after a failed handler, since the catch above ends normally. A deleted component
  // is skipped, because its members are gone.
  if (self) {
    ReadFrom_ = savedFrom;
    Notice_ = savedNotice;
  }
  return answer;
}

}  // namespace vel
