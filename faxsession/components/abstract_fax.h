// TVelCustomAbstractFax: the base of the send and receive fax components, and TVelAbstractFax,
// which is the same with its common properties published.
//
// A fax component links a serial port, a status display and a fax log; it holds one engine
// record (made by the subclass) for its whole life and owns a hidden message window of class
// "velFaxHandler".  The session's FXM_ messages reach that window on the user-interface
// thread, and its window procedure turns them into the virtual event raisers below and the
// handlers behind them (std::function properties, as the converter component has them).
//
// What the handlers read.  A status, log or error notification may be handled after the
// session has moved on (a slow handler, a modal dialog): while its event runs, every query
// of the component (SessionStatus, ErrorCode, RemoteStationID, the page progress, the
// negotiated values, the settings) answers from the snapshot taken when the notification was
// sent.  While a request (next job, file name, accept) is answered, they answer from the
// snapshot the session took for that request (the session waits for the answer only up to
// its time-out, and an answer given later is dropped).  Anywhere else, and for the setters,
// the live record is used under the session's lock (waiting for it keeps answering messages
// sent to this thread).
//
// Exceptions.  Negative results of the engine become exceptions (RaiseForCode), except while
// the component is loading (SetLoading).  An exception of an event handler never leaves the
// window procedure: it ends that event (a request then answers "no": no job, no name,
// reject), and goes to the program's handler (SetFaxEventErrorHandler).
//
// The program: call InstallQtMessagePump (platform/msg/qt) on the user-interface thread, which
// also lets that thread answer sent messages while it waits for a port.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faxsession/components/fax_companions.h"
#include "faxsession/engine_record.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "platform/comm/port.h"
#include "platform/msg/message.h"

namespace vel {

// The window class of the fax components' message windows.
inline constexpr const char* kFaxWindowClassName = "velFaxHandler";

// A set of TFaxClass (bit 1 << class).
using TFaxClassSet = std::uint8_t;
constexpr TFaxClassSet FaxClassBit(TFaxClass c) { return static_cast<TFaxClassSet>(1u << c); }
constexpr bool FaxClassIn(TFaxClassSet set, TFaxClass c) { return (set & FaxClassBit(c)) != 0; }

// The events (CP is the component).
using TFaxStatusEvent = std::function<void(QObject* CP, bool First, bool Last)>;
using TFaxLogEvent = std::function<void(QObject* CP, TFaxLogCode LogCode)>;
using TFaxErrorEvent = std::function<void(QObject* CP, int ErrorCode)>;
using TFaxFinishEvent = std::function<void(QObject* CP, int ErrorCode)>;

// Where an exception of a fax component's event handler goes (the window procedure never
// lets one through).  nullptr drops them.  User-interface thread.
void SetFaxEventErrorHandler(std::function<void(std::exception_ptr)> handler);

// Port settings every fax session needs; forced on a port when it is linked.
inline constexpr std::uint32_t kFaxPortBaud = 19200;
inline constexpr std::size_t kFaxPortBufferSize = 8192;

class TVelCustomAbstractFax : public QObject {
 public:
  // Links the port the owner holds (`port`, with the fax settings forced on it) and the first
  // free status display and fax log among the owner's components.
  explicit TVelCustomAbstractFax(QObject* owner = nullptr, SerialPort* port = nullptr);
  // Ends a session that still runs, destroys the message window and removes its entry.
  ~TVelCustomAbstractFax() override;
  TVelCustomAbstractFax(const TVelCustomAbstractFax&) = delete;
  TVelCustomAbstractFax& operator=(const TVelCustomAbstractFax&) = delete;

  // ---- event raisers (a subclass may take them over) ----

  // StatusDisplay's UpdateDisplay, then OnFaxStatus.
  virtual void FireFaxStatus(QObject* CP, bool First, bool Last);
  // FaxLog's WriteHistoryEntry, then OnFaxLog; for a receive that finished, was skipped or
  // failed (5, 6, 7) FaxFile is emptied afterwards.
  virtual void FireFaxLog(QObject* CP, TFaxLogCode LogCode);
  virtual void FireFaxError(QObject* CP, int ErrorCode);
  virtual void FireFaxFinish(QObject* CP, int ErrorCode);
  // The requests of the sender and the receiver; their components override these.  Here: no
  // next job, the name kept as it is, the call accepted.
  virtual void FireFaxNext(QObject* CP, std::string& Number, std::string& FaxFile, std::string& CoverFile);
  virtual void FireFaxName(QObject* CP, std::string& FaxFile);
  virtual void FireFaxAccept(QObject* CP, bool& Accept);

  TFaxStatusEvent OnFaxStatus;
  TFaxLogEvent OnFaxLog;
  TFaxErrorEvent OnFaxError;
  TFaxFinishEvent OnFaxFinish;

