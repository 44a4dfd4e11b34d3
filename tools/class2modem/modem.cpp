/*
 * Emulates a fax modem as a state machine driven from outside: Input feeds it the bytes of the
 * DTE, Tick runs whatever has fallen due, and answers collect in out_ until the caller takes them.
 * mode_ decides what an incoming byte means: command text, page data, an abort, or something to
 * keep for later. Commands that take time set a mode and schedule an action stamped with the
 * current generation; ending a call raises the generation, so stale actions are dropped. Calls are
 * recorded in calls_ with entries for their page tries, and the closing JSON and overall result
 * are built from those records.
 */
#include "tools/class2modem/modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace c2m {
namespace {

// Silence of this length ends Discard mode when the DTE never sends DLE ETX.
constexpr Millis kDiscardQuietMs = 200;
constexpr uint8_t kDle = 0x10, kEtx = 0x03, kXon = 0x11, kXoff = 0x13, kDc2 = 0x12, kSub = 0x1A;

std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string JoinInts(const std::vector<int>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

// Hang-up codes of the Class 2 draft are decimal; Class 2.0 writes the same causes with the
// tens digit as a hexadecimal digit (100 becomes A0).
std::string HexCause(int code) {
  char b[8];
  // For 100 the tens part is 10, printed as A, and the remainder is 0. Codes below 100 read the
  // same in both classes, for example 52.
  std::snprintf(b, sizeof b, "%X%d", (code / 10) & 0xF, code % 10);
  return b;
}

}  // namespace

// A calls setting of -1 becomes the number of incoming calls, at least 1; 0 is kept and means
// never exit. The refusals are copied because they are counted down. Reset comes last, as it reads
// defaults from cfg_.
Modem::Modem(Config cfg) : cfg_(std::move(cfg)) {
  incomingLeft_ = cfg_.incomingCalls;
  if (cfg_.calls < 0) cfg_.calls = std::max(1, cfg_.incomingCalls);
  refusalsLeft_ = cfg_.badPages;
  Reset();
}

// ---------------------------------------------------------------- AT layer

void Modem::Reset() {
  // Runs at construction and for ATZ and AT&F. It restores the dialogue settings and parameters
  // but leaves the mode, the call and the counters alone, so the commands hang up first.
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  crc_ = false;
  std::fill(std::begin(sreg_), std::end(sreg_), 0);
  // The code reads registers 3, 4 and 5 as the end of a command line, the line feed ignored while
  // a call is set up, and the backspace. Register 0 stays 0, which turns automatic answering off.
  sreg_[2] = 43;
  sreg_[3] = 13;
  sreg_[4] = 10;
  sreg_[5] = 8;
  sreg_[6] = 2;
  sreg_[7] = 50;
  sreg_[8] = 2;
  sreg_[10] = 14;
  sreg_[12] = 50;
  fclass_ = "0";
  InitParams();
}

void Modem::InitParams() {
  // Keys carry the class in front, as in "2:FCR" and "2.0:FCR", so both classes keep separate
  // values side by side. Clearing the map invalidates pointers from FindParam.
  params_.clear();
  auto range = [](int lo, int hi) {
    std::vector<int> v;
    for (int i = lo; i <= hi; ++i) v.push_back(i);
    return v;
  };
  // values and allowed need the same length: SetParam checks its index against values and then
  // uses it on allowed.
  auto num = [&](const std::string& name, std::vector<int> values, std::vector<std::vector<int>> allowed) {
    Param p;
    p.values = std::move(values);
    p.allowed = std::move(allowed);
    params_[name] = p;
  };
  auto str = [&](const std::string& name, int maxLen) {
    Param p;
    p.isString = true;
    p.maxLen = maxLen;
    params_[name] = p;
  };
  // Capabilities: vr, br, wd, ln, df, ec, bf, st.  One-dimensional coding only.
  std::vector<std::vector<int>> caps{{0, 1}, range(0, 5), range(0, 2), range(0, 2), {0}, range(0, 2), {0}, range(0, 7)};
  std::vector<int> capDefault{1, 5, 0, 2, 0, 0, 0, 0};
  for (const char* n : {"2:FDCC", "2:FDIS", "2.0:FCC", "2.0:FIS"}) num(n, capDefault, caps);
  num("2:FDCS", {0, 3, 0, 2, 0, 0, 0, 0}, caps);
  num("2.0:FCS", {0, 3, 0, 2, 0, 0, 0, 0}, caps);
  // Has to follow num, which replaces the whole entry. The flag stops the DTE from setting the
  // value, while CommandFdt still stores the negotiated one directly.
  params_["2:FDCS"].readOnly = params_["2.0:FCS"].readOnly = true;
  for (const char* n : {"2:FLID", "2:FCIG", "2.0:FLI", "2.0:FPI", "2.0:FPA", "2.0:FSA", "2.0:FPW"}) str(n, 20);
  str("2.0:FNS", 180);
  // Class 2 set-up parameters.
  num("2:FCR", {1}, {{0, 1}});
  num("2:FBOR", {0}, {range(0, 3)});
  num("2:FPHCTO", {30}, {range(0, 255)});
  num("2:FAA", {0}, {{0, 1}});
  num("2:FBUG", {0}, {{0, 1}});
  num("2:FCQ", {0}, {range(0, 2)});
  num("2:FTBC", {0}, {range(0, 3)});
  num("2:FBADLIN", {0}, {range(0, 255)});
  num("2:FBADMUL", {0}, {range(0, 255)});
  num("2:FECM", {0}, {range(0, 2)});
  num("2:FMINSP", {0}, {range(0, 5)});
  num("2:FREL", {0}, {{0, 1}});
  num("2:FLPL", {0}, {{0, 1}});
  num("2:FSPL", {0}, {{0, 1}});
  num("2:FCTCRTY", {0}, {range(0, 255)});
  num("2:FPTS", {1}, {range(1, 5)});
  num("2:FAXERR", {0}, {range(0, 255)});
  params_["2:FAXERR"].readOnly = true;
  // Class 2.0 set-up parameters.
  num("2.0:FCR", {1}, {{0, 1}});
  num("2.0:FBO", {0}, {range(0, 3)});
  // Taken from the command line options, so a reset returns to the configured reporting and not to
  // fixed zeros.
  num("2.0:FNR", {cfg_.fnrDefault[0], cfg_.fnrDefault[1], cfg_.fnrDefault[2], cfg_.fnrDefault[3]},
      {{0, 1}, {0, 1}, {0, 1}, {0, 1}});
  num("2.0:FLO", {cfg_.floDefault}, {range(0, 2)});
  num("2.0:FPP", {0}, {{0, 1}});
  num("2.0:FAA", {0}, {{0, 1}});
  num("2.0:FBU", {0}, {{0, 1}});
  num("2.0:FCQ", {1, 0}, {range(0, 2), range(0, 2)});
  num("2.0:FCT", {30}, {range(0, 255)});
  num("2.0:FIE", {0}, {{0, 1}});
  num("2.0:FIT", {0, 0}, {range(0, 255), {0, 1}});
  num("2.0:FMS", {0}, {range(0, 5)});
  num("2.0:FND", {0}, {{0, 1}});
  num("2.0:FRQ", {0, 0}, {range(0, 100), range(0, 255)});
  num("2.0:FRY", {0}, {range(0, 255)});
  num("2.0:FSP", {0}, {{0, 1}});
  num("2.0:FEA", {0}, {{0, 1}});
  num("2.0:FFC", {0, 0, 0, 0}, {range(0, 3), range(0, 3), range(0, 3), range(0, 3)});
  num("2.0:FAP", {0, 0, 0}, {{0, 1}, {0, 1}, {0, 1}});
  num("2.0:FPS", {1}, {range(1, 5)});
  num("2.0:FHS", {0}, {range(0, 255)});
  params_["2.0:FHS"].readOnly = true;
}

// Looks in the current class only: FCC is found in Class 2.0, but in Class 2 the key "2:FCC" does
// not exist and the command ends in ERROR.
Modem::Param* Modem::FindParam(const std::string& name) {
  auto it = params_.find(fclass_ + ":" + name);
  return it == params_.end() ? nullptr : &it->second;
}

// Unlike FindParam this takes the full key with its class. An unknown name, an index past the end
// or a text parameter gives 0.
int Modem::P(const std::string& name, size_t index) const {
  auto it = params_.find(name);
  if (it == params_.end() || index >= it->second.values.size()) return 0;
  return it->second.values[index];
}

std::string Modem::ParamValue(const Param& p) const {
  if (p.isString) return "\"" + p.text + "\"";
  return JoinInts(p.values);
}

std::string Modem::ParamRange(const Param& p) const {
  if (p.isString) return "(20-7E)";
  std::string s;
  for (size_t i = 0; i < p.allowed.size(); ++i) {
    const auto& a = p.allowed[i];
    s += i ? ",(" : "(";
    // The test relies on sorted lists without repeats: 0 to 5 has 5 - 0 == 6 - 1 and prints as
    // "(0-5)". Two values print as "(0,1)", a single one as "(0)".
    bool contiguous = a.size() > 2 && a.back() - a.front() == int(a.size()) - 1;
    if (contiguous) {
      s += std::to_string(a.front()) + "-" + std::to_string(a.back());
    } else {
      for (size_t j = 0; j < a.size(); ++j) s += (j ? "," : "") + std::to_string(a[j]);
    }
    s += ")";
  }
  return s;
}

// Returns false without changing the parameter if any part of the value is bad. Text may come with
// or without quotes, and its length is counted after they are removed.
bool Modem::SetParam(Param& p, const std::string& value) {
  if (p.readOnly) return false;
  if (p.isString) {
    std::string v = value;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    else if (!v.empty() && v.front() == '"') return false;
    if (int(v.size()) > p.maxLen) return false;
    for (unsigned char c : v)
      if (c < 0x20 || c > 0x7E) return false;
    p.text = v;
    return true;
  }
  // Works on a copy that starts from the current values, so omitted positions keep theirs: "0,,1"
  // on 1,5,0,2 gives 0,5,1,2. An empty value changes nothing and succeeds.
  std::vector<int> values = p.values;
  size_t idx = 0, i = 0;
  while (i <= value.size()) {
    size_t comma = value.find(',', i);
    std::string part = value.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    part.erase(std::remove(part.begin(), part.end(), ' '), part.end());
    // A trailing comma counts as one more, empty position, so "1," is refused for a parameter with
    // one value.
    if (idx >= values.size()) return false;
    if (!part.empty()) {
      // Three digits at most keep stoi within range.
      if (part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
      int v = std::stoi(part);
      if (std::find(p.allowed[idx].begin(), p.allowed[idx].end(), v) == p.allowed[idx].end()) return false;
      values[idx] = v;
    }
    ++idx;
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  p.values = values;
  return true;
}

bool Modem::SoftwareFlow() {
  if (IsClass20()) return P("2.0:FLO") == 1;
  return true;  // Class 2 modems pace the DTE with XON/XOFF
}

// The index picks a position of +FNR; callers use 0 for the parameters of a received document, 1
// for those of a sending call and 2 for the station ID. In Class 2 reports cannot be switched off.
bool Modem::ReportEnabled(int fnrIndex) {
  if (!IsClass20()) return true;
  return P("2.0:FNR", size_t(fnrIndex)) == 1;
}

// False tells the caller to stop reading the terminal, which holds the DTE back. This happens
// while page data is sent in Class 2.0 without XON/XOFF and the buffer is at the XOFF level; it
// ends when DrainLine brings the level down.
bool Modem::WantsInput() const {
  bool hardware = fclass_ == "2.0" && P("2.0:FLO") != 1;
  return !(hardware && (mode_ == Mode::SendData || mode_ == Mode::Draining) && level_ >= size_t(cfg_.xoffLevel));
}

std::string Modem::Name(const char* c2, const char* c20) const { return IsClass20() ? c20 : c2; }

// Final and intermediate result codes go through here and obey ATQ and ATV: "OK" becomes "0" and a
// carriage return in numeric mode. Info text is not suppressed by ATQ.
void Modem::Result(const char* text, int numeric) {
  if (quiet_) return;
  if (verbose_) out_ += std::string("\r\n") + text + "\r\n";
  else out_ += std::to_string(numeric) + "\r";
}

void Modem::Info(const std::string& text) {
  if (cfg_.extraBlankLines) out_ += "\r\n";
  if (verbose_) out_ += "\r\n" + text + "\r\n";
  else out_ += text + "\r\n";
}

void Modem::Report(const std::string& name, const std::string& value) {
  Info("+" + name + ":" + (cfg_.blankAfterColon ? " " : "") + value);
}

void Modem::Final(bool ok) { ok ? Result("OK", 0) : Result("ERROR", 4); }

// Events go to the callback for the transcript and not to the DTE; without a callback they are
// dropped.
void Modem::Event(const std::string& text) {
  if (onEvent) onEvent(text);
}

// Bytes are handled one at a time because a single one may change the mode for the rest of the
// block: after the CR of a dial command the next byte already counts as sent during dialling.
// Setting now_ first makes actions scheduled from here count from the arrival.
void Modem::Input(const uint8_t* data, size_t len, Millis now) {
  now_ = now;
  for (size_t k = 0; k < len; ++k) {
    uint8_t c = data[k];
    lastInput_ = now;
    switch (mode_) {
      case Mode::SendData:
        SendDataByte(c, now);
        break;
      case Mode::Discard:
        // dle_ tells whether the previous byte was DLE, so the pair is recognised even when it is
        // split between two blocks.
        if (c == kEtx && dle_) {
          dle_ = false;
          mode_ = Mode::Command;
        } else {
          dle_ = c == kDle;
        }
        break;
      case Mode::Dialing:
      case Mode::Answering:
        // A terminal that ends lines with CR LF sends this byte right after the CR that started
        // the call, and it must not cancel it.
        if (c == sreg_[4]) break;  // the line feed of a DTE that ends its lines with CR LF
        // Any other character gives up the call attempt, as on a real modem.
        ++generation_;
        mode_ = Mode::Command;
        // EndCall raises the generation as well, but ATA without a ringing call has no record to
        // end. The separate step above covers that case, so the scheduled answer does not add a
        // second NO CARRIER.
        if (call_) EndCall("dte_abort", -1, false);
        Result("NO CARRIER", 3);
        break;
      case Mode::RecvWaitDc2:
      case Mode::RecvData:
        if (SoftwareFlow() && (c == kXoff || c == kXon)) {
          outputHeld_ = c == kXoff;
        } else if (c == kDc2 && mode_ == Mode::RecvWaitDc2) {
          StartIncomingPage(now);
        } else if (c == 0x18) {  // CAN: the DTE gives up the page
          Event("CAN from the DTE during page data");
          // What is still queued is dropped, then DLE ETX closes the data stream so that the DTE
          // can tell the following hang-up report from page data. The braces build a string of
          // these two characters; parentheses would mean a count and a character.
          incoming_.clear();
          out_ += std::string{char(kDle), char(kEtx)};
          mode_ = Mode::Command;
          EndCall("aborted", 2, true);
          Result("OK", 0);
        }
        break;
      case Mode::Draining:  // the DTE should wait for the verdict; what it sends now is kept
      case Mode::Waiting:
        if (SoftwareFlow() && (c == kXoff || c == kXon)) outputHeld_ = c == kXoff;
        else pendingInput_ += char(c);
        break;
      case Mode::Command:
        // Outside a fax class, or with another flow control, these two bytes go to the command
        // parser like the rest.
        if (InFaxClass() && SoftwareFlow() && (c == kXoff || c == kXon)) {
          outputHeld_ = c == kXoff;
          break;
        }
        CommandByte(c, now);
        break;
    }
  }
}

// scan_ is 0 while looking for A, 1 after A, and 2 while the line is collected. The echo goes out
// first so that it precedes the answer.
void Modem::CommandByte(uint8_t c, Millis now) {
  if (echo_) out_ += char(c);
  const char ch = char(std::toupper(c));
  if (scan_ == 0) {
    if (ch == 'A') scan_ = 1;
    return;
  }
  if (scan_ == 1) {
    if (ch == 'T') {
      scan_ = 2;
      line_.clear();
    } else if (ch == '/') {
      // A/ runs the previous line at once, without waiting for a carriage return.
      scan_ = 0;
      RunCommandLine(lastLine_, now);
    } else {
      // A repeated A still counts as a possible start, so "AAT" is accepted.
      scan_ = ch == 'A' ? 1 : 0;
    }
    return;
  }
  // Must come before the filter for control characters below, which would swallow the carriage
  // return.
  if (c == sreg_[3]) {
    scan_ = 0;
    lastLine_ = line_;
    RunCommandLine(line_, now);
    return;
  }
  if (c == sreg_[5]) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  // Characters beyond 255 are dropped without an error, and the line still runs when its end
  // arrives.
  if (c < 0x20 || line_.size() >= 255) return;
  line_ += char(c);
}

void Modem::RunCommandLine(const std::string& raw, Millis now) {
  Event("command AT" + raw);
  // Blanks outside quotes mean nothing on the command line.
  std::string line;
  // Quoted text keeps its blanks and lower case, so a station ID arrives as typed; the rest is put
  // in upper case for the comparisons in the handlers.
  bool quoted = false;
  for (char c : raw) {
    if (c == '"') quoted = !quoted;
    if (quoted || c != ' ') line += quoted ? c : char(std::toupper(static_cast<unsigned char>(c)));
  }
  size_t i = 0;
  // Set by commands that send their own final result, now or later. The rest of the line is then
  // ignored and no OK is added.
  bool stop = false;
  while (i < line.size() && !stop) {
    // Handlers advance i past what they consumed. On the first failure one ERROR ends the line,
    // but the effects of earlier commands stay. "+FCLASS=2;+FCR=1" runs two commands and gives one
    // OK.
    bool ok = line[i] == '+' ? RunExtended(line, i, now, stop) : RunBasic(line, i, now, stop);
    if (!ok) {
      Final(false);
      return;
    }
    if (i < line.size() && line[i] == ';') ++i;
  }
  if (!stop) Final(true);
}

// Handles the commands without a plus sign. A missing number counts as 0, and at most three digits
// are read, which keeps the sum small.
bool Modem::RunBasic(const std::string& line, size_t& i, Millis now, bool& stop) {
  char cmd = line[i++];
  std::string prefix;
  if (cmd == '&' || cmd == '\\' || cmd == '%') {
    if (i >= line.size()) return false;
    prefix = cmd;
    cmd = line[i++];
  }
  if (prefix.empty() && cmd == 'D') {
    size_t end = line.find(';', i);
    std::string dial = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    // Whatever follows the dial string, including text after a semicolon, is skipped.
    i = line.size();
    stop = true;
    Dial(dial, now);
    return true;
  }
  if (prefix.empty() && cmd == 'S') {
    int reg = 0;
    size_t start = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && i - start < 3) reg = reg * 10 + (line[i++] - '0');
    // Keeps the index within 0 to 255; "S" without a number is an error.
    if (i == start || reg > 255) return false;
    if (i < line.size() && line[i] == '?') {
      ++i;
      char b[8];
      std::snprintf(b, sizeof b, "%03d", sreg_[reg]);
      Info(b);
      return true;
    }
    if (i < line.size() && line[i] == '=') {
      ++i;
      int v = 0;
      size_t vs = i;
      while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && i - vs < 3) v = v * 10 + (line[i++] - '0');
      // "S0=" without digits stores 0, while a value above 255 leaves the register as it was.
      if (v > 255) return false;
      sreg_[reg] = v;
      return true;
    }
    return true;  // "ATSn" selects a register; nothing to do
  }
  int n = 0;
  size_t start = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && i - start < 3) n = n * 10 + (line[i++] - '0');
  if (!prefix.empty()) {
    // Of the commands with a prefix only &F acts. The others are accepted with their number so
    // that a usual set-up string does not fail.
    if (prefix == "&" && cmd == 'F') {
      HangUpHere();
      Reset();
    }
    return true;  // &C, &D, &K, &W, \N, %C ...: accepted
  }
  switch (cmd) {
    case 'E': echo_ = n != 0; return true;
    case 'V': verbose_ = n != 0; return true;
    case 'Q': quiet_ = n != 0; return true;
    case 'X': case 'L': case 'M': case 'B': case 'N': case 'P': case 'T': case 'W': case 'Y':
      return n <= 7;
    case 'Z':
      HangUpHere();
      // HangUpHere raises the generation only when there is a call to end; this drops pending
      // actions in the other case too.
      ++generation_;
      Reset();
      return true;
    case 'I':
      if (n == 0) Info("CLASS2MODEM");
      else if (n == 3) Info("class2modem 1.0, Class 2 and 2.0 emulator");
      else if (n <= 9) Info("000");
      else return false;
      return true;
    case 'H':
      HangUpHere();
      return true;
    case 'A':
      stop = true;
      Answer(now);
      return true;
    case 'O':
      // There is no data connection to return to, so the answer is the same at all times and
      // replaces the closing OK.
      stop = true;
      Result("NO CARRIER", 3);
      return true;
    default:
      return false;
  }
}

