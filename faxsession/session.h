// The fax session record shared by sender and receiver, the messages a session sends to its
// owner window, the status and log codes, and the start and end of a session on a port's
// dispatcher.
//
// Threads.  A session is launched on the user-interface thread: the prepare step and the first
// state-machine call run there; afterwards the port's dispatch thread calls the state machine
// for each notification.  Every entry of the state machine (the first call, each notification,
// the abort) runs inside EnterFaxStateMachine, which holds the session's lock for the whole
// entry; a thread waiting for that lock keeps answering messages sent to its windows, so a
// dispatcher entry that is sending an FXM_ message to the waiting thread can finish.  An entry
// that arrives after CloseFaxSession is ignored.
//
// Requests (FXM_NEXTJOB, FXM_FILENAME, FXM_ACCEPT) wait up to 1000 ms for the owner window's
// answer.  Each request has a number (its wParam, counting from 1), a snapshot of the record
// and an answer slot of its own: the handler reads the snapshot (TakeFaxRequest), answers
// into the slot with the numbered setters, and the session applies the slot on its own thread
// once the answer came in time.  A request that times out is withdrawn: never delivered late,
// and an answer its handler gives afterwards is dropped, never taken for a later request.
// Notifications (FXM_STATUS, FXM_LOG, FXM_ERROR) are queued to the owner without waiting, so
// that a busy owner never holds up the protocol; they are never lost, arrive in order (with
// the requests), and each carries a snapshot (TFaxNotice) of what its handler reads, taken
// when it was sent; the owner's window procedure takes it with TakeFaxNotice instead of
// reading the live record.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "faxsession/engine_record.h"
#include "platform/comm/port.h"
#include "platform/core/text.h"

namespace vel {

// ---- messages -----------------------------------------------------------------------------

inline constexpr std::uint32_t FXM_ABORT = 0x7EA0;     // handed to the state machine, never sent
inline constexpr std::uint32_t FXM_NEXTJOB = 0x7EA1;   // answer 1: a next job was stored
inline constexpr std::uint32_t FXM_STATUS = 0x7EA2;    // wParam 1 first, 2 last, 0 other
inline constexpr std::uint32_t FXM_LOG = 0x7EA3;       // wParam the log code
inline constexpr std::uint32_t FXM_FILENAME = 0x7EA4;  // the window stores a name
inline constexpr std::uint32_t FXM_ACCEPT = 0x7EA5;    // answer 1 accept, 0 reject
inline constexpr std::uint32_t FXM_ERROR = 0x7EA6;     // wParam the error code (low 16 bits signed)
inline constexpr std::uint32_t FXM_FINISH = 0x7EA7;    // posted; wParam low 16 bits of ErrorCode

// How long a session waits for the owner window's answer.
inline constexpr unsigned kFaxMessageTimeoutMs = 1000;

// Error codes of this layer.
inline constexpr int kErrNoTrigger = -5001;        // a trigger of the launch could not be made
inline constexpr int kErrCancelRequested = -6005;  // "Cancel requested" (the abort)

// The window reads an error code as the signed low 16 bits of wParam.
inline constexpr int FaxCodeOfWParam(std::uintptr_t wParam) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(wParam & 0xFFFF));
}

// ---- codes --------------------------------------------------------------------------------

enum TFaxStatusCode : std::uint16_t {
  scPreparingModem = 1,
  scDialing = 2,
  scRedialWait = 3,
  scSendingPageData = 4,
  scSendingEop = 5,
  scSendPageError = 6,
  scRemoteAcceptedPage = 7,
  scAwaitingCall = 20,
  scCallNotConnected = 21,
  scAnsweringCall = 22,
  scCallIsFax = 23,
  scReceivingPageData = 24,
  scAwaitingPageEnd = 25,
  scAwaitingDocEnd = 26,
  scAwaitingHangup = 27,
  scClass2HangupSeen = 28,
  scNegotiating = 40,
  scRemoteIdKnown = 41,
  scUserAbort = 42,
  scSessionDone = 43,
};

enum TFaxLogCode : std::uint8_t {
  lcSendStarted = 1,
  lcSendFinished = 2,
  lcSendFailed = 3,
  lcReceiveStarted = 4,
  lcReceiveFinished = 5,
  lcReceiveSkipped = 6,
  lcReceiveFailed = 7,
};

enum TFaxClass : std::uint8_t { fcUnknown, fcDetect, fcClass1, fcClass2, fcClass2_0 };

