/*
 * Settles how the engine talks to a modem: which fax class it uses, what the Class 2 commands and
 * reports are called, and which Class 1 modulations are on offer. ChooseFaxClass asks
 * QueryFaxClasses only when the class is to be detected; that sends the query and hands the answer
 * to ParseFaxClassList. The names and modulations are kept in the modem half of the engine record,
 * the chosen class in its session.
 */
#include "faxsession/fax_class.h"

#include <algorithm>
#include <array>

#include "faxsession/modem.h"
#include "faxsession/t30.h"

namespace vel {

namespace {

struct Class2Suffixes {
  std::string_view class2, class20;
};

// Slot order of TClass2Slot; commands first, then reports.
constexpr std::array<Class2Suffixes, c2SlotCount> kSuffixes = {{
    {"CLASS=2", "CLASS=2.0"},
    {"DIS", "IS"},
    {"LID", "LI"},
    {"DCC", "CC"},
    {"CON", "CO"},
    {"DIS", "IS"},
    {"DCS", "CS"},
    {"TSI", "TI"},
    {"CSI", "CI"},
    {"PTS", "PS"},
}};
// Slots below this one become "AT+F" commands, the rest "+F" reports; that is why DIS stands twice
// in the table. The rows must keep the order of TClass2Slot.
constexpr int kFirstReportSlot = c2ConnectReport;

// A whole number (saturating at 1000), or -1.
int SmallNumber(std::string_view s) noexcept {
  if (s.empty()) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    // Capping at every digit keeps the product small, so a long run of digits cannot overflow the
    // int.
    n = std::min(1000, n * 10 + (c - '0'));
  }
  return n;
}

// Sets the flags one token stands for and never clears any, so tokens add up. "0-2" gives Class 1
// and 2 but not 2.0, which is not a whole number. If either end is not whole, the ends are taken
// as separate tokens: "2-2.0" gives Class 2 and 2.0. The recursion ends because each part is
// shorter than the token.
void ApplyClassToken(TFaxClassList& list, std::string_view token) {
  if (token.empty()) return;
  if (token == "1" || token == "1.0") list.Class1 = true;
  else if (token == "2") list.Class2 = true;
  else if (token == "2.0") list.Class2_0 = true;
  const std::size_t dash = token.find('-');
  if (dash == std::string_view::npos || dash == 0) return;
  const std::string_view lo = token.substr(0, dash), hi = token.substr(dash + 1);
  const int a = SmallNumber(lo), b = SmallNumber(hi);
  if (a >= 0 && b >= 0) {
    // A range of whole classes, e.g. 0-2.
    if (a <= 1 && 1 <= b) list.Class1 = true;
    if (a <= 2 && 2 <= b) list.Class2 = true;
  } else {
    ApplyClassToken(list, lo);
    ApplyClassToken(list, hi);
  }
}

}  // namespace

TFaxClassList ParseFaxClassList(std::string_view answer) {
  const std::size_t colon = answer.find(':');
  if (colon != std::string_view::npos) answer.remove_prefix(colon + 1);
  std::string cleaned;
  for (char c : answer)
    if (c != '(' && c != ')' && static_cast<unsigned char>(c) > 32) cleaned.push_back(c);
  TFaxClassList list;
  std::string_view rest = cleaned;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // Without a further comma the substring runs to the end, so the last token is handled before
    // the loop stops. An empty answer passes one empty token and sets nothing.
    ApplyClassToken(list, rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return list;
}

std::string MakeClass2Command(std::string_view suffix) {
  std::string s = "AT+F";
  s.append(suffix);
  // The longest command in the table, "AT+FCLASS=2.0", is exactly 13 characters and stays whole.
  if (s.size() > 13) s.resize(13);
  return s;
}

std::string MakeClass2Report(std::string_view suffix) {
  std::string s = "+F";
  s.append(suffix);
  if (s.size() > 13) s.resize(13);
  return s;
}

void SetClass2Names(TFaxModemState& state, bool class20) {
  for (int i = 0; i < c2SlotCount; ++i) {
    const std::string_view suffix = class20 ? kSuffixes[static_cast<std::size_t>(i)].class20
                                            : kSuffixes[static_cast<std::size_t>(i)].class2;
    state.Class2Names[static_cast<std::size_t>(i)] =
        i < kFirstReportSlot ? MakeClass2Command(suffix) : MakeClass2Report(suffix);
  }
  state.HangupKeyword = class20 ? "FHS" : "FHNG";
}

void SetClass2Names(TFaxEngine* engine, bool class20) {
  if (engine && engine->Modem) SetClass2Names(*engine->Modem, class20);
}

std::string Class2LocalIDCommand(TFaxEngine* engine) {
  if (!engine || !engine->Modem || !engine->Session) return {};
  std::string s = engine->Modem->Class2Names[c2LocalIDCommand].str();
  s += "=\"";
  s += SanitizeStationID(engine->Session->StationID.view());
  s += '"';
  return s;
}

bool QueryFaxClasses(TFaxEngine* engine, bool& class1, bool& class2, bool& class20, bool reset) {
  class1 = class2 = class20 = false;
  SerialPort* port = SessionPort(engine);
  if (!port || !engine->Modem) return false;
  TFaxModemState& m = *engine->Modem;
  // Holds until the function returns, by whichever path, so it covers the resets as well as the
  // query.
  const DispatchSuspension suspended(port);

  bool result = false;
  bool go = true;
  if (reset) {
    // At most two init attempts, each after a DTR drop.
    go = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      ResetModemLine(engine);
      const int r = SendCommandWaitResult(engine, m.BuiltInInit.view());
      if (r == 0) {
        go = true;
        break;
      }
      // A negative result gives up at once; only a positive one earns the second attempt.
      if (r < 0) break;
      // The first failure is followed by the reset at the top of the loop; the last has no further
      // turn, so the line is reset here.
      if (attempt == 1) ResetModemLine(engine);
    }
  }
  if (go && SendCommandWait(engine, "AT+FCLASS=?")) {
    StripResponsePrefix(m.ResponseLine);
    const TFaxClassList list = ParseFaxClassList(m.ResponseLine.view());
    class1 = list.Class1;
    class2 = list.Class2;
    class20 = list.Class2_0;
    result = true;
  }
  return result;
}