// Splits a command into a name and one of four forms, then tries the names with behaviour of their
// own before the parameter table. It returns false for ERROR.
bool Modem::RunExtended(const std::string& line, size_t& i, Millis now, bool& stop) {
  ++i;  // '+'
  size_t start = i;
  while (i < line.size() && std::isalnum(static_cast<unsigned char>(line[i]))) ++i;
  std::string name = line.substr(start, i - start);
  enum { Action, Read, Test, Set } form = Action;
  std::string value;
  if (i < line.size() && line[i] == '?') {
    form = Read;
    ++i;
  } else if (i + 1 < line.size() && line[i] == '=' && line[i + 1] == '?') {
    form = Test;
    i += 2;
  } else if (i < line.size() && line[i] == '=') {
    form = Set;
    ++i;
    bool quoted = false;
    size_t vs = i;
    // A semicolon inside quotes belongs to the value; outside it starts the next command.
    while (i < line.size() && (quoted || line[i] != ';')) {
      if (line[i] == '"') quoted = !quoted;
      ++i;
    }
    value = line.substr(vs, i - vs);
  }

  if (name == "FCLASS") {
    std::string list;
    for (size_t k = 0; k < cfg_.classes.size(); ++k) list += (k ? "," : "") + cfg_.classes[k];
    if (form == Test) Info(list);
    else if (form == Read) Info(fclass_);
    else if (form == Set) {
      // The class must be one of the configured ones and cannot change during a connected call,
      // because reports and parameters are chosen by the current class.
      if (std::find(cfg_.classes.begin(), cfg_.classes.end(), value) == cfg_.classes.end() || inCall_) return false;
      fclass_ = value;
    } else {
      return false;
    }
    return true;
  }
  if (name == "CRC") {
    if (form == Test) Info("(0,1)");
    else if (form == Read) Info(std::string("+CRC: ") + (crc_ ? "1" : "0"));
    else if (form == Set && (value == "0" || value == "1")) crc_ = value == "1";
    else return false;
    return true;
  }
  if (name == "GMI" || name == "GMM" || name == "GMR" || name == "FMFR" || name == "FMDL" || name == "FREV" ||
      name == "FMI" || name == "FMM" || name == "FMR") {
    if (form != Read && form != Action) return false;
    if (name == "GMI" || name == "FMFR" || name == "FMI") Info("CLASS2MODEM");
    else if (name == "GMM" || name == "FMDL" || name == "FMM") Info("Class 2/2.0 emulator");
    else Info("1.0");
    return true;
  }
  if (fclass_ == "1" && (name == "FTM" || name == "FRM" || name == "FTH" || name == "FRH" || name == "FTS" || name == "FRS")) {
    // Class 1 is the software line's business; only the queries are answered here.
    if (form != Test) return false;
    Info(name == "FTH" || name == "FRH" ? "3" : name == "FTS" || name == "FRS" ? "0-255" : "24,48,72,73,74,96,97,98,121,122,145,146");
    return true;
  }
  // Everything below depends on a fax class; the commands above also answer outside one.
  if (!InFaxClass()) return false;

  // Session actions.
  if (form == Action && (name == "FDT" || name == "FDR")) {
    stop = true;
    name == "FDT" ? CommandFdt(now) : CommandFdr(now);
    return true;
  }
  if (form == Set && name == "FDT") {  // +FDT with parameters: accepted and ignored
    stop = true;
    CommandFdt(now);
    return true;
  }
  if (form == Set && name == "FET") {
    if (value.size() != 1 || value[0] < '0' || value[0] > '2') return false;
    stop = true;
    CommandFet(value[0] - '0', now);
    return true;
  }
  // +FK is the Class 2 draft's name, +FKS the Class 2.0 one; modems take either.
  if (form == Action && (name == "FK" || name == "FKS")) {
    // The hang-up report goes out here and the OK follows from RunCommandLine. Without a call the
    // command just succeeds.
    if (inCall_) EndCall("aborted", 2, true);
    return true;
  }
  if (IsClass20() && name == "FIP") {
    // Clears the whole table, so the Class 2 values return to their defaults as well.
    InitParams();
    return true;
  }
  // Answered ahead of the table, whose own entry is not updated when a call ends; lastHangup_
  // holds the real code.
  if (form == Read && name == (IsClass2() ? "FHNG" : "FHS")) {
    Info(IsClass2() ? std::to_string(lastHangup_) : HexCause(lastHangup_));
    return true;
  }
  if (form == Read && ((IsClass2() && name == "FPTS") || (IsClass20() && name == "FPS"))) {
    Info(std::to_string(lastPpr_));
    return true;
  }
  if (form == Read && IsClass2() && name == "FAXERR") {
    Info(std::to_string(lastHangup_));
    return true;
  }

  Param* p = FindParam(name);
  if (!p) return false;
  switch (form) {
    case Read: Info(ParamValue(*p)); return true;
    case Test: Info(ParamRange(*p)); return true;
    case Set:
      if (!SetParam(*p, value)) return false;
      // Between the delivery of a page and the next AT+FDR the DTE may overrule the page status.
      // Setting 2 on a page that arrived with 1 makes CommandFdr ask for it again. With recvPpr_
      // at 0 no page is waiting, and just the parameter changes.
      if ((name == "FPTS" || name == "FPS") && inCall_ && call_ && call_->direction == "receive" && recvPpr_ != 0) {
        recvPpr_ = p->values[0];
        Event("the DTE sets the page status to " + std::to_string(recvPpr_));
      }
      return true;
    case Action: return false;
  }
  return false;
}