  // ---- properties ----

  std::uint32_t InitBaud() const;
  // ApplyInitBaud (value, NormalBaud), switching the port at once.
  void SetInitBaud(std::uint32_t value);
  std::uint32_t NormalBaud() const;
  void SetNormalBaud(std::uint32_t value);
  TFaxClass FaxClass() const;
  void SetFaxClass(TFaxClass value);
  std::string ModemInit() const;
  void SetModemInit(std::string_view value);  // StoreModemInit
  std::string StationID() const;
  void SetStationID(std::string_view value);  // the first 20 characters

  // The linked port; none once the port object is gone.
  SerialPort* ComPort() const;
  // Links the port; a newly linked port gets the fax settings (not while loading).
  void SetComPort(SerialPort* port);
  TVelAbstractFaxStatus* StatusDisplay() const { return StatusDisplay_.data(); }
  void SetStatusDisplay(TVelAbstractFaxStatus* display);  // also sets the display's Fax
  TVelFaxLog* FaxLog() const { return FaxLog_.data(); }
  void SetFaxLog(TVelFaxLog* log);  // also sets the log's Fax
  // The file to send, or the name of the file being received (at most 255 characters).
  // While a receive log event runs: the file of that log's call as the session had it, even
  // when a later call was named meanwhile (a handler that waits in a dialog answers the next
  // call's name request).
  std::string FaxFile() const;
  void SetFaxFile(std::string_view value);

  bool AbortNoConnect() const;
  void SetAbortNoConnect(bool on);
  bool ExitOnError() const;
  void SetExitOnError(bool on);
  bool SoftwareFlow() const;
  void SetSoftwareFlow(bool on);
  std::uint16_t StatusInterval() const;
  void SetStatusInterval(std::uint16_t seconds);
  std::uint16_t DesiredBPS() const;
  void SetDesiredBPS(std::uint16_t bps);
  bool DesiredECM() const;
  void SetDesiredECM(bool on);
  std::string FaxFileExt() const;
  void SetFaxFileExt(std::string_view ext);

  // ---- queries (during a session they show its progress) ----

  std::string RemoteStationID() const;
  // The classes the modem offers.  Asks the modem (ValidatePort first, no reset) only while no
  // session runs; otherwise, and afterwards, the answer of the last query.  A modem that does
  // not answer gives the empty set.
  TFaxClassSet ModemFaxClasses();
  std::uint16_t SessionStatus() const;
  int ErrorCode() const;
  std::uint16_t ConnectBPS() const;
  std::uint8_t ConnectResolution() const;  // 1 fine
  std::uint8_t ConnectWidth() const;       // 1: 2048 pixels
  bool ConnectECM() const;
  std::uint16_t HangupReason() const;
  std::uint16_t FaxPageCount() const;
  std::uint16_t PageNumber() const;
  std::int32_t PageBytesDone() const;
  std::int32_t PageBytesTotal() const;

  // The text of a status code; empty for 43 and any code outside 1 .. 42.
  static std::string StatusText(std::uint16_t Code);

  // ---- operations ----

  // Throws EPortNotAssigned (no port), ECannotUseWithWinSock (network layer), or, after the
  // port's handle went to the engine, EOutputBufferTooSmall (output buffer below 8192 bytes).
  void ValidatePort();
  // Cancels the running session: the state machine runs its abort step (status 42, error
  // -6005, last status report, FXM_FINISH) before this returns.  Nothing without a session.
  void AbortSession();

  // Loading from saved settings: while set, the port writer forces nothing and engine
  // failures do not throw.  Clearing it runs Loaded.
  void SetLoading(bool loading);
  bool Loading() const noexcept { return Loading_; }
  // The streamed marker: a stored form holds "FakeProperty"; one that lacks it loads with
  // StatusInterval 1.
  int FakeProperty() const noexcept { return FakeProperty_; }
  void ReadFakeProperty(int value) noexcept { FakeProperty_ = value; }
  int WriteFakeProperty() noexcept;  // 1, and FakeProperty := 1

  // A sibling was inserted into the owner or is being removed (see fax_companions.h).
  virtual void Notification(QObject* AComponent, TOperation Operation);

  // The first status display (fax log) among the components owned by `component`, depth
  // first, whose Fax is not set.
  static TVelAbstractFaxStatus* FindFreeStatusDisplay(QObject* component);
  static TVelFaxLog* FindFreeFaxLog(QObject* component);

  // The engine record (null until the subclass made it) and the message window's handle.
  TFaxEngine* Engine() const noexcept { return Engine_; }
  WindowHandle MessageWindowHandle() const noexcept;
  std::uint8_t Kind() const noexcept { return Kind_; }  // 1 send, 2 receive

