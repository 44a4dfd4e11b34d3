#include "faxsession/engine_util.h"

#include <algorithm>

#include "faxformat/apf.h"
#include "faxsession/session.h"
#include "platform/core/text.h"
#include "platform/core/wall_clock.h"
#include "platform/core/yield.h"
#include "platform/msg/message.h"

namespace vel {

namespace {

bool IsDigitOrLetter(char c) {
  const char u = AsciiUpper(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z');
}


std::string StripPrefix(std::string_view in) {
  std::string s = TrimLine(in);
  if (s.size() > 128) s.resize(128);
  std::size_t cut = s.find(':');
  if (cut == std::string::npos) cut = s.find('=');
  if (cut != std::string::npos) s.erase(0, cut + 1);
  s = TrimLine(s);
  if (s.size() > 128) s.resize(128);
  return s;
}

}  // namespace

// ---- millisecond clock ------------------------------------------------------------------

// The tick clock needs no binding: it is the steady clock unless a test installed another.
void InitFaxEngineClock() {}
void DoneFaxEngineClock() {}

// ---- wall clock ---------------------------------------------------------------------------

void SetFaxWallClock(FaxWallClock clock) { SetWallClock(clock); }

std::time_t FaxNow() { return WallNow(); }

std::tm FaxLocalNow() { return WallLocalNow(); }

// ---- messages -----------------------------------------------------------------------------

int PumpEngineMessage() {
  // The program's hook handles its events (the message windows' included); a thread without
  // one still answers what was sent or posted to its windows.
  if (PumpOneMessage() == -1003) return kEngineQuitMessage;
  PumpMessages();
  return QuitRequested() ? kEngineQuitMessage : 0;
}

// ---- strings ------------------------------------------------------------------------------

std::string TrimLine(std::string_view s) { return std::string(TrimBlanks(s)); }

std::string TrimRemoteID(std::string_view in) {
  std::string s = TrimLine(in);
  if (!s.empty() && s[0] == '"') s[0] = ' ';
  while (!s.empty() && !IsDigitOrLetter(s.back())) s.pop_back();
  return TrimLine(s);
}

std::string PadString(std::string_view s, char fill, std::size_t length) {
  std::string r(s);
  if (r.size() < length) r.append(length - r.size(), fill);
  return r;
}

std::uint32_t PackedNow() { return DosDateTime(FaxLocalNow()); }

std::uint8_t ReverseByteBits(std::uint8_t b) noexcept {
  b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

// ---- modem responses ----------------------------------------------------------------------

void AppendResponseChar(TResponseLine& line, char c) {
  if (line.size() < kResponseLineCapacity) {
    line.push_back(c);
    return;
  }
  std::string s(line.view().substr(1));
  s.push_back(c);
  line = s;
}

void AppendResponseChar(std::string& line, char c) {
  if (line.size() >= kResponseLineCapacity) line.erase(0, line.size() - kResponseLineCapacity + 1);
  line.push_back(c);
}

void StripResponsePrefix(TResponseLine& line) { line = StripPrefix(line.view()); }
void StripResponsePrefix(std::string& line) { line = StripPrefix(line); }

bool MatchResponseChar(std::uint8_t& position, char c, std::string_view pattern) noexcept {
  if (pattern.empty()) {
    position = 0;
    return false;
  }
  if (position >= pattern.size()) position = 0;  // a stale position never reads past the pattern
  const std::uint8_t before = position;
  ++position;
  if (pattern[position - 1] == c) {
    if (position == pattern.size()) {
      position = 0;
      return true;
    }
    return false;
  }
  // DLE DLE is an escaped data byte, not the start of DLE ETX: the second DLE cancels the
  // first and starts nothing.
  if (before == 1 && pattern[0] == kDLE && c == kDLE) {
    position = 0;
    return false;
  }
  position = (c == AsciiUpper(pattern[0])) ? 1 : 0;
  return false;
}

void DrainInput(TFaxEngine* engine) {
  SerialPort* port = SessionPort(engine);
  if (!port) return;
  // A line that never stops talking must not hold the caller: at most what fits the input
  // buffer twice over.
  const std::size_t limit = 2 * std::max<std::size_t>(port->InSize(), 1);
  std::uint8_t c;
  for (std::size_t n = 0; n < limit && port->CharReady(); ++n)
    if (port->GetChar(c) != 0) break;
}

// ---- file names ---------------------------------------------------------------------------

bool HasExtension(std::string_view name, std::size_t& position) noexcept {
  position = std::string_view::npos;
  std::size_t scanned = 0;
  for (std::size_t i = name.size(); i > 0 && scanned < 64; --i, ++scanned) {
    const char c = name[i - 1];
    if (c == '/') return false;
    if (c == '.') {
      position = i - 1;
      return true;
    }
  }
  return false;
}

std::string DefaultExtension(std::string_view name, std::string_view ext) {
  std::size_t pos;
  if (name.empty()) return {};
  if (HasExtension(name, pos)) return std::string(name);
  std::string r(name);
  r += '.';
  r += ext;
  return r;
}

}  // namespace vel
