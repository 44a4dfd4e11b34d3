// The Class 2 / Class 2.0 fax modem emulator: AT command layer, the far end's T.30 procedure
// as the modem reports it, page data in both directions, flow control.
//
// The engine knows no file descriptors and no clock: the caller feeds it the bytes the DTE
// wrote and the current time, and takes the bytes the modem writes back.  That keeps it
// deterministic under test and lets one poll loop drive it on a pseudo-terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/class2modem/config.h"

namespace c2m {

using Millis = int64_t;

// One page as the emulator saw it.
struct PageRecord {
  int page = 0;           // page number within the call
  int attempt = 1;        // 2 and more for a page sent again
  size_t bytes = 0;       // page data bytes (after DLE handling)
  int rows = 0;
  int badRows = 0;
  int shortRows = 0;
  int width = 1728;
  bool fine = false;
  bool rtc = false;
  int ppr = 0;            // post-page response: 1 good, 2 refused, 0 none (hang-up)
  std::string ppm;        // MPS, EOM, EOP
  std::string error;      // first decoder message
};

// One call, outgoing (the DTE sends) or incoming (the DTE receives).
struct CallRecord {
  std::string direction;  // "send" or "receive"
  std::string faxClass;   // "2" or "2.0"
  std::string number;     // dialled number (send)
  std::string localId;    // the DTE's station ID (+FLID / +FLI)
  std::string remoteId;   // the far end's station ID
  std::string dcs;        // negotiated session parameters
  std::string result = "incomplete";
  int hangupCode = -1;
  size_t overrunBytes = 0;
  int xoffSent = 0;
  std::vector<PageRecord> pages;
};

class Modem {
 public:
  explicit Modem(Config cfg);

  // Bytes the DTE wrote.
  void Input(const uint8_t* data, size_t len, Millis now);
  // Time passes; runs what is due.
  void Tick(Millis now);
  // The next time Tick has something to do, or -1.
  Millis NextDeadline() const;

  // Bytes for the DTE that may go out now (none while the DTE holds the modem with XOFF).
  const std::string& Output() const { return outputHeld_ ? empty_ : out_; }
  void ConsumeOutput(size_t n) { out_.erase(0, n); }
  // False while a hardware-flow modem holds the DTE back (the caller stops reading).
  bool WantsInput() const;

  // All calls asked for have ended and the DTE has been quiet for a while.
  bool Finished(Millis now) const;
  const std::vector<CallRecord>& Calls() const { return calls_; }
  // "ok" when every call ended well; else the first call's result that was not ok.
  std::string OverallResult(const std::string& endReason) const;
  std::string ReportJson(const std::string& endReason) const;

  // Notes for the transcript (events, page verdicts).
  std::function<void(const std::string&)> onEvent;

 private:
  enum class Mode { Command, Dialing, Answering, Waiting, SendData, Draining, Discard, RecvWaitDc2, RecvData };
  using Action = std::function<void()>;

  // AT layer
  void CommandByte(uint8_t c, Millis now);
  void RunCommandLine(const std::string& line, Millis now);
  bool RunBasic(const std::string& line, size_t& i, Millis now, bool& stop);
  bool RunExtended(const std::string& line, size_t& i, Millis now, bool& stop);
  void Reset();
  void Result(const char* verbose, int numeric);
  void Info(const std::string& text);
  void Report(const std::string& name, const std::string& value);
  void Final(bool ok);
  std::string Name(const char* c2, const char* c20) const;

  // Parameters
  struct Param {
    std::vector<int> values;              // numeric sub-parameters
    std::vector<std::vector<int>> allowed;
    std::string text;                     // string parameters
    bool isString = false;
    int maxLen = 20;
    bool readOnly = false;
  };
  void InitParams();
  Param* FindParam(const std::string& name);
  std::string ParamValue(const Param& p) const;
  std::string ParamRange(const Param& p) const;
  bool SetParam(Param& p, const std::string& value);
  int P(const std::string& name, size_t index = 0) const;
  bool IsClass2() const { return fclass_ == "2"; }
  bool IsClass20() const { return fclass_ == "2.0"; }
  bool InFaxClass() const { return IsClass2() || IsClass20(); }
  bool SoftwareFlow();
  bool ReportEnabled(int fnrIndex);

  // Calls
  void Schedule(Millis delay, Action a);
  void Dial(const std::string& digits, Millis now);
  void Answer(Millis now);
  void StartRinging(Millis now);
  void Ring(Millis now);
  void EndCall(const std::string& result, int code, bool report);
  void HangUpHere();
  void HangupReport(int code);
  std::string FormatHangup(int code) const;
  std::string Dcs() const;
  std::string Ids(const std::string& id) const;
  void CommandFdt(Millis now);
  void CommandFdr(Millis now);
  void CommandFet(int ppm, Millis now);
  void SendDataByte(uint8_t c, Millis now);
  void EndOfSentPage(const std::string& ppm, Millis now);
  void JudgeSentPage();
  void PostPage20();
  void StartIncomingPage(Millis now);
  void FinishIncomingPage();
  void PaceIncoming(Millis now);
  void DrainLine(Millis now);
  void Event(const std::string& text);

  Config cfg_;
  std::string out_;
  const std::string empty_;
  bool outputHeld_ = false;  // the DTE sent XOFF

  // AT state
  Mode mode_ = Mode::Command;
  int scan_ = 0;             // 0 looking for A, 1 after A, 2 in a command line
  std::string line_;
  std::string lastLine_;
  bool echo_ = true, verbose_ = true, quiet_ = false, crc_ = false;
  int sreg_[256] = {};
  std::string fclass_ = "0";
  std::map<std::string, Param> params_;
  std::string pendingInput_;
  Millis lastInput_ = 0;
  Millis now_ = 0;

  // Timers
  struct Timer { Millis when; uint64_t generation; Action action; };
  std::vector<Timer> timers_;
  uint64_t generation_ = 1;  // bumped on hang-up: pending actions of the call are dropped
  Millis nextRing_ = -1;
  Millis dc2Deadline_ = -1;
  Millis lastDrain_ = 0;

  // Call state
  bool inCall_ = false;
  bool ringing_ = false;
  int ringCount_ = 0;
  int incomingLeft_ = 0;
  int dialAttempts_ = 0;
  int callsEnded_ = 0;
  std::vector<CallRecord> calls_;
  CallRecord* call_ = nullptr;

  // Sending (DTE to modem)
  std::vector<uint8_t> page_;
  bool dle_ = false;
  int pageNo_ = 1;
  int attempt_ = 1;
  bool dcsReported_ = false;
  std::string lastDcs_;
  size_t level_ = 0;         // bytes in the simulated transmit buffer
  bool xoffSent_ = false;
  std::string pendingPpm_;
  int lastPpr_ = 1;
  int lastHangup_ = 0;
  std::map<int, int> refusalsLeft_;

  // Receiving (modem to DTE)
  size_t inPage_ = 0;        // index into cfg_.pages of the page being delivered
  std::string incoming_;     // stuffed page data not yet released to the output
  bool incomingCut_ = false; // scripted hang-up during this page
  int recvPpr_ = 0;          // verdict on the page just delivered (the DTE may change it)
  bool recvDone_ = false;    // the last page went out and was accepted
};

}  // namespace c2m
