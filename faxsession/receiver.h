// The receiving engine: its record (TFaxReceiver), the APF file it writes for each received
// document, and the state machine that waits for rings, answers, negotiates (Class 1 with our
// own T.30, Class 2 and 2.0 through the modem's), writes and confirms every page, and waits
// for the next call.
//
// Files: receiver_output.cpp holds the record and the APF output (receive buffer, the DLE
// page-data reader, file creation, page bookkeeping); receiver.cpp the prepare step and the
// frame of the state machine with the states every class shares; receiver_class1.cpp the
// Class 1 frame dialogue; receiver_class2.cpp the Class 2 and 2.0 reports.
//
// Threads: everything below runs inside an entry of the state machine (EnterFaxStateMachine
// holds the session's lock) or in the prepare step, never twice at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "faxformat/apf.h"
#include "faxsession/engine_record.h"
#include "faxsession/engine_errors.h"
#include "faxsession/session.h"

namespace vel {

// Receiver states.  6 and 17 have no step of their own in the base dialogue; 17 is the
// Class 1 state that reads the frames a caller repeats after "+FCERROR".
enum TReceiverState : std::uint8_t {
  rsPrepareCall = 1,
  rsClass1Select = 2,
  rsClass2Select = 3,
  rsClass2Capability = 4,
  rsClass2Flow = 5,
  rsClass2SetupDone = 7,
  rsWaitRings = 8,
  rsAnswer = 9,
  rsC1Connect = 10,
  rsC1SendDIS = 11,
  rsC1ReceiveFrames = 12,
  rsC1Retry = 13,
  rsC1RetryFrames = 14,
  rsC1TrainConnect = 15,
  rsC1ReadTCF = 16,
  rsC1RepeatedFrames = 17,
  rsC1TrainBad = 18,
  rsC1TrainGood = 19,
  rsC1SendCFR = 20,
  rsC1PageConnect = 21,
  rsC2Connect = 22,
  rsC2Session = 23,
  rsC2PageConnect = 24,
  rsPageStart = 25,
  rsPageData = 26,
  rsC1PageCarrierEnd = 27,
  rsC1PostPage = 28,
  rsC1FinishPage = 29,
  rsC1SendMCF = 30,
  rsC1WaitDCN = 31,
  rsC1HangupOK = 32,
  rsC2PageEnd = 33,
  rsC2Hangup = 34,
  rsEndCall = 35,
  rsError = 36,
  rsFinished = 37,
};

// What the next page start does with the file.
enum TPageDisposition : std::uint8_t {
  pdNone = 0,
  pdInterrupt = 1,
  pdNextPage = 2,
  pdNewDocument = 3,
  pdEndOfFax = 4,
};

struct TFaxReceiver : TFaxEngine {
  std::uint8_t OneFax = 0;           // end the session after the first call
  std::uint8_t ConstantStatus = 0;   // the whole session is one run of status reports
  std::uint8_t FirstStatusSent = 0;  // the first report of the current run went out
  std::uint8_t LastDataByte = 255;   // previous page-data byte (DLE handling); 255 none
  std::uint8_t PageDisposition = 0;  // TPageDisposition
  std::uint8_t State = rsPrepareCall;
  // A page header was written and the page is neither finished nor discarded: only such a
  // page is finished by the error state.
  std::uint8_t PageInProgress = 0;
  // The owner window named a file in this call (log 7 is due when the call fails, even when
  // the name could not be taken as ours).
  std::uint8_t FileNamed = 0;
  // The fax of this call was accepted (a repeated DCS after CFR does not ask again).
  std::uint8_t Accepted = 0;
  // The modem reported the page in progress as bad: it comes again into the same file.
  std::uint8_t PageRefused = 0;
  // A command could not be put: the port carries no call, so the session ends instead of
  // waiting for the next one (it would try the same dead port again at once, for ever).
  std::uint8_t PortFailed = 0;
  // The Class 1 post-page command was MPS (or PRI-MPS).
  std::uint8_t MorePages = 0;
  // Zero bytes of the training check: the current run and the longest one.
  std::uint16_t ZeroRun = 0;
  std::uint16_t LongestZeroRun = 0;
};

// Page data taken from the port in one call of the reader.
inline constexpr std::size_t kMaxPageBytesPerCall = 10000;

// ---- record ---------------------------------------------------------------------------------

// Allocates the record, its modem half and its session half (station ID cut to 20): 0, or -8
// with nothing left allocated.
int CreateFaxReceiver(TFaxReceiver*& receiver, std::string_view stationID, std::uint16_t portHandle,
                      TFaxWindow ownerWindow);
// Frees all three halves (nothing when null) and sets the pointer to null; returns 0.
int FreeFaxReceiver(TFaxReceiver*& receiver);

// ---- APF output -----------------------------------------------------------------------------

// Writes the buffered bytes at the file's position: 0, the I/O result, or -160 for a short
// write (reported with NotifyError).  The buffer is empty afterwards in every case.
int FlushReceiveBuffer(TFaxReceiver* r);
// Stores one page-data byte (bit-reversed in Class 2); false when a full buffer could not
// be written.
bool AddReceivedByte(TFaxReceiver* r, std::uint8_t byte);
// Takes DLE-framed page data from the port (at most 10000 bytes a call): true when the page
// ended (DLE ETX) or its data could not be written (ErrorCode set).  Each batch re-arms the
// time-out timer for DataTimeout.
bool ReadPageData(TFaxReceiver* r);
// The remote ID and the date into the file header, written at offset 0.
int RewriteReceiveHeader(TFaxReceiver* r);
// Writes a page header over page `page` of the file (found by walking the chain).
int WriteReceivePageHeader(TFaxReceiver* r, int page, const TAPFPageHeader& header);
// Asks the owner for the file's name and creates the file with its header: true when created.
// A name that holds data is never emptied (I/O result 5, FaxFile cleared); an empty name is
// -6010.  ErrorCode holds the failure.
bool CreateReceiveFile(TFaxReceiver* r);
// A zeroed page header with the negotiated flags, written at the end of the file; the page
// is then in progress.  0 or the I/O result.
int StartReceivedPage(TFaxReceiver* r);
// Counts the page in the file header and writes its page header with its data length.
int FinishReceivedPage(TFaxReceiver* r);
// Cuts away the page in progress (a bad Class 2/2.0 page): 0, the seek's code, or the
// truncation's I/O result.
int DiscardReceivedPage(TFaxReceiver* r, bool& seekFailed);
// Closes the APF file (its result ignored: a file never opened does no harm).
void CloseReceiveFile(TFaxReceiver* r);

// ---- session --------------------------------------------------------------------------------

// The prepare step handed to LaunchFaxSession.
void PrepareReceiver(TFaxEngine* engine);
// The state machine handed to LaunchFaxSession.
void ReceiverStateMachine(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

namespace receiver_detail {

// The event of one entry.
enum class TReceiverEvent { Data, Timeout, Status, Abort, Other };

// Shared between the state files.
void HangUpReceiver(TFaxReceiver* r);
void StepClass1(TFaxReceiver* r, TReceiverEvent event, std::string_view line);
void StepClass2(TFaxReceiver* r, std::string_view line);
// Software flow control for receiving (6144 / 2048), when the session's option asks for it.
void SetReceiveFlow(TFaxReceiver* r, bool on);
// True when a put went out whole; otherwise the call ends with the put error (error state).
bool Sent(TFaxReceiver* r, int putResult);
// A command with its pause (the response is restarted), checked as Sent does.
bool Command(TFaxReceiver* r, std::string_view command);
// The number of a hang-up report (Class 2 decimal, Class 2.0 hexadecimal).
int HangupCodeOf(TFaxReceiver* r, std::string_view line);
// Writes what is buffered without reporting a failure (the error state keeps its own code).
void FlushQuietly(TFaxReceiver* r);
void ArmTimeout(TFaxReceiver* r, std::uint32_t ticks);
void StopTimeout(TFaxReceiver* r);
// Handles a complete Class 1 frame read in a response state (DCN, FTT, RTN); true when the
// entry must act at once (the state changed to the error state).
bool TakeClass1Frame(TFaxReceiver* r);
bool IsClass2(const TFaxReceiver* r);
// Ends the fax's file normally: close, log 5, FaxFile empty.
void EndDocument(TFaxReceiver* r);
// The post-page command of the last frame (with PRI-Q read as Q): MPS, EOP or EOM.
bool IsPostPageCommand(std::uint8_t fcf);

}  // namespace receiver_detail

}  // namespace vel