// Bits of TFaxSession::Options.
enum TFaxOption : std::uint16_t {
  AbortNoConnect = 1,
  ExitOnError = 2,
  SoftwareFlow = 8,
};

// ---- the record ---------------------------------------------------------------------------

// A window handle of the message layer (platform/msg).
using TFaxWindow = std::uintptr_t;
// The session's state machine: a dispatcher procedure (window, message, wParam, lParam).
using TFaxStateMachine = PortProcedure;
// The prepare step of a launch: runs on the caller's thread before the state machine starts.
using TFaxPrepareStep = void (*)(TFaxEngine* engine);

struct TFaxNotice;
// Fills the modem half of a notice (page progress, negotiated values); set by the engine
// record's constructor, none for a bare session.
using TFaxNoticeFiller = void (*)(TFaxEngine* engine, TFaxNotice& notice);

struct TFaxSessionControl;  // the lock, the close state and the notices (session.cpp)

struct TFaxSession {
  TFaxSession();
  ~TFaxSession();
  TFaxSession(const TFaxSession&) = delete;
  TFaxSession& operator=(const TFaxSession&) = delete;

  std::int32_t DataTrigger = 0;         // result of setting the data threshold (0 on success)
  std::int32_t StatusTimer = 0;         // timer trigger pacing the status reports
  std::int32_t TimeoutTimer = 0;        // timer trigger of response and phase time-outs
  std::int32_t OutFreeTrigger = 0;      // status trigger, type 3 (free room in the output buffer)
  std::int32_t OutUsedTrigger = 0;      // status trigger, type 4 (bytes waiting in it)
  std::int32_t ModemStatusTrigger = 0;  // status trigger, type 1 (modem status lines)
  std::uint32_t StatusInterval = 1;     // seconds between two status reports (0 counts as 1)
  TFaxWindow OwnerWindow = 0;           // receives the FXM_ messages
  std::int32_t PortHandle = 0;          // the dispatcher's 16-bit handle of the port
  TFaxStateMachine StateMachine = nullptr;
  std::uint8_t IsSender = 0;
  std::uint8_t SendingCover = 0;
  // 1 from the end of a successful prepare step until the triggers are released; read by
  // the component's class query from the user-interface thread at any time.
  std::atomic<std::uint8_t> Running{0};
  std::uint16_t DialAttempts = 1;
  std::uint16_t DialAttemptsMade = 0;
  std::uint16_t DialRetryWait = 0;  // ticks
  std::uint16_t Options = 0;        // TFaxOption bits
  std::uint16_t Status = 0;         // TFaxStatusCode, 0 before the first
  std::int32_t ErrorCode = 0;       // last error reported by the session, 0 none
  std::int32_t CurrentPage = 0;
  std::int32_t PageCount = 0;
  std::int32_t CoverPageCount = 0;
  std::int32_t BytesDone = 0;
  std::int32_t PageLength = 0;
  TFaxClass FaxClass = fcUnknown;
  FixedString<20> StationID;
  FixedString<20> RemoteID;
  FixedString<255> DestinationDir;
  FixedString<255> FaxFileExt{"APF"};
  FixedString<255> FaxFile;
  FixedString<255> CoverFile;
  FixedString<40> PhoneNumber;
  FixedString<255> HeaderTitle;      // tag $S
  FixedString<255> HeaderRecipient;  // tag $R
  FixedString<255> HeaderSender;     // tag $F
  std::uint8_t SavedFileMode = 0;

  TFaxNoticeFiller NoticeFiller = nullptr;
  std::unique_ptr<TFaxSessionControl> Control;
};

// Creates a session: port handle, owner window, the first 20 characters of the station ID;
// StatusInterval 1, DialAttempts 1, Options 0, FaxFileExt "APF".  0, or -8 (session stays
// null).
int CreateFaxSession(TFaxSession*& session, std::string_view stationID, std::uint16_t portHandle,
                     TFaxWindow ownerWindow);
// Frees the session (nothing when null) and sets the pointer to null; returns 0.
int FreeFaxSession(TFaxSession*& session);

// The port of the session's PortHandle, or nullptr.
SerialPort* SessionPort(TFaxEngine* engine);
// The engine record stored in the user slot of the port named by a dispatcher lParam, or
// nullptr (how a state machine finds its record).
TFaxEngine* FindFaxEngine(std::intptr_t lParam);
// The user slot that holds the engine record while a session runs.
inline constexpr int kEngineUserSlot = 2;

