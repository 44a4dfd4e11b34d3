/*
 * Turns command-line arguments and script files into an Options value and checks that the result
 * can be run. ParseCommandLine splits the arguments into names and values and hands each pair to
 * ApplyOption, or opens a script for ApplyScript, which feeds its lines through the same
 * ApplyOption. That finds the name in a table of setters, which parse the value and store it.
 * Errors travel back as text, with the script's path and line number put in front where there is
 * one, and an empty string means success. CheckOptions runs last, on the merged result.
 */
#include "tools/faxline/options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace faxline {
namespace {

// The two ends stop where they meet, so a string of only white space gives an empty result. The
// casts are needed because std::isspace is undefined for negative values, which a plain char can
// hold.
std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Empty pieces are kept so that callers can refuse them. An empty string gives no parts at all, so
// a caller must check the count before it reads parts[0].
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(Trim(part));
  // std::getline yields nothing after a final separator, so the empty last piece is added here.
  // "-30:" thus gives two parts, and ParseNoise rejects the empty direction instead of falling
  // back to its default.
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

bool ParseDouble(const std::string& s, double& out) {
  if (s.empty()) return false;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(first, last, out);
  // Parsing must reach the end of the string: "3s" reads as 3 but stops before the s and fails.
  // from_chars also accepts inf and nan, and a NaN would pass range checks such as out < 0, since
  // its comparisons are false.
  return ec == std::errc() && ptr == last && std::isfinite(out);
}

bool ParseInt(const std::string& s, int& out) {
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // A number too large for int sets ec and fails rather than wrapping. "12.5" fails because
  // parsing stops at the point.
  return ec == std::errc() && ptr == s.data() + s.size();
}

bool ParseDirection(const std::string& s, Direction& out) {
  if (s == "to-port") out = Direction::ToPort;
  else if (s == "to-far") out = Direction::ToFar;
  else if (s == "both") out = Direction::Both;
  else return false;
  return true;
}

std::string NonNegativeSeconds(const std::string& name, const std::string& value, double& out) {
  // Zero passes; an option that needs more than zero has to check that itself, as timeout does.
  if (!ParseDouble(value, out) || out < 0) return name + ": not a number of seconds: '" + value + "'";
  return {};
}

// The minimum is inclusive: with min 1, "1" is stored and "0" gives the error text.
std::string CountAtLeast(const std::string& name, const std::string& value, int min, int& out) {
  if (!ParseInt(value, out) || out < min)
    return name + ": expected a whole number of at least " + std::to_string(min) + ": '" + value + "'";
  return {};
}

std::string ParseHangup(const std::string& value, HangupAt& out) {
  // phase:B | phase:D | page:N | time:S, each optionally followed by +DELAY (seconds).
  std::string spec = value;
  // -1 means that no delay was given, which is not the same as +0: page:2 ends up with seconds
  // 1.0, page:2+0 with seconds 0.
  double delay = -1;
  // The delay is cut off first so that a plain kind:arg remains. For page:3+0.5, delay becomes 0.5
  // and spec page:3, which then splits into kind page and arg 3.
  if (auto plus = spec.find('+'); plus != std::string::npos) {
    if (!ParseDouble(spec.substr(plus + 1), delay) || delay < 0)
      return "hangup-at: bad delay in '" + value + "'";
    spec = spec.substr(0, plus);
  }
  auto colon = spec.find(':');
  std::string kind = colon == std::string::npos ? spec : spec.substr(0, colon);
  std::string arg = colon == std::string::npos ? "" : spec.substr(colon + 1);
  // Filled as a local because the conditions below parse straight into its fields, even when a
  // later part of the condition fails. The caller's value changes only after a branch has matched.
  HangupAt h;
  if (kind == "never" && arg.empty()) {
    h.kind = HangupAt::Kind::Never;
  } else if (kind == "phase" && (arg == "B" || arg == "b")) {
    h.kind = HangupAt::Kind::PhaseB;
    h.seconds = delay < 0 ? 0 : delay;
  } else if (kind == "phase" && (arg == "D" || arg == "d")) {
    h.kind = HangupAt::Kind::PhaseD;
    h.seconds = delay < 0 ? 0 : delay;
  } else if (kind == "page" && ParseInt(arg, h.page) && h.page >= 1) {
    h.kind = HangupAt::Kind::Page;
    h.seconds = delay < 0 ? 1.0 : delay;  // one second into the page's image data
  } else if (kind == "time" && ParseDouble(arg, h.seconds) && h.seconds >= 0 && delay < 0) {
    // Here h.seconds already holds the time itself, parsed by the condition above, so time:30
    // stores 30. A +DELAY is refused for this kind.
    h.kind = HangupAt::Kind::Time;
  } else {
    return "hangup-at: expected phase:B, phase:D, page:N or time:S (optionally +DELAY): '" + value + "'";
  }
  out = h;
  return {};
}

// The names are collected as bits, so order and repeats do not matter: v29,v17,v29 gives the same
// mask as v17,v29.
std::string ParseModems(const std::string& value, int& out) {
  int mask = 0;
  for (const auto& m : Split(value, ',')) {
    if (m == "v27ter" || m == "v27") mask |= kModemV27ter;
    else if (m == "v29") mask |= kModemV29;
    else if (m == "v17") mask |= kModemV17;
    else return "modems: unknown modem '" + m + "' (v27ter, v29, v17)";
  }
  // Reached with an empty value, for which Split returns no parts. A stray comma, as in "v29,",
  // fails inside the loop as an unknown modem with an empty name.
  if (mask == 0) return "modems: none given";
  out = mask;
  return {};
}

std::string ParseResolutions(const std::string& value, int& out) {
  int mask = 0;
  for (const auto& r : Split(value, ',')) {
    if (r == "standard") mask |= kResStandard;
    else if (r == "fine") mask |= kResFine;
    else if (r == "superfine") mask |= kResSuperfine;
    else return "resolutions: unknown resolution '" + r + "' (standard, fine, superfine)";
  }
  if (mask == 0) return "resolutions: none given";
  // The new mask replaces the old one, so a second resolutions option drops whatever the first one
  // named.
  out = mask;
  return {};
}

std::string ParseHex(const std::string& value, std::vector<std::uint8_t>& out) {
  std::string digits;
  for (char c : value) {
    // Separators are dropped before the digits are paired, so they may stand anywhere: "B5 00-2A"
    // becomes B5002A and then three bytes.
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    else if (c != ' ' && c != ':' && c != '-') return "nsf: not a hex byte string: '" + value + "'";
  }
  if (digits.empty() || digits.size() % 2 != 0) return "nsf: expected whole hex bytes: '" + value + "'";
  // T.30 frames carry at most a few hundred octets; the NSF body must fit one frame.
  if (digits.size() / 2 > 100) return "nsf: at most 100 bytes";
  std::vector<std::uint8_t> bytes;
  // The checks above leave an even number of hex digits, so each pair is complete and std::stoi
  // can neither throw nor return more than 255.
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  out = bytes;
  return {};
}

std::string ParseNoise(const std::string& value, Options& o) {
  // LEVEL or LEVEL:DIRECTION, LEVEL in dBm0 (for example -30).
  auto parts = Split(value, ':');
  double level = 0;
  // The count is tested before parts[0] is read, since an empty value gives an empty vector. Both
  // limits are themselves accepted.
  if (parts.empty() || parts.size() > 2 || !ParseDouble(parts[0], level) || level > 3 || level < -100)
    return "noise: expected LEVEL[:to-port|to-far|both], LEVEL in dBm0 from -100 to 3: '" + value + "'";
  Direction d = Direction::Both;
  if (parts.size() == 2 && !ParseDirection(parts[1], d)) return "noise: bad direction in '" + value + "'";
  // Both fields are written together once all checks have passed. "-30:to-port" stores -30 and
  // ToPort; a later plain "-20" also sets the direction back to Both.
  o.noiseDbm0 = level;
  o.noiseDirection = d;
  return {};
}

std::string ParseLoss(const std::string& value, Options& o) {
  // DB or DB:DIRECTION, the line's attenuation of the signal.
  auto parts = Split(value, ':');
  double db = 0;
  // Attenuation is given as a positive number, so "6:to-far" stores 6 and ToFar. A negative value
  // would mean gain and is refused.
  if (parts.empty() || parts.size() > 2 || !ParseDouble(parts[0], db) || db < 0 || db > 60)
    return "loss: expected DB[:to-port|to-far|both], DB from 0 to 60: '" + value + "'";
  Direction d = Direction::Both;
  if (parts.size() == 2 && !ParseDirection(parts[1], d)) return "loss: bad direction in '" + value + "'";
  o.lossDb = db;
  o.lossDirection = d;
  return {};
}

std::string ParseMute(const std::string& value, Options& o) {
  // DIRECTION:START:LENGTH
  auto parts = Split(value, ':');
  Mute m;
  // Unlike noise and loss, the direction comes first and is required. A start of 0 is accepted but
  // a length of 0 is not; "to-far:5:2" stores start 5 and length 2.
  if (parts.size() != 3 || !ParseDirection(parts[0], m.direction) || !ParseDouble(parts[1], m.start) ||
      !ParseDouble(parts[2], m.length) || m.start < 0 || m.length <= 0)
    return "mute: expected to-port|to-far|both:START:LENGTH (seconds after connect): '" + value + "'";
  // Appended, so repeated mute options add up, whereas a repeated noise or loss replaces the
  // earlier one.
  o.mutes.push_back(m);
  return {};
}

using Setter = std::function<std::string(const std::string&, Options&)>;

// Built once, on the first call. The keys carry no leading dashes because scripts and the command
// line share them. Each setter returns its error text, or an empty string once the value is
// stored.
const std::map<std::string, Setter>& Table() {
  static const std::map<std::string, Setter> table = {
      {"port", [](const std::string& v, Options& o) { o.port = v; return std::string(); }},
      {"port2", [](const std::string& v, Options& o) { o.port2 = v; return std::string(); }},
      {"far",
       [](const std::string& v, Options& o) {
         if (v == "answer") o.far = FarEnd::Answer;
         else if (v == "call") o.far = FarEnd::Call;
         else if (v == "modem") o.far = FarEnd::Modem;
         else return "far: expected answer, call or modem: '" + v + "'";
         return std::string();
       }},
      {"rx-tiff", [](const std::string& v, Options& o) { o.rxTiff = v; return std::string(); }},
      {"tx-tiff", [](const std::string& v, Options& o) { o.txTiff = v; return std::string(); }},
      {"ident",
       [](const std::string& v, Options& o) {
         // A T.30 identification field holds 20 characters. The literals are wrapped in
         // std::string because the returns of a lambda with no declared return type must all have
         // the same type.
         if (v.size() > 20) return std::string("ident: at most 20 characters");
         // Bytes above 0x7e fail whether char is signed or not: they are either negative, and so
         // below 0x20, or too large.
         for (char c : v)
           if (c < 0x20 || c > 0x7e) return std::string("ident: printable ASCII only");
         o.ident = v;
         return std::string();
       }},
      {"header", [](const std::string& v, Options& o) { o.header = v; return std::string(); }},
      {"report", [](const std::string& v, Options& o) { o.report = v; return std::string(); }},
      {"log", [](const std::string& v, Options& o) { o.log = v; return std::string(); }},
      {"dial-result",
       [](const std::string& v, Options& o) {
         if (v == "answer") o.dialResult = DialResult::Answer;
         else if (v == "busy") o.dialResult = DialResult::Busy;
         else if (v == "no-answer") o.dialResult = DialResult::NoAnswer;
         else if (v == "no-dialtone") o.dialResult = DialResult::NoDialTone;
         else return "dial-result: expected answer, busy, no-answer or no-dialtone: '" + v + "'";
         return std::string();
       }},
      {"rings", [](const std::string& v, Options& o) { return CountAtLeast("rings", v, 1, o.rings); }},
      {"max-rings", [](const std::string& v, Options& o) { return CountAtLeast("max-rings", v, 1, o.maxRings); }},
      {"call-delay", [](const std::string& v, Options& o) { return NonNegativeSeconds("call-delay", v, o.callDelay); }},
      {"noise", ParseNoise},
      {"loss", ParseLoss},
      {"delay",
       [](const std::string& v, Options& o) {
         double ms = 0;
         // Parsed into a local, so a refused value leaves delayMs as it was. Both 0 and 1000 are
         // accepted.
         if (!ParseDouble(v, ms) || ms < 0 || ms > 1000) return "delay: expected 0 to 1000 milliseconds: '" + v + "'";
         o.delayMs = ms;
         return std::string();
       }},
      {"noise-seed", [](const std::string& v, Options& o) { return CountAtLeast("noise-seed", v, 1, o.noiseSeed); }},
      {"mute", ParseMute},
      {"hangup-at", [](const std::string& v, Options& o) { return ParseHangup(v, o.hangup); }},
      {"modems", [](const std::string& v, Options& o) { return ParseModems(v, o.modems); }},
      {"resolutions", [](const std::string& v, Options& o) { return ParseResolutions(v, o.resolutions); }},
      {"nsf", [](const std::string& v, Options& o) { return ParseHex(v, o.nsf); }},
      {"ecm",
       [](const std::string& v, Options& o) {
         if (v == "on") o.ecm = true;
         else if (v == "off") o.ecm = false;
         else return "ecm: expected on or off: '" + v + "'";
         return std::string();
       }},
      {"flow",
       [](const std::string& v, Options& o) {
         if (v == "cts") o.xonXoff = false;
         else if (v == "xonxoff") o.xonXoff = true;
         else return "flow: expected cts or xonxoff: '" + v + "'";
         return std::string();
       }},
      {"timeout",
       [](const std::string& v, Options& o) {
         auto e = NonNegativeSeconds("timeout", v, o.timeout);
         // The shared check lets 0 through, so it is refused here, but only when there is no
         // earlier error whose text would be overwritten.
         if (e.empty() && o.timeout <= 0) e = "timeout: must be above 0";
         return e;
       }},
      {"linger", [](const std::string& v, Options& o) { return NonNegativeSeconds("linger", v, o.linger); }},
  };
  return table;
}

}  // namespace