// ---------------------------------------------------------------- timers

void Modem::Schedule(Millis delay, Action a) {
  // The due time counts from now_, so Input or Tick must have set it. The generation stamp lets
  // Tick recognise an action whose call has ended since.
  timers_.push_back({now_ + delay, generation_, std::move(a)});
}

// Gives the earliest time at which Tick has something to do, or -1 for none. A condition that Tick
// acts on has to appear here too, or the caller sleeps past it.
Millis Modem::NextDeadline() const {
  Millis next = -1;
  auto take = [&](Millis t) {
    if (t >= 0 && (next < 0 || t < next)) next = t;
  };
  for (const auto& t : timers_) take(t.when);
  take(nextRing_);
  if (mode_ == Mode::Discard) take(lastInput_ + kDiscardQuietMs);
  take(dc2Deadline_);
  // The simulated line moves in steps of 20 ms: at 9600 bytes per second that is 192 bytes a step.
  // Without a rate the work is due at once.
  if (cfg_.lineRate > 0 && (level_ > 0 || !incoming_.empty())) take(lastDrain_ + 20);
  else if (!incoming_.empty() || mode_ == Mode::Draining) take(now_);
  if (incomingLeft_ > 0 && !inCall_ && !ringing_ && mode_ == Mode::Command && InFaxClass())
    take(lastInput_ + cfg_.ringDelayMs);
  if (cfg_.calls > 0 && callsEnded_ >= cfg_.calls && !inCall_) take(lastInput_ + cfg_.idleExitMs);
  return next;
}

