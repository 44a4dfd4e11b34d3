// The serial port: the dispatcher operations the fax session engine relies on (triggers,
// timers, character and block I/O, buffer levels, flushes, modem lines, line settings,
// software flow control, user pointer slots, suspension of dispatching) and the port
// component's own operations (port number, open and close, buffer sizes and marks, flow
// control, trace and event log, strings out, waiting for a string, error texts).
//
// Two implementations: PosixSerialPort (posix_serial_port.h, a real device or a
// pseudo-terminal) and FakePort (fake_port.h, single-threaded with a virtual clock, for
// unit tests).  Every operation returns 0 or a negative error code unless said otherwise.
//
// Threads: PosixSerialPort delivers every notification on its dispatch thread, one at a
// time; every other operation may be called from any thread (normally the user-interface
// thread, or a handler on the dispatch thread).
//
// Test hook for the modem lines (PosixSerialPort; meant to be driven from another process,
// such as the software modem line of the tests):
// - Which file: the environment variable VEL_COMM_LINES names it (for every port the
//   process opens); else, when the port was opened as COM n through the program folder's
//   link `ports/COMn`, it is `ports/COMn.lines` beside that link (it need not exist yet).
// - What it says: words "DCD=1", "CTS=0", "DSR=1", "RI=0" (also CD, CARRIER, RING; 1/ON or
//   0/OFF; case does not matter) separated by blanks or new lines.  A line not named keeps
//   the device's own value; a pseudo-terminal's own values are CTS and DSR on, DCD and RI
//   off.  A missing or empty file overrides nothing.
// - When it counts: the port watches the file's folder with inotify and reads the file
//   each time it is closed after writing or renamed into place, so `echo DCD=1 > file` or
//   writing a temporary file and renaming it over both take effect at once.  Status
//   triggers on the modem lines fire as for a real modem; CTS off holds our output when
//   the port requires CTS (hwfRequireCTS).
// - The other way: the port writes its own DTR and RTS to "<file>.out" ("DTR=1 RTS=1",
//   replaced whole by a rename) when it opens, whenever they change, and "DTR=0 RTS=0"
//   when it closes, so that the far end can see a hang-up by DTR drop.
// SetTestModemLines does the same from inside a test (it takes precedence over the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/errors.h"