std::string ApplyOption(const std::string& name, const std::string& value, Options& options) {
  const auto& table = Table();
  auto it = table.find(name);
  // The name "script" is not in the table: ParseCommandLine and ApplyScript handle it before they
  // call this.
  if (it == table.end()) return "unknown option '" + name + "'";
  return it->second(value, options);
}

// Lines take effect as they are read, so when one fails, those before it have already changed
// options.
std::string ApplyScript(std::istream& in, Options& options) {
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so that the number in an error matches
    // the file.
    ++number;
    // A # starts a comment anywhere in the line, so a value given in a script cannot contain one.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    // The name ends at the first white space and the trimmed rest is the value, inner spaces
    // included: "header My Page" gives header and "My Page". A name on its own gets an empty
    // value.
    size_t space = 0;
    while (space < line.size() && !std::isspace(static_cast<unsigned char>(line[space]))) ++space;
    std::string name = line.substr(0, space);
    std::string value = Trim(line.substr(space));
    // Refusing this keeps a script from including itself, directly or through another, without
    // end.
    if (name == "script") return "line " + std::to_string(number) + ": a script cannot read another script";
    if (auto e = ApplyOption(name, value, options); !e.empty()) return "line " + std::to_string(number) + ": " + e;
  }
  return {};
}

std::string ParseCommandLine(int argc, const char* const* argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // rfind with position 0 tests only the start of the string. The size check refuses a bare
    // "--".
    if (arg.rfind("--", 0) != 0 || arg.size() < 3) return "unexpected argument '" + arg + "'";
    std::string name = arg.substr(2);
    std::string value;
    // Only the first = splits, so the value may contain others: --header=a=b gives header and
    // "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      if (i + 1 >= argc) return "option --" + name + " needs a value";
      // The next argument is taken as it stands, even with a leading dash, which is what lets
      // --noise -30 work. The increment keeps the loop from reading it again as an option.
      value = argv[++i];
    }
    // A script is applied at its place among the arguments, so a later --rings overrides the one
    // in the script.
    if (name == "script") {
      std::ifstream in(value);
      if (!in) return "script: cannot open '" + value + "'";
      if (auto e = ApplyScript(in, options); !e.empty()) return "script " + value + ": " + e;
      continue;
    }
    if (auto e = ApplyOption(name, value, options); !e.empty()) return e;
  }
  // Left to the end because options may come in any order and the required ones may come from a
  // script.
  return CheckOptions(options);
}