// Runs timers first, then rings, timeouts and page data, and last the commands that were kept
// back, so these meet the newest mode.
void Modem::Tick(Millis now) {
  now_ = now;
  // Due actions, in order; an action may schedule more.
  for (;;) {
    // The earliest timer is looked up afresh each round because an action may add timers, even
    // ones already due.
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.when < b.when; });
    if (it == timers_.end() || it->when > now) break;
    // Moved out and erased before it runs: the action may append to timers_, which would
    // invalidate the iterator.
    Timer t = std::move(*it);
    timers_.erase(it);
    if (t.generation == generation_) t.action();
  }
  if (nextRing_ >= 0 && now >= nextRing_) Ring(now);
  // Disarmed by StartIncomingPage when DC2 arrives and by EndCall, so this fires only while the
  // DTE still owes the character.
  if (dc2Deadline_ >= 0 && now >= dc2Deadline_ && mode_ == Mode::RecvWaitDc2) {
    dc2Deadline_ = -1;
    Event("no DC2 from the DTE");
    mode_ = Mode::Command;
    EndCall("dc2_timeout", 90, true);
    Result("OK", 0);
  }
  // Page data that follows a hang-up is dropped until its end, or until the DTE falls quiet.
  if (mode_ == Mode::Discard && now >= lastInput_ + kDiscardQuietMs) {
    dle_ = false;
    mode_ = Mode::Command;
  }
  DrainLine(now);
  PaceIncoming(now);
  if (incomingLeft_ > 0 && !inCall_ && !ringing_ && mode_ == Mode::Command && InFaxClass() &&
      now >= lastInput_ + cfg_.ringDelayMs && scan_ == 0)
    StartRinging(now);
  // Commands that arrived while the modem was busy.
  if (mode_ == Mode::Command && !pendingInput_.empty()) {
    std::string in;
    // Emptied before the replay, because Input may put bytes back. If "AT+FET=0" and "AT+FDT" were
    // both kept, the first sets Waiting and the second returns to pendingInput_ until the exchange
    // is over.
    in.swap(pendingInput_);
    Input(reinterpret_cast<const uint8_t*>(in.data()), in.size(), now);
  }
}

bool Modem::Finished(Millis now) const {
  // Besides the number of ended calls this waits for the last answer to be taken and for
  // idleExitMs of silence, so that the DTE can still send closing commands.
  return cfg_.calls > 0 && callsEnded_ >= cfg_.calls && !inCall_ && incomingLeft_ == 0 &&
         mode_ == Mode::Command && out_.empty() && now >= lastInput_ + cfg_.idleExitMs;
}

// ---------------------------------------------------------------- calls

std::string Modem::Ids(const std::string& id) const { return cfg_.quoteIds ? "\"" + id + "\"" : id; }

std::string Modem::FormatHangup(int code) const { return IsClass20() ? HexCause(code) : std::to_string(code); }

void Modem::HangupReport(int code) { Report(Name("FHNG", "FHS"), FormatHangup(code)); }

// Every way a call can end comes through here. It resets the call state and counts the call, but
// it neither sends the final result nor sets mode_; both are left to the caller. A code of -1
// means no hang-up code, and then nothing is reported.
void Modem::EndCall(const std::string& result, int code, bool report) {
  if (report && code >= 0) HangupReport(code);
  if (code >= 0) lastHangup_ = code;
  if (call_) {
    // The first outcome stands; a result already set is not replaced.
    if (call_->result == "incomplete") call_->result = result;
    call_->hangupCode = code;
    Event("call ends: " + call_->result + (code >= 0 ? " (hang-up code " + std::to_string(code) + ")" : ""));
  }
  call_ = nullptr;
  inCall_ = false;
  ringing_ = false;
  nextRing_ = -1;
  dc2Deadline_ = -1;
  incoming_.clear();
  outputHeld_ = false;
  level_ = 0;
  // Invalidates the timers that belong to this call, whose actions would use call_ after it became
  // null.
  ++generation_;
  ++callsEnded_;
}