namespace vel {

// ---- Messages and codes ---------------------------------------------------------------

// Notifications handed to procedure handlers (window 0, message, wParam, lParam).
inline constexpr std::uint32_t kPortDataMessage = 0x7E01;    // wParam = bytes available
inline constexpr std::uint32_t kPortTimerMessage = 0x7E03;   // wParam = timer trigger handle
inline constexpr std::uint32_t kPortStatusMessage = 0x7E04;  // wParam = status trigger handle

// The data trigger's handle; timer and status triggers get positive handles, unique per
// port across both kinds and never reused while the port object lives.
inline constexpr int kDataTriggerHandle = 0;

// Types of status triggers.
inline constexpr int kStatusModemLines = 1;  // a change of the modem lines in the mask
inline constexpr int kStatusOutFree = 3;     // at least `level` bytes free in the output buffer
inline constexpr int kStatusOutUsed = 4;     // at most `level` bytes waiting in the output buffer

// Modem line bits (the mask of a type-1 status trigger, ModemLines()).
inline constexpr unsigned kLineCTS = 0x10;
inline constexpr unsigned kLineDSR = 0x20;
inline constexpr unsigned kLineRI = 0x40;
inline constexpr unsigned kLineDCD = 0x80;

// Software flow control directions (may be or-ed).
inline constexpr int kSwFlowTransmit = 1;  // stop output on XOFF (19) from the modem, resume on XON (17)
inline constexpr int kSwFlowReceive = 2;   // send XOFF at the buffer-full level, XON at the resume level
inline constexpr std::uint8_t kXon = 17;
inline constexpr std::uint8_t kXoff = 19;

// A port has at most this many timer triggers, and as many status triggers.
inline constexpr int kMaxTimerTriggers = 10;
inline constexpr int kMaxStatusTriggers = 10;
inline constexpr int kUserSlots = 10;  // user pointer slots 1 .. 10

// Error codes of the serial-port platform.
inline constexpr int kErrBadArgument = -1002;      // e.g. buffer-full level below the resume level
inline constexpr int kErrQuit = -1003;             // a wait met the program's quit request
inline constexpr int kErrPortNotOpen = -2004;      // operation needs an open port
inline constexpr int kErrNoSuchPort = -2001;       // "Port does not exist"
inline constexpr int kErrPortInUse = -2005;        // another process holds the device
inline constexpr int kErrAlreadyOpen = -2008;      // this program already holds the device
inline constexpr int kErrAccessDenied = -2010;     // no permission (user not in group dialout)
inline constexpr int kErrOpenFailed = -2011;       // any other failure of the open
inline constexpr int kErrPortClosing = -2012;      // open refused: a close of the port is still running
inline constexpr int kErrNoInput = -3002;          // get character: no input waiting
inline constexpr int kErrWriteFailed = -3004;      // the device refused the write
inline constexpr int kErrOutputFull = -3006;       // output buffer has no room (nothing written)
inline constexpr int kErrNoTriggerSlot = -5001;    // no free timer or status trigger slot
inline constexpr int kErrBadTrigger = -5003;       // no trigger with that handle (or wrong kind)

// Error codes of the components that check a port before a session.
inline constexpr int kErrPortNotAssigned = -1005;    // "ComPort component not assigned"
inline constexpr int kErrInternal = -1006;           // e.g. the message window cannot be made
inline constexpr int kErrNotWithWinSock = -1009;     // "Component not compatible with WinSock"

// The platform's exceptions with a code (all are VelPortError, so CodeFromException gives
// their code).
class EPortNotAssigned : public VelPortError {
 public:
  EPortNotAssigned();
};
class ECannotUseWithWinSock : public VelPortError {
 public:
  ECannotUseWithWinSock();
};
class EOutputBufferTooSmall : public VelPortError {
 public:
  EOutputBufferTooSmall();
};
class EInternal : public VelPortError {
 public:
  explicit EInternal(int code = kErrInternal);
};

// Text of an error code: the string-table text by the error-code rule, at most 79
// characters; 0 gives "OK".  The open errors have texts of their own here.
std::string PortErrorText(int code);

// The exception the port component raises (open failures and the like): VelPortError with
// its code, its what() the code's text; the classes above for their codes.
[[noreturn]] void RaisePortError(int code);

// ---- Procedure handlers ---------------------------------------------------------------

// A dispatcher procedure: window (0 for a procedure handler), message, wParam, lParam.
// lParam carries the port handle in its high 16 bits (PortLParam / PortHandleOf).
using PortProcedure = void (*)(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam);

inline constexpr std::intptr_t PortLParam(std::uint16_t handle) {
  return static_cast<std::intptr_t>(static_cast<std::uint32_t>(handle) << 16);
}
inline constexpr std::uint16_t PortHandleOf(std::intptr_t lParam) {
  return static_cast<std::uint16_t>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFF);
}

// ---- Line settings and component settings ---------------------------------------------

enum class Parity : std::uint8_t { pNone, pOdd, pEven, pMark, pSpace };

// Hardware flow options (bit set): RTS dropped while the input buffer is above the
// buffer-full mark, output only while CTS is on, and the same with DTR / DSR.
enum HWFlowOption : unsigned {
  hwfUseDTR = 1,
  hwfUseRTS = 2,
  hwfRequireDSR = 4,
  hwfRequireCTS = 8,
};

// Trace and event-log modes.  On collects (armed until the next open when the port is
// closed), Off stops and discards, Dump writes what was collected to the file and stops,
// Append is Dump appending to the file.  Closing an open port dumps both, and both are
// off again afterwards.
enum class TraceMode : std::uint8_t { tlOff, tlOn, tlDump, tlAppend };

// Device layer of a port; only the serial layer exists here.
enum class DeviceLayer : std::uint8_t { dlSerial, dlWinsock };

// Defaults of a new port.
inline constexpr std::size_t kDefaultBufferSize = 4096;
inline constexpr std::size_t kDefaultTraceSize = 10000;  // trace bytes kept (the newest)

class SerialPort {
 public:
  virtual ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The dispatcher's 16-bit handle of this port (valid for the object's life; FindPort
  // finds the object by it).  Opens the port first when AutoOpen is set and it is closed
  // (failure raises the port exception).
  std::uint16_t Handle();
  std::uint16_t HandleNoOpen() const noexcept { return handle_; }

