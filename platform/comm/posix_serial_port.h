// PosixSerialPort: a serial device (or a pseudo-terminal) in termios raw mode.
//
// While open, one I/O thread owns every read and write of the device (input into the
// input buffer, output from the output buffer, XON/XOFF, the modem-line test hook) and one
// dispatch thread delivers every notification of the port, one at a time, to the
// registered procedures.  Every other operation may be called from any thread.
//
// Opening is exclusive: TIOCEXCL and flock(LOCK_EX) on the device, and a second open
// inside this program of the same device is refused with -2008.  Modem-line ioctls that
// a pseudo-terminal refuses are ignored; its lines read CTS and DSR on, DCD and RI off,
// unless the test hook (port.h) says otherwise.
//
// Life cycle: closed -> open -> closing -> closed.  Each opening has its own run flag,
// which its two threads end on, so that a handler that closes and reopens its port
// can never revive the threads of an opening that another thread is closing.  When the
// I/O thread fails (poll error, a descriptor the kernel no longer knows) the opening is
// dead: IsOpen is false, the modem lines read all off (firing modem-line status
// triggers, so the session sees the carrier go), output fails with -3004, and the
// event log says why.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/comm/dispatch_core.h"
#include "platform/comm/port.h"
#include "platform/comm/trace_log.h"
#include "platform/core/unique_fd.h"

namespace vel {

// While a thread waits for the notification in flight (SuspendDispatching from another
// thread, ClosePort), it calls this hook about every 5 ms, so that it can keep answering
// messages sent to it by that very notification.  The program installs
// vel::ProcessSentMessages of platform/msg.  Without a hook it just waits.
void SetPortWaitHook(std::function<void()> hook);

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort();
  ~PosixSerialPort() override;

  // ---- dispatcher operations ----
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

  // ---- component operations ----
  void SetComNumber(int n) override;
  int ComNumber() const override;
  void SetDeviceName(const std::string& path) override;
  std::string DeviceName() const override;
  int OpenPort() override;
  void ClosePort() override;
  bool IsOpen() const override;
  void SetAutoOpen(bool on) override;
  bool AutoOpen() const override;
  int SetParity(Parity p) override;
  int SetDataBits(int bits) override;
  int SetStopBits(int bits) override;
  std::uint32_t Baud() const override;
  Parity GetParity() const override;
  int DataBits() const override;
  int StopBits() const override;
  void SetInSize(std::size_t n) override;
  void SetOutSize(std::size_t n) override;
  std::size_t InSize() const override;
  std::size_t OutSize() const override;
  void SetBufferFull(std::size_t n) override;
  void SetBufferResume(std::size_t n) override;
  std::size_t BufferFull() const override;
  std::size_t BufferResume() const override;
  void SetHWFlowOptions(unsigned options) override;
  unsigned HWFlowOptions() const override;
  void SetTraceName(const std::string& path) override;
  void SetLogName(const std::string& path) override;
  std::string TraceName() const override;
  std::string LogName() const override;
  void SetTraceSize(std::size_t entries) override;
  void SetTracing(TraceMode mode) override;
  void SetLogging(TraceMode mode) override;
  TraceMode Tracing() const override;
  TraceMode Logging() const override;
  bool WaitForString(std::string_view text, std::uint32_t ticks, bool yield, bool ignoreCase) override;
  bool WaitForInput(std::uint32_t ms) override;
  void SetTestModemLines(unsigned mask, unsigned values) override;

  // The modem-line hook file this port watches ("" when none).
  std::string LineHookFile() const;

 private:
  using Lock = std::unique_lock<std::mutex>;
  enum class State { closed, open, closing };
  // One opening's run flag (guarded by m_); its threads hold it for their whole life.
  struct Run {
    bool running = true;
  };
  void IoLoop(std::shared_ptr<Run> run);
  void DispatchLoop(std::shared_ptr<Run> run);
  bool RunningLocked() const { return run_ && run_->running; }
  void IoFailedLocked(const std::string& why);
  int ApplyTermiosLocked();
  int PutLocked(Lock& lock, const std::uint8_t* data, std::size_t n);
  std::size_t KernelOutQueueLocked() const;
  comm_detail::LevelState LevelsLocked() const;
  void CheckStatusLocked();        // status triggers against the current levels
  void AfterInputConsumedLocked();  // flow-control resume, room for the I/O thread
  void RefreshLinesLocked();        // device lines + hook + test override
  void ReadHookFileLocked();
  void WakeIo();
  void WaitNotInFlight(Lock& lock);
  void StopThreads(Lock& lock);
  void EventLocked(const std::string& text);
  void WriteOutLinesLocked();
  bool CanTransmitLocked() const;

  mutable std::mutex m_;
  std::condition_variable dispatchCv_;  // queue, suspension, timers, shutdown
  std::condition_variable stateCv_;     // notification finished; input arrived (WaitForString)
  comm_detail::DispatchCore core_;
  comm_detail::TraceLog trace_;

  UniqueFd fd_;
  UniqueFd wakeFd_;      // eventfd that wakes the I/O thread
  UniqueFd inotifyFd_;   // watch of the hook file's folder
  std::string hookPath_, hookName_;
  std::thread ioThread_, dispatchThread_;
  std::thread::id dispatchId_;
  State state_ = State::closed;
  std::shared_ptr<Run> run_;  // the current opening's
  bool ioFailed_ = false;     // this opening's I/O thread has died
  bool reaping_ = false;      // an open is waiting for the previous dispatch thread to end
  bool suspended_ = false;
  bool inFlight_ = false;

  std::deque<std::uint8_t> out_;
  std::uint64_t outGeneration_ = 0;
  std::string priority_;  // XON / XOFF to send ahead of the output buffer
  bool writeFailed_ = false;
  bool xoffReceived_ = false, xoffSent_ = false;
  int swDirections_ = 0;
  std::size_t swFull_ = 0, swResume_ = 0;

  unsigned deviceLines_ = 0, lines_ = 0;
  bool deviceHasLines_ = false;
  unsigned hookMask_ = 0, hookValues_ = 0;
  unsigned testMask_ = 0, testValues_ = 0;

  int comNumber_ = 1;
  std::string device_, openedPath_, lockKey_;
  bool autoOpen_ = false;
  std::uint32_t baud_ = 19200;
  Parity parity_ = Parity::pNone;
  int dataBits_ = 8, stopBits_ = 1;
  std::size_t inSize_ = kDefaultBufferSize, outSize_ = kDefaultBufferSize;
  std::size_t bufferFull_ = kDefaultBufferSize * 9 / 10, bufferResume_ = kDefaultBufferSize / 10;
  unsigned hwFlow_ = 0;
  bool dtr_ = true, rts_ = true;
};

}  // namespace vel
