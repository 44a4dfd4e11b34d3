/*
 * Turns the argument list into a Config in one pass from left to right, then applies the settings
 * and checks that depend on several options. Options with a value read it through small helpers,
 * which advance the argument index and fill in the error text. The first problem stops the parse
 * with false and a message; a request for help also gives false, but with an empty message, and
 * that is how the caller tells the two apart. Fields whose option is absent keep their Config
 * defaults, so the closing checks cover those as well.
 */
#include "tools/class2modem/config.h"

#include <cstdlib>
#include <sstream>

namespace c2m {
namespace {

// Takes decimal digits only, so a sign, a blank or an empty string fails. Nine digits at most keep
// the value at or below 999999999, which fits an int, so atoi cannot overflow. v is written before
// the range test and may hold an out-of-range number after a false return.
bool ToInt(const std::string& s, int& v, int lo, int hi) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  v = std::atoi(s.c_str());
  return v >= lo && v <= hi;
}

// A final separator yields no extra part: "1,2," gives two parts, ",2" gives an empty one and "2",
// and an empty string gives none. Callers that index the result check its size first.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, sep)) out.push_back(part);
  return out;
}

}  // namespace

// The defaults quoted in this text are typed by hand and do not follow Config, so a changed
// default or option has to be edited in both places.
std::string UsageText() {
  return R"(usage: class2modem [options]
A Class 2 / Class 2.0 fax modem on a pseudo-terminal, for tests.

Line and files
  --link PATH            symlink to the pty slave (e.g. <program folder>/ports/COM1)
  --report PATH          JSON report written at the end
  --log PATH             transcript of every byte exchanged
  --save-pages DIR       decoded pages the DTE sent, as PBM files
  --classes LIST         answer to AT+FCLASS=? (default 0,1,2,2.0)
Far end
  --remote-id TEXT       its station ID (default "REMOTE FAX")
  --remote-caps LIST     its capabilities vr,br,wd,ln,df,ec,bf,st (default 1,5,0,2,0,0,0,0)
  --dial LIST            result of each dial: connect, busy, no-carrier, no-answer,
                         no-dialtone, voice (the last repeats; default connect)
  --incoming N           offer N incoming calls (needs --page)
  --page FILE            a page (PBM) or pages (bilevel TIFF) the far end sends; repeatable
  --fine                 PBM pages are fine resolution
  --eom-after N          a new document starts after page N (+FET:1)
  --calls N              exit after N calls ended (default 1, or --incoming; 0 never)
Variations
  --bad-page N[:K]       the far end refuses page N (K times, default 1)
  --hangup PHASE[:N][=CODE]  far end hangs up: answer, setup, page:N, postpage:N
  --answer-fails         ATA ends in NO CARRIER
  --blank-after-colon    "+FDCS: 0,3,..."
  --extra-blank-lines    an empty line ahead of every report
  --unquoted-ids         station IDs without double quotes
  --xon auto|always|never  XON after CONNECT to +FDT (auto: Class 2 only)
  --fps-lines            Class 2.0 sender: a "+FPS:" line after every page
  --tolerate-bad-rows N  a sent page with more bad rows is refused (default 0)
  --c2-send-order lsb|msb  Class 2 bit order of the DTE's page data (default lsb)
  --c2-recv-order lsb|msb  Class 2 bit order of page data to the DTE (default msb)
Timing and flow control
  --connect-delay MS, --exchange-delay MS, --ring-interval MS, --ring-delay MS,
  --rings N, --dc2-timeout MS, --idle-exit MS, --timeout S
  --cring                "+CRING: FAX" instead of RING
  --line-rate N          simulated line in bytes per second (default 0: unlimited)
  --buffer N, --xoff-level N, --xon-level N   transmit buffer and its XOFF/XON levels
  --flo N                Class 2.0 flow control at reset (0 none, 1 XON/XOFF, 2 hardware)
  --fnr a,b,c,d          Class 2.0 reporting at reset (default 0,0,0,0)
)";
}

