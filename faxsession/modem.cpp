#include "faxsession/modem.h"

#include <new>

#include "faxsession/session.h"
#include "platform/comm/port.h"
#include "platform/comm/tick_wait.h"
#include "platform/core/text.h"

namespace vel {

namespace {

TFaxModemState* ModemOf(TFaxEngine* engine) noexcept { return engine ? engine->Modem : nullptr; }

// Short waits of the dialogue run on the tick clock, so that a test's virtual clock moves.
void Pause(std::uint32_t ms) { DelayMs(ms); }

// Report keywords whose line carries the other station's text.
constexpr std::string_view kRemoteTextReports[] = {"+FCSI", "+FTSI", "+FCI", "+FTI"};

// Start of the next remote-text report at or after `from`, or npos.
std::size_t NextRemoteReport(std::string_view line, std::size_t from) noexcept {
  std::size_t best = std::string_view::npos;
  for (std::string_view key : kRemoteTextReports) {
    const std::size_t at = line.find(key, from);
    if (at < best) best = at;
  }
  return best;
}

// How an awaited command ended.
enum class WaitOutcome { Ok, Error, NotOk, NoAnswer, PutFailed };

}  // namespace

// The longest sleep between two looks at the input of an awaited answer: one tick.
static constexpr std::uint32_t kResponsePollMs = 55;

bool CollectResponseLine(TFaxEngine* engine, TResponseLine& line, std::string_view echo) {
  if (!ModemOf(engine)) return false;
  TFaxModemState& m = *engine->Modem;
  line.clear();
  for (;;) {
    const bool complete = ReadResponseLine(engine, line);
    PumpEngineMessage();
    if (complete) {
      if (!echo.empty() && line.view() == echo) line.clear();
      if (!line.empty()) return true;
    }
    // The countdown bounds the wait also for a modem that never stops echoing.
    if (m.ResponseCountdown.Expired()) return false;
    if (engine->Session && FaxAbortPending(engine)) return false;
    // Nothing complete yet: sleep on the port until input comes, a tick at most, so that
    // messages are handled while the modem thinks.
    if (!complete) {
      if (SerialPort* port = SessionPort(engine)) port->WaitForInput(kResponsePollMs);
      else Pause(kResponsePollMs);
    }
  }
}

namespace {

bool IsOkLine(std::string_view line) noexcept { return TrimBlanks(line) == "OK"; }

WaitOutcome SendCommandWaitOutcome(TFaxEngine* engine, std::string_view command) {
  SerialPort* port = SessionPort(engine);
  TFaxModemState* m = ModemOf(engine);
  if (!port || !m) return WaitOutcome::PutFailed;
  if (SendCommand(engine, command) != 0) return WaitOutcome::PutFailed;
  StartResponseTimer(engine);
  const DispatchSuspension suspended(port);

  WaitOutcome outcome;
  if (!CollectResponseLine(engine, m->ResponseLine, command)) {
    outcome = WaitOutcome::NoAnswer;
  } else if (LineHasResultText(m->ResponseLine.view(), "ERROR")) {
    outcome = WaitOutcome::Error;
  } else if (IsOkLine(m->ResponseLine.view())) {
    outcome = WaitOutcome::Ok;
  } else {
    // An information line (the answer to a query): the command is answered by the next line.
    TResponseLine second;
    if (!CollectResponseLine(engine, second, command))
      outcome = WaitOutcome::NoAnswer;
    else
      outcome = IsOkLine(second.view()) ? WaitOutcome::Ok : WaitOutcome::NotOk;
  }
  DrainInput(engine);
  return outcome;
}

}  // namespace

// ---- creation and setters -----------------------------------------------------------------

int CreateModemState(TFaxModemState*& state) {
  state = new (std::nothrow) TFaxModemState();
  return state ? 0 : -8;
}

int FreeModemState(TFaxModemState*& state) {
  delete state;
  state = nullptr;
  return 0;
}

void SetSessionPort(TFaxEngine* engine, std::uint16_t handle) {
  if (engine && engine->Session) engine->Session->PortHandle = handle;
}

void StoreModemInit(TFaxModemState& state, std::string_view text) {
  // One command line: control characters would end the command early or start another.
  std::string s;
  for (char c : text.substr(0, 40))
    if (static_cast<unsigned char>(c) >= 32 && c != 127) s.push_back(AsciiUpper(c));
  if (!s.empty() && s[0] != 'A') s.insert(0, "AT");
  state.ModemInit = s;  // cut to 40
}

void StoreModemInit(TFaxEngine* engine, std::string_view text) {
  if (TFaxModemState* m = ModemOf(engine)) StoreModemInit(*m, text);
}

void ApplyInitBaud(TFaxEngine* engine, std::uint32_t initBaud, std::uint32_t normalBaud, bool applyNow) {
  TFaxModemState* m = ModemOf(engine);
  if (!m) return;
  m->InitBaud = initBaud;
  if (normalBaud != 0) {
    m->NormalBaud = normalBaud;
  } else if (SerialPort* port = SessionPort(engine)) {
    std::uint32_t baud = 0;
    Parity parity{};
    int dataBits = 0, stopBits = 0;
    if (port->GetLineSettings(baud, parity, dataBits, stopBits) == 0) m->NormalBaud = baud;
  }
  if (applyNow) SwitchBaud(engine, false);
}

void SwitchBaud(TFaxEngine* engine, bool toNormal) {
  TFaxModemState* m = ModemOf(engine);
  SerialPort* port = SessionPort(engine);
  if (!m || !port || m->InitBaud == 0) return;
  if (toNormal) {
    if (!m->AtInitBaud) return;
    WaitTicks(kBaudSwitchWaitTicks, false);
    port->SetBaud(m->NormalBaud);
    m->AtInitBaud = 0;
  } else {
    if (m->AtInitBaud) return;
    WaitTicks(kBaudSwitchWaitTicks, false);
    port->SetBaud(m->InitBaud);
    m->AtInitBaud = 1;
  }
}

int SeekAPFPage(TFaxModemState& state, int page) {
  // Reads through the open file, so a failure is the file's own I/O result (100: it ended).
  IoFile& file = state.APFFile;
  const APFReadAt read = [&file](std::uint64_t offset, void* buf, std::size_t len) {
    const int r = file.Seek(static_cast<std::int64_t>(offset));
    return r != 0 ? r : file.ReadExact(buf, len);
  };
  TAPFPageLocation where;
  const int r = FindAPFPageIn(read, state.APFHeader, page, where, -100);
  return r != 0 ? r : file.Seek(static_cast<std::int64_t>(where.HeaderOffset));
}

int SeekAPFPage(TFaxEngine* engine, int page) {
  TFaxModemState* m = ModemOf(engine);
  return m ? SeekAPFPage(*m, page) : -100;
}

// ---- commands -------------------------------------------------------------------------------

void StartResponseTimer(TFaxEngine* engine) {
  TFaxModemState* m = ModemOf(engine);
  if (!m) return;
  m->ResponseLine.clear();
  m->LineMatch = 0;
  m->FrameMatch = 0;
  ResetFrameBuffer(m->Frame);
  // Only a running session has a time-out timer; handle 0 is the data trigger.
  TFaxSession* s = engine->Session;
  if (s && s->TimeoutTimer > 0 && FaxSessionOpen(engine)) {
    if (SerialPort* port = SessionPort(engine)) port->ArmTimerTrigger(s->TimeoutTimer, m->ResponseTimeout, true);
  }
  m->ResponseCountdown.Start(m->ResponseTimeout);
}

int SendModemChars(TFaxEngine* engine, std::string_view text) {
  SerialPort* port = SessionPort(engine);
  if (!port) return kErrPortNotOpen;
  // One put: the command goes out whole or not at all.
  return port->PutString(text);
}

static int SendWithPause(TFaxEngine* engine, std::uint32_t pauseMs, std::string_view command) {
  Pause(pauseMs);
  std::string line(command);
  line.push_back('\r');
  const int r = SendModemChars(engine, line);
  if (r == 0) StartResponseTimer(engine);
  return r;
}

int SendCommand(TFaxEngine* engine, std::string_view command) {
  return SendWithPause(engine, kCommandPauseMs, command);
}

int SendCommandQuick(TFaxEngine* engine, std::string_view command) {
  return SendWithPause(engine, kQuickCommandPauseMs, command);
}

int SendReceiveHDLC(TFaxEngine* engine) { return SendWithPause(engine, kQuickCommandPauseMs, "AT+FRH=3"); }

int SendTransmitHDLC(TFaxEngine* engine) { return SendWithPause(engine, kQuickCommandPauseMs, "AT+FTH=3"); }

bool ReadResponseLine(TFaxEngine* engine, TResponseLine& line) {
  SerialPort* port = SessionPort(engine);
  if (!port) return false;
  while (port->CharReady()) {
    std::uint8_t c = 0;
    if (port->GetChar(c) != 0) break;
    if (c == '\r') {
      if (!line.empty()) return true;
    } else if (c >= 32) {
      AppendResponseChar(line, static_cast<char>(c));
    }
  }
  return false;
}

bool SendCommandWait(TFaxEngine* engine, std::string_view command) {
  return SendCommandWaitOutcome(engine, command) == WaitOutcome::Ok;
}

// Used by class detection, which retries an init string answered by something else than OK.
int SendCommandWaitResult(TFaxEngine* engine, std::string_view command) {
  switch (SendCommandWaitOutcome(engine, command)) {
    case WaitOutcome::Ok: return 0;
    case WaitOutcome::NotOk: return 1;
    default: return -1;
  }
}

// A wait long enough for the user to notice: windows keep being served about once a tick.
static void WaitHandlingMessages(std::uint32_t ms) {
  const std::uint64_t end = NowMs() + ms;
  for (std::uint64_t now = NowMs(); now < end; now = NowMs()) {
    if (PumpEngineMessage() == kEngineQuitMessage) return;
    const std::uint64_t left = end - now;
    DelayMs(static_cast<std::uint32_t>(left < kResponsePollMs ? left : kResponsePollMs));
  }
}

void ResetModemLine(TFaxEngine* engine) {
  SerialPort* port = SessionPort(engine);
  if (!port) return;
  port->FlushInput();
  port->FlushOutput();
  port->SetDtrRts(false, false);
  WaitHandlingMessages(kDtrDropMs);
  port->SetDtrRts(true, true);
  WaitHandlingMessages(kDtrDropMs);
}

// ---- responses ------------------------------------------------------------------------------

bool LineHasResultText(std::string_view line, std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    const std::size_t report = NextRemoteReport(line, pos);
    const std::size_t end = report == std::string_view::npos ? line.size() : report;
    if (line.substr(pos, end - pos).find(text) != std::string_view::npos) return true;
    if (report == std::string_view::npos) break;
    // Skip the report to the end of its line.
    const std::size_t eol = line.find_first_of("\r\n", report);
    if (eol == std::string_view::npos) break;
    pos = eol;
  }
  return false;
}

