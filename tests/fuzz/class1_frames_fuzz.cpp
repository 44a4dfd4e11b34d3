// Fuzz target of the Class 1 frame reader: any bytes as what a Class 1 modem sends during a
// call (result lines, HDLC frames ending in DLE ETX, noise), fed one byte at a time to the
// session's reader (FeedClass1Byte) on the sender's or the receiver's modem record; every
// completed frame is taken by ParseFrame as the state machines take it, every line by the
// result tests.  The first byte picks the side's settings (the page it sends, its modem's
// modulations, restarting the response after a line).
//
// Invariants: a frame held is never longer than its buffer, starts with the address byte,
// and holds no more bytes than were fed for it; the frame, stuffed again (DLE doubled, DLE
// ETX) and fed to a fresh reader, reads back the same; the decoded ID is at most 20 printable
// characters; ParseFrame answers 0, -6005 (DCN) or -8070 (a DIS the page cannot go with) and
// leaves the buffer empty; a line is trimmed and within its capacity.
#include <cstddef>
#include <cstdint>
#include <string>

#include "faxsession/class1_frames.h"
#include "faxsession/engine_record.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace vel;

void CheckRestuffed(const TClass1FrameBuffer& f) {
  if (f.Dropped != 0) return;
  TFrameBytes bytes;
  AppendFrameData(bytes, f.Bytes.data(), f.Count);
  WriteFrameEnd(bytes);
  TFaxModemState* fresh = nullptr;
  VEL_FUZZ_CHECK(CreateModemState(fresh) == 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const TClass1Input got = FeedClass1Byte(*fresh, bytes[i]);
    VEL_FUZZ_CHECK((got == TClass1Input::ciFrame) == (i + 1 == bytes.size()));
  }
  VEL_FUZZ_CHECK(fresh->Frame.Count == f.Count && fresh->Frame.Dropped == 0);
  VEL_FUZZ_CHECK(std::equal(f.Bytes.begin(), f.Bytes.begin() + static_cast<std::ptrdiff_t>(f.Count), fresh->Frame.Bytes.begin()));
  FreeModemState(fresh);
}

void CheckFrame(TFaxEngine& engine, std::size_t fedSinceReset) {
  TFaxModemState& m = *engine.Modem;
  const TClass1FrameBuffer& f = m.Frame;
  VEL_FUZZ_CHECK(f.Complete && f.Count <= f.Bytes.size());
  VEL_FUZZ_CHECK(f.Count + f.Dropped <= fedSinceReset);
  if (f.Count > 0) VEL_FUZZ_CHECK(f.Bytes[0] == kFrameAddress);
  CheckRestuffed(f);

  const TReceivedFrame r = DecodeFrame(f);
  VEL_FUZZ_CHECK((r.Kind == TFrameKind::fkShort) == (f.Count < 3));
  VEL_FUZZ_CHECK(r.RemoteID.size() <= kStationIDField);
  for (char c : r.RemoteID) VEL_FUZZ_CHECK(c >= 32 && c <= 126);
  const std::uint8_t lastFCF = m.LastFCF;
  bool retrain = false, finalFrame = false;
  const int rc = ParseFrame(&engine, retrain, finalFrame);
  VEL_FUZZ_CHECK(rc == 0 || rc == -6005 || rc == -8070);
  VEL_FUZZ_CHECK(rc != -6005 || r.Kind == TFrameKind::fkDCN);
  VEL_FUZZ_CHECK(rc != -8070 || r.Kind == TFrameKind::fkDIS);
  VEL_FUZZ_CHECK(retrain == r.Retrain());
  VEL_FUZZ_CHECK(m.LastFCF == (r.Kind == TFrameKind::fkShort ? lastFCF : r.FCF));
  VEL_FUZZ_CHECK(m.ModulationIndex <= kModulationCount && m.ScanCode <= 7);
  VEL_FUZZ_CHECK(engine.Session->RemoteID.size() <= kStationIDField);
  VEL_FUZZ_CHECK(m.Frame.Count == 0 && !m.Frame.InFrame);
}

void CheckLine(TFaxModemState& m) {
  const std::string_view line = m.ResponseLine.view();
  VEL_FUZZ_CHECK(!line.empty() && line.size() <= kResponseLineCapacity);
  VEL_FUZZ_CHECK(static_cast<unsigned char>(line.front()) > 32 && static_cast<unsigned char>(line.back()) > 32);
  (void)ResponseHasOK(m);
  (void)ResponseHasConnect(m);
  (void)ResponseHasNoCarrier(m);
  (void)ResponseHasError(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t knobs = data[0];
  static TFaxSession session;  // made once: a session record is large
  session.RemoteID.clear();
  TFaxEngine engine;
  engine.Session = &session;
  VEL_FUZZ_CHECK(CreateModemState(engine.Modem) == 0);
  TFaxModemState& m = *engine.Modem;
  m.PageHeader.Flags = static_cast<std::uint16_t>(((knobs & 1) ? pgHighResolution : 0) | ((knobs & 2) ? pgWide : 0));
  m.PageResolution = (knobs & 1) ? '1' : '0';
  m.DesiredBPS = 14400;
  for (int i = 1; i <= kModulationCount; ++i) m.LocalModulations[static_cast<std::size_t>(i)] = i <= 2 || (knobs & 4);
  m.ModulationIndex = (knobs & 4) ? 6 : 2;
  const bool restartAfterLine = knobs & 8;

  std::size_t fed = 0;  // bytes since the frame buffer was last emptied
  for (std::size_t i = 1; i < size; ++i) {
    if (!FrameInProgress(m.Frame) && !m.Frame.AfterDLE) fed = 0;
    ++fed;
    switch (FeedClass1Byte(m, data[i])) {
      case TClass1Input::ciFrame:
        CheckFrame(engine, fed);
        fed = 0;
        break;
      case TClass1Input::ciLine:
        CheckLine(m);
        if (restartAfterLine) StartResponseTimer(&engine);
        break;
      case TClass1Input::ciNone:
        break;
    }
    VEL_FUZZ_CHECK(m.Frame.Count <= m.Frame.Bytes.size() && m.ResponseLine.size() <= kResponseLineCapacity);
  }
  FreeModemState(engine.Modem);
  return 0;
}