// ---- what the owner window calls while it answers -----------------------------------------

// Only dial characters: digits, '*', '#', ',', '!', '@' and W, P, T in either case.  A number
// or dial prefix from outside never changes the dial command.
std::string FilterDialString(std::string_view text);
// The answer to FXM_NEXTJOB number `request` (its wParam): PhoneNumber := the dial characters
// of `phone`, first 40; FaxFile and CoverFile := the two names as given (file names are
// case-sensitive).  Stored in the request's slot; dropped when that request is no longer open.
void SetNextJob(TFaxEngine* engine, std::uintptr_t request, std::string_view phone, std::string_view faxFile,
                std::string_view coverFile);
// The same for the request now open (a handler that answers within its time-out); before
// the session's first request it sets the record itself.
void SetNextJob(TFaxEngine* engine, std::string_view phone, std::string_view faxFile,
                std::string_view coverFile);
// The answer to FXM_FILENAME number `request`: FaxFile := name (as SetNextJob).
void SetReceiveFileName(TFaxEngine* engine, std::uintptr_t request, std::string_view name);
void SetReceiveFileName(TFaxEngine* engine, std::string_view name);

// ---- what the session sends -----------------------------------------------------------------

// FXM_STATUS with wParam (first ? 1 : 0) | (last ? 2 : 0).
void NotifyStatus(TFaxEngine* engine, bool first, bool last);
// FXM_NEXTJOB; true when the window answered 1 in time; a job it stored is then in the record.
bool RequestNextJob(TFaxEngine* engine);
// FXM_LOG with the code.
void NotifyLog(TFaxEngine* engine, TFaxLogCode code);
// FaxFile := empty, then FXM_FILENAME: FaxFile holds the window's name, or stays empty when it
// did not answer in time.
void RequestFileName(TFaxEngine* engine);
// FXM_ACCEPT; true when the window accepts the call (false when it did not answer in time).
bool RequestAccept(TFaxEngine* engine);
// ErrorCode := code, then FXM_ERROR with wParam = code.
void NotifyError(TFaxEngine* engine, int code);

// What the handler of a notification reads of the session, taken when it was sent.
struct TFaxNotice {
  std::uint32_t Message = 0;  // FXM_STATUS, FXM_LOG or FXM_ERROR, or a request
  std::uintptr_t WParam = 0;
  std::uint64_t Request = 0;  // the request's number; 0 for a notification
  std::uint16_t Status = 0;
  std::int32_t ErrorCode = 0;
  std::int32_t CurrentPage = 0;
  std::int32_t PageCount = 0;
  std::int32_t CoverPageCount = 0;
  std::int32_t BytesDone = 0;
  std::int32_t PageLength = 0;
  std::uint8_t IsSender = 0;
  std::uint8_t SendingCover = 0;
  std::uint16_t DialAttempts = 1;
  std::uint16_t DialAttemptsMade = 0;
  TFaxClass FaxClass = fcUnknown;
  FixedString<20> RemoteID;
  FixedString<255> FaxFile;
  // The modem half (TFaxNoticeFiller): page progress as the component shows it and the
  // negotiated values.
  std::uint16_t ProgressPages = 0;
  std::uint16_t ProgressPage = 0;
  std::int32_t ProgressBytesDone = 0;
  std::int32_t ProgressPageLength = 0;
  std::uint32_t ConnectBPS = 0;
  std::uint8_t ConnectResolution = 0;
  std::uint8_t ConnectWidth = 0;
  std::uint8_t ConnectECM = 0;
  std::uint16_t HangupReason = 0;
  // The settings, so that a handler reads nothing of the live record.
  FixedString<20> StationID;
  FixedString<255> FaxFileExt;
  std::uint16_t Options = 0;
  std::uint32_t StatusInterval = 1;
  std::uint32_t InitBaud = 0;
  std::uint32_t NormalBaud = 0;
  FixedString<40> ModemInit;
  std::uint16_t DesiredBPS = 9600;
  char DesiredECM = '0';
};

// A snapshot of the session now (the modem half through its NoticeFiller).
TFaxNotice SnapshotFaxSession(TFaxEngine* engine);
// The owner window's side: the snapshot of the notification `message` now being handled.
// Notifications are delivered in order, so it is the oldest one kept for that message;
// snapshots of older notifications that were never handled are dropped.  For a request
// message, the open request's snapshot.  When none is kept, a fresh snapshot if no entry of
// the state machine is running on another thread, else a notice holding only the message.
TFaxNotice TakeFaxNotice(TFaxEngine* engine, std::uint32_t message);
// The snapshot of request number `request` (the message's wParam) while it is open; once it
// was withdrawn, a notice with nothing of the record (only Message, WParam and Request).
TFaxNotice TakeFaxRequest(TFaxEngine* engine, std::uint32_t message, std::uintptr_t request);

