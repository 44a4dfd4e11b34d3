// The modem half of every fax session (TFaxModemState) and the command layer through which
// the engine talks to the modem: AT commands with their pauses, the response time-out, the
// response line and its result-code tests, the awaited command-and-answer exchange used
// before a session runs, the DTR drop, the init/normal baud switch, the search for a page in
// the APF file, and the component's page-progress and remote-ID queries.
//
// Every operation that talks to the port takes the engine record (TFaxEngine, whose first
// field is the session and whose second is this record) and reaches the port through the
// session's PortHandle.  Pure operations take the modem record alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "faxformat/apf.h"
#include "faxsession/class1_frames.h"
#include "faxsession/engine_util.h"
#include "platform/core/ticks.h"
#include "platform/core/io_result.h"
#include "platform/core/text.h"

namespace vel {

struct TFaxEngine;
struct TFaxSession;

// Strings of the modem record (length-prefixed, cut to their capacity).
using TModemString = FixedString<40>;
using TClass2Name = FixedString<13>;

// Slots of Class2Names (the names themselves are filled by SetClass2Names, fax_class.h).
enum TClass2Slot : int {
  c2ClassCommand = 0,          // AT+FCLASS=2 / AT+FCLASS=2.0
  c2CapabilityCommand,         // AT+FDIS / AT+FIS
  c2LocalIDCommand,            // AT+FLID / AT+FLI
  c2ReceiveCapabilityCommand,  // AT+FDCC / AT+FCC
  c2ConnectReport,             // +FCON / +FCO
  c2RemoteCapabilityReport,    // +FDIS / +FIS
  c2SessionReport,             // +FDCS / +FCS
  c2TransmitIDReport,          // +FTSI / +FTI
  c2CalledIDReport,            // +FCSI / +FCI
  c2PageStatusReport,          // +FPTS / +FPS
  c2SlotCount
};

// Class 1 modulations are numbered 1 (2400) to 6 (14400); index 0 of the tables is unused.
inline constexpr int kModulationCount = 6;
using TModulationSet = std::array<std::uint8_t, kModulationCount + 1>;

inline constexpr std::size_t kReceiveBufferSize = 4096;
inline constexpr std::size_t kTCFBufferSize = 8192;

// The built-in init string (the sender replaces X4 by its dialling options).
inline constexpr std::string_view kBuiltInInit = "ATE0Q0V1X4S0=0S2=43";

// Engine defaults and timing constants.
inline constexpr std::uint16_t kDefaultResponseTimeout = 182;  // ticks, about 10 s
inline constexpr std::uint16_t kDefaultDataTimeout = 1092;     // ticks, about 60 s
inline constexpr std::uint32_t kDefaultDialWait = 1092;        // ticks, about 60 s
inline constexpr std::uint32_t kCommandPauseMs = 100;          // SendCommand
inline constexpr std::uint32_t kQuickCommandPauseMs = 40;      // SendCommandQuick and the HDLC commands
inline constexpr std::uint32_t kDtrDropMs = 500;               // ResetModemLine
inline constexpr std::uint32_t kBaudSwitchWaitTicks = 9;       // SwitchBaud
inline constexpr std::uint32_t kModulationListTicks = 36;      // QueryClass1Modulations, after the list

struct TFaxModemState {
  std::uint8_t StatusPending = 0;      // a status change waits for the next entry of the state machine
  std::uint8_t ConnectResolution = 0;  // 1: the session's pages are fine
  std::uint8_t ConnectWidth = 0;       // 1: 2048-pixel lines
  std::uint8_t ConnectECM = 0;         // 1: error correction (a Class 2/2.0 report only)
  std::uint8_t RemoteFine = 0;         // the other station takes fine resolution
  std::uint8_t RemoteWide = 0;         // the other station takes 2048-pixel lines
  std::uint8_t FinalFrame = 0;         // the last Class 1 frame received had the final bit
  std::uint8_t ToneDial = 1;
  std::uint8_t LineRecords = 0;        // the sender's current page holds line records
  std::uint8_t CoverIsAPF = 0;
  std::uint8_t ModemInitialised = 0;   // the init strings have been sent
  std::uint8_t AtInitBaud = 0;         // the port runs at InitBaud now
  std::uint8_t CFRReceived = 0;
  std::uint8_t BlindDial = 0;
  std::uint8_t DetectBusy = 1;
  char DesiredECM = '0';
  char PageResolution = ' ';           // "0" normal, "1" fine (sender's current page)
  char PrevPageResolution = ' ';
  char FaxAndData = '0';
  std::uint8_t ScanCode = 0;           // negotiated minimum scan-line time code 0 .. 7
  std::uint8_t LastFCF = 0;            // FCF of the last Class 1 frame received
  std::uint8_t LineMatch = 0;          // position of the state machines' line-end matcher
  std::uint8_t FrameMatch = 0;         // position of their DLE ETX matcher
  std::uint16_t ResponseTimeout = kDefaultResponseTimeout;
  std::uint16_t DataTimeout = kDefaultDataTimeout;
  std::uint16_t DesiredBPS = 9600;     // 2400 .. 14400
  std::uint16_t ModulationIndex = 0;   // negotiated Class 1 modulation 1 .. 6
  std::int16_t MinLineBytes = 0;
  std::uint16_t HangupReason = 0;
  std::uint16_t ReceiveCount = 0;
  std::uint16_t TrainNonZero = 0;
  std::uint16_t PostPageTries = 0;
  std::uint32_t DialWait = kDefaultDialWait;
  std::uint32_t AnswerOnRing = 1;
  std::uint32_t RingCount = 0;
  std::uint32_t ConnectBPS = 0;
  std::uint32_t NormalBaud = 0;        // 0: none set
  std::uint32_t InitBaud = 0;          // 0: no switching
  std::array<std::uint8_t, kReceiveBufferSize> ReceiveBuffer{};
  IoFile APFFile;                      // the APF file being sent or received
  std::string APFFileName;
  TAPFFileHeader APFHeader;
  TAPFPageHeader PageHeader;
  std::array<TClass2Name, c2SlotCount> Class2Names{};
  TClass2Name HangupKeyword;           // "FHNG" (Class 2) or "FHS" (Class 2.0)
  FixedString<3> ModulationText;       // digits after AT+FTM= / AT+FRM=
  TModemString BuiltInInit{kBuiltInInit};
  TModemString ModemInit;              // the user's init string (StoreModemInit)
  TModemString DialPrefix;
  TResponseLine ResponseLine;          // characters since the last restart of the response
  Countdown ResponseCountdown;
  TModulationSet LocalModulations{};   // the modem offers modulation i
  TModulationSet RemoteModulations{};  // the other station offers modulation i
  std::array<std::uint8_t, kTCFBufferSize> TCFBuffer{};  // the zero bytes of the training check
  TClass1FrameBuffer Frame;            // the Class 1 frame being received (DLE-aware)
};

// ---- creation and setters -----------------------------------------------------------------

// Allocates a record with its defaults: 0, or -8 when memory runs out (nothing allocated).
int CreateModemState(TFaxModemState*& state);
// Frees the record (nothing when null) and sets the pointer to null; returns 0.
int FreeModemState(TFaxModemState*& state);

// The session's PortHandle := handle.
void SetSessionPort(TFaxEngine* engine, std::uint16_t handle);

// The user's init string: cut to 40 characters, upper-cased, "AT" put in front (and cut to
// 40 again) when it does not begin with "A"; an empty text clears it.
void StoreModemInit(TFaxModemState& state, std::string_view text);
void StoreModemInit(TFaxEngine* engine, std::string_view text);

// InitBaud := initBaud; NormalBaud := normalBaud, or the port's current speed when 0; with
// applyNow the port is switched to InitBaud at once.
void ApplyInitBaud(TFaxEngine* engine, std::uint32_t initBaud, std::uint32_t normalBaud, bool applyNow);
// Switches the port to NormalBaud (toNormal) or to InitBaud, after a 9-tick wait; nothing
// when InitBaud is 0 or the port is already on that side.
void SwitchBaud(TFaxEngine* engine, bool toNormal);

// Positions APFFile at the header of `page` (1-based) by walking the page chain from the
// first page offset of APFHeader: 0, -100 for page 0 or a page above the page count, or the
// I/O result of a failed seek or read.
int SeekAPFPage(TFaxEngine* engine, int page);
int SeekAPFPage(TFaxModemState& state, int page);

// ---- commands -------------------------------------------------------------------------------

// Restarts the response: ResponseLine, the matchers and the frame buffer are emptied, the
// session's TimeoutTimer is armed for ResponseTimeout ticks (only while the session has one,
// so outside a session nothing is armed) and ResponseCountdown is started.
void StartResponseTimer(TFaxEngine* engine);
// Puts the text with one put that takes it whole or not at all: 0, or the put error (-3006
// output buffer full, -3004 write failed, -2004 no open port) with nothing sent.
int SendModemChars(TFaxEngine* engine, std::string_view text);
// 100 ms pause, the command and a carriage return as one put (SendModemChars); on success
// the response is restarted, on a put error the error is returned and nothing was sent.
int SendCommand(TFaxEngine* engine, std::string_view command);
// The same with a 40 ms pause.
int SendCommandQuick(TFaxEngine* engine, std::string_view command);
// 40 ms pause, "AT+FRH=3" / "AT+FTH=3" and a carriage return, then the response is restarted.
int SendReceiveHDLC(TFaxEngine* engine);
int SendTransmitHDLC(TFaxEngine* engine);

// Reads characters while the port has some ready: a carriage return ends a non-empty line
// (true) and is ignored on an empty one; characters from 32 up are appended; all others are
// dropped.  False when the input ran out first; the partial line stays for the next call.
bool ReadResponseLine(TFaxEngine* engine, TResponseLine& line);

// The awaited exchange used outside the dispatcher (prepare steps, class detection, the
// modulation query): sends the command and collects the answer with dispatching suspended,
// handling window messages while it waits.  The echo of the command is skipped.  True only
// when the command is answered with OK; an information line (the answer to a query) must be
// followed by OK too.  ResponseLine keeps the first answer line.  Whatever else arrived is
// drained before dispatching is restored.
bool SendCommandWait(TFaxEngine* engine, std::string_view command);
// The same exchange with how it ended: 0 answered with OK; 1 an information line followed by
// a line that is not OK; -1 ERROR, no answer in time, or a put error.
int SendCommandWaitResult(TFaxEngine* engine, std::string_view command);

// Collects one answer line into `line` (dispatching suspended by the caller), handling window
// messages while it waits; empty lines and a line equal to `echo` are skipped.  False when
// ResponseCountdown expired (or an abort of the session is pending) first; a partial line
// then stays in `line`.
bool CollectResponseLine(TFaxEngine* engine, TResponseLine& line, std::string_view echo);

// Flushes input and output, DTR and RTS off, 500 ms, both on, 500 ms.
void ResetModemLine(TFaxEngine* engine);

// ---- responses ------------------------------------------------------------------------------

// The result-code tests search ResponseLine (case counts), but never inside the text of a
// remote station ID report (+FCSI, +FTSI, +FCI, +FTI up to the end of its line): the ID is
// the other station's text and may hold anything.
bool ResponseHasText(const TFaxModemState& state, std::string_view text);
bool ResponseHasOK(const TFaxModemState& state);
bool ResponseHasConnect(const TFaxModemState& state);
bool ResponseHasNoCarrier(const TFaxModemState& state);  // "RRIER"
bool ResponseHasError(const TFaxModemState& state);
bool ResponseHasHangup(const TFaxModemState& state);     // HangupKeyword (never for an empty one)
// The same tests on any line.
bool LineHasResultText(std::string_view line, std::string_view text);

// The hang-up code after the first colon of ResponseLine: blanks skipped, then up to three
// decimal digits (Class 2, +FHNG) or two characters of which the first, the tens, may be a hex
// digit (Class 2.0, +FHS: HangupKeyword "FHS"; +FHS:A0 is cause 100); 0 without a colon or
// digits.
int ParseHangupCode(const TFaxModemState& state);
int ParseHangupCode(std::string_view line, bool hex = false);

// The bit-rate digit of DesiredBPS in the Class 2/2.0 capability commands: 2400 "0", 4800
// "1", 7200 "2", 12000 "4", 14400 "5", anything else "3" (9600).
char DesiredBPSCode(const TFaxModemState& state);

// ---- component queries ----------------------------------------------------------------------

// Sender: pages of APFHeader, page 0 while the cover is sent else CurrentPage, bytes done
// minus the output still waiting (a count of 1 counts as 0; never below 0), PageLength.
// Receiver: 0, CurrentPage, BytesDone, 0.
void GetPageProgress(TFaxEngine* engine, std::uint16_t& pages, std::uint16_t& page, std::int32_t& bytesDone,
                     std::int32_t& pageLength);
// The session's RemoteID.
std::string CopyRemoteStationID(TFaxEngine* engine);

// The station ID as it may appear in a frame or a command: printable ASCII only (32 to 126),
// without the double quote.
std::string SanitizeStationID(std::string_view id);

}  // namespace vel