// ATH, ATZ, AT&F: the call in progress ends; a ringing call is left unanswered.
void Modem::HangUpHere() {
  // inCall_ becomes true for an incoming call only once it is answered, so a ringing one is told
  // apart here.
  if (inCall_) EndCall("dte_hangup", -1, false);
  else if (ringing_) EndCall("not_answered", -1, false);
}

// Creates the call record at once and delivers the outcome after connectDelayMs; in between, a
// byte from the DTE cancels the attempt. A second dial during a call gets ERROR, and a ringing
// call is given up first.
void Modem::Dial(const std::string& dial, Millis) {
  if (inCall_) {
    Final(false);
    return;
  }
  if (ringing_) EndCall("not_answered", -1, false);
  std::string number;
  // Tone letters and punctuation are dropped: "T0555-1234" is recorded as 05551234.
  for (char c : dial)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '*' || c == '#') number += c;
  DialOutcome outcome = DialOutcome::Connect;
  // With the list busy,connect the first attempt is busy, and the second and later ones connect,
  // since the index stops at the last entry.
  if (!cfg_.dialResults.empty())
    outcome = cfg_.dialResults[std::min(size_t(dialAttempts_), cfg_.dialResults.size() - 1)];
  ++dialAttempts_;
  calls_.push_back({});
  call_ = &calls_.back();
  call_->direction = "send";
  call_->faxClass = fclass_;
  call_->number = number;
  call_->localId = Upper(params_[IsClass20() ? "2.0:FLI" : "2:FLID"].text);
  call_->remoteId = cfg_.remoteId;
  inCall_ = true;
  mode_ = Mode::Dialing;
  Event("dialling " + number);
  Schedule(cfg_.connectDelayMs, [this, outcome] {
    mode_ = Mode::Command;
    // Outside the fax classes a dial always ends in NO CARRIER, whatever the script says.
    if (!InFaxClass()) {
      EndCall("no_carrier", -1, false);
      Result("NO CARRIER", 3);
      return;
    }
    switch (outcome) {
      // These calls never connected, so they carry no hang-up code and no hang-up report, just the
      // result word.
      case DialOutcome::Busy: EndCall("busy", -1, false); Result("BUSY", 7); return;
      case DialOutcome::NoCarrier: EndCall("no_carrier", -1, false); Result("NO CARRIER", 3); return;
      case DialOutcome::NoAnswer: EndCall("no_answer", -1, false); Result("NO ANSWER", 8); return;
      case DialOutcome::NoDialtone: EndCall("no_dialtone", -1, false); Result("NO DIALTONE", 6); return;
      case DialOutcome::Voice: EndCall("voice", -1, false); Result("VOICE", 5); return;
      case DialOutcome::Connect: break;
    }
    if (cfg_.hangup.phase == HangupPoint::Answer) {
      EndCall("hangup", -1, false);
      Result("NO CARRIER", 3);
      return;
    }
    Info(Name("+FCON", "+FCO"));
    if (cfg_.hangup.phase == HangupPoint::Setup) {
      // A code from the option takes precedence over the phase's own, here 20. The connection was
      // already announced, so the report and OK follow instead of NO CARRIER.
      EndCall("hangup", cfg_.hangup.code >= 0 ? cfg_.hangup.code : 20, true);
      Result("OK", 0);
      return;
    }
    if (ReportEnabled(2)) Report(Name("FCSI", "FCI"), Ids(cfg_.remoteId));
    std::vector<int> caps(cfg_.remoteCaps.begin(), cfg_.remoteCaps.end());
    if (ReportEnabled(1)) Report(Name("FDIS", "FIS"), JoinInts(caps));
    pageNo_ = 1;
    attempt_ = 1;
    // Makes the first AT+FDT of the call report the session parameters.
    dcsReported_ = false;
    Result("OK", 0);
  });
}

// Computes the parameters of the session as a comma list, which both directions store in the call
// record and parse again. It depends on the direction and, when receiving, on the page at inPage_.
std::string Modem::Dcs() const {
  std::vector<int> dcs(8, 0);
  auto mine = [&](const char* c2, const char* c20) {
    return params_.at(IsClass20() ? c20 : c2).values;
  };
  if (call_ && call_->direction == "send") {
    // The DTE's wishes (+FDIS / +FIS) against the far end's capabilities.
    auto local = mine("2:FDIS", "2.0:FIS");
    // Takes the lower code of both sides in each position: wishes 1,5,0,2 against 0,3,0,2 give
    // 0,3,0,2.
    for (int k = 0; k < 7; ++k) dcs[size_t(k)] = std::min(local[size_t(k)], cfg_.remoteCaps[size_t(k)]);
    dcs[6] = 0;
    dcs[7] = cfg_.remoteCaps[7];  // the called station sets the scan time
  } else {
    // The far end sends its pages as they are, within what the DTE can receive.
    auto local = mine("2:FDCC", "2.0:FCC");
    for (int k = 0; k < 7; ++k) dcs[size_t(k)] = std::min(local[size_t(k)], cfg_.remoteCaps[size_t(k)]);
    // The resolution follows the page to be sent, held down to normal if the DTE does not accept
    // fine. The index is clamped because inPage_ may have moved past the last page.
    bool fine = !cfg_.pages.empty() && cfg_.pages[std::min(inPage_, cfg_.pages.size() - 1)].fine;
    dcs[0] = fine && local[0] >= 1 ? 1 : 0;
    // Width code 0 goes together with StartIncomingPage, which fits pages to 1728 pixels.
    dcs[2] = 0;
    dcs[4] = dcs[5] = dcs[6] = 0;
    dcs[7] = local[7];
  }
  return JoinInts(dcs);
}

// The DTE sends: AT+FDT starts a page.
void Modem::CommandFdt(Millis) {
  if (!inCall_ || !call_ || call_->direction != "send" || mode_ != Mode::Command) {
    Final(false);
    return;
  }
  // From here to CONNECT the DTE's bytes are kept, so they are not taken for commands.
  mode_ = Mode::Waiting;
  Schedule(cfg_.exchangeDelayMs, [this] {
    std::string dcs = Dcs();
    call_->dcs = dcs;
    // Stored even though the DTE may not set it: AT+FDCS? or AT+FCS? then shows the negotiated
    // values, and JudgeSentPage reads width, resolution and speed from it.
    auto& fdcs = params_[IsClass20() ? "2.0:FCS" : "2:FDCS"];
    {
      std::vector<int> v;
      std::stringstream ss(dcs);
      std::string part;
      while (std::getline(ss, part, ',')) v.push_back(std::stoi(part));
      fdcs.values = v;
    }
    // Reported for the first page of a document and whenever the DTE's wishes changed it.
    if ((!dcsReported_ || dcs != lastDcs_) && ReportEnabled(1)) Report(Name("FDCS", "FCS"), dcs);
    dcsReported_ = true;
    lastDcs_ = dcs;
    Result("CONNECT", 1);
    bool xon = cfg_.xonAfterConnect == 1 || (cfg_.xonAfterConnect == -1 && IsClass2());
    // Sent after CONNECT, as a DTE may wait for it before it starts the data.
    if (xon) out_ += char(kXon);
    page_.clear();
    dle_ = false;
    level_ = 0;
    xoffSent_ = false;
    // Starts the line's clock at the page, so that idle time before it does not count as
    // transmission time.
    lastDrain_ = now_;
    mode_ = Mode::SendData;
    Event("page " + std::to_string(pageNo_) + " (try " + std::to_string(attempt_) + ") starts");
  });
}

