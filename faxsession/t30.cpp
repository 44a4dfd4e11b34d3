/*
 * Turns the rate, resolution, width and scan-time fields that two fax machines exchange into the
 * connection values of a TFaxModemState, and supplies the bits for the opposite direction.
 * Modulations are numbered 1 to 6 by rising speed, and that number ties the tables, the local and
 * remote capability lists and ModulationIndex together. DecodeDISorDCS takes the raw field bytes
 * and ParseClass2Params a comma-separated list; both finish by computing MinLineBytes from the
 * rate, resolution and scan code they have just stored. NextLowerModulation then steps down
 * through what the last DecodeDISorDCS left in RemoteModulations.
 */
#include "faxsession/t30.h"

#include <array>
#include <string>

#include "faxformat/apf.h"
#include "faxsession/modem.h"
#include "platform/core/text.h"

namespace vel {

namespace {

struct ModulationEntry {
  std::uint32_t bps;
  std::string_view text;
};

// Slot 0 stands for no modulation, so an index is used without an offset. The speeds must keep
// rising: the searches below walk from the top down and take the first match as the fastest.
constexpr std::array<ModulationEntry, kModulationCount + 1> kModulations = {{
    {0, ""},
    {2400, "24"},
    {4800, "48"},
    {7200, "72"},
    {9600, "96"},
    {12000, "121"},
    {14400, "145"},
}};

// Minimum scan-line time (ms) by ScanCode, normal and fine.
constexpr std::array<std::array<int, 2>, 8> kScanTimes = {{
    {0, 0}, {5, 5}, {10, 5}, {10, 10}, {20, 10}, {20, 20}, {40, 20}, {40, 40},
}};

// FIF byte 3 bits 21 to 23 (and 0x70) -> ScanCode, indexed by the bits shifted down.
constexpr std::array<int, 8> kScanCodeOfBits = {
    5,  // 0x00: 20 ms
    1,  // 0x10: 5 ms
    3,  // 0x20: 10 ms
    4,  // 0x30: 20 ms, fine 10 ms
    7,  // 0x40: 40 ms
    6,  // 0x50: 40 ms, fine 20 ms
    2,  // 0x60: 10 ms, fine 5 ms
    0,  // 0x70: 0 ms
};

// DCS scan-time bits by ScanCode, normal and fine.
constexpr std::array<std::array<std::uint8_t, 2>, 8> kDCSScanBits = {{
    {0x70, 0x70}, {0x10, 0x10}, {0x20, 0x10}, {0x20, 0x20},
    {0x00, 0x20}, {0x00, 0x00}, {0x40, 0x00}, {0x40, 0x40},
}};

// Indexed by modulation. A DIS announces a set of abilities, so 3 and 4 share 0x0C, and 5 and 6
// share 0x2C. Slot 0 also answers for an index out of range.
constexpr std::array<std::uint8_t, kModulationCount + 1> kDISRateBits = {0x0C, 0x00, 0x08, 0x0C, 0x0C, 0x2C, 0x2C};
// A DCS names a single rate, so entries 1 to 6 differ and DecodeDCSRate maps each back to its
// index: 5 gives 0x28, which decodes to 5 again. Slot 0, also used for an index out of range, is
// the 9600 pattern.
constexpr std::array<std::uint8_t, kModulationCount + 1> kDCSRateBits = {0x04, 0x00, 0x08, 0x0C, 0x04, 0x28, 0x20};

// An unknown code becomes 7, the slowest entry (40 ms in both resolutions), so that a missing
// value leads to longer scan lines, not to lines too short for the receiver.
int ClampScanCode(int code) noexcept { return (code < 0 || code > 7) ? 7 : code; }

// Value number `n` (0-based) of a comma-separated list, trimmed; empty when missing.
std::string_view ListValue(std::string_view list, int n) noexcept {
  for (int i = 0; i < n; ++i) {
    const std::size_t comma = list.find(',');
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
  const std::size_t comma = list.find(',');
  // For the last value comma is npos, and substr then takes the rest of the list.
  return TrimBlanks(list.substr(0, comma));
}

// A value of decimal digits only, or -1.
int DigitsValue(std::string_view v) noexcept {
  // Four digits at most keep n below 10000, so the sum cannot overflow.
  if (v.empty() || v.size() > 4) return -1;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::uint32_t ModulationBPS(int index) noexcept {
  return (index >= 1 && index <= kModulationCount) ? kModulations[static_cast<std::size_t>(index)].bps : 0;
}

std::string_view ModulationTextOf(int index) noexcept {
  return (index >= 1 && index <= kModulationCount) ? kModulations[static_cast<std::size_t>(index)].text
                                                   : std::string_view{};
}

int ModulationOfBPS(std::uint32_t bps) noexcept {
  for (int i = 1; i <= kModulationCount; ++i)
    if (kModulations[static_cast<std::size_t>(i)].bps == bps) return i;
  return 0;
}

// The mask leaves out the resolution bit 0x40. Bit 0x20 marks V.17, whose 7200 and 9600 share
// index 3 and 4 with the older modulations but carry the texts 73 and 97; the index alone
// therefore cannot restore the text.
TDCSRate DecodeDCSRate(std::uint8_t fif2) noexcept {
  switch (fif2 & 0x2C) {
    case 0x00: return {1, 2400, "24", false};
    case 0x08: return {2, 4800, "48", false};
    case 0x0C: return {3, 7200, "72", false};
    case 0x04: return {4, 9600, "96", false};
    case 0x2C: return {3, 7200, "73", true};
    case 0x24: return {4, 9600, "97", true};
    case 0x28: return {5, 12000, "121", true};
    default:   return {6, 14400, "145", true};  // 0x20
  }
}

std::uint8_t DISRateBits(int index) noexcept {
  return (index >= 0 && index <= kModulationCount) ? kDISRateBits[static_cast<std::size_t>(index)] : kDISRateBits[0];
}

std::uint8_t DCSRateBits(int index) noexcept {
  return (index >= 0 && index <= kModulationCount) ? kDCSRateBits[static_cast<std::size_t>(index)] : kDCSRateBits[0];
}

int ScanTimeMs(int scanCode, bool fine) noexcept {
  return kScanTimes[static_cast<std::size_t>(ClampScanCode(scanCode))][fine ? 1 : 0];
}

// The mask keeps the index within 0 to 7. Example: 0x30 shifts down to 3, which is scan code 4 (20
// ms, fine 10 ms).
int ScanCodeFromBits(std::uint8_t fif3) noexcept { return kScanCodeOfBits[(fif3 & 0x70) >> 4]; }

std::uint8_t DCSScanBits(int scanCode, bool fine) noexcept {
  return kDCSScanBits[static_cast<std::size_t>(ClampScanCode(scanCode))][fine ? 1 : 0];
}

std::uint32_t EffectiveDesiredBPS(const TFaxModemState& state) noexcept {
  return state.DesiredBPS < 2400 ? 2400u : state.DesiredBPS;
}

// Bytes that fill the minimum scan time at the connected rate: milliseconds times bits per second,
// over 8 bits and 1000 ms. 20 ms at 9600 gives 24 bytes. Call it after any change of ScanCode,
// ConnectResolution or ConnectBPS; the cap keeps the result within 16 signed bits.
void ComputeMinLineBytes(TFaxModemState& state) noexcept {
  const long long ms = ScanTimeMs(state.ScanCode, state.ConnectResolution != 0);
  long long bytes = ms * static_cast<long long>(state.ConnectBPS) / 8000;
  if (bytes > 32767) bytes = 32767;
  state.MinLineBytes = static_cast<std::int16_t>(bytes);
}

// For a DIS the rate is chosen here: the fastest one both sides have that does not exceed the
// desired speed. With fif2 0x0C, every local modulation and 14400 desired, 6 and 5 fail on the
// remote side and 4 (9600) is taken. For a DCS the rate is already decided and is only decoded.
void DecodeDISorDCS(TFaxModemState& state, bool isDIS, std::uint8_t fif2, std::uint8_t fif3) noexcept {
  // Clearing first drops the abilities of an earlier frame; 2400 and 4800 are then assumed for
  // every remote. After a DCS these two stay the only entries.
  state.RemoteModulations.fill(0);
  state.RemoteModulations[1] = 1;
  state.RemoteModulations[2] = 1;

  if (isDIS) {
    // V.17 (bit 14) brings 12000 and 14400; bits 11 and 12 say V.29 and V.27 ter.
    if (fif2 & 0x20) {
      state.RemoteModulations[5] = 1;
      state.RemoteModulations[6] = 1;
    }
    if ((fif2 & 0x0C) == 0x04) state.RemoteModulations[4] = 1;
    if ((fif2 & 0x0C) == 0x0C) {
      state.RemoteModulations[3] = 1;
      state.RemoteModulations[4] = 1;
    }
    const std::uint32_t desired = EffectiveDesiredBPS(state);
    int chosen = 0;
    for (int i = kModulationCount; i >= 1; --i) {
      if (state.LocalModulations[static_cast<std::size_t>(i)] && state.RemoteModulations[static_cast<std::size_t>(i)] &&
          ModulationBPS(i) <= desired) {
        chosen = i;
        break;
      }
    }
    // 2400 is always possible, also when the modem's list was never read.
    if (chosen == 0) chosen = 1;
    state.ModulationIndex = static_cast<std::uint16_t>(chosen);
    state.ConnectBPS = ModulationBPS(chosen);
    // Resolution and width follow the page to be sent; what the remote can do is kept apart in
    // RemoteFine and RemoteWide.
    state.ConnectResolution = state.PageResolution == '1' ? 1 : 0;
    state.ConnectWidth = (state.PageHeader.Flags & pgWide) ? 1 : 0;
    state.ConnectECM = 0;
    state.RemoteFine = (fif2 & 0x40) ? 1 : 0;
    state.RemoteWide = (fif3 & 0x03) == 0x01 ? 1 : 0;
  } else {
    const TDCSRate rate = DecodeDCSRate(fif2);
    state.ModulationIndex = static_cast<std::uint16_t>(rate.Index);
    state.ConnectBPS = rate.BPS;
    state.ModulationText = rate.Text;
    state.ConnectResolution = (fif2 & 0x40) ? 1 : 0;
    state.ConnectWidth = (fif3 & 0x03) == 0x01 ? 1 : 0;
    state.ConnectECM = 0;
  }
  state.ScanCode = static_cast<std::uint8_t>(ScanCodeFromBits(fif3));
  ComputeMinLineBytes(state);
}

// Reads values 0, 1, 2, 5 and 7 of the list. "1,3,0,2,0,0,0,4" gives fine, 9600 and scan code 4,
// hence 10 ms and 12 bytes a line. A missing or malformed rate counts as 9600, a missing scan time
// as code 7.
void ParseClass2Params(TFaxModemState& state, std::string_view values) noexcept {
  const std::string_view vr = ListValue(values, 0);
  const std::string_view br = ListValue(values, 1);
  const std::string_view wd = ListValue(values, 2);
  const std::string_view ec = ListValue(values, 5);
  const std::string_view st = ListValue(values, 7);

  switch (DigitsValue(br)) {
    case 0: state.ConnectBPS = 2400; break;
    case 1: state.ConnectBPS = 4800; break;
    case 2: state.ConnectBPS = 7200; break;
    case 4: state.ConnectBPS = 12000; break;
    case 5: state.ConnectBPS = 14400; break;
    default: state.ConnectBPS = 9600; break;
  }
  const bool fine = DigitsValue(vr) == 1;
  state.ConnectResolution = fine ? 1 : 0;
  state.RemoteFine = fine ? 1 : 0;
  const bool wide = DigitsValue(wd) == 1;
  state.ConnectWidth = wide ? 1 : 0;
  state.RemoteWide = wide ? 1 : 0;
  const int ecm = DigitsValue(ec);
  state.ConnectECM = (ecm == 1 || ecm == 2) ? 1 : 0;
  state.ScanCode = static_cast<std::uint8_t>(ClampScanCode(DigitsValue(st)));
  ComputeMinLineBytes(state);
}

// Searches strictly below the current index for a modulation both sides have: from 6, with only 4
// and 2 in common, it takes 4. When none is left, ModulationIndex becomes 0, ConnectBPS keeps its
// last rate and the result is false.
bool NextLowerModulation(TFaxModemState& state) noexcept {
  // An index above the table starts one past its end, so that the fastest entry is still tried.
  int i = state.ModulationIndex > kModulationCount ? kModulationCount + 1 : state.ModulationIndex;
  while (i > 0) {
    --i;
    if (i == 0) break;
    if (state.LocalModulations[static_cast<std::size_t>(i)] && state.RemoteModulations[static_cast<std::size_t>(i)])
      break;
  }
  state.ModulationIndex = static_cast<std::uint16_t>(i);
  if (i > 0) state.ConnectBPS = ModulationBPS(i);
  ComputeMinLineBytes(state);
  return i > 0;
}

// Looks at the local list only, not the remote's, and leaves ConnectBPS alone. The loop stops at 1
// without testing it, so 2400 remains even with an empty list.
void LimitModulationToDesired(TFaxModemState& state) noexcept {
  const std::uint32_t desired = EffectiveDesiredBPS(state);
  int i = kModulationCount;
  while (i > 1 && (!state.LocalModulations[static_cast<std::size_t>(i)] || ModulationBPS(i) > desired)) --i;
  state.ModulationIndex = static_cast<std::uint16_t>(i);
}

}  // namespace vel
