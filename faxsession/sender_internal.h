// What the sender's files share: the states, the words of the dialogue (restart, send a
// command) and the steps one file's states hand to another's.
#pragma once

#include <cstdint>
#include <string_view>

#include "faxsession/sender.h"

namespace vel::sender_detail {

// States of TFaxSender::State.
enum : std::uint8_t {
  stJobStart = 1,
  stFirstPage = 2,
  stClass1Select = 3,
  stClass2Select = 4,
  stFlowControl = 5,
  stReporting = 6,
  stCapabilities = 7,
  stSetupDone = 8,
  stDial = 9,
  stRedialWait = 10,
  stClass1Connect = 11,
  stClass1TSI = 12,
  stClass1DCS = 13,
  stClass1TrainCommand = 14,
  stClass1TCF = 15,
  stClass1TCFDone = 16,
  stClass1CFR = 17,
  stClass1PageConnect = 18,
  stClass2Connect = 19,
  stClass2Session = 20,
  stXonWait = 21,
  stOutputRoom = 22,
  stHeaderLine = 23,
  stCoverOpen = 24,
  stCoverText = 25,
  stPageStart = 26,
  stPageData = 27,
  stPageEnd = 28,
  stPostPageOK = 29,
  stPostPageSend = 30,
  stPostPageFrame = 31,
  stPostPageSent = 32,
  stPostPageAnswer = 34,
  stDCNConnect = 35,
  stDCNSent = 36,
  stHangupOK = 37,
  stClass2PageDone = 38,
  stClass2PageOK = 39,
  stClass2PageStatus = 40,
  stClass2Repeat = 41,
  stClass2NextPage = 42,
  stClass20PageStatus = 43,
  stFaxDone = 44,
  stFinish = 45,
  stError = 46,
  stFinished = kSenderFinished,
  stClass20AskStatus = 48,  // Class 2.0: the answer to AT+FPS? after a refused page
};

// What a state's step waits for after it ran.
enum class StateKind { RunAtOnce, AwaitResponse, AwaitEvent };
StateKind KindOf(std::uint8_t state) noexcept;
// States that see every event themselves (the driver does not digest it first).
bool IsDirectState(std::uint8_t state) noexcept;

// The event of one step, as the driver hands it on.
struct TSenderEvent {
  std::uint32_t Message = 0;
  int Handle = 0;       // 0 the data trigger, else the timer or status trigger
  bool Abort = false;
};

inline TFaxSession& Ses(TFaxSender* s) { return *s->Session; }
inline TFaxModemState& Mod(TFaxSender* s) { return *s->Modem; }

// Ends the job with an error: NotifyError(code), State := 46.
void Fail(TFaxSender* s, int code);
// The commands of the dialogue (modem.h) with their put checked: a command that could not be
// put is noted in PutError, and the driver ends the job with it once the step is over (no
// response would ever come, and nothing would time out).
void SendCmd(TFaxSender* s, std::string_view command);
void SendCmdQuick(TFaxSender* s, std::string_view command);
void SendTxHDLC(TFaxSender* s);
void SendRxHDLC(TFaxSender* s);
void SendChars(TFaxSender* s, std::string_view text);
// FaxFile names a page after the current one (the cover counts as the page before the
// file's first).
bool AnotherPageFollows(TFaxSender* s);
bool IsClass1(TFaxSender* s);
bool IsClass20(TFaxSender* s);
// The busy rule of states 11 and 19.
void BusyRule(TFaxSender* s, bool class1);
// Goes back to the start of the current page for a repeat (after RTN, or a Class 2/2.0 page
// reported bad): the page header is read again, a text cover is closed (it opens again).
// 0 or the failure (already reported).
int RewindCurrentPage(TFaxSender* s);
// Arms the session's TimeoutTimer for `ticks`.
void ArmTimeout(TFaxSender* s, std::uint32_t ticks);
// Arms the output trigger of a level, the other one stopped.
void ArmOutFree(TFaxSender* s, std::uint32_t level);
void ArmOutUsed(TFaxSender* s, std::uint32_t level);
void StopOutputTriggers(TFaxSender* s);
// The hang-up code of a report line: decimal in Class 2, T.32's hexadecimal in Class 2.0.
int SenderHangupCode(TFaxSender* s);

// Class dialogues: run the step of a state the class files own; true when it was theirs.
bool RunClass1State(TFaxSender* s, const TSenderEvent& ev);
bool RunClass2State(TFaxSender* s, const TSenderEvent& ev);
// The Class 2/2.0 capability command for the first page.
std::string Class2CapabilityCommand(TFaxSender* s);

}  // namespace vel::sender_detail