// Undoes the DLE coding of page data. DLE DLE is one data byte 0x10, DLE with an end code closes
// the page, and dle_ remembers a DLE that was the last byte of a block.
void Modem::SendDataByte(uint8_t c, Millis now) {
  auto store = [&](uint8_t b) {
    if (level_ >= size_t(cfg_.bufferSize)) {
      ++call_->overrunBytes;  // the DTE ignored XOFF: the byte is lost as on a real line
      return;
    }
    page_.push_back(b);
    // The level counts just with a simulated line rate. At unlimited speed it stays 0, so neither
    // XOFF nor the overrun above can occur.
    if (cfg_.lineRate > 0) ++level_;
    if (SoftwareFlow() && !xoffSent_ && level_ >= size_t(cfg_.xoffLevel)) {
      out_ += char(kXoff);
      xoffSent_ = true;
      ++call_->xoffSent;
    }
    // Waiting for 256 bytes makes the hang-up fall within the page data. Discard then swallows
    // what the DTE still sends, which would otherwise be read as commands.
    if (cfg_.hangup.phase == HangupPoint::Page && cfg_.hangup.page == pageNo_ && page_.size() >= 256) {
      Event("far end hangs up during page " + std::to_string(pageNo_));
      page_.clear();
      dle_ = false;
      mode_ = Mode::Discard;
      EndCall("hangup", cfg_.hangup.code >= 0 ? cfg_.hangup.code : 40, true);
      Result("ERROR", 4);
    }
  };
  if (!dle_) {
    if (c == kDle) dle_ = true;
    else store(c);
    return;
  }
  dle_ = false;
  switch (c) {
    case kDle: store(kDle); break;
    case kSub:
      if (IsClass20()) {
        store(kDle);
        // The first store may have triggered the scripted hang-up, after which call_ is null. The
        // pair stands for two 0x10 bytes, so the second is stored only if the page goes on.
        if (mode_ == Mode::SendData) store(kDle);
      }
      break;
    // The empty message means that the DTE names the post-page message later with AT+FET. The
    // three codes below carry it themselves and count in Class 2.0 only.
    case kEtx: EndOfSentPage("", now); break;
    case ',': if (IsClass20()) EndOfSentPage("MPS", now); break;
    case ';': if (IsClass20()) EndOfSentPage("EOM", now); break;
    case '.': if (IsClass20()) EndOfSentPage("EOP", now); break;
    default: break;  // DLE and anything else: both dropped
  }
}

void Modem::EndOfSentPage(const std::string& ppm, Millis now) {
  pendingPpm_ = ppm;
  // The page is judged once the simulated line has emptied the buffer. An XOFF still in force is
  // lifted here so that the DTE is not left waiting.
  mode_ = Mode::Draining;
  lastDrain_ = now;
  if (xoffSent_) {
    out_ += char(kXon);
    xoffSent_ = false;
  }
}

// Called once the simulated line has taken the whole page.
void Modem::JudgeSentPage() {
  // Decodes the collected bytes with the parameters agreed at AT+FDT, decides whether the far end
  // accepts the page and adds the page record that the post-page step completes.
  PageRecord rec;
  rec.page = pageNo_;
  rec.attempt = attempt_;
  rec.bytes = page_.size();
  std::vector<int> dcs = params_[IsClass20() ? "2.0:FCS" : "2:FDCS"].values;
  rec.width = WidthForCode(dcs[2]);
  rec.fine = dcs[0] == 1;
  std::vector<uint8_t> data = page_;
  bool msb = IsClass20() ? false : cfg_.c2SendMsbFirst;
  int bo = IsClass20() ? P("2.0:FBO") : P("2:FBOR");
  // Bit 0 of the parameter flips the usual order. In Class 2 with lsb configured, +FBOR=1 makes
  // msb true, so the copy is reversed before decoding.
  if (bo & 1) msb = !msb;
  if (msb) ReverseBits(data);
  static const int kScanMs[8][2] = {{0, 0}, {5, 5}, {10, 5}, {10, 10}, {20, 10}, {20, 20}, {40, 20}, {40, 40}};
  static const int kBps[6] = {2400, 4800, 7200, 9600, 12000, 14400};
  int ms = kScanMs[std::clamp(dcs[7], 0, 7)][rec.fine ? 1 : 0];
  // The shortest row in bits follows from scan time and speed: 10 ms at 9600 bit/s need 96 bits.
  // The clamps keep both codes inside their tables.
  int minBits = ms * kBps[std::clamp(dcs[1], 0, 5)] / 1000;
  DecodeResult d = DecodePage(data, rec.width, rec.fine, minBits);
  rec.rows = d.rows;
  rec.badRows = d.badRows;
  rec.shortRows = d.shortRows;
  rec.rtc = d.rtc;
  rec.error = d.error;
  // A page without a single row is refused whatever number of bad rows is tolerated.
  bool good = d.rows > 0 && d.badRows <= cfg_.toleratedBadRows;
  auto it = refusalsLeft_.find(pageNo_);
  if (it != refusalsLeft_.end() && it->second > 0) {
    // Scripted refusals are used up one per try, so a page with a count of 2 is refused twice and
    // then judged on its data.
    --it->second;
    good = false;
  }
  rec.ppr = good ? 1 : 2;
  Event("page " + std::to_string(pageNo_) + ": " + std::to_string(rec.bytes) + " bytes, " + std::to_string(rec.rows) +
        " rows, " + std::to_string(rec.badRows) + " bad, " + std::to_string(rec.shortRows) + " short" +
        (d.error.empty() ? "" : " (" + d.error + ")") + (good ? "" : ": refused"));
  if (!cfg_.savePagesDir.empty() && d.rows > 0) {
    // Trims the image to the decoded rows, so that the height and the size of the bit data agree
    // in the file.
    d.image.height = d.rows;
    d.image.bits.resize(size_t(d.rows) * size_t(d.image.stride()));
    char name[64];
    // Call, page and try are all part of the name, so a repeated page does not overwrite the
    // refused one.
    std::snprintf(name, sizeof name, "/sent-%02zu-p%02d-t%d.pbm", calls_.size(), pageNo_, attempt_);
    SavePbm(d.image, cfg_.savePagesDir + name);
  }
  call_->pages.push_back(rec);
  lastPpr_ = rec.ppr;
  params_["2.0:FPS"].values = {rec.ppr};
  page_.clear();
}

void Modem::DrainLine(Millis now) {
  if (mode_ != Mode::SendData && mode_ != Mode::Draining) return;
  if (cfg_.lineRate > 0 && level_ > 0) {
    Millis elapsed = now - lastDrain_;
    // At 9600 bytes per second 20 ms take 192 bytes. If the result rounds to 0, lastDrain_ is left
    // alone so that short intervals add up instead of being lost.
    size_t taken = size_t(elapsed * cfg_.lineRate / 1000);
    if (taken > 0) {
      // level_ is unsigned, so the subtraction must not pass zero.
      level_ = taken >= level_ ? 0 : level_ - taken;
      lastDrain_ = now;
    }
    if (SoftwareFlow() && xoffSent_ && level_ <= size_t(cfg_.xonLevel)) {
      out_ += char(kXon);
      xoffSent_ = false;
    }
  } else {
    lastDrain_ = now;
  }
  if (mode_ == Mode::Draining && level_ == 0) {
    // Set before the judgement so that this branch runs once per page. Class 2 then returns to
    // commands, and Class 2.0 stays busy for one more exchange.
    mode_ = Mode::Waiting;
    JudgeSentPage();
    if (pendingPpm_.empty()) {
      // Class 2: the data is out; the DTE names the post-page message with AT+FET.
      mode_ = Mode::Command;
      Result("OK", 0);
      return;
    }
    Schedule(cfg_.exchangeDelayMs, [this] { PostPage20(); });
  }
}

