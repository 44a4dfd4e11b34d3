// Fuzz target of the modem's response lines and Class 2/2.0 reports: any bytes as what the
// modem answers, arriving on a (fake) serial port of a session.  The command layer's own
// reader (ReadResponseLine) cuts them into lines, and every line goes through what the
// session does with one: the result-code tests, the hang-up code
// in both classes' forms, the report value (prefix stripped) into the parameter decoder on
// the session's modem record, the remote ID clean-up, the class list and the Class 1
// modulation list.  The first byte picks Class 2 ("FHNG") or 2.0 ("FHS").
//
// Invariants: every decoded field is one of its values (rates, 0/1 flags, scan code 0..7,
// bytes per line from the scan-time table); a report of eight single digits decodes as the
// T.32 order says; a station ID report never reads as a result code; a hang-up code fits its
// digits; the modulation index is left alone by a Class 2 report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "faxsession/engine_record.h"
#include "faxsession/fax_class.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "faxsession/t30.h"
#include "platform/comm/fake_port.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace vel;

bool IsRate(std::uint32_t bps) {
  return bps == 2400 || bps == 4800 || bps == 7200 || bps == 9600 || bps == 12000 || bps == 14400;
}

// A report of exactly eight single digits, each with a comma after it but the last.
bool PlainReport(std::string_view v) {
  if (v.size() != 15) return false;
  for (std::size_t i = 0; i < v.size(); ++i)
    if ((i % 2 == 0) != (v[i] >= '0' && v[i] <= '9') || (i % 2 == 1 && v[i] != ',')) return false;
  return true;
}

void CheckReport(TFaxModemState& m, std::string_view values) {
  const std::uint16_t index = m.ModulationIndex;
  ParseClass2Params(m, values);
  VEL_FUZZ_CHECK(m.ModulationIndex == index);
  VEL_FUZZ_CHECK(IsRate(m.ConnectBPS));
  VEL_FUZZ_CHECK(m.ConnectResolution <= 1 && m.ConnectWidth <= 1 && m.ConnectECM <= 1);
  VEL_FUZZ_CHECK(m.RemoteFine == m.ConnectResolution && m.RemoteWide == m.ConnectWidth);
  VEL_FUZZ_CHECK(m.ScanCode <= 7);
  VEL_FUZZ_CHECK(m.MinLineBytes == ScanTimeMs(m.ScanCode, m.ConnectResolution != 0) * static_cast<int>(m.ConnectBPS) / 8000);
  if (PlainReport(values)) {
    static constexpr std::uint32_t kRates[10] = {2400, 4800, 7200, 9600, 12000, 14400, 9600, 9600, 9600, 9600};
    VEL_FUZZ_CHECK(m.ConnectBPS == kRates[values[2] - '0']);
    VEL_FUZZ_CHECK(m.ConnectResolution == (values[0] == '1'));
    VEL_FUZZ_CHECK(m.ConnectWidth == (values[4] == '1'));
    VEL_FUZZ_CHECK(m.ConnectECM == (values[10] == '1' || values[10] == '2'));
    VEL_FUZZ_CHECK(m.ScanCode == (values[14] <= '7' ? values[14] - '0' : 7));
  }
}

void CheckLine(TFaxModemState& m) {
  const std::string_view line = m.ResponseLine.view();
  VEL_FUZZ_CHECK(!line.empty() && line.size() <= kResponseLineCapacity);
  const bool ok = ResponseHasOK(m);
  const bool results[] = {ok, ResponseHasConnect(m), ResponseHasNoCarrier(m), ResponseHasError(m), ResponseHasHangup(m)};
  // The other station's ID is its own text: "+FCSI: OK" is no OK.
  for (std::string_view report : {"+FCSI:", "+FTSI:", "+FCI:", "+FTI:"})
    if (line.substr(0, report.size()) == report) {
      for (bool r : results) VEL_FUZZ_CHECK(!r);
    }
  VEL_FUZZ_CHECK(LineHasResultText(line, "OK") == ok);

  const int code = ParseHangupCode(m);
  // Class 2.0 reads two characters as tens and units, each a hex digit (4F is 55): FF (165)
  // at most.
  VEL_FUZZ_CHECK(code >= 0 && code <= (m.HangupKeyword == "FHS" ? 165 : 999));
  VEL_FUZZ_CHECK(ParseHangupCode(line, false) <= 999 && ParseHangupCode(line, true) <= 165);

  TResponseLine value = m.ResponseLine;
  StripResponsePrefix(value);
  VEL_FUZZ_CHECK(value.size() <= 128);
  CheckReport(m, value.view());
  const std::string id = TrimRemoteID(value.view());
  VEL_FUZZ_CHECK(id.size() <= value.size());
  VEL_FUZZ_CHECK(id.empty() || (static_cast<unsigned char>(id.front()) > 32 && static_cast<unsigned char>(id.back()) > 32));
  (void)ParseFaxClassList(value.view());
  if (ApplyClass1ModulationList(m, line)) VEL_FUZZ_CHECK(m.ModulationIndex >= 1 && m.ModulationIndex <= 6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // One port and session for the whole run, as a session keeps its port for a call.
  static FakePort port;
  static TFaxSession* session = [] {
    TFaxSession* s = nullptr;
    VEL_FUZZ_CHECK(CreateFaxSession(s, "FUZZ", port.Handle(), 0) == 0);
    return s;
  }();
  TFaxEngine engine;
  engine.Session = session;
  VEL_FUZZ_CHECK(CreateModemState(engine.Modem) == 0);
  TFaxModemState& m = *engine.Modem;
  m.HangupKeyword = (data[0] & 1) ? "FHS" : "FHNG";
  port.ClearCalls();  // the fake port records every call; a run makes millions
  port.Feed(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  // Each line takes at least one byte: a reader that returns lines without reading would loop.
  std::size_t lines = 0;
  while (ReadResponseLine(&engine, m.ResponseLine)) {
    VEL_FUZZ_CHECK(++lines <= size);
    CheckLine(m);
    m.ResponseLine.clear();
  }
  VEL_FUZZ_CHECK(!port.CharReady());
  // What is left without a carriage return is a line cut short: the session still looks at it.
  if (!m.ResponseLine.empty()) CheckLine(m);
  FreeModemState(engine.Modem);
  return 0;
}