  // ---- dispatcher operations ----

  // Data trigger: a data notification follows each batch of arriving input once at least
  // `count` bytes are unread.  Returns 0.
  virtual int SetDataThreshold(std::size_t count) = 0;
  // A new timer trigger handle (positive) or -5001.
  virtual int AddTimerTrigger() = 0;
  // A new status trigger of type 1, 3 or 4 (positive handle), -5001, or -1002 for a bad type.
  virtual int AddStatusTrigger(int type) = 0;
  // Removes a timer or status trigger; a notification already queued for it is dropped.
  virtual int RemoveTrigger(int handle) = 0;
  // Active: counts `ticks` (55 ms each) from now, 0 keeps the previous count; notifies
  // once when they have passed, then stays quiet until armed again.  Inactive stops it.
  virtual int ArmTimerTrigger(int handle, std::uint32_t ticks, bool active) = 0;
  // Active: notifies once when the condition holds (at once when it already does).
  virtual int ArmStatusTrigger(int handle, std::uint32_t level, bool active) = 0;

  // Procedure handlers, called for every notification on the dispatch thread.
  // Deregistering never waits for a call in flight: the procedure is simply not called
  // again (from inside the procedure it takes effect when it returns).
  virtual int RegisterProcedure(PortProcedure proc) = 0;
  virtual int DeregisterProcedure(PortProcedure proc) = 0;

  // User pointer slots 1 .. 10 (-1002 outside).
  virtual int SetUserPointer(int slot, void* pointer) = 0;
  virtual void* UserPointer(int slot) const = 0;

  // Input.  Inside a data notification every handler reads from the same start of the
  // input and the dispatcher afterwards discards what the handler that read most took;
  // outside a notification each character read is consumed at once.
  virtual bool CharReady() = 0;
  virtual int GetChar(std::uint8_t& c) = 0;  // 0, or -3002 when no input is waiting
  virtual std::size_t InputUsed() = 0;        // unread bytes (as CharReady sees them)

  // Output: 0 when everything went into the output buffer; -3006 when it has no room
  // (nothing written); -3004 when the write failed; -2004 when the port is closed.
  virtual int PutChar(std::uint8_t c) = 0;
  virtual int PutString(std::string_view text) = 0;
  virtual int PutBlock(const void* data, std::size_t count) = 0;
  // Bytes waiting (our output buffer plus what the device still holds) / free in it.
  virtual std::size_t OutputUsed() = 0;
  virtual std::size_t OutputFree() = 0;

  virtual int FlushOutput() = 0;
  virtual int FlushInput() = 0;

  virtual int SetDtrRts(bool dtr, bool rts) = 0;
  virtual bool CarrierDetect() = 0;
  virtual unsigned ModemLines() = 0;  // kLine* bits that are on

  virtual int SetBaud(std::uint32_t bps) = 0;  // other line settings stay
  virtual int GetLineSettings(std::uint32_t& baud, Parity& parity, int& dataBits, int& stopBits) = 0;

  // On: flow control in the given directions (kSwFlow* bits); -1002 when bufferFull is
  // below resume.  Off: XON and XOFF are data again.
  virtual int SetSoftwareFlow(bool on, std::size_t bufferFull, std::size_t resume, int directions) = 0;

  // While suspended no notification reaches any handler; input keeps accumulating and
  // what falls due is delivered after resume.  From another thread, returns after the
  // notification in flight.
  virtual int SuspendDispatching(bool suspended, bool& previous) = 0;

  // ---- port component operations ----

  // COM n (1 based): the program folder's `ports/COMn` link when it exists, else
  // /dev/ttyS{n-1}.  Setting it on an open port re-opens the port.
  virtual void SetComNumber(int n) = 0;
  virtual int ComNumber() const = 0;
  // Opens an explicit device path instead of COM n (tests, tools).
  virtual void SetDeviceName(const std::string& path) = 0;
  virtual std::string DeviceName() const = 0;  // the path the next open uses

