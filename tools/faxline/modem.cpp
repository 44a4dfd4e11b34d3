#include "tools/faxline/modem.h"

#include <spandsp.h>

#include <cstring>

#include "tools/faxline/line.h"
#include "tools/faxline/log.h"
#include "tools/faxline/report.h"

namespace faxline {
namespace {

const char* ControlName(int op) {
  switch (op) {
    case AT_MODEM_CONTROL_CALL: return "call";
    case AT_MODEM_CONTROL_ANSWER: return "answer";
    case AT_MODEM_CONTROL_HANGUP: return "hangup";
    case AT_MODEM_CONTROL_OFFHOOK: return "off-hook";
    case AT_MODEM_CONTROL_ONHOOK: return "on-hook";
    case AT_MODEM_CONTROL_DTR: return "dtr";
    case AT_MODEM_CONTROL_RTS: return "rts";
    case AT_MODEM_CONTROL_CTS: return "cts";
    case AT_MODEM_CONTROL_CAR: return "carrier";
    case AT_MODEM_CONTROL_RNG: return "ring-indicator";
    case AT_MODEM_CONTROL_DSR: return "dsr";
    case AT_MODEM_CONTROL_SETID: return "set-id";
    default: return "other";
  }
}

// The modem's input from the DTE is fed in small pieces so that the T.31 transmit buffer's
// flow-control signal is seen before the buffer could overflow.
constexpr size_t kDteChunk = 64;
constexpr size_t kDteBytesPerTurn = 4096;

}  // namespace

std::unique_ptr<T31Modem> T31Modem::Create(const std::string& name, const std::string& link, Line& line,
                                           bool xonXoff, std::string& error) {
  std::unique_ptr<T31Modem> m(new T31Modem(name, line));
  m->xonXoff_ = xonXoff;
  m->port_ = PtyPort::Open(link, error);
  if (!m->port_) return nullptr;
  m->t31_ = t31_init(nullptr, AtOutput, m.get(), Control, m.get(), nullptr, nullptr);
  if (!m->t31_) {
    error = "t31_init failed";
    return nullptr;
  }
  t31_set_transmit_on_idle(m->t31_, TRUE);
  if (LogEnabled()) {
    logging_state_t* ls = t31_get_logging_state(m->t31_);
    span_log_set_level(ls, SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW);
    span_log_set_tag(ls, m->name().c_str());  // spandsp keeps the pointer
    span_log_set_message_handler(ls, LogSpandsp);
  }
  m->lines_ = std::make_unique<ModemLinesHook>(link + ".lines");
  m->WriteLines();
  LogEvent("%s: modem on %s, linked at %s", name.c_str(), m->port_->slaveName().c_str(), link.c_str());
  return m;
}

T31Modem::~T31Modem() {
  if (t31_) t31_free(t31_);
}

int T31Modem::AtOutput(at_state_s*, void* user, const std::uint8_t* buf, size_t len) {
  auto* self = static_cast<T31Modem*>(user);
  self->bytesToDte_ += static_cast<long long>(len);
  self->port_->Write(buf, len);
  return static_cast<int>(len);
}

int T31Modem::Control(t31_state_s*, void* user, int op, const char* num) {
  return static_cast<T31Modem*>(user)->OnControl(op, num);
}

int T31Modem::OnControl(int op, const char* num) {
  switch (op) {
    case AT_MODEM_CONTROL_CALL:
      ++dials_;
      offHook_ = true;
      line_.RequestDial(*this, num ? num : "");
      break;
    case AT_MODEM_CONTROL_ANSWER:
      ++answers_;
      offHook_ = true;
      line_.RequestAnswer(*this);
      break;
    case AT_MODEM_CONTROL_HANGUP:
    case AT_MODEM_CONTROL_ONHOOK:
      carrier_ = false;
      WriteLines();
      if (offHook_) {
        offHook_ = false;
        line_.RequestHangup(*this);
      }
      break;
    case AT_MODEM_CONTROL_OFFHOOK:
      offHook_ = true;
      break;
    case AT_MODEM_CONTROL_CTS:
      // spandsp passes the new state of the circuit as the pointer's value.
      cts_ = num != nullptr;
      WriteLines();
      if (xonXoff_) {
        const std::uint8_t c = cts_ ? 0x11 : 0x13;  // XON, XOFF
        port_->Write(&c, 1);
      }
      return 0;
    case AT_MODEM_CONTROL_CAR:
      carrier_ = num != nullptr;
      WriteLines();
      break;
    case AT_MODEM_CONTROL_RNG:
      // The ring indicator follows the ring burst, about two seconds of each ring.
      ringIndicator_ = num != nullptr;
      ringIndicatorOffAt_ = line_.now() + 2 * kSampleRate;
      WriteLines();
      break;
    default:
      break;
  }
  LogEvent("%s: modem control %s%s%s", name().c_str(), ControlName(op),
           (op == AT_MODEM_CONTROL_CALL && num) ? " " : "", (op == AT_MODEM_CONTROL_CALL && num) ? num : "");
  return 0;
}

void T31Modem::WriteLines() {
  if (lines_) lines_->Set(carrier_, cts_, true, ringIndicator_);
}

void T31Modem::HangUpForTheProgram(const char* why) {
  if (!offHook_) return;
  // As a modem set to &D2 does: the call ends and the modem goes back to command mode.
  LogEvent("%s: %s during the call: hanging up", name().c_str(), why);
  offHook_ = false;
  t31_call_event(t31_, AT_CALL_EVENT_HANGUP);
  line_.RequestHangup(*this);
}

void T31Modem::Ring() {
  ++ringsShown_;
  t31_call_event(t31_, AT_CALL_EVENT_ALERTING);
}

// spandsp's T.31 does not report its receive carrier, so DCD shows the connection, as a
// modem does whose DCD is on for the whole call.
void T31Modem::FarAnswered() {
  carrier_ = true;
  WriteLines();
  t31_call_event(t31_, AT_CALL_EVENT_CONNECTED);
}

void T31Modem::Answered() {
  carrier_ = true;
  ringIndicator_ = false;
  WriteLines();
  t31_call_event(t31_, AT_CALL_EVENT_ANSWERED);
}

void T31Modem::CallFailed(DialResult why) {
  offHook_ = false;
  carrier_ = false;
  WriteLines();
  switch (why) {
    case DialResult::Busy: t31_call_event(t31_, AT_CALL_EVENT_BUSY); break;
    case DialResult::NoAnswer: t31_call_event(t31_, AT_CALL_EVENT_NO_ANSWER); break;
    case DialResult::NoDialTone: t31_call_event(t31_, AT_CALL_EVENT_NO_DIALTONE); break;
    case DialResult::Answer: break;
  }
}

void T31Modem::FarHungUp() {
  carrier_ = false;
  WriteLines();
  if (!offHook_) return;
  offHook_ = false;
  t31_call_event(t31_, AT_CALL_EVENT_HANGUP);
}

void T31Modem::Transmit(std::int16_t* amp, int len) {
  int n = t31_tx(t31_, amp, len);
  if (n < 0) n = 0;
  if (n < len) std::memset(amp + n, 0, sizeof(std::int16_t) * static_cast<size_t>(len - n));
}

void T31Modem::Receive(std::int16_t* amp, int len) { t31_rx(t31_, amp, len); }

void T31Modem::Service() {
  if (port_->PollOpenState()) {
    LogEvent("%s: port %s by the program", name().c_str(), port_->dteOpen() ? "opened" : "closed");
    // The program let go of the port during a call: as with DTR dropped, the modem hangs up.
    if (!port_->dteOpen()) HangUpForTheProgram("port closed");
  }
  if (ringIndicator_ && line_.now() >= ringIndicatorOffAt_) {
    ringIndicator_ = false;
    WriteLines();
  }
  // The program's DTR through the hook's file; looked at every 100 ms.
  bool dtr = dtr_;
  if (++turns_ % 5 == 0 && lines_->PollDtr(dtr) && dtr != dtr_) {
    LogEvent("%s: DTR %s", name().c_str(), dtr ? "on" : "off");
    if (dtr_ && !dtr) HangUpForTheProgram("DTR dropped");
    dtr_ = dtr;
  }
  size_t budget = kDteBytesPerTurn;
  std::uint8_t buf[kDteChunk];
  while (cts_ && budget > 0) {
    size_t n = port_->Read(buf, sizeof buf);
    if (n == 0) break;
    bytesFromDte_ += static_cast<long long>(n);
    budget -= std::min(budget, n);
    t31_at_rx(t31_, reinterpret_cast<const char*>(buf), static_cast<int>(n));
  }
  port_->Flush();
}

void T31Modem::AppendReport(Report& r) const {
  const std::string p = name() + ".";
  r.Add(p + "link", port_->link());
  r.Add(p + "tty", port_->slaveName());
  r.Add(p + "lines", lines_->path());
  r.Add(p + "dials", dials_);
  r.Add(p + "answers", answers_);
  r.Add(p + "rings", ringsShown_);
  r.Add(p + "bytes_from_dte", bytesFromDte_);
  r.Add(p + "bytes_to_dte", bytesToDte_);
}

}  // namespace faxline
