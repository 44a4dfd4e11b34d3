/*
 * Simulates a serial port in memory on a virtual clock. Scheduled input starts in arrivals_, is
 * moved by AdvanceTo through LineIn into line_, and enters the dispatcher core's buffer in Settle
 * as far as there is room. Output goes from Put into out_ and, unless held or stopped by XOFF, is
 * moved by Settle to written_, where MatchRules may schedule replies as new arrivals. Settle only
 * queues notifications; Dispatch hands them to the registered procedures. Code that changes
 * buffers, lines or flow state therefore has to call Settle afterwards, and Dispatch too if
 * delivery should happen at once.
 */
#include "platform/comm/fake_port.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "platform/core/yield.h"

namespace vel {
namespace {

// The unsigned loop variable matters: as a signed char, byte 0xE9 would be negative and print as
// more than two hex digits. Here it becomes \xE9, which with its terminator fits the 8-byte
// buffer.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c >= 32 && c < 127) out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Four digits is a minimum: 0x30 gives 0x0030, while larger values widen up to eight digits, still
// within the buffer.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::string R(int rc) { return " = " + std::to_string(rc); }

}  // namespace

// OpenPort records itself, so the log is cleared afterwards and a test's first own call is
// Calls()[0].
FakePort::FakePort(bool open) : core_(8192) {
  if (open) OpenPort();
  calls_.clear();
}

FakePort::~FakePort() = default;

// ---- driving ----

void FakePort::AdvanceTo(std::uint64_t ms) {
  // Goes from event to event instead of jumping to ms, so that handlers see the time at which each
  // thing fell due. From 0 to 100 with an arrival at 30 and a timer at 55, the clock stops at 30,
  // 55 and 100.
  for (;;) {
    std::uint64_t next = ms;
    if (!arrivals_.empty()) next = std::min(next, arrivals_.begin()->first);
    if (auto t = core_.NextTimerDeadline()) next = std::min(next, *t);
    // An event can be overdue, since a handler may move the clock on by a nested call; the clock
    // must not run backwards.
    if (next < nowMs_) next = nowMs_;
    nowMs_ = next;
    // Arrivals go in before timers fire, so at equal times the input is on the line first. On a
    // closed port they are still taken from the schedule, but LineIn drops them.
    while (!arrivals_.empty() && arrivals_.begin()->first <= nowMs_) {
      const std::string bytes = arrivals_.begin()->second;
      arrivals_.erase(arrivals_.begin());
      LineIn(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    if (open_) core_.FireDueTimers(nowMs_);
    Settle();
    Dispatch();
    if (nowMs_ >= ms) break;
    // Stop when nothing else is due before ms (avoids spinning on timers inside handlers
    // that re-arm for 0 ticks: they are due at a later moment by construction).
    const bool more = (!arrivals_.empty() && arrivals_.begin()->first <= ms) ||
                      (core_.NextTimerDeadline() && *core_.NextTimerDeadline() <= ms);
    if (!more) {
      nowMs_ = ms;
      break;
    }
  }
}

// An overdue event is handled at the present time, because the target passed to AdvanceTo is never
// earlier than nowMs_.
bool FakePort::AdvanceToNextEvent() {
  std::optional<std::uint64_t> next;
  if (!arrivals_.empty()) next = arrivals_.begin()->first;
  if (auto t = core_.NextTimerDeadline()) next = next ? std::min(*next, *t) : *t;
  if (!next) return false;
  AdvanceTo(std::max(*next, nowMs_));
  return true;
}

void FakePort::Feed(std::string_view bytes) {
  LineIn(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  Settle();
  Dispatch();
}

// Entries with the same time keep the order in which they were added, as a multimap guarantees. A
// time already past is picked up by the next AdvanceTo.
void FakePort::FeedAt(std::uint64_t ms, std::string_view bytes) { arrivals_.emplace(ms, std::string(bytes)); }

void FakePort::Respond(std::string_view written, std::string_view reply, std::uint32_t delayMs, bool repeat) {
  rules_.push_back({std::string(written), std::string(reply), delayMs, repeat});
}

// With transmit flow control on, XON and XOFF act the moment they arrive, even if earlier bytes
// still wait in line_, and are not passed on as data. The caller runs Settle to let the output
// react.
void FakePort::LineIn(const std::uint8_t* data, std::size_t n) {
  if (!open_) return;  // nobody listens on a closed port
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = data[i];
    if (swDirections_ & kSwFlowTransmit) {
      if (c == kXoff) { xoffReceived_ = true; trace_.Event("XOFF received", nowMs_); continue; }
      if (c == kXon) { xoffReceived_ = false; trace_.Event("XON received", nowMs_); continue; }
    }
    line_.push_back(static_cast<char>(c));
  }
}

// Input moves first so that the flow-control check sees the new fill level, and status triggers
// are checked last, against the levels after output has left.
void FakePort::Settle() {
  if (!open_) return;
  if (!line_.empty()) {
    // With 10 bytes free and 25 waiting, 10 go in and 15 stay in line_ for a later Settle.
    const std::size_t took = core_.AppendInput(reinterpret_cast<const std::uint8_t*>(line_.data()), line_.size());
    trace_.Bytes(true, reinterpret_cast<const std::uint8_t*>(line_.data()), took, nowMs_);
    line_.erase(0, took);
  }
  // The gap between the two levels prevents flapping, and xoffSent_ limits each crossing to one
  // character. With full at 100 and resume at 20, XOFF goes out at 100, nothing at 60, XON at 20.
  // Both are appended straight to written_, so held output does not delay them and reply rules do
  // not see them.
  if ((swDirections_ & kSwFlowReceive) && !xoffSent_ && core_.UnreadTotal() >= swFull_) {
    xoffSent_ = true;
    written_.push_back(static_cast<char>(kXoff));
    trace_.Event("XOFF sent", nowMs_);
  } else if ((swDirections_ & kSwFlowReceive) && xoffSent_ && core_.UnreadTotal() <= swResume_) {
    xoffSent_ = false;
    written_.push_back(static_cast<char>(kXon));
    trace_.Event("XON sent", nowMs_);
  }
  if (!holdOutput_ && !xoffReceived_ && !out_.empty()) {
    std::string chunk(out_.begin(), out_.end());
    out_.clear();
    trace_.Bytes(false, reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(), nowMs_);
    written_ += chunk;
    matchBuffer_ += chunk;
    MatchRules();
  }
  core_.CheckStatus(Levels());
}

// matchBuffer_ keeps unmatched output, so a command written one character at a time still matches
// once complete. A match consumes everything up to its end: if "ATZ\rATD\r" is buffered and a
// first rule matches "ATD\r", a second rule for "ATZ\r" finds nothing.
void FakePort::MatchRules() {
  for (std::size_t i = 0; i < rules_.size();) {
    const auto pos = matchBuffer_.find(rules_[i].written);
    if (pos == std::string::npos) {
      ++i;
      continue;
    }
    matchBuffer_.erase(0, pos + rules_[i].written.size());
    // Even with a delay of 0 the reply is only scheduled; it reaches the line on the next
    // AdvanceTo.
    arrivals_.emplace(nowMs_ + rules_[i].delayMs, rules_[i].reply);
    if (!rules_[i].repeat) rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(i));
    else ++i;
  }
}

void FakePort::Dispatch() {
  // delivering_ stops a handler that advances the clock or feeds input from starting a second
  // delivery; what it queues is taken by the loop below once it returns.
  if (delivering_ || suspended_ || !open_) return;
  delivering_ = true;
  comm_detail::Notification n;
  // Suspension and closing are tested again for each notification, since a handler may do either.
  // The remaining handlers of the current notification still run.
  while (!suspended_ && open_ && core_.TakeNext(n)) {
    const std::intptr_t lp = PortLParam(HandleNoOpen());
    Record("Notify(" + Hex(n.message) + ", " + std::to_string(n.wParam) + ")");
    const bool data = n.message == kPortDataMessage;
    if (data) core_.BeginDataDelivery(std::this_thread::get_id());
    // Procedures() returns a copy, so handlers may register or deregister during the loop. One
    // added now is first called for the next notification.
    for (PortProcedure p : core_.Procedures()) {
      if (!core_.IsRegistered(p)) continue;  // deregistered by an earlier handler
      if (data) core_.BeforeHandlerCall();
      p(0, n.message, n.wParam, lp);
    }
    if (data) core_.EndDataDelivery();
    // Handlers may have read input or written output, so waiting bytes and status triggers are
    // brought up to date before the next notification is taken.
    Settle();
  }
  delivering_ = false;
}

// Only written_ is emptied; matchBuffer_ stays, so a half-written command can still match a rule.
std::string FakePort::TakeWritten() {
  std::string s;
  s.swap(written_);
  return s;
}

// Releasing the hold sends the buffered output, but a status notification this queues waits for
// the next driving call.
void FakePort::HoldOutput(bool hold) {
  holdOutput_ = hold;
  Settle();
}

// Moves up to n bytes out whether or not output is held or stopped by XOFF. If it is neither, the
// Settle at the end sends the rest as well.
void FakePort::DrainOutput(std::size_t n) {
  n = std::min(n, out_.size());
  std::string chunk(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  trace_.Bytes(false, reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(), nowMs_);
  written_ += chunk;
  matchBuffer_ += chunk;
  MatchRules();
  Settle();
  Dispatch();
}

std::vector<std::string> FakePort::Log(std::initializer_list<std::string_view> skip) const {
  std::vector<std::string> out;
  for (const auto& c : calls_) {
    // The name is the text before the first parenthesis, so "Notify" can be skipped like a call.
    const std::string_view name = std::string_view(c).substr(0, c.find('('));
    if (std::find(skip.begin(), skip.end(), name) == skip.end()) out.push_back(c);
  }
  return out;
}

// Stored under an absolute call number: after 3 add calls, nth 2 makes the 5th one fail. A code of
// 0 has no effect, as the add calls take 0 to mean no failure.
void FakePort::FailAddTrigger(int nth, int code) { addFailures_[addCount_ + nth] = code; }

// Timer and status adds share this counter, and a call that is made to fail counts too. Each entry
// is used once.
int FakePort::NextAddFailure() {
  ++addCount_;
  auto it = addFailures_.find(addCount_);
  if (it == addFailures_.end()) return 0;
  const int code = it->second;
  addFailures_.erase(it);
  return code;
}

comm_detail::LevelState FakePort::Levels() const {
  // SetOutSize may shrink the limit below what is already buffered; the min makes the free space 0
  // then instead of letting the unsigned subtraction wrap.
  return {out_.size(), outSize_ - std::min(outSize_, out_.size()), lines_};
}

// ---- dispatcher operations ----

int FakePort::SetDataThreshold(std::size_t count) {
  const int rc = core_.SetDataThreshold(count);
  Record("SetDataThreshold(" + std::to_string(count) + ")" + R(rc));
  return rc;
}

int FakePort::AddTimerTrigger() {
  // An injected failure is returned before the core is asked, so no trigger is created.
  int rc = NextAddFailure();
  if (rc == 0) rc = core_.AddTimer();
  Record("AddTimerTrigger()" + R(rc));
  return rc;
}

int FakePort::AddStatusTrigger(int type) {
  int rc = NextAddFailure();
  if (rc == 0) rc = core_.AddStatus(type);
  Record("AddStatusTrigger(" + std::to_string(type) + ")" + R(rc));
  return rc;
}

int FakePort::RemoveTrigger(int handle) {
  const int rc = core_.Remove(handle);
  Record("RemoveTrigger(" + std::to_string(handle) + ")" + R(rc));
  return rc;
}

int FakePort::ArmTimerTrigger(int handle, std::uint32_t ticks, bool active) {
  const int rc = core_.ArmTimer(handle, ticks, active, nowMs_);
  Record("ArmTimerTrigger(" + std::to_string(handle) + ", " + std::to_string(ticks) + ", " +
         std::to_string(active ? 1 : 0) + ")" + R(rc));
  return rc;
}

int FakePort::ArmStatusTrigger(int handle, std::uint32_t level, bool active) {
  const int rc = core_.ArmStatus(handle, level, active, Levels());
  Record("ArmStatusTrigger(" + std::to_string(handle) + ", " + std::to_string(level) + ", " +
         std::to_string(active ? 1 : 0) + ")" + R(rc));
  return rc;
}

int FakePort::RegisterProcedure(PortProcedure proc) {
  const int rc = failRegister_ ? failRegister_ : core_.Register(proc);
  Record("RegisterProcedure()" + R(rc));
  return rc;
}

int FakePort::DeregisterProcedure(PortProcedure proc) {
  const int rc = core_.Deregister(proc);
  Record("DeregisterProcedure()" + R(rc));
  return rc;
}

int FakePort::SetUserPointer(int slot, void* pointer) {
  const int rc = core_.SetUserPointer(slot, pointer);
  Record("SetUserPointer(" + std::to_string(slot) + ")" + R(rc));
  return rc;
}

// Not recorded, since a const method cannot append to calls_.
void* FakePort::UserPointer(int slot) const { return core_.UserPointer(slot); }

bool FakePort::CharReady() {
  const bool r = core_.CharReady(std::this_thread::get_id());
  Record(std::string("CharReady() = ") + (r ? "1" : "0"));
  return r;
}

int FakePort::GetChar(std::uint8_t& c) {
  const int rc = core_.GetChar(c, std::this_thread::get_id());
  if (rc == 0) {
    Record("GetChar() = 0 " + Quote(std::string(1, static_cast<char>(c))));
    Settle();  // room for waiting input, flow-control resume
  } else {
    Record("GetChar()" + R(rc));
  }
  return rc;
}

std::size_t FakePort::InputUsed() {
  const std::size_t n = core_.InputUsed(std::this_thread::get_id());
  Record("InputUsed() = " + std::to_string(n));
  return n;
}

// All or nothing: with 8190 of 8192 bytes used, a 3-byte put returns kErrOutputFull and stores
// none of them. A closed port is reported ahead of an injected failure, and that ahead of a full
// buffer.
int FakePort::Put(const std::uint8_t* data, std::size_t n, std::string call) {
  int rc = 0;
  if (!open_) rc = kErrPortNotOpen;
  else if (failPut_) rc = failPut_;
  else if (n > outSize_ - std::min(outSize_, out_.size())) rc = kErrOutputFull;
  else out_.insert(out_.end(), data, data + n);
  Record(call + R(rc));
  if (rc == 0) Settle();
  return rc;
}

int FakePort::PutChar(std::uint8_t c) {
  return Put(&c, 1, "PutChar(" + Quote(std::string(1, static_cast<char>(c))) + ")");
}

int FakePort::PutString(std::string_view text) {
  return Put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), "PutString(" + Quote(text) + ")");
}

int FakePort::PutBlock(const void* data, std::size_t count) {
  return Put(static_cast<const std::uint8_t*>(data), count, "PutBlock(" + std::to_string(count) + ")");
}

std::size_t FakePort::OutputUsed() {
  Record("OutputUsed() = " + std::to_string(out_.size()));
  return out_.size();
}

std::size_t FakePort::OutputFree() {
  const std::size_t f = outSize_ - std::min(outSize_, out_.size());
  Record("OutputFree() = " + std::to_string(f));
  return f;
}

int FakePort::FlushOutput() {
  // Held bytes dropped here never reach written_ or the reply rules. The Settle below lets status
  // triggers see the freed space.
  out_.clear();
  Record("FlushOutput() = 0");
  Settle();
  return 0;
}

int FakePort::FlushInput() {
  core_.FlushInput();
  // Bytes waiting on the line go too, or Settle would refill the buffer at once. Arrivals still
  // scheduled stay, and the emptied buffer may cause an XON.
  line_.clear();
  Record("FlushInput() = 0");
  Settle();
  return 0;
}

int FakePort::SetDtrRts(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  trace_.Event(std::string("DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"), nowMs_);
  Record("SetDtrRts(" + std::to_string(dtr ? 1 : 0) + ", " + std::to_string(rts ? 1 : 0) + ") = 0");
  return 0;
}

bool FakePort::CarrierDetect() {
  const bool on = (lines_ & kLineDCD) != 0;
  Record(std::string("CarrierDetect() = ") + (on ? "1" : "0"));
  return on;
}

unsigned FakePort::ModemLines() {
  Record("ModemLines() = " + Hex(lines_));
  return lines_;
}

int FakePort::SetBaud(std::uint32_t bps) {
  int rc = 0;
  if (bps == 0) rc = kErrBadArgument;
  else baud_ = bps;
  if (rc == 0) trace_.Event("baud " + std::to_string(bps), nowMs_);
  Record("SetBaud(" + std::to_string(bps) + ")" + R(rc));
  return rc;
}

int FakePort::GetLineSettings(std::uint32_t& baud, Parity& parity, int& dataBits, int& stopBits) {
  baud = baud_;
  parity = parity_;
  dataBits = dataBits_;
  stopBits = stopBits_;
  Record("GetLineSettings() = 0");
  return 0;
}

int FakePort::SetSoftwareFlow(bool on, std::size_t bufferFull, std::size_t resume, int directions) {
  int rc = 0;
  // Arguments are checked only when switching on, and a rejected call leaves the previous settings
  // in force. Equal levels are accepted.
  if (on && bufferFull < resume) rc = kErrBadArgument;
  else if (on && (directions & ~(kSwFlowTransmit | kSwFlowReceive)) != 0) rc = kErrBadArgument;
  else if (on) {
    swDirections_ = directions;
    swFull_ = bufferFull;
    swResume_ = resume;
  } else {
    swDirections_ = 0;
    // Forgetting a received XOFF lets the Settle below send output that was stopped by it.
    xoffReceived_ = xoffSent_ = false;
  }
  if (rc == 0) trace_.Event(on ? "software flow on" : "software flow off", nowMs_);
  Record("SetSoftwareFlow(" + std::to_string(on ? 1 : 0) + ", " + std::to_string(bufferFull) + ", " +
         std::to_string(resume) + ", " + std::to_string(directions) + ")" + R(rc));
  if (rc == 0) Settle();
  return rc;
}

int FakePort::SuspendDispatching(bool suspended, bool& previous) {
  previous = suspended_;
  suspended_ = suspended;
  Record("SuspendDispatching(" + std::to_string(suspended ? 1 : 0) + ") = 0 " + std::to_string(previous ? 1 : 0));
  return 0;
}

// ---- component operations ----

void FakePort::SetComNumber(int n) {
  comNumber_ = n;
  // Without a device name, DeviceName falls back to the number, such as COM3.
  device_.clear();
  Record("SetComNumber(" + std::to_string(n) + ")");
  // An open port is reopened, so the log shows ClosePort() and OpenPort() after this call, and
  // triggers, unread input and unsent output are reset.
  if (open_) {
    ClosePort();
    OpenPort();
  }
}

void FakePort::SetDeviceName(const std::string& path) {
  device_ = path;
  Record("SetDeviceName(" + Quote(path) + ")");
}

std::string FakePort::DeviceName() const { return device_.empty() ? "COM" + std::to_string(comNumber_) : device_; }

int FakePort::OpenPort() {
  int rc = 0;
  // Tested before failOpen_, so opening an open port does not use up the injected failure, which
  // applies to one attempt only.
  if (open_) rc = kErrAlreadyOpen;
  else if (failOpen_) {
    rc = failOpen_;
    failOpen_ = 0;
  } else {
    open_ = true;
    // A size given to SetInSize takes effect here, at the next open, whereas SetOutSize applies to
    // the next put.
    core_.ResizeInput(inSize_);
    out_.clear();
    line_.clear();
    xoffReceived_ = xoffSent_ = false;
    trace_.SetOrigin(nowMs_);
    trace_.Event("open " + DeviceName() + " " + std::to_string(baud_), nowMs_);
  }
  Record("OpenPort()" + R(rc));
  return rc;
}

void FakePort::ClosePort() {
  // Recorded even when the port is already closed. Reply rules, scheduled arrivals and written_
  // survive a close.
  Record("ClosePort()");
  if (!open_) return;
  trace_.Event("close", nowMs_);
  open_ = false;
  core_.ResetTriggers();
  core_.FlushInput();
  out_.clear();
  trace_.DumpOnClose();
}

int FakePort::SetParity(Parity p) {
  parity_ = p;
  Record("SetParity(" + std::to_string(static_cast<int>(p)) + ") = 0");
  return 0;
}

int FakePort::SetDataBits(int bits) {
  const int rc = (bits < 5 || bits > 8) ? kErrBadArgument : 0;
  if (rc == 0) dataBits_ = bits;
  Record("SetDataBits(" + std::to_string(bits) + ")" + R(rc));
  return rc;
}

int FakePort::SetStopBits(int bits) {
  const int rc = (bits != 1 && bits != 2) ? kErrBadArgument : 0;
  if (rc == 0) stopBits_ = bits;
  Record("SetStopBits(" + std::to_string(bits) + ")" + R(rc));
  return rc;
}

void FakePort::SetInSize(std::size_t n) {
  inSize_ = n;
  Record("SetInSize(" + std::to_string(n) + ")");
}

void FakePort::SetOutSize(std::size_t n) {
  outSize_ = n;
  Record("SetOutSize(" + std::to_string(n) + ")");
}

void FakePort::SetBufferFull(std::size_t n) {
  // Only stored: Settle compares against the levels given to SetSoftwareFlow.
  bufferFull_ = n;
  Record("SetBufferFull(" + std::to_string(n) + ")");
}

void FakePort::SetBufferResume(std::size_t n) {
  bufferResume_ = n;
  Record("SetBufferResume(" + std::to_string(n) + ")");
}

void FakePort::SetHWFlowOptions(unsigned options) {
  hwFlow_ = options;
  Record("SetHWFlowOptions(" + std::to_string(options) + ")");
}

void FakePort::SetTraceName(const std::string& path) {
  trace_.SetTraceName(path);
  Record("SetTraceName(" + Quote(path) + ")");
}

void FakePort::SetLogName(const std::string& path) {
  trace_.SetLogName(path);
  Record("SetLogName(" + Quote(path) + ")");
}

void FakePort::SetTraceSize(std::size_t entries) {
  trace_.SetTraceSize(entries);
  Record("SetTraceSize(" + std::to_string(entries) + ")");
}

void FakePort::SetTracing(TraceMode mode) {
  trace_.SetTracing(mode);
  Record("SetTracing(" + std::to_string(static_cast<int>(mode)) + ")");
}

void FakePort::SetLogging(TraceMode mode) {
  trace_.SetLogging(mode);
  Record("SetLogging(" + std::to_string(static_cast<int>(mode)) + ")");
}

bool FakePort::WaitForString(std::string_view text, std::uint32_t ticks, bool yield, bool ignoreCase) {
  Record("WaitForString(" + Quote(text) + ", " + std::to_string(ticks) + ", " + std::to_string(yield ? 1 : 0) +
         ", " + std::to_string(ignoreCase ? 1 : 0) + ")");
  // An empty text counts as found, even on a closed port; any other text fails at once when the
  // port is closed.
  if (!open_ || text.empty()) return !text.empty() ? false : true;
  const std::uint64_t end = nowMs_ + TicksToMs(ticks);
  auto fold = [&](unsigned char c) { return ignoreCase ? static_cast<char>(std::toupper(c)) : static_cast<char>(c); };
  std::string seen;
  const auto me = std::this_thread::get_id();
  for (;;) {
    std::uint8_t c;
    // Reads from the core directly, so these characters are not recorded. They are consumed even
    // if the wait fails, while bytes after a match stay unread for the next reader.
    while (core_.GetChar(c, me) == 0) {
      Settle();
      seen.push_back(fold(c));
      if (seen.size() >= text.size()) {
        bool match = true;
        for (std::size_t i = 0; i < text.size() && match; ++i)
          match = seen[seen.size() - text.size() + i] == fold(static_cast<unsigned char>(text[i]));
        if (match) return true;
        // Only the tail can still be part of a match. For a 2-character text, seen is cut back to
        // its last 2 characters on reaching 9.
        if (seen.size() > 4 * text.size()) seen.erase(0, seen.size() - text.size());
      }
    }
    // Tested after the buffer has been read, so input arriving exactly at the end time still
    // counts.
    if (nowMs_ >= end) return false;
    if (yield && PumpOneMessage() == kErrQuit) return false;
    std::uint64_t next = end;
    if (!arrivals_.empty()) next = std::min(next, std::max(nowMs_, arrivals_.begin()->first));
    if (!line_.empty()) next = nowMs_;  // room freed: let the line move in
    // With yield the steps are at most one tick, so that messages keep being pumped; without it
    // the clock may jump straight to the next arrival.
    if (yield) next = std::min(next, nowMs_ + TicksToMs(1));
    if (next == nowMs_) {
      Settle();
      // Moves the clock on when staying at the present moment would gain nothing, otherwise the
      // loop could spin forever without reaching the end time.
      if (line_.empty() || core_.InputFree() == 0) next = std::min(end, nowMs_ + TicksToMs(1));
    }
    AdvanceTo(next);
  }
}

bool FakePort::WaitForInput(std::uint32_t ms) {
  const auto me = std::this_thread::get_id();
  // Input already there returns true without moving the clock. Otherwise a single short step is
  // made, so a request for 200 ms waits only 5 and the caller has to loop.
  if (core_.InputUsed(me) > 0) return true;
  DelayMs(std::min<std::uint32_t>(ms, 5));
  return core_.InputUsed(me) > 0;
}

void FakePort::SetTestModemLines(unsigned mask, unsigned values) {
  // Bits outside the mask keep their state: from 0x30, mask 0x80 with values 0x80 gives 0xB0, and
  // the same mask with 0 returns to 0x30.
  lines_ = (lines_ & ~mask) | (values & mask);
  Record("SetTestModemLines(" + Hex(mask) + ", " + Hex(values) + ")");
  Settle();
  Dispatch();
}

}  // namespace vel