std::string CheckOptions(const Options& o) {
  if (o.port.empty()) return "--port LINK is required";
  // Each far end needs its own file or link. With no default case, a compiler that warns about
  // unhandled enum values can point here when FarEnd grows.
  switch (o.far) {
    case FarEnd::Answer:
      if (o.rxTiff.empty()) return "far end 'answer' needs --rx-tiff FILE";
      break;
    case FarEnd::Call:
      if (o.txTiff.empty()) return "far end 'call' needs --tx-tiff FILE";
      break;
    case FarEnd::Modem:
      if (o.port2.empty()) return "far end 'modem' needs --port2 LINK";
      // Each modem links its pseudo-terminal at its own path, so one path cannot serve both.
      if (o.port2 == o.port) return "--port and --port2 must differ";
      break;
  }
  return {};
}

// This text is kept by hand: an option added to Table, or a default changed in Options, does not
// show here until it is edited too.
const char* UsageText() {
  return R"(usage: faxline --port LINK [options]

A telephone line for fax tests: a Class 1 (T.31) modem on a pseudo-terminal whose slave side
is linked at LINK, and a far end at the other end of the line, audio exchanged in real time.

Far end:
  --far answer          a T.30 terminal answers calls and writes pages to --rx-tiff FILE
  --far call            a T.30 terminal calls the port and sends --tx-tiff FILE
  --far modem           a second Class 1 modem, linked at --port2 LINK
  --ident ID            the terminal's station ID (default FAXLINE)
  --header TEXT         the calling terminal's page header (default none)
  --modems LIST         terminal's modems: v27ter,v29,v17 (default all)
  --resolutions LIST    terminal's resolutions: standard,fine,superfine (default all)
  --nsf HEX             NSF bytes the terminal sends
  --ecm on|off          terminal offers error correction (default off)
Call events:
  --dial-result R       answer, busy, no-answer, no-dialtone (default answer)
  --rings N             rings before the far end answers (default 1)
  --max-rings N         rings before the caller gets NO ANSWER (default 8)
  --call-delay S        far end call: seconds after the port is opened (default 1)
  --hangup-at WHEN      cut the line: phase:B, phase:D, page:N, time:S; +DELAY after the event
Impairments:
  --noise DBM0[:DIR]    white noise at DBM0 dBm0; DIR to-port, to-far or both (default)
  --delay MS            one-way delay of the line in milliseconds (default 30)
  --loss DB[:DIR]       attenuate the signal by DB decibels before the noise is added
  --noise-seed N        seed of the noise generator (default 1234)
  --mute DIR:START:LEN  silence one direction for LEN seconds, START seconds after connect
Run:
  --flow cts|xonxoff    modem flow control: CTS in the hook file (always), and with xonxoff
                        also XOFF/XON sent to the program (default cts)
  --report FILE         key=value report at the end
  --log FILE            protocol log
  --timeout S           end the run after S seconds (default 300)
  --linger S            after the call, wait up to S seconds for the ports to close (default 5)
  --script FILE         read options from FILE, one "name value" a line
)";
}

}  // namespace faxline
