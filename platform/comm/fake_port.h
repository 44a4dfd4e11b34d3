// FakePort: a serial port for unit tests of the engine.  Single-threaded, on a virtual
// clock, with scripted input and automatic replies, recording every call in order as text.
//
//   FakePort port;                         // open, 19200 8N1, buffers 8192
//   ScopedMsClock clock(&port);            // engine waits now advance the virtual clock
//   port.Respond("AT\r", "\r\nOK\r\n", 30);  // 30 ms after "AT\r" is written, the reply arrives
//   port.FeedAt(1000, "RING\r\n");         // input at virtual time 1000 ms
//   port.AdvanceTicks(20);                 // runs the clock, delivers notifications
//   EXPECT_EQ(port.Calls()[0], "SetDataThreshold(1) = 0");
//
// Notifications are delivered to the registered procedures synchronously by the driving
// calls (Advance*, Feed, Dispatch, and the clock's SleepUntilMs), never re-entrantly: time
// that passes inside a handler (a DelayMs of the engine) queues what falls due and it is
// delivered when the handler has returned.  While dispatching is suspended nothing is
// delivered; it is delivered by the next driving call after resume.
//
// Recorded calls look like "Name(args) = result", e.g. "AddTimerTrigger() = 2",
// "ArmTimerTrigger(2, 182, 1) = 0", "PutString(\"AT\\r\") = 0", "GetChar() = 0 'O'",
// "CharReady() = 1"; notifications as "Notify(0x7E03, 2)".  Bytes outside printable
// ASCII are written \r, \n or \xNN.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/comm/dispatch_core.h"
#include "platform/comm/port.h"
#include "platform/core/ticks.h"
#include "platform/comm/trace_log.h"

namespace vel {

// Installs a clock (a FakePort) for the engine's waits and countdowns while it lives.
class ScopedMsClock {
 public:
  explicit ScopedMsClock(MsClock* clock) { SetMsClock(clock); }
  ~ScopedMsClock() { SetMsClock(nullptr); }
  ScopedMsClock(const ScopedMsClock&) = delete;
  ScopedMsClock& operator=(const ScopedMsClock&) = delete;
};

class FakePort final : public SerialPort, public MsClock {
 public:
  // Opened at once unless `open` is false.
  explicit FakePort(bool open = true);
  ~FakePort() override;

  // ---- driving the fake ----
  std::uint64_t NowMs() const override { return nowMs_; }
  void SleepUntilMs(std::uint64_t ms) override { AdvanceTo(ms); }
  void AdvanceTo(std::uint64_t ms);
  void Advance(std::uint32_t ms) { AdvanceTo(nowMs_ + ms); }
  void AdvanceTicks(std::uint32_t ticks) { AdvanceTo(nowMs_ + TicksToMs(ticks)); }
  // Runs the clock to the next scripted arrival or timer deadline (true), or does nothing
  // when there is none (false).
  bool AdvanceToNextEvent();
  // Input arriving now / at a virtual time.  Input beyond the input buffer waits on the
  // "line" until there is room, as a device would hold it.
  void Feed(std::string_view bytes);
  void FeedAt(std::uint64_t ms, std::string_view bytes);
  void FeedIn(std::uint32_t delayMs, std::string_view bytes) { FeedAt(nowMs_ + delayMs, bytes); }
  // When the output written after this call contains `written`, `reply` arrives `delayMs`
  // later (once, or every time with `repeat`).  Rules are tried in the order given.
  void Respond(std::string_view written, std::string_view reply, std::uint32_t delayMs = 0, bool repeat = false);
  // Delivers what is pending (unless suspended or already delivering).
  void Dispatch();

  // Everything written to the line so far, and the same emptied.
  const std::string& Written() const { return written_; }
  std::string TakeWritten();
  // Output leaves the buffer at once, unless held; a held buffer drains by DrainOutput.
  void HoldOutput(bool hold);
  void DrainOutput(std::size_t n);

  // Recorded calls; Log skips the names given (e.g. {"CharReady", "GetChar"}).
  const std::vector<std::string>& Calls() const { return calls_; }
  std::vector<std::string> Log(std::initializer_list<std::string_view> skip = {}) const;
  void ClearCalls() { calls_.clear(); }

  // Failures: the nth add-trigger call from now (timer or status, counting from 1) returns
  // `code`; registering returns `code` from now; puts return `code` from now (0 ends it);
  // the next open returns `code`.
  void FailAddTrigger(int nth, int code);
  void FailRegister(int code) { failRegister_ = code; }
  void FailPut(int code) { failPut_ = code; }
  void FailOpen(int code) { failOpen_ = code; }

  // What the fake was told (for tests of the callers).
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  bool Suspended() const { return suspended_; }
  bool SoftwareFlowOn() const { return swDirections_ != 0; }