  // Open(true) opens (raises the port exception on failure), Open(false) closes (writes
  // the armed trace and log).  OpenPort returns the code instead of raising.
  void Open(bool open);
  // A close while another thread closes the port waits for that close to end, except on
  // the dispatch thread, whose handler that close is waiting for (it returns at once).  An
  // open while a close runs fails with -2012.
  virtual int OpenPort() = 0;
  virtual void ClosePort() = 0;
  // False also once the port's I/O has failed: the device is gone for this opening (its
  // modem lines then read all off and output fails with -3004) until it is closed and
  // opened again (an open of such a port closes it first).
  virtual bool IsOpen() const = 0;
  virtual void SetAutoOpen(bool on) = 0;
  virtual bool AutoOpen() const = 0;
  virtual DeviceLayer GetDeviceLayer() const { return DeviceLayer::dlSerial; }

  // Line settings (applied at once when open).
  virtual int SetParity(Parity p) = 0;
  virtual int SetDataBits(int bits) = 0;  // 5 .. 8
  virtual int SetStopBits(int bits) = 0;  // 1 or 2
  virtual std::uint32_t Baud() const = 0;
  virtual Parity GetParity() const = 0;
  virtual int DataBits() const = 0;
  virtual int StopBits() const = 0;

  // Buffer sizes (take effect at the next open) and flow marks.
  virtual void SetInSize(std::size_t n) = 0;
  virtual void SetOutSize(std::size_t n) = 0;
  virtual std::size_t InSize() const = 0;
  virtual std::size_t OutSize() const = 0;
  virtual void SetBufferFull(std::size_t n) = 0;    // input level that stops the far end
  virtual void SetBufferResume(std::size_t n) = 0;  // input level that lets it go on
  virtual std::size_t BufferFull() const = 0;
  virtual std::size_t BufferResume() const = 0;
  virtual void SetHWFlowOptions(unsigned options) = 0;  // HWFlowOption bits
  virtual unsigned HWFlowOptions() const = 0;

  // Trace (.TRC: every byte in and out, hex and text, direction and time) and event log
  // (.LOG: open, close, line and flow changes, triggers).
  virtual void SetTraceName(const std::string& path) = 0;
  virtual void SetLogName(const std::string& path) = 0;
  virtual std::string TraceName() const = 0;
  virtual std::string LogName() const = 0;
  virtual void SetTraceSize(std::size_t bytes) = 0;  // the newest bytes kept in the trace
  virtual void SetTracing(TraceMode mode) = 0;
  virtual void SetLogging(TraceMode mode) = 0;
  virtual TraceMode Tracing() const = 0;
  virtual TraceMode Logging() const = 0;

  // Sends the text (Windows-1252 bytes as given); raises the port exception when it
  // does not fit or the write fails.
  void SendString(std::string_view text);
  // Waits up to `ticks` for `text` to arrive (consuming input as it reads); while waiting
  // it handles window messages through the yield hook when `yield` is set (a quit request
  // ends the wait with false).  True when the text arrived in time.
  virtual bool WaitForString(std::string_view text, std::uint32_t ticks, bool yield, bool ignoreCase) = 0;

  // Waits up to `ms` (at most) for unread input without reading it; true when input is
  // there.  For a caller that polls the input and handles messages in between: it sleeps
  // on the port instead of in fixed slices.  Returns at once when the port is closed.
  virtual bool WaitForInput(std::uint32_t ms) = 0;

  // Modem lines forced by a test (mask selects the kLine* bits that `values` sets).
  virtual void SetTestModemLines(unsigned mask, unsigned values) = 0;

 protected:
  SerialPort();

 private:
  std::uint16_t handle_;
};

// Suspends the port's dispatching for the guard's life and restores what was before
// (see SerialPort::SuspendDispatching); nothing without a port.
class DispatchSuspension {
 public:
  explicit DispatchSuspension(SerialPort* port);
  ~DispatchSuspension();
  DispatchSuspension(const DispatchSuspension&) = delete;
  DispatchSuspension& operator=(const DispatchSuspension&) = delete;

 private:
  SerialPort* port_;
  bool previous_ = false;
};

// The port object of a dispatcher handle, or nullptr.  The object must outlive its use.
SerialPort* FindPort(std::uint16_t handle);

// COM n's device path: `<program folder>/ports/COMn` when that link exists, else
// /dev/ttyS{n-1}.  The program folder is VELBROOK_HOME (or the program's folder).
std::string ResolveComDevice(int n);

}  // namespace vel