TFaxClass ChooseFaxClass(TFaxEngine* engine, TFaxClass faxClass) {
  TFaxClass chosen = faxClass;
  if (faxClass == fcDetect) {
    bool c1 = false, c2 = false, c20 = false;
    chosen = fcUnknown;
    if (QueryFaxClasses(engine, c1, c2, c20, true)) {
      if (c20) chosen = fcClass2_0;
      else if (c2) chosen = fcClass2;
      else if (c1) chosen = fcClass1;
    }
  }
  // Stored even when detection failed, so the session then holds fcUnknown rather than an earlier
  // class.
  if (engine && engine->Session) engine->Session->FaxClass = chosen;
  return chosen;
}

bool ApplyClass1ModulationList(TFaxModemState& state, std::string_view line) {
  if (line.find(',') == std::string_view::npos) return false;
  // Plain text searches: "24,48,72,96" sets slots 3 and 4 and clears 5 and 6, and the scan down
  // from the top then makes ModulationIndex 4. Slots 1 and 2 are left to the caller; with both
  // set, "24,48" gives 2.
  state.LocalModulations[3] = line.find("72") != std::string_view::npos;
  state.LocalModulations[4] = line.find("96") != std::string_view::npos;
  state.LocalModulations[5] = line.find("121") != std::string_view::npos;
  state.LocalModulations[6] = line.find("145") != std::string_view::npos;
  int highest = 1;
  for (int i = kModulationCount; i >= 1; --i)
    if (state.LocalModulations[static_cast<std::size_t>(i)]) {
      highest = i;
      break;
    }
  state.ModulationIndex = static_cast<std::uint16_t>(highest);
  return true;
}

void QueryClass1Modulations(TFaxEngine* engine, bool sending) {
  SerialPort* port = SessionPort(engine);
  if (!port || !engine->Modem) return;
  TFaxModemState& m = *engine->Modem;
  if (!SendCommandWait(engine, "AT+FCLASS=1")) return;
  // The old list is dropped only once the modem has accepted Class 1. If no list follows, slots 1
  // and 2 stay set and the index stays 1.
  m.LocalModulations.fill(0);
  m.LocalModulations[1] = 1;
  m.LocalModulations[2] = 1;
  m.ModulationIndex = 1;
  const std::string_view command = sending ? "AT+FTM=?" : "AT+FRM=?";
  if (SendCommand(engine, command) != 0) return;
  m.ResponseCountdown.Start(m.ResponseTimeout);
  const DispatchSuspension suspended(port);
  for (;;) {
    const bool complete = CollectResponseLine(engine, m.ResponseLine, command);
    // Applied before the completeness test, so a list that was collected when the wait ran out
    // still counts. Lines without a comma, such as OK, change nothing.
    ApplyClass1ModulationList(m, m.ResponseLine.view());
    if (!complete || m.ResponseCountdown.Expired()) break;
    // The list has come (or another line): the OK that ends the answer follows shortly.
    m.ResponseCountdown.Start(kModulationListTicks);
    if (LineHasResultText(m.ResponseLine.view(), "OK") || LineHasResultText(m.ResponseLine.view(), "ERROR")) break;
    // The result is not used: a quit request does not end this loop but stays pending for the
    // program's own.
    PumpEngineMessage();
  }
}

}  // namespace vel