// ---- start and end ------------------------------------------------------------------------

// Starts a session, in this order: StateMachine; the data threshold and the five triggers;
// the engine record into user slot 2; the prepare step; one call of the state machine
// (window OwnerWindow, message 0, wParam 0, lParam PortLParam(PortHandle)); registration
// with the dispatcher; the status timer (StatusInterval seconds).  A failure of the triggers
// (-5001), of the prepare step (its own code, after a last status report) or of the
// registration (the dispatcher's code) ends the session with one FXM_FINISH.
void LaunchFaxSession(TFaxEngine* engine, TFaxPrepareStep prepare, TFaxStateMachine stateMachine);
// Ends the session: ReleaseSessionTriggers, then posts FXM_FINISH (wParam the low 16 bits of
// ErrorCode, lParam the engine record).  A second call does nothing.
void CloseFaxSession(TFaxEngine* engine);
// Removes the positive trigger handles (DataTrigger, TimeoutTimer, StatusTimer, OutFreeTrigger,
// OutUsedTrigger, ModemStatusTrigger) and zeroes all six, deregisters the state machine,
// clears the user slot and Running.
void ReleaseSessionTriggers(TFaxEngine* engine);
// StatusInterval in ticks (S * 1675 div 92), an interval of 0 counting as 1 second: what the
// launch and the state machines arm StatusTimer with.
std::uint32_t StatusIntervalTicks(TFaxEngine* engine);
// True from the start of LaunchFaxSession until CloseFaxSession.
bool FaxSessionOpen(TFaxEngine* engine);

// One entry of the state machine under the session's lock; ignored when the session is closed.
// An abort that arrives while the launch has not yet made its first call (a message handled
// during the prepare step) is kept and delivered after the prepare step in place of the first
// call (when the prepare step failed, its failure ends the session instead).  An abort from a
// handler on the thread of a running entry (a same-thread send is a direct call) runs when
// that entry returns; any other re-entry is dropped.
void EnterFaxStateMachine(TFaxEngine* engine, std::uintptr_t window, std::uint32_t message,
                          std::uintptr_t wParam, std::intptr_t lParam);
// The abort: FXM_ABORT to the state machine through EnterFaxStateMachine (window 0, wParam 0,
// lParam PortLParam(PortHandle)).  When it returns the state machine has run its abort step,
// unless the session was not running (nothing happens) or the abort was kept for later as
// EnterFaxStateMachine says.
void AbortFaxSession(TFaxEngine* engine);
// True once an abort was asked for and the launch has not yet delivered it (lets a prepare
// step stop waiting for the modem early).
bool FaxAbortPending(TFaxEngine* engine);

// Holds the session's lock, as an entry does, so that the owner can read the live record
// between entries; waiting for it keeps answering messages sent to this thread's windows.
class TFaxSessionLock {
 public:
  explicit TFaxSessionLock(TFaxEngine* engine);
  ~TFaxSessionLock();
  TFaxSessionLock(const TFaxSessionLock&) = delete;
  TFaxSessionLock& operator=(const TFaxSessionLock&) = delete;

 private:
  TFaxSessionControl* control_;
};

// ---- texts --------------------------------------------------------------------------------

// The status text of codes 1 .. 42 (at most 80 characters); empty for any other code and
// when the table has no entry.
std::string LoadStatusText(int code);
// The tags of a header line, in one left-to-right pass: $D date, $T time, $I StationID,
// $N pages in all, $P this page, $S HeaderTitle, $R HeaderRecipient, $F HeaderSender; other
// tags and a lone "$" give the empty text.  A tag runs from "$" to the next blank (the blank
// stays) and is known by its second character in upper case.  Inserted values are not
// expanded again; the result is cut to 255 characters.
std::string ExpandHeaderTags(TFaxEngine* engine, std::string_view line);
// The date and time texts of the tags: the locale's short date and its time (strftime %x, %X).
std::string FaxDateText(const std::tm& local);
std::string FaxTimeText(const std::tm& local);
// Upper-cases the ASCII letters of a string in place.
void UpperCaseInPlace(std::string& s);

}  // namespace vel