// Class 2.0: the end-of-page code chose the post-page message.
void Modem::PostPage20() {
  mode_ = Mode::Command;
  // Completes the record made by JudgeSentPage. The reference outlives EndCall, which clears the
  // pointer to the call but keeps the record in calls_.
  PageRecord& rec = call_->pages.back();
  rec.ppm = pendingPpm_;
  if (cfg_.hangup.phase == HangupPoint::PostPage && cfg_.hangup.page == pageNo_) {
    // 0 stands for no verdict, so the page does not count as accepted in the report.
    rec.ppr = 0;
    EndCall("hangup", cfg_.hangup.code >= 0 ? cfg_.hangup.code : 52, true);
    Result("OK", 0);
    return;
  }
  if (cfg_.fpsLines20) Report("FPS", std::to_string(rec.ppr) + "," + std::to_string(rec.rows) + "," + std::to_string(rec.badRows) + ",0,0");
  if (rec.ppr != 1) {
    // The page number stays, so the next AT+FDT sends the same page as a new try.
    ++attempt_;
    Result("ERROR", 4);  // the page was refused; +FPS? tells why, AT+FDT sends it again
    return;
  }
  ++pageNo_;
  attempt_ = 1;
  // EOP ends the call with code 0. EOM keeps it but has the next page report its parameters again,
  // and MPS just goes on.
  if (rec.ppm == "EOP") {
    EndCall("ok", 0, true);
  } else if (rec.ppm == "EOM") {
    dcsReported_ = false;
  }
  Result("OK", 0);
}

// Class 2: AT+FET=n after a page.
void Modem::CommandFet(int ppm, Millis) {
  // A message already present on the last page means that its post-page step is done, so a second
  // AT+FET without a new page gets ERROR. The test for an empty list has to come before back().
  if (!inCall_ || !call_ || call_->direction != "send" || call_->pages.empty() || !call_->pages.back().ppm.empty()) {
    Final(false);
    return;
  }
  mode_ = Mode::Waiting;
  Schedule(cfg_.exchangeDelayMs, [this, ppm] {
    mode_ = Mode::Command;
    PageRecord& rec = call_->pages.back();
    rec.ppm = ppm == 0 ? "MPS" : ppm == 1 ? "EOM" : "EOP";
    if (cfg_.hangup.phase == HangupPoint::PostPage && cfg_.hangup.page == pageNo_) {
      rec.ppr = 0;
      EndCall("hangup", cfg_.hangup.code >= 0 ? cfg_.hangup.code : 52, true);
      Result("OK", 0);
      return;
    }
    Report(Name("FPTS", "FPS"), std::to_string(rec.ppr));
    // A refused page still ends in OK here; the DTE learns of it from the reported status 2. EOP
    // on a refused page leaves the call open for the repeat.
    if (rec.ppr != 1) {
      ++attempt_;  // the far end asked for the page again
    } else {
      ++pageNo_;
      attempt_ = 1;
      if (ppm == 2) EndCall("ok", 0, true);
      if (ppm == 1) dcsReported_ = false;
    }
    Result("OK", 0);
  });
}

// ---------------------------------------------------------------- incoming calls

void Modem::StartRinging(Millis now) {
  // The call counts as offered now, answered or not. inCall_ stays false until Answer has
  // connected it.
  ringing_ = true;
  ringCount_ = 0;
  --incomingLeft_;
  calls_.push_back({});
  call_ = &calls_.back();
  call_->direction = "receive";
  call_->faxClass = fclass_;
  call_->remoteId = cfg_.remoteId;
  Event("incoming call");
  Ring(now);
}

void Modem::Ring(Millis now) {
  if (!ringing_) {
    nextRing_ = -1;
    return;
  }
  // With 10 rings at 1000 ms the last comes 9 s after the first, and the caller gives up at 10 s.
  if (ringCount_ >= cfg_.maxRings) {
    Event("the caller gives up after " + std::to_string(ringCount_) + " rings");
    EndCall("not_answered", -1, false);
    return;
  }
  ++ringCount_;
  if (crc_ || cfg_.cring) Info("+CRING: FAX");
  else Result("RING", 2);
  sreg_[1] = ringCount_;
  nextRing_ = now + cfg_.ringIntervalMs;
  // Register 0 sets the automatic answer: with 2 the modem answers at the second ring. 0 leaves
  // the answer to ATA.
  if (sreg_[0] > 0 && ringCount_ >= sreg_[0] && mode_ == Mode::Command) Answer(now);
}

void Modem::Answer(Millis) {
  if (inCall_ && !ringing_) {
    Final(false);
    return;
  }
  // Remembered for the scheduled action, because ringing_ is cleared right away to stop further
  // rings.
  bool hadCall = ringing_;
  ringing_ = false;
  nextRing_ = -1;
  mode_ = Mode::Answering;
  Schedule(cfg_.connectDelayMs, [this, hadCall] {
    mode_ = Mode::Command;
    // ATA without a ringing call also waits the full delay and then gives NO CARRIER, but there is
    // no record to end.
    if (!hadCall || !InFaxClass() || cfg_.answerFails || cfg_.hangup.phase == HangupPoint::Answer || cfg_.pages.empty()) {
      if (hadCall) EndCall(cfg_.answerFails || cfg_.hangup.phase == HangupPoint::Answer ? "hangup" : "no_carrier", -1, false);
      Result("NO CARRIER", 3);
      return;
    }
    inCall_ = true;
    call_->faxClass = fclass_;
    call_->localId = Upper(params_[IsClass20() ? "2.0:FLI" : "2:FLID"].text);
    Info(Name("+FCON", "+FCO"));
    if (cfg_.hangup.phase == HangupPoint::Setup) {
      EndCall("hangup", cfg_.hangup.code >= 0 ? cfg_.hangup.code : 70, true);
      Result("OK", 0);
      return;
    }
    // inPage_ counts from 0 into the configured pages, while pageNo_ counts from 1 for reports and
    // script options. Both must be set before Dcs, which looks at the current page.
    inPage_ = 0;
    pageNo_ = 1;
    attempt_ = 1;
    recvDone_ = false;
    recvPpr_ = 0;
    if (ReportEnabled(2)) Report(Name("FTSI", "FTI"), Ids(cfg_.remoteId));
    call_->dcs = Dcs();
    if (ReportEnabled(0)) Report(Name("FDCS", "FCS"), call_->dcs);
    Result("OK", 0);
  });
}

// The DTE receives: AT+FDR asks for the next page (or the end of the call).
void Modem::CommandFdr(Millis) {
  if (!inCall_ || !call_ || call_->direction != "receive" || mode_ != Mode::Command) {
    Final(false);
    return;
  }
  mode_ = Mode::Waiting;
  Schedule(cfg_.exchangeDelayMs, [this] {
    mode_ = Mode::Command;
    // The verdict on the previous page takes effect only now, which gives the DTE the time between
    // two AT+FDR to change it. 0 means that no page is waiting, as at the first AT+FDR.
    if (recvPpr_ != 0) {
      // The verdict on the page just delivered goes to the far end now (MCF or RTN).
      PageRecord& rec = call_->pages.back();
      // Status 2 and 4 ask for the page again; 1, 3 and 5 accept it and are recorded as 1.
      rec.ppr = recvPpr_ == 2 || recvPpr_ == 4 ? 2 : 1;
      if (rec.ppr == 1) {
        // Worked out before the index moves: with two pages 0 + 1 >= 2 is false after the first
        // and 1 + 1 >= 2 is true after the second.
        bool last = inPage_ + 1 >= cfg_.pages.size();
        ++inPage_;
        ++pageNo_;
        attempt_ = 1;
        if (last) recvDone_ = true;
      } else {
        ++attempt_;
        Event("page " + std::to_string(pageNo_) + " refused: the far end sends it again");
      }
      recvPpr_ = 0;
    }
    if (recvDone_) {
      // After the last accepted page AT+FDR brings no CONNECT but the closing hang-up report and
      // OK.
      EndCall("ok", 0, true);
      Result("OK", 0);
      return;
    }
    if (IsClass2() && pageNo_ == 1 && attempt_ == 1) Info("+FCFR");
    // A new document starts with a new phase B, reported again.
    if (inPage_ > 0 && attempt_ == 1 && cfg_.eomAfter.count(pageNo_ - 1) && ReportEnabled(0)) {
      call_->dcs = Dcs();
      Report(Name("FDCS", "FCS"), call_->dcs);
    }
    Result("CONNECT", 1);
    mode_ = Mode::RecvWaitDc2;
    // Page data starts when the DTE sends DC2; Tick ends the call if it does not come in time.
    dc2Deadline_ = now_ + cfg_.dc2TimeoutMs;
  });
}