bool ResponseHasText(const TFaxModemState& state, std::string_view text) {
  return LineHasResultText(state.ResponseLine.view(), text);
}

bool ResponseHasOK(const TFaxModemState& state) { return ResponseHasText(state, "OK"); }
bool ResponseHasConnect(const TFaxModemState& state) { return ResponseHasText(state, "CONNECT"); }
bool ResponseHasNoCarrier(const TFaxModemState& state) { return ResponseHasText(state, "RRIER"); }
bool ResponseHasError(const TFaxModemState& state) { return ResponseHasText(state, "ERROR"); }
bool ResponseHasHangup(const TFaxModemState& state) { return ResponseHasText(state, state.HangupKeyword.view()); }

int ParseHangupCode(std::string_view line, bool hex) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return 0;
  std::size_t i = colon + 1;
  while (i < line.size() && IsBlankChar(line[i])) ++i;
  // Class 2 reports the cause in up to three decimal digits.  Class 2.0 (T.32) writes it as two
  // characters, the tens as one hexadecimal digit and then the units: +FHS:A0 is cause 100,
  // +FHS:50 cause 50, so both classes give the same cause numbers.
  const int maxDigits = hex ? 2 : 3;
  int value = 0;
  for (int n = 0; n < maxDigits && i < line.size(); ++n, ++i) {
    const char c = AsciiUpper(line[i]);
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * 10 + digit;
  }
  return value;
}

