// T.30 session parameters: the Class 1 modulations and their bit rates, the minimum
// scan-line times, the rate and scan-time bits of DIS and DCS frames (ITU-T T.30 Table 2),
// the decoding of a received DIS or DCS and of a Class 2/2.0 parameter report into the
// negotiated fields of TFaxModemState, the minimum bytes per coded line, and the step-down
// to the next lower modulation after a failed training.
//
// Rate bits are FIF byte 2 bits 11 to 14 (mask 0x3C).  DCS codes: 0x00 2400 V.27 ter,
// 0x08 4800 V.27 ter, 0x0C 7200 V.29, 0x04 9600 V.29, 0x2C 7200 V.17, 0x24 9600 V.17,
// 0x28 12000 V.17, 0x20 14400 V.17.  A DIS offers V.17 with V.29 and V.27 ter as 0x2C.
#pragma once

#include <cstdint>
#include <string_view>

namespace vel {

struct TFaxModemState;

// ---- modulations ------------------------------------------------------------------------

// Bit rate of modulation 1 .. 6 (2400 .. 14400); 0 outside.
std::uint32_t ModulationBPS(int index) noexcept;
// "24", "48", "72", "96", "121", "145" for modulations 1 .. 6; empty outside.
std::string_view ModulationTextOf(int index) noexcept;
// The modulation of a bit rate (1 .. 6), 0 for any other rate.
int ModulationOfBPS(std::uint32_t bps) noexcept;

// One DCS rate code decoded: the modulation index of its bit rate and the Class 1
// modulation text the modem trains with (V.17 at 7200 and 9600 are "73" and "97").
struct TDCSRate {
  int Index;                  // 1 .. 6
  std::uint32_t BPS;
  std::string_view Text;      // T.31 modulation: 24, 48, 72, 96, 73, 97, 121, 145
  bool V17;
};
// Decodes the rate bits of a DCS (FIF byte 2 and 0x3C).  Bit 13 (0x10, V.33, which no
// Class 1 modem trains with) is ignored; the remaining bits are one of the eight codes.
TDCSRate DecodeDCSRate(std::uint8_t fif2) noexcept;

// Rate bits the program writes (FIF byte 2) for a modulation index 0 .. 6.
std::uint8_t DISRateBits(int index) noexcept;  // 0 0x0C, 1 0x00, 2 0x08, 3, 4 0x0C, 5, 6 0x2C
std::uint8_t DCSRateBits(int index) noexcept;  // 0 0x04, 1 0x00, 2 0x08, 3 0x0C, 4 0x04, 5 0x28, 6 0x20

// ---- scan-line times --------------------------------------------------------------------

// Minimum scan-line time in ms of ScanCode 0 .. 7 at normal or fine resolution (codes above 7
// count as 7).
int ScanTimeMs(int scanCode, bool fine) noexcept;
// ScanCode of the scan-time bits of a DIS or DCS (FIF byte 3 and 0x70).
int ScanCodeFromBits(std::uint8_t fif3) noexcept;
// Scan-time bits the program writes into its DCS for ScanCode and resolution (fine mode
// writes the shorter fine-mode time).
std::uint8_t DCSScanBits(int scanCode, bool fine) noexcept;

// ---- negotiation --------------------------------------------------------------------------

// DesiredBPS as the negotiation uses it: below 2400 counts as 2400.
std::uint32_t EffectiveDesiredBPS(const TFaxModemState& state) noexcept;

// MinLineBytes := scan time (ScanCode, ConnectResolution) * ConnectBPS div 8000.
void ComputeMinLineBytes(TFaxModemState& state) noexcept;

// Decodes a received DIS (isDIS: the called station's capabilities; the sender chooses its
// modulation, resolution and width from them) or DCS (the caller's choice: the receiver's
// modulation, ModulationText, resolution and width) from FIF bytes 2 and 3.
void DecodeDISorDCS(TFaxModemState& state, bool isDIS, std::uint8_t fif2, std::uint8_t fif3) noexcept;

// Decodes a Class 2/2.0 capability or parameter report, the value list after its colon
// ("vr,br,wd,ln,df,ec,bf,st"): values are split on commas and trimmed; a missing or blank
// value keeps its default (vr normal, br 9600, wd 1728, ec off, st as out of range); a scan
// time outside 0 .. 7 counts as 7.  ModulationIndex is not touched.
void ParseClass2Params(TFaxModemState& state, std::string_view values) noexcept;

// Steps ModulationIndex down to the next modulation both sides offer: true and ConnectBPS
// set when one is left; false (index 0, ConnectBPS kept) when none is.  MinLineBytes is
// recomputed in either case.
bool NextLowerModulation(TFaxModemState& state) noexcept;

// The receiver's DIS ceiling: from the highest modulation in LocalModulations down until its
// bit rate is at most the effective DesiredBPS; ModulationIndex := that one (1 at least).
void LimitModulationToDesired(TFaxModemState& state) noexcept;

}  // namespace vel