void Modem::StartIncomingPage(Millis now) {
  dc2Deadline_ = -1;
  mode_ = Mode::RecvData;
  lastDrain_ = now;
  const Bitmap& src = cfg_.pages[inPage_];
  std::vector<int> dcs;
  {
    std::stringstream ss(call_->dcs);
    std::string part;
    while (std::getline(ss, part, ',')) dcs.push_back(std::stoi(part));
  }
  Bitmap page = FitWidth(src, 1728);
  // If the session was agreed at normal resolution, a fine page loses half its rows to keep its
  // proportions.
  if (page.fine && dcs[0] == 0) page = HalveRows(page);
  page.fine = dcs[0] == 1;
  std::vector<uint8_t> data = EncodePage(page);
  bool msb = IsClass20() ? false : cfg_.c2RecvMsbFirst;
  int bo = IsClass20() ? P("2.0:FBO") : P("2:FBOR");
  // As for sent pages, bit 0 flips the order. With the Class 2 default of msb the data is
  // reversed, and +FBOR=1 leaves it as encoded.
  if (bo & 1) msb = !msb;
  if (msb) ReverseBits(data);
  incomingCut_ = cfg_.hangup.phase == HangupPoint::Page && cfg_.hangup.page == pageNo_;
  // A scripted hang-up delivers half the page; the data is still closed with DLE ETX, and
  // FinishIncomingPage ends the call.
  size_t n = incomingCut_ ? data.size() / 2 : data.size();
  incoming_.clear();
  for (size_t k = 0; k < n; ++k) {
    incoming_ += char(data[k]);
    // Doubling comes after the bit reversal because it concerns the bytes on the wire: 0x08
    // reversed is 0x10 and has to be doubled.
    if (data[k] == kDle) incoming_ += char(kDle);
  }
  incoming_ += char(kDle);
  incoming_ += char(kEtx);
  PageRecord rec;
  rec.page = pageNo_;
  rec.attempt = attempt_;
  // Counts the encoded page without the doubled DLE bytes, and in full even if it is cut short.
  rec.bytes = data.size();
  rec.rows = page.height;
  rec.width = page.width;
  rec.fine = page.fine;
  rec.rtc = true;
  rec.ppm = inPage_ + 1 >= cfg_.pages.size() ? "EOP" : cfg_.eomAfter.count(pageNo_) ? "EOM" : "MPS";
  call_->pages.push_back(rec);
  Event("page " + std::to_string(pageNo_) + " (try " + std::to_string(attempt_) + "): " + std::to_string(data.size()) +
        " bytes, " + std::to_string(page.height) + " rows");
  PaceIncoming(now);
}

void Modem::PaceIncoming(Millis now) {
  if (mode_ != Mode::RecvData) return;
  if (!incoming_.empty()) {
    size_t n = incoming_.size();
    if (cfg_.lineRate > 0) {
      // Sends what the line rate allows for the elapsed time. A result of 0 leaves lastDrain_
      // untouched so that the time is not lost.
      n = size_t((now - lastDrain_) * cfg_.lineRate / 1000);
      if (n == 0) return;
      n = std::min(n, incoming_.size());
      lastDrain_ = now;
    }
    out_.append(incoming_, 0, n);
    incoming_.erase(0, n);
  }
  if (incoming_.empty()) {
    // Leaving RecvData stops a second schedule; the page status follows after one exchange delay.
    mode_ = Mode::Waiting;
    Schedule(cfg_.exchangeDelayMs, [this] { FinishIncomingPage(); });
  }
}

void Modem::FinishIncomingPage() {
  mode_ = Mode::Command;
  PageRecord& rec = call_->pages.back();
  if (incomingCut_) {
    rec.ppr = 0;
    EndCall("hangup", cfg_.hangup.code >= 0 ? cfg_.hangup.code : 90, true);
    Result("OK", 0);
    return;
  }
  int ppr = 1;
  auto it = refusalsLeft_.find(pageNo_);
  if (it != refusalsLeft_.end() && it->second > 0) {
    --it->second;
    // Here a scripted refusal marks the delivered page as bad. Unless the DTE overrules the
    // status, its next AT+FDR gets the same page again.
    ppr = 2;
  }
  if (cfg_.hangup.phase == HangupPoint::PostPage && cfg_.hangup.page == pageNo_) {
    // The far end leaves without a post-page message: the hang-up comes where the page
    // status would have.
    rec.ppr = 0;
    EndCall("hangup", cfg_.hangup.code >= 0 ? cfg_.hangup.code : 100, true);
    Result("OK", 0);
    return;
  }
  recvPpr_ = ppr;
  rec.ppr = ppr;
  lastPpr_ = ppr;
  Report(Name("FPTS", "FPS"), std::to_string(ppr) + "," + std::to_string(rec.rows) + ",0,0,0");
  // The digit tells the DTE what follows: 0 another page, 1 a new document, 2 the end.
  Report("FET", rec.ppm == "MPS" ? "0" : rec.ppm == "EOM" ? "1" : "2");
  Result("OK", 0);
}

// ---------------------------------------------------------------- report

std::string Modem::OverallResult(const std::string& endReason) const {
  // The first call that did not end in ok decides, and without calls the result is no_call. An end
  // by timeout or poll error replaces an ok, while a signal counts as a normal end.
  std::string result = "no_call";
  for (const auto& c : calls_) {
    if (c.result != "ok") return c.result;
    result = "ok";
  }
  if (endReason != "done" && endReason != "signal" && result == "ok") result = endReason;
  return result;
}

std::string Modem::ReportJson(const std::string& endReason) const {
  std::string result = OverallResult(endReason);
  std::ostringstream o;
  o << "{\n  \"result\": " << JsonString(result) << ",\n  \"end\": " << JsonString(endReason) << ",\n  \"calls\": [";
  for (size_t i = 0; i < calls_.size(); ++i) {
    const CallRecord& c = calls_[i];
    int rows = 0, bad = 0, accepted = 0;
    for (const auto& p : c.pages) {
      // Totals cover accepted tries only: a page of 1100 rows refused once and then accepted adds
      // 1100 rows, not 2200. The pages list still shows both tries.
      if (p.ppr == 1) {
        ++accepted;
        rows += p.rows;
        bad += p.badRows;
      }
    }
    o << (i ? "," : "") << "\n    {\"direction\": " << JsonString(c.direction) << ", \"class\": " << JsonString(c.faxClass)
      << ", \"number\": " << JsonString(c.number) << ", \"local_id\": " << JsonString(c.localId)
      << ", \"remote_id\": " << JsonString(c.remoteId) << ", \"dcs\": " << JsonString(c.dcs)
      << ", \"result\": " << JsonString(c.result) << ", \"hangup_code\": " << c.hangupCode
      << ", \"pages_accepted\": " << accepted << ", \"rows\": " << rows << ", \"bad_rows\": " << bad
      << ", \"overrun_bytes\": " << c.overrunBytes << ", \"xoff_sent\": " << c.xoffSent << ",\n     \"pages\": [";
    for (size_t k = 0; k < c.pages.size(); ++k) {
      const PageRecord& p = c.pages[k];
      o << (k ? "," : "") << "\n      {\"page\": " << p.page << ", \"attempt\": " << p.attempt << ", \"bytes\": " << p.bytes
        << ", \"rows\": " << p.rows << ", \"bad_rows\": " << p.badRows << ", \"short_rows\": " << p.shortRows
        << ", \"width\": " << p.width << ", \"fine\": " << (p.fine ? "true" : "false")
        << ", \"rtc\": " << (p.rtc ? "true" : "false") << ", \"ppm\": " << JsonString(p.ppm) << ", \"ppr\": " << p.ppr
        << ", \"error\": " << JsonString(p.error) << "}";
    }
    o << "]}";
  }
  o << "\n  ]\n}\n";
  return o.str();
}

}  // namespace c2m