int ParseHangupCode(const TFaxModemState& state) {
  return ParseHangupCode(state.ResponseLine.view(), state.HangupKeyword == "FHS");
}

char DesiredBPSCode(const TFaxModemState& state) {
  switch (state.DesiredBPS) {
    case 2400: return '0';
    case 4800: return '1';
    case 7200: return '2';
    case 12000: return '4';
    case 14400: return '5';
    default: return '3';
  }
}

// ---- component queries ----------------------------------------------------------------------

void GetPageProgress(TFaxEngine* engine, std::uint16_t& pages, std::uint16_t& page, std::int32_t& bytesDone,
                     std::int32_t& pageLength) {
  TFaxSession* s = engine ? engine->Session : nullptr;
  TFaxModemState* m = ModemOf(engine);
  if (!s || !m) return;
  if (s->IsSender) {
    pages = m->APFHeader.PageCount;
    page = s->SendingCover ? 0 : static_cast<std::uint16_t>(s->CurrentPage);
    std::int64_t waiting = 0;
    if (SerialPort* port = SessionPort(engine)) waiting = static_cast<std::int64_t>(port->OutputUsed());
    if (waiting == 1) waiting = 0;
    const std::int64_t done = static_cast<std::int64_t>(s->BytesDone) - waiting;
    bytesDone = done < 0 ? 0 : static_cast<std::int32_t>(done);
    pageLength = s->PageLength;
  } else {
    pages = 0;
    page = static_cast<std::uint16_t>(s->CurrentPage);
    bytesDone = s->BytesDone;
    pageLength = 0;
  }
}

std::string CopyRemoteStationID(TFaxEngine* engine) {
  return (engine && engine->Session) ? engine->Session->RemoteID.str() : std::string();
}

std::string SanitizeStationID(std::string_view id) {
  std::string out;
  for (char c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u <= 126 && c != '"') out.push_back(c);
  }
  return out;
}

}  // namespace vel
