/*
 * Builds and sends the HDLC frames of a Class 1 fax call and takes in the received ones. Received
 * bytes pass through FeedClass1Byte, which sorts them into the frame buffer or the response line;
 * once it reports ciFrame, ParseFrame decodes the buffer and updates first the modem record, then
 * the session. On the sending side a frame is encoded completely in memory before PutFrame hands
 * it to the port as one block. Both directions work on the same modem record.
 */
#include "faxsession/class1_frames.h"

#include <algorithm>

#include "faxformat/apf.h"
#include "faxsession/modem.h"
#include "faxsession/session.h"
#include "faxsession/t30.h"

namespace vel {

namespace {

// The 0 that FrameByte gives for a missing byte fails this test, so a short ID frame yields a
// shorter ID.
bool IsPrintableID(std::uint8_t c) noexcept { return c >= 32 && c <= 126 && c != '"'; }

void KeepByte(TClass1FrameBuffer& f, std::uint8_t b) noexcept {
  if (!f.InFrame) {
    // Line ends, result codes or an echo ahead of the frame are not part of it.
    if (b != kFrameAddress) return;
    f.InFrame = true;
  }
  // A frame that is too long keeps its first 264 bytes, so address, control and FCF stay readable;
  // the rest only raises Dropped.
  if (f.Count < f.Bytes.size())
    f.Bytes[f.Count++] = b;
  else
    ++f.Dropped;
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
  // A finished frame stays readable until the next byte arrives; that byte then starts from an
  // empty buffer.
  if (frame.Complete) ResetFrameBuffer(frame);
  if (frame.AfterDLE) {
    frame.AfterDLE = false;
    // Only an ETX straight after a lone DLE ends the frame; a 0x03 elsewhere, such as the control
    // byte of a non-final frame, is data.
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
  // Taken before the feed, which clears AfterDLE: otherwise the byte after a DLE outside a frame
  // would end up in the response line.
  const bool frameByte = FrameInProgress(f) || f.AfterDLE || byte == kFrameDLE;
  // DLE ETX without an address byte before it also gives ciFrame; the buffer is then empty and
  // DecodeFrame returns fkShort.
  if (FeedFrameByte(f, byte)) return TClass1Input::ciFrame;
  // The second test catches the address byte itself, which has only now opened the frame.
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
    // i = 0 reads frame byte 22 and i = 19 reads byte 3, which undoes the reversed order on the
    // line.
    const std::uint8_t c = FrameByte(frame, 3 + kStationIDField - 1 - i);
    if (IsPrintableID(c)) id.push_back(static_cast<char>(c));
  }
  return id;
}

TReceivedFrame DecodeFrame(const TClass1FrameBuffer& f) {
  TReceivedFrame r;
  if (f.Count < 3) return r;  // no FCF
  r.Final = (FrameByte(f, 1) & 0x10) != 0;
  r.FCF = FrameByte(f, 2);
  // The mask drops the X bit, so a frame matches whichever station sent it: 0x82 and 0x83 are both
  // DCS.
  switch (r.FCF & 0xFE) {
    case 0x40:  // CSI
    case 0x42:  // TSI
      r.Kind = TFrameKind::fkStationID;
      r.RemoteID = RemoteIDFromFrame(f);
      break;
    case 0x44:  // FTT
    case 0x4C:  // RTN
      r.Kind = TFrameKind::fkRetrain;
      break;
    case 0x80:  // DIS
    case 0x82:  // DCS
      r.Kind = (r.FCF & 0xFE) == 0x80 ? TFrameKind::fkDIS : TFrameKind::fkDCS;
      // Frame byte 3 is the first FIF byte, so FIF bytes 2 and 3 are at 4 and 5.
      r.FIF2 = FrameByte(f, 4);
      r.FIF3 = FrameByte(f, 5);
      break;
    case 0x84: r.Kind = TFrameKind::fkCFR; break;
    case 0xFA: r.Kind = TFrameKind::fkDCN; break;
    default: r.Kind = TFrameKind::fkOther; break;
  }
  return r;
}

int ApplyFrame(TFaxModemState& m, const TReceivedFrame& f) {
  if (f.Kind == TFrameKind::fkShort) return 0;
  // Recorded before the switch, so a DCN or an incompatible DIS leaves its FCF and final bit
  // behind too.
  m.FinalFrame = f.Final ? 1 : 0;
  m.LastFCF = f.FCF;
  switch (f.Kind) {
    case TFrameKind::fkDIS:
      DecodeDISorDCS(m, true, f.FIF2, f.FIF3);
      // Checked once the DIS has been taken in: a high-resolution page needs RemoteFine, a wide
      // one RemoteWide.
      if (((m.PageHeader.Flags & pgHighResolution) && !m.RemoteFine) ||
          ((m.PageHeader.Flags & pgWide) && !m.RemoteWide))
        return -8070;
      return 0;
    case TFrameKind::fkDCS:  // ModulationText comes from its rate code
      DecodeDISorDCS(m, false, f.FIF2, f.FIF3);
      return 0;
    case TFrameKind::fkCFR:
      m.CFRReceived = 1;
      return 0;
    case TFrameKind::fkDCN:
      return kErrCancelRequested;
    default:
      return 0;
  }
}

// `retrain` is cleared on every path, but `finalFrame` is written only for a frame of at least 3
// bytes; otherwise it keeps the caller's value.
int ParseFrame(TFaxEngine* engine, bool& retrain, bool& finalFrame) {
  retrain = false;
  if (!engine || !engine->Modem || !engine->Session) return 0;
  TFaxModemState& m = *engine->Modem;
  TFaxSession& s = *engine->Session;
  const TReceivedFrame f = DecodeFrame(m.Frame);
  if (f.Kind == TFrameKind::fkShort) {
    ResetFrameBuffer(m.Frame);
    return 0;
  }
  const int result = ApplyFrame(m, f);
  retrain = f.Retrain();
  finalFrame = f.Final;
  if (result == -8070) {
    // The caller reports it and ends the call; the response is not restarted.
    ResetFrameBuffer(m.Frame);
    return result;
  }
  if (f.Kind == TFrameKind::fkStationID) {
    s.RemoteID = f.RemoteID;
    s.Status = scRemoteIdKnown;
    m.StatusPending = 1;
  } else if (f.Kind == TFrameKind::fkDIS || f.Kind == TFrameKind::fkDCS) {
    s.Status = scNegotiating;
    m.StatusPending = 1;
  }
  // A DCN gets here as well: the timer restarts and kErrCancelRequested is still returned.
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
  // KeepByte is called directly, without DLE handling, so `data` must hold plain bytes: a 0x10 in
  // it is one data byte and is not doubled.
  for (std::size_t i = 0; i < count; ++i) KeepByte(f, data[i]);
  // Marks the loaded frame as ended, so the next byte fed from the line starts a new one.
  f.Complete = true;
  return ParseFrame(engine, retrain, finalFrame);
}

// ---- frames written -----------------------------------------------------------------------

std::array<std::uint8_t, kStationIDField> StationIDField(std::string_view stationID) {
  std::string id = SanitizeStationID(stationID);
  // Keeps the first 20 characters; a longer ID would also make the unsigned `blanks` below wrap
  // around.
  if (id.size() > kStationIDField) id.resize(kStationIDField);
  std::array<std::uint8_t, kStationIDField> field{};
  const std::size_t blanks = kStationIDField - id.size();
  std::fill(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(blanks), std::uint8_t{' '});
  // Example: "12" becomes 18 blanks, then '2' and '1'; RemoteIDFromFrame reads that back as "12"
  // followed by 18 blanks.
  for (std::size_t i = 0; i < id.size(); ++i) field[blanks + i] = static_cast<std::uint8_t>(id[id.size() - 1 - i]);
  return field;
}

std::array<std::uint8_t, 4> DISorDCSField(const TFaxModemState& state, bool isDIS) noexcept {
  // Bytes 0 and 3 stay 0. fif[1] and fif[2] are what DecodeFrame returns as FIF2 and FIF3 at the
  // other end.
  std::array<std::uint8_t, 4> fif{};
  if (isDIS) {
    fif[1] = static_cast<std::uint8_t>(0x42 | DISRateBits(state.ModulationIndex));
    fif[2] = 0xF9;
  } else {
    fif[1] = 0x02;
    // A DIS always carries 0x40; a DCS carries it only when the page to be sent asks for it.
    if (state.PageResolution == '1') fif[1] |= 0x40;
    fif[1] |= DCSRateBits(state.ModulationIndex);
    fif[2] = static_cast<std::uint8_t>(0x88 | DCSScanBits(state.ScanCode, state.ConnectResolution != 0));
    if (state.PageHeader.Flags & pgWide) fif[2] |= 0x01;
  }
  return fif;
}

std::size_t TCFLength(std::uint32_t bps) noexcept {
  // Example: 9600 bps gives 96 * 18 = 1728 bytes, which is 13824 bits or 1.44 seconds. The cap
  // keeps EncodeTCF within TCFBuffer.
  return std::min<std::size_t>(static_cast<std::size_t>(bps / 100) * 18, kTCFBufferSize);
}

void WriteFrameHeader(TFrameBytes& out, bool final) {
  out.push_back(kFrameAddress);
  out.push_back(final ? kControlFinal : kControlNotFinal);
}

void AppendFrameData(TFrameBytes& out, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // A lone DLE would be read by the modem as the start of a command.
    if (data[i] == kFrameDLE) out.push_back(kFrameDLE);
    out.push_back(data[i]);
  }
}

// Written raw: through AppendFrameData the DLE would be doubled and read as data, and the frame
// would not end.
void WriteFrameEnd(TFrameBytes& out) {
  out.push_back(kFrameDLE);
  out.push_back(kFrameETX);
}

TFrameBytes EncodeFrame(bool final, std::uint8_t fcf, const std::uint8_t* info, std::size_t infoCount) {
  TFrameBytes out;
  // Five bytes for address, control, FCF, DLE and ETX; the information field doubles in size if
  // every byte is a DLE.
  out.reserve(5 + 2 * infoCount);
  WriteFrameHeader(out, final);
  AppendFrameData(out, &fcf, 1);
  if (info) AppendFrameData(out, info, infoCount);
  WriteFrameEnd(out);
  return out;
}

TFrameBytes EncodeIDFrame(std::uint8_t fcf, std::string_view stationID) {
  const auto field = StationIDField(stationID);
  // Not final, because in T.30 an ID frame is followed by another frame: TSI by DCS, CSI by DIS.
  return EncodeFrame(false, fcf, field.data(), field.size());
}

TFrameBytes EncodeDISorDCS(const TFaxModemState& state, bool isDIS) {
  const auto fif = DISorDCSField(state, isDIS);
  return EncodeFrame(true, isDIS ? fcfDIS : fcfDCS, fif.data(), fif.size());
}

// The training check is no HDLC frame, so it gets no address, control or FCF, only the closing DLE
// ETX.
TFrameBytes EncodeTCF(const TFaxModemState& state) {
  TFrameBytes out;
  const std::size_t n = TCFLength(state.ConnectBPS);
  out.reserve(n + 2);
  AppendFrameData(out, state.TCFBuffer.data(), n);
  WriteFrameEnd(out);
  return out;
}

int PutFrame(TFaxEngine* engine, const TFrameBytes& bytes, bool pause) {
  if (pause) DelayMs(kFramePauseMs);
  // Looked up after the pause, so a port that has gone by then is reported and not used.
  SerialPort* port = SessionPort(engine);
  if (!port) return kErrPortNotOpen;
  return port->PutBlock(bytes.data(), bytes.size());
}

int WriteSimpleFrame(TFaxEngine* engine, std::uint8_t fcf) { return PutFrame(engine, EncodeFrame(true, fcf)); }

static int WriteIDFrame(TFaxEngine* engine, std::uint8_t fcf) {
  // Without a session the ID is empty and the field becomes 20 blanks.
  const std::string_view id = (engine && engine->Session) ? engine->Session->StationID.view() : std::string_view{};
  return PutFrame(engine, EncodeIDFrame(fcf, id));
}

int WriteTSI(TFaxEngine* engine) { return WriteIDFrame(engine, fcfTSI); }

int WriteCSI(TFaxEngine* engine) { return WriteIDFrame(engine, fcfCSI); }

int WriteDISorDCS(TFaxEngine* engine, bool isDIS) {
  if (!engine || !engine->Modem) return kErrPortNotOpen;
  TFaxModemState& m = *engine->Modem;
  const int r = PutFrame(engine, EncodeDISorDCS(m, isDIS));
  // Changed only after the put succeeded, so a DCS that did not go out leaves the earlier
  // modulation in place.
  if (r == 0 && !isDIS) {
    // The training that follows runs at the modulation of this DCS (index 0 codes 9600 V.29).
    m.ModulationText = m.ModulationIndex == 0 ? std::string_view("96") : ModulationTextOf(m.ModulationIndex);
  }
  return r;
}

int WriteTCF(TFaxEngine* engine) {
  if (!engine || !engine->Modem) return kErrPortNotOpen;
  return PutFrame(engine, EncodeTCF(*engine->Modem), false);
}

}  // namespace vel