// For plain settings the last occurrence of an option wins, while --eom-after and --bad-page add
// to what is there. After a false return cfg may be partly filled.
bool ParseCommandLine(int argc, char** argv, Config& cfg, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    // Takes the next argument whatever it looks like, so "--log --fine" uses "--fine" as the path.
    // Advancing i keeps the loop from reading the value as an option.
    auto need = [&](std::string& v) {
      if (i + 1 >= argc) {
        error = opt + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    // Both bounds are inclusive, and a number outside them gets the same message as text that is
    // not a number.
    auto needInt = [&](int& v, int lo, int hi) {
      std::string s;
      if (!need(s)) return false;
      if (!ToInt(s, v, lo, hi)) {
        error = opt + ": bad number " + s;
        return false;
      }
      return true;
    };
    std::string v;
    if (opt == "--help" || opt == "-h") {
      // The empty message marks a request for help; main then prints the usage and exits with 0.
      error = "";
      return false;
    } else if (opt == "--link") {
      if (!need(cfg.linkPath)) return false;
    } else if (opt == "--report") {
      if (!need(cfg.reportPath)) return false;
    } else if (opt == "--log") {
      if (!need(cfg.logPath)) return false;
    } else if (opt == "--save-pages") {
      if (!need(cfg.savePagesDir)) return false;
    } else if (opt == "--classes") {
      if (!need(v)) return false;
      cfg.classes = Split(v, ',');
      for (const auto& c : cfg.classes)
        if (c != "0" && c != "1" && c != "2" && c != "2.0") {
          error = "--classes: unknown class " + c;
          return false;
        }
    } else if (opt == "--remote-id") {
      if (!need(cfg.remoteId)) return false;
      // The limit counts bytes and equals the one the modem sets for the DTE's own station ID.
      if (cfg.remoteId.size() > 20) {
        error = "--remote-id: at most 20 characters";
        return false;
      }
    } else if (opt == "--remote-caps" || opt == "--fnr") {
      if (!need(v)) return false;
      auto parts = Split(v, ',');
      // Both options fill an array of fixed size, so the count has to match exactly before the
      // loop below indexes the parts and the array.
      size_t want = opt == "--fnr" ? 4 : 8;
      if (parts.size() != want) {
        error = opt + ": " + std::to_string(want) + " values expected";
        return false;
      }
      for (size_t k = 0; k < want; ++k) {
        int x = 0;
        if (!ToInt(parts[k], x, 0, 7)) {
          error = opt + ": bad value " + parts[k];
          return false;
        }
        if (opt == "--fnr") cfg.fnrDefault[k] = x;
        else cfg.remoteCaps[k] = x;
      }
    } else if (opt == "--dial") {
      if (!need(v)) return false;
      // A second --dial replaces the earlier list. An empty value leaves the list empty, which the
      // modem treats as connect.
      cfg.dialResults.clear();
      for (const auto& d : Split(v, ',')) {
        if (d == "connect") cfg.dialResults.push_back(DialOutcome::Connect);
        else if (d == "busy") cfg.dialResults.push_back(DialOutcome::Busy);
        else if (d == "no-carrier") cfg.dialResults.push_back(DialOutcome::NoCarrier);
        else if (d == "no-answer") cfg.dialResults.push_back(DialOutcome::NoAnswer);
        else if (d == "no-dialtone") cfg.dialResults.push_back(DialOutcome::NoDialtone);
        else if (d == "voice") cfg.dialResults.push_back(DialOutcome::Voice);
        else {
          error = "--dial: unknown result " + d;
          return false;
        }
      }
    } else if (opt == "--incoming") {
      if (!needInt(cfg.incomingCalls, 0, 1000)) return false;
    } else if (opt == "--calls") {
      if (!needInt(cfg.calls, 0, 100000)) return false;
    } else if (opt == "--page") {
      if (!need(v)) return false;
      if (!LoadPages(v, cfg.pages, error)) return false;
    } else if (opt == "--fine") {
      cfg.forceFine = true;
    } else if (opt == "--eom-after") {
      int n = 0;
      if (!needInt(n, 1, 10000)) return false;
      cfg.eomAfter.insert(n);
    } else if (opt == "--bad-page") {
      if (!need(v)) return false;
      auto parts = Split(v, ':');
      int page = 0, times = 1;
      if (parts.empty() || parts.size() > 2 || !ToInt(parts[0], page, 1, 10000) ||
          (parts.size() == 2 && !ToInt(parts[1], times, 1, 1000))) {
        error = "--bad-page: N or N:K expected";
        return false;
      }
      // Repeats add up: "--bad-page 2 --bad-page 2:3" has page 2 refused 1 + 3 = 4 times.
      cfg.badPages[page] += times;
    } else if (opt == "--hangup") {
      if (!need(v)) return false;
      std::string spec = v;
      // The code is cut off first so that the split at the colon sees just phase and page:
      // "page:2=50" stores code 50, then leaves "page" and 2. Without "=CODE" the code stays -1
      // and the modem uses its default for the phase.
      size_t eq = spec.find('=');
      if (eq != std::string::npos) {
        if (!ToInt(spec.substr(eq + 1), cfg.hangup.code, 0, 255)) {
          error = "--hangup: bad code";
          return false;
        }
        spec = spec.substr(0, eq);
      }
      auto parts = Split(spec, ':');
      // An empty specification splits into no parts; the empty phase then ends in the unknown
      // phase error below.
      std::string phase = parts.empty() ? "" : parts[0];
      if (parts.size() == 2 && !ToInt(parts[1], cfg.hangup.page, 1, 10000)) {
        error = "--hangup: bad page";
        return false;
      }
      if (phase == "answer") cfg.hangup.phase = HangupPoint::Answer;
      else if (phase == "setup") cfg.hangup.phase = HangupPoint::Setup;
      else if (phase == "page") cfg.hangup.phase = HangupPoint::Page;
      else if (phase == "postpage") cfg.hangup.phase = HangupPoint::PostPage;
      else {
        error = "--hangup: unknown phase " + phase;
        return false;
      }
    } else if (opt == "--answer-fails") {
      cfg.answerFails = true;
    } else if (opt == "--blank-after-colon") {
      cfg.blankAfterColon = true;
    } else if (opt == "--extra-blank-lines") {
      cfg.extraBlankLines = true;
    } else if (opt == "--unquoted-ids") {
      cfg.quoteIds = false;
    } else if (opt == "--xon") {
      if (!need(v)) return false;
      // -1 leaves the choice to the modem, because the DTE picks the class at run time: XON
      // follows CONNECT in Class 2 but not in Class 2.0.
      if (v == "auto") cfg.xonAfterConnect = -1;
      else if (v == "always") cfg.xonAfterConnect = 1;
      else if (v == "never") cfg.xonAfterConnect = 0;
      else {
        error = "--xon: auto, always or never";
        return false;
      }
    } else if (opt == "--fps-lines") {
      cfg.fpsLines20 = true;
    } else if (opt == "--tolerate-bad-rows") {
      if (!needInt(cfg.toleratedBadRows, 0, 100000)) return false;
    } else if (opt == "--c2-send-order" || opt == "--c2-recv-order") {
      if (!need(v)) return false;
      // Checked ahead of the assignment, since the comparison with "msb" there would quietly take
      // any other text as lsb.
      if (v != "lsb" && v != "msb") {
        error = opt + ": lsb or msb";
        return false;
      }
      (opt == "--c2-send-order" ? cfg.c2SendMsbFirst : cfg.c2RecvMsbFirst) = v == "msb";
    } else if (opt == "--connect-delay") {
      if (!needInt(cfg.connectDelayMs, 0, 600000)) return false;
    } else if (opt == "--exchange-delay") {
      if (!needInt(cfg.exchangeDelayMs, 0, 600000)) return false;
    } else if (opt == "--ring-interval") {
      if (!needInt(cfg.ringIntervalMs, 1, 600000)) return false;
    } else if (opt == "--ring-delay") {
      if (!needInt(cfg.ringDelayMs, 0, 600000)) return false;
    } else if (opt == "--rings") {
      if (!needInt(cfg.maxRings, 1, 1000)) return false;
    } else if (opt == "--cring") {
      cfg.cring = true;
    } else if (opt == "--dc2-timeout") {
      if (!needInt(cfg.dc2TimeoutMs, 1, 600000)) return false;
    } else if (opt == "--idle-exit") {
      if (!needInt(cfg.idleExitMs, 0, 600000)) return false;
    } else if (opt == "--timeout") {
      if (!needInt(cfg.timeoutS, 1, 86400)) return false;
    } else if (opt == "--line-rate") {
      if (!needInt(cfg.lineRate, 0, 100000000)) return false;
    } else if (opt == "--buffer") {
      if (!needInt(cfg.bufferSize, 16, 100000000)) return false;
    } else if (opt == "--xoff-level") {
      if (!needInt(cfg.xoffLevel, 1, 100000000)) return false;
    } else if (opt == "--xon-level") {
      if (!needInt(cfg.xonLevel, 0, 100000000)) return false;
    } else if (opt == "--flo") {
      if (!needInt(cfg.floDefault, 0, 2)) return false;
    } else {
      error = "unknown option " + opt;
      return false;
    }
  }
  // Done after the loop so that --fine works both before and after --page.
  if (cfg.forceFine)
    for (auto& p : cfg.pages) p.fine = true;
  // An answered call without pages could only end in NO CARRIER, so the combination is refused at
  // the start.
  if (cfg.incomingCalls > 0 && cfg.pages.empty()) {
    error = "--incoming needs at least one --page";
    return false;
  }
  // Each level can be valid alone and still clash with a default: "--buffer 2048" by itself fails,
  // because the default XOFF level of 4096 exceeds it. The gap between the two levels keeps the
  // modem from switching between XOFF and XON at every byte.
  if (cfg.xonLevel >= cfg.xoffLevel || cfg.xoffLevel > cfg.bufferSize) {
    error = "flow control levels must satisfy xon-level < xoff-level <= buffer";
    return false;
  }
  return true;
}

}  // namespace c2m
