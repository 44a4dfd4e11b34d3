// Fuzz target of the DIS/DCS decoding: the two FIF bytes the decoder reads, with the sender's
// or receiver's own settings taken from the bytes before them (modem modulations, desired
// rate, the page being sent).  Each pair is decoded as a DIS by the sender and as a DCS by
// the receiver; the sender then steps down through every lower modulation as retrains ask.
//
// Invariants: the chosen modulation is one both sides offer at or below the desired rate
// (or the lowest); the rate is that modulation's; flags are 0/1; the scan code is 0..7 and
// the bytes per line follow the scan-time table; step-downs end within six steps; and the
// DCS the sender then writes, decoded by a receiver, gives the receiver the same rate, width,
// resolution and bytes per line as the sender (the handshake agrees with itself).
#include <cstddef>
#include <cstdint>

#include "faxsession/class1_frames.h"
#include "faxsession/modem.h"
#include "faxsession/t30.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace vel;

void CheckCommon(const TFaxModemState& m) {
  VEL_FUZZ_CHECK(m.ModulationIndex <= kModulationCount);
  VEL_FUZZ_CHECK(m.ConnectResolution <= 1 && m.ConnectWidth <= 1 && m.ConnectECM == 0);
  VEL_FUZZ_CHECK(m.ScanCode <= 7);
  VEL_FUZZ_CHECK(m.MinLineBytes == ScanTimeMs(m.ScanCode, m.ConnectResolution != 0) * static_cast<int>(m.ConnectBPS) / 8000);
  VEL_FUZZ_CHECK(m.RemoteModulations[1] && m.RemoteModulations[2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static constexpr std::uint16_t kDesired[8] = {2400, 4800, 7200, 9600, 12000, 14400, 1200, 65535};
  const std::uint8_t local = data[0], knobs = data[1], fif2 = data[2], fif3 = data[3];

  TFaxModemState* sender = nullptr;
  TFaxModemState* receiver = nullptr;
  VEL_FUZZ_CHECK(CreateModemState(sender) == 0 && CreateModemState(receiver) == 0);
  for (int i = 1; i <= kModulationCount; ++i) sender->LocalModulations[static_cast<std::size_t>(i)] = i <= 2 || (local >> i) & 1;
  receiver->LocalModulations = sender->LocalModulations;
  sender->DesiredBPS = kDesired[knobs & 7];
  sender->PageResolution = (knobs & 8) ? '1' : '0';
  sender->PageHeader.Flags = static_cast<std::uint16_t>(((knobs & 8) ? pgHighResolution : 0) | ((knobs & 16) ? pgWide : 0));

  // The sender reads the receiver's DIS.
  DecodeDISorDCS(*sender, true, fif2, fif3);
  CheckCommon(*sender);
  const TFaxModemState& s = *sender;
  VEL_FUZZ_CHECK(s.RemoteFine == ((fif2 & 0x40) != 0) && s.RemoteWide == ((fif3 & 0x03) == 0x01));
  VEL_FUZZ_CHECK(s.ConnectResolution == (s.PageResolution == '1') && s.ConnectWidth == ((s.PageHeader.Flags & pgWide) != 0));
  if (s.ModulationIndex >= 1) {
    VEL_FUZZ_CHECK(s.LocalModulations[s.ModulationIndex] && s.RemoteModulations[s.ModulationIndex]);
    VEL_FUZZ_CHECK(s.ConnectBPS == ModulationBPS(s.ModulationIndex));
    for (int i = s.ModulationIndex + 1; i <= kModulationCount; ++i)
      VEL_FUZZ_CHECK(!(s.LocalModulations[static_cast<std::size_t>(i)] && s.RemoteModulations[static_cast<std::size_t>(i)] &&
                       ModulationBPS(i) <= EffectiveDesiredBPS(s)));
  }

  // Its DCS, as the receiver decodes it.
  if (s.ModulationIndex >= 1) {
    const TFrameBytes dcs = EncodeDISorDCS(s, false);
    TClass1FrameBuffer frame;
    bool complete = false;
    for (std::uint8_t b : dcs) complete = FeedFrameByte(frame, b);
    VEL_FUZZ_CHECK(complete);
    const TReceivedFrame got = DecodeFrame(frame);
    VEL_FUZZ_CHECK(got.Kind == TFrameKind::fkDCS);
    DecodeDISorDCS(*receiver, false, got.FIF2, got.FIF3);
    CheckCommon(*receiver);
    VEL_FUZZ_CHECK(ModulationBPS(receiver->ModulationIndex) == s.ConnectBPS && receiver->ConnectBPS == s.ConnectBPS);
    VEL_FUZZ_CHECK(receiver->ConnectResolution == s.ConnectResolution && receiver->ConnectWidth == s.ConnectWidth);
    VEL_FUZZ_CHECK(receiver->MinLineBytes == s.MinLineBytes);
  }

  // The raw pair as a DCS, at the receiver.
  DecodeDISorDCS(*receiver, false, fif2, fif3);
  CheckCommon(*receiver);
  VEL_FUZZ_CHECK(receiver->ModulationIndex >= 1 && receiver->ConnectBPS == ModulationBPS(receiver->ModulationIndex));
  VEL_FUZZ_CHECK(receiver->ConnectResolution == ((fif2 & 0x40) != 0) && receiver->ConnectWidth == ((fif3 & 0x03) == 0x01));
  VEL_FUZZ_CHECK(receiver->ScanCode == ScanCodeFromBits(fif3));

  // Retrains step the sender down; each step is lower, and they end.
  int steps = 0;
  std::uint16_t before = sender->ModulationIndex;
  while (NextLowerModulation(*sender)) {
    VEL_FUZZ_CHECK(++steps <= kModulationCount);
    VEL_FUZZ_CHECK(sender->ModulationIndex < before || before > kModulationCount);
    before = sender->ModulationIndex;
    CheckCommon(*sender);
  }
  VEL_FUZZ_CHECK(sender->ModulationIndex == 0);

  LimitModulationToDesired(*receiver);
  VEL_FUZZ_CHECK(receiver->ModulationIndex >= 1 && receiver->ModulationIndex <= kModulationCount);
  FreeModemState(sender);
  FreeModemState(receiver);
  return 0;
}