  // The window procedure of "velFaxHandler" windows.
  static std::intptr_t FaxWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam);

 protected:
  // Once per program (later calls do nothing).
  static void RegisterFaxWindowClass();
  // Creates the hidden message window and adds its entry to the window list; EInternal
  // (-1006) when none can be made.
  void CreateNotifyWindow();
  // The subclass's engine record (it keeps ownership), its kind, prepare step and state
  // machine.  A record without a notice filler gets the one of FillFaxModemNotice.
  void AttachEngine(TFaxEngine* engine, std::uint8_t kind, TFaxPrepareStep prepare, TFaxStateMachine machine);
  // ValidatePort, then LaunchFaxSession with the kind's prepare step and state machine.  The
  // prepare step handles window messages: a launch asked for from inside them (while this
  // component's launch runs) is refused and does nothing.  When the component is destroyed
  // inside them, the launch ends the session once and touches nothing of the component.
  void LaunchSession();
  // Before the record is freed (the subclass destructors call it first): a session that
  // still runs is aborted (and closed, should the abort not close it), a notification of the
  // port still in flight is waited for, and the component lets go of the record.
  void EndSessionBeforeFree();
  // Runs `release` (what frees the subclass's engine record) now, or, when the component is
  // destroyed inside its own launch, once that launch has returned: the prepare step still
  // uses the record after the message handling that destroyed the component.
  void FreeRecordWhenIdle(std::function<void()> release);
  // Raises the exception of a negative code, except while loading.
  void Check(int code) const;
  // What runs when loading ends.
  virtual void Loaded();

  // The snapshot the queries answer from while an event runs; none outside events.
  const TFaxNotice* EventNotice() const noexcept { return Notice_; }
  // Holds the session's lock while a subclass reads or writes its record's live fields.
  class LiveAccess;

 private:
  // Where the queries read from (see the header comment).
  enum class ReadFrom : std::uint8_t { LockedLive, Notice };

  // GetPageProgress, from the snapshot in force or from the record.
  struct PageProgress {
    std::uint16_t pages = 0, page = 0;
    std::int32_t done = 0, length = 0;
  };
  PageProgress CurrentProgress() const;

  std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam);
  void ForcePortSettings(SerialPort* port);

  TFaxEngine* Engine_ = nullptr;
  std::uint8_t Kind_ = 0;
  std::unique_ptr<vel::MessageWindow> MessageWindow_;
  TFaxPrepareStep PrepareStep_ = nullptr;
  TFaxStateMachine StateMachine_ = nullptr;
  SerialPort* ComPort_ = nullptr;
  std::uint16_t ComPortHandle_ = 0;  // to know whether ComPort_ still exists
  QPointer<TVelAbstractFaxStatus> StatusDisplay_;
  QPointer<TVelFaxLog> FaxLog_;
  std::string FaxFile_;
  TFaxClassSet ClassCache_ = 0;
  int FakeProperty_ = 0;
  bool Loading_ = false;

  ReadFrom ReadFrom_ = ReadFrom::LockedLive;
  const TFaxNotice* Notice_ = nullptr;

  // The launch running on this component, kept by the launch itself so that it outlives a
  // component destroyed inside it.
  struct LaunchFrame {
    bool destroyed = false;
    std::vector<std::function<void()>> deferred;  // record releases, run when the launch ends
  };
  std::shared_ptr<LaunchFrame> Launch_;
};

// The dispatch thread may be inside the state machine at any time (notifications do not
// hold it up): the live record is read and written only under the session's lock.  Inside
// an event the queries answer from the snapshot and never get here; a setter called from a
// request's handler waits for the lock until the session stops waiting for that answer.
class TVelCustomAbstractFax::LiveAccess {
 public:
  explicit LiveAccess(const TVelCustomAbstractFax& fax) {
    if (TFaxEngine* e = fax.Engine(); e && e->Session) lock_.emplace(e);
  }

 private:
  std::optional<TFaxSessionLock> lock_;
};

// The published component.
class TVelAbstractFax : public TVelCustomAbstractFax {
 public:
  using TVelCustomAbstractFax::TVelCustomAbstractFax;
};

// The window list: one entry {window, component} per message window of the program.
// InitFaxComponents at program start, DoneFaxComponents at exit (the list exists without
// them too).  User-interface thread only.
void InitFaxComponents();
void DoneFaxComponents();
// The component of the first entry with that window, or none.
TVelCustomAbstractFax* FindFaxByWindow(WindowHandle window);

// The modem half of a notification's snapshot: page progress as the component shows it
// (GetPageProgress) and the negotiated values.  The engine records' notice filler.
void FillFaxModemNotice(TFaxEngine* engine, TFaxNotice& notice);

}  // namespace vel
