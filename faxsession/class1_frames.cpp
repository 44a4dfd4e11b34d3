#include "faxsession/class1_frames.h"

#include <algorithm>

#include "faxformat/apf.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "faxsession/t30.h"

namespace vel {

namespace {

bool IsPrintableID(std::uint8_t c) noexcept { return c >= 32 && c <= 126 && c != '"'; }

void KeepByte(TClass1FrameBuffer& f, std::uint8_t b) noexcept {
  if (!f.InFrame) {
    // Line ends, result codes or an echo ahead of the frame are not part of it.
    if (b != kFrameAddress) return;
    f.InFrame = true;
  }
  if (f.Count < f.Bytes.size())
    f.Bytes[f.Count++] = b;
  else
    ++f.Dropped;
}

void PutBytes(SerialPort* port, const std::uint8_t* data, std::size_t n) {
  if (port && n > 0) port->PutBlock(data, n);
}

}  // namespace

// ---- received frames ----------------------------------------------------------------------

void ResetFrameBuffer(TClass1FrameBuffer& frame) noexcept {
  frame.Count = 0;
  frame.Dropped = 0;
  frame.InFrame = false;
  frame.AfterDLE = false;
  frame.Complete = false;
}

bool FeedFrameByte(TClass1FrameBuffer& frame, std::uint8_t byte) noexcept {
  if (frame.Complete) ResetFrameBuffer(frame);
  if (frame.AfterDLE) {
    frame.AfterDLE = false;
    if (byte == kFrameETX) {
      frame.Complete = true;
      return true;
    }
    // DLE DLE is one data byte 0x10; any other byte after a DLE is kept as it is.
    KeepByte(frame, byte);
    return false;
  }
  if (byte == kFrameDLE) {
    frame.AfterDLE = true;
    return false;
  }
  KeepByte(frame, byte);
  return false;
}

TClass1Input FeedClass1Byte(TFaxModemState& state, std::uint8_t byte) {
  TClass1FrameBuffer& f = state.Frame;
  const bool frameByte = FrameInProgress(f) || f.AfterDLE || byte == kFrameDLE;
  if (FeedFrameByte(f, byte)) return TClass1Input::ciFrame;
  if (frameByte || FrameInProgress(f)) return TClass1Input::ciNone;
  AppendResponseChar(state.ResponseLine, static_cast<char>(byte));
  if (!MatchResponseChar(state.LineMatch, static_cast<char>(byte), "\r\n")) return TClass1Input::ciNone;
  state.ResponseLine = TrimLine(state.ResponseLine.view());
  return state.ResponseLine.empty() ? TClass1Input::ciNone : TClass1Input::ciLine;
}

std::uint8_t FrameByte(const TClass1FrameBuffer& frame, std::size_t i) noexcept {
  return i < frame.Count ? frame.Bytes[i] : 0;
}

std::string RemoteIDFromFrame(const TClass1FrameBuffer& frame) {
  std::string id;
  for (std::size_t i = 0; i < kStationIDField; ++i) {
    const std::uint8_t c = FrameByte(frame, 3 + kStationIDField - 1 - i);
    if (IsPrintableID(c)) id.push_back(static_cast<char>(c));
  }
  return id;
}

int ParseFrame(TFaxEngine* engine, bool& retrain, bool& finalFrame) {
  retrain = false;
  if (!engine || !engine->Modem || !engine->Session) return 0;
  TFaxModemState& m = *engine->Modem;
  TFaxSession& s = *engine->Session;
  const TClass1FrameBuffer& f = m.Frame;
  if (f.Count < 3) {
    // No FCF: nothing to act on.
    ResetFrameBuffer(m.Frame);
    return 0;
  }
  int result = 0;
  const std::uint8_t control = FrameByte(f, 1);
  const std::uint8_t fcf = FrameByte(f, 2);
  finalFrame = (control & 0x10) != 0;
  m.FinalFrame = finalFrame ? 1 : 0;
  m.LastFCF = fcf;
  switch (fcf & 0xFE) {
    case 0x40:  // CSI
    case 0x42:  // TSI
      s.RemoteID = RemoteIDFromFrame(f);
      s.Status = scRemoteIdKnown;
      m.StatusPending = 1;
      break;
    case 0x44:  // FTT
    case 0x4C:  // RTN
      retrain = true;
      break;
    case 0x80:  // DIS
      DecodeDISorDCS(m, true, FrameByte(f, 4), FrameByte(f, 5));
      if (((m.PageHeader.Flags & pgHighResolution) && !m.RemoteFine) ||
          ((m.PageHeader.Flags & pgWide) && !m.RemoteWide)) {
        ResetFrameBuffer(m.Frame);
        return -8070;
      }
      s.Status = scNegotiating;
      m.StatusPending = 1;
      break;
    case 0x82:  // DCS (ModulationText comes from its rate code)
      DecodeDISorDCS(m, false, FrameByte(f, 4), FrameByte(f, 5));
      s.Status = scNegotiating;
      m.StatusPending = 1;
      break;
    case 0x84:  // CFR
      m.CFRReceived = 1;
      break;
    case 0xFA:  // DCN
      result = kErrCancelRequested;
      break;
    default:  // MCF, MPS, EOP, RTP ...: the state machines act on LastFCF
      break;
  }
  StartResponseTimer(engine);
  return result;
}

int ParseFrameBytes(TFaxEngine* engine, const std::uint8_t* data, std::size_t count, bool& retrain,
                    bool& finalFrame) {
  if (!engine || !engine->Modem) {
    retrain = false;
    return 0;
  }
  TClass1FrameBuffer& f = engine->Modem->Frame;
  ResetFrameBuffer(f);
  for (std::size_t i = 0; i < count; ++i) KeepByte(f, data[i]);
  f.Complete = true;
  return ParseFrame(engine, retrain, finalFrame);
}

// ---- frames written -----------------------------------------------------------------------

std::array<std::uint8_t, kStationIDField> StationIDField(std::string_view stationID) {
  std::string id = SanitizeStationID(stationID);
  if (id.size() > kStationIDField) id.resize(kStationIDField);
  std::array<std::uint8_t, kStationIDField> field{};
  const std::size_t blanks = kStationIDField - id.size();
  std::fill(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(blanks), std::uint8_t{' '});
  for (std::size_t i = 0; i < id.size(); ++i) field[blanks + i] = static_cast<std::uint8_t>(id[id.size() - 1 - i]);
  return field;
}

std::array<std::uint8_t, 4> DISorDCSField(const TFaxModemState& state, bool isDIS) noexcept {
  std::array<std::uint8_t, 4> fif{};
  if (isDIS) {
    fif[1] = static_cast<std::uint8_t>(0x42 | DISRateBits(state.ModulationIndex));
    fif[2] = 0xF9;
  } else {
    fif[1] = 0x02;
    if (state.PageResolution == '1') fif[1] |= 0x40;
    fif[1] |= DCSRateBits(state.ModulationIndex);
    fif[2] = static_cast<std::uint8_t>(0x88 | DCSScanBits(state.ScanCode, state.ConnectResolution != 0));
    if (state.PageHeader.Flags & pgWide) fif[2] |= 0x01;
  }
  return fif;
}

std::vector<std::uint8_t> BuildFrame(bool final, std::uint8_t fcf, const std::uint8_t* info, std::size_t infoCount) {
  std::vector<std::uint8_t> frame;
  frame.reserve(5 + infoCount);
  frame.push_back(kFrameAddress);
  frame.push_back(final ? kControlFinal : kControlNotFinal);
  frame.push_back(fcf);
  if (info) frame.insert(frame.end(), info, info + infoCount);
  frame.push_back(kFrameDLE);
  frame.push_back(kFrameETX);
  return frame;
}

std::size_t TCFLength(std::uint32_t bps) noexcept {
  return std::min<std::size_t>(static_cast<std::size_t>(bps / 100) * 18, kTCFBufferSize);
}

void WriteFrameHeader(TFaxEngine* engine, bool final) {
  DelayMs(kFramePauseMs);
  if (SerialPort* port = SessionPort(engine)) {
    port->PutChar(kFrameAddress);
    port->PutChar(final ? kControlFinal : kControlNotFinal);
  }
}

void WriteFrameEnd(TFaxEngine* engine) {
  if (SerialPort* port = SessionPort(engine)) {
    port->PutChar(kFrameDLE);
    port->PutChar(kFrameETX);
  }
}

void WriteSimpleFrame(TFaxEngine* engine, std::uint8_t fcf) {
  WriteFrameHeader(engine, true);
  if (SerialPort* port = SessionPort(engine)) port->PutChar(fcf);
  WriteFrameEnd(engine);
}

static void WriteIDFrame(TFaxEngine* engine, std::uint8_t fcf) {
  WriteFrameHeader(engine, false);
  SerialPort* port = SessionPort(engine);
  if (port) {
    port->PutChar(fcf);
    const std::string_view id = (engine && engine->Session) ? engine->Session->StationID.view() : std::string_view{};
    const auto field = StationIDField(id);
    PutBytes(port, field.data(), field.size());
  }
  WriteFrameEnd(engine);
}

void WriteTSI(TFaxEngine* engine) { WriteIDFrame(engine, fcfTSI); }

void WriteCSI(TFaxEngine* engine) { WriteIDFrame(engine, fcfCSI); }

void WriteDISorDCS(TFaxEngine* engine, bool isDIS) {
  if (!engine || !engine->Modem) return;
  TFaxModemState& m = *engine->Modem;
  WriteFrameHeader(engine, true);
  if (SerialPort* port = SessionPort(engine)) {
    port->PutChar(isDIS ? fcfDIS : fcfDCS);
    const auto fif = DISorDCSField(m, isDIS);
    PutBytes(port, fif.data(), fif.size());
  }
  WriteFrameEnd(engine);
  if (!isDIS) {
    // The training that follows runs at the modulation of this DCS (index 0 codes 9600 V.29).
    m.ModulationText = m.ModulationIndex == 0 ? std::string_view("96") : ModulationTextOf(m.ModulationIndex);
  }
}

void WriteTCF(TFaxEngine* engine) {
  if (!engine || !engine->Modem) return;
  TFaxModemState& m = *engine->Modem;
  if (SerialPort* port = SessionPort(engine)) PutBytes(port, m.TCFBuffer.data(), TCFLength(m.ConnectBPS));
  WriteFrameEnd(engine);
}

}  // namespace vel