  // ---- SerialPort ----
  int SetDataThreshold(std::size_t count) override;
  int AddTimerTrigger() override;
  int AddStatusTrigger(int type) override;
  int RemoveTrigger(int handle) override;
  int ArmTimerTrigger(int handle, std::uint32_t ticks, bool active) override;
  int ArmStatusTrigger(int handle, std::uint32_t level, bool active) override;
  int RegisterProcedure(PortProcedure proc) override;
  int DeregisterProcedure(PortProcedure proc) override;
  int SetUserPointer(int slot, void* pointer) override;
  void* UserPointer(int slot) const override;
  bool CharReady() override;
  int GetChar(std::uint8_t& c) override;
  std::size_t InputUsed() override;
  int PutChar(std::uint8_t c) override;
  int PutString(std::string_view text) override;
  int PutBlock(const void* data, std::size_t count) override;
  std::size_t OutputUsed() override;
  std::size_t OutputFree() override;
  int FlushOutput() override;
  int FlushInput() override;
  int SetDtrRts(bool dtr, bool rts) override;
  bool CarrierDetect() override;
  unsigned ModemLines() override;
  int SetBaud(std::uint32_t bps) override;
  int GetLineSettings(std::uint32_t& baud, Parity& parity, int& dataBits, int& stopBits) override;
  int SetSoftwareFlow(bool on, std::size_t bufferFull, std::size_t resume, int directions) override;
  int SuspendDispatching(bool suspended, bool& previous) override;

  void SetComNumber(int n) override;
  int ComNumber() const override { return comNumber_; }
  void SetDeviceName(const std::string& path) override;
  std::string DeviceName() const override;
  int OpenPort() override;
  void ClosePort() override;
  bool IsOpen() const override { return open_; }
  void SetAutoOpen(bool on) override { autoOpen_ = on; }
  bool AutoOpen() const override { return autoOpen_; }
  int SetParity(Parity p) override;
  int SetDataBits(int bits) override;
  int SetStopBits(int bits) override;
  std::uint32_t Baud() const override { return baud_; }
  Parity GetParity() const override { return parity_; }
  int DataBits() const override { return dataBits_; }
  int StopBits() const override { return stopBits_; }
  void SetInSize(std::size_t n) override;
  void SetOutSize(std::size_t n) override;
  std::size_t InSize() const override { return inSize_; }
  std::size_t OutSize() const override { return outSize_; }
  void SetBufferFull(std::size_t n) override;
  void SetBufferResume(std::size_t n) override;
  std::size_t BufferFull() const override { return bufferFull_; }
  std::size_t BufferResume() const override { return bufferResume_; }
  void SetHWFlowOptions(unsigned options) override;
  unsigned HWFlowOptions() const override { return hwFlow_; }
  void SetTraceName(const std::string& path) override;
  void SetLogName(const std::string& path) override;
  std::string TraceName() const override { return trace_.TraceName(); }
  std::string LogName() const override { return trace_.LogName(); }
  void SetTraceSize(std::size_t entries) override;
  void SetTracing(TraceMode mode) override;
  void SetLogging(TraceMode mode) override;
  TraceMode Tracing() const override { return trace_.Tracing(); }
  TraceMode Logging() const override { return trace_.Logging(); }
  bool WaitForString(std::string_view text, std::uint32_t ticks, bool yield, bool ignoreCase) override;
  // Moves the engine's clock on by at most 5 ms (as the engine's polls always did here, so
  // that scripted replies arrive when due); not recorded.
  bool WaitForInput(std::uint32_t ms) override;
  void SetTestModemLines(unsigned mask, unsigned values) override;

 private:
  struct Rule {
    std::string written, reply;
    std::uint32_t delayMs;
    bool repeat;
  };
  void Record(std::string text) { calls_.push_back(std::move(text)); }
  comm_detail::LevelState Levels() const;
  void Settle();          // moves line input in, drains output, checks status triggers
  void MatchRules();
  int Put(const std::uint8_t* data, std::size_t n, std::string call);
  int NextAddFailure();
  void LineIn(const std::uint8_t* data, std::size_t n);

  comm_detail::DispatchCore core_;
  comm_detail::TraceLog trace_;
  std::uint64_t nowMs_ = 0;
  std::multimap<std::uint64_t, std::string> arrivals_;
  std::string line_;  // input waiting for room in the input buffer
  std::vector<Rule> rules_;
  std::string matchBuffer_;
  std::string written_;
  std::deque<std::uint8_t> out_;
  bool holdOutput_ = false;
  bool delivering_ = false;
  bool suspended_ = false;
  std::vector<std::string> calls_;
  int addCount_ = 0;
  std::map<int, int> addFailures_;
  int failRegister_ = 0, failPut_ = 0, failOpen_ = 0;
  bool open_ = false, autoOpen_ = false;
  int comNumber_ = 1;
  std::string device_;
  std::uint32_t baud_ = 19200;
  Parity parity_ = Parity::pNone;
  int dataBits_ = 8, stopBits_ = 1;
  std::size_t inSize_ = 8192, outSize_ = 8192, bufferFull_ = 7372, bufferResume_ = 819;
  unsigned hwFlow_ = 0;
  bool dtr_ = true, rts_ = true;
  unsigned lines_ = kLineCTS | kLineDSR;
  int swDirections_ = 0;
  std::size_t swFull_ = 0, swResume_ = 0;
  bool xoffReceived_ = false, xoffSent_ = false;
};

}  // namespace vel
