// The Class 1 HDLC frame layer: the frames the program writes (TSI, CSI, DIS, DCS and the
// simple frames), the training check, and the reading and parsing of received frames.
//
// The modem adds flags and the frame check sequence; the program writes address, control,
// FCF and information bytes and ends each frame with DLE ETX.  Received frames are read
// DLE-aware (DLE DLE is one 0x10 byte, DLE ETX ends the frame) into a frame buffer of their
// own, never through the line matcher, so that frame bytes equal to CR, LF or "OK" mean
// nothing to the response tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

struct TFaxEngine;
struct TFaxModemState;

// ---- byte values --------------------------------------------------------------------------

inline constexpr std::uint8_t kFrameAddress = 0xFF;
inline constexpr std::uint8_t kControlNotFinal = 0x03;
inline constexpr std::uint8_t kControlFinal = 0x13;
inline constexpr std::uint8_t kFrameDLE = 0x10;
inline constexpr std::uint8_t kFrameETX = 0x03;
inline constexpr std::uint32_t kFramePauseMs = 20;

// FCF values (the lowest bit, T.30's X bit, is set by the calling station).
inline constexpr std::uint8_t fcfTSI = 0x43;
inline constexpr std::uint8_t fcfCSI = 0x40;
inline constexpr std::uint8_t fcfDIS = 0x80;
inline constexpr std::uint8_t fcfDCS = 0x83;
inline constexpr std::uint8_t fcfMPS = 0x4F;
inline constexpr std::uint8_t fcfEOP = 0x2F;
inline constexpr std::uint8_t fcfDCN = 0xFB;
inline constexpr std::uint8_t fcfCFR = 0x84;
inline constexpr std::uint8_t fcfFTT = 0x44;
inline constexpr std::uint8_t fcfMCF = 0x8C;
inline constexpr std::uint8_t fcfRTN = 0x4C;
inline constexpr std::uint8_t fcfRTP = 0xCC;

inline constexpr std::size_t kStationIDField = 20;

// ---- received frames ----------------------------------------------------------------------

// Room for the largest T.30 frame (address, control, FCF and 256 information bytes).
inline constexpr std::size_t kFrameBufferSize = 264;

// A frame being received.  Bytes before the address byte (line ends, result codes, an echo)
// are not kept; bytes beyond the buffer are counted but not kept.
struct TClass1FrameBuffer {
  std::array<std::uint8_t, kFrameBufferSize> Bytes{};
  std::size_t Count = 0;     // bytes held, from the address byte on
  std::size_t Dropped = 0;   // bytes of the frame that did not fit
  bool InFrame = false;      // the address byte has been seen
  bool AfterDLE = false;     // the last byte was a lone DLE
  bool Complete = false;     // DLE ETX has ended the frame
};

// Empties the buffer for the next frame.
void ResetFrameBuffer(TClass1FrameBuffer& frame) noexcept;
// Takes one received byte.  True when it completes a frame (DLE ETX); the next byte starts a
// new one.  DLE DLE is one 0x10 byte; after a lone DLE any other byte is kept as data.
bool FeedFrameByte(TClass1FrameBuffer& frame, std::uint8_t byte) noexcept;
// True between the address byte and the DLE ETX of a frame.
inline bool FrameInProgress(const TClass1FrameBuffer& frame) noexcept { return frame.InFrame && !frame.Complete; }
// Byte i of the frame (0 is the address byte); bytes the frame does not hold count as 0.
std::uint8_t FrameByte(const TClass1FrameBuffer& frame, std::size_t i) noexcept;

// What one received byte of a Class 1 dialogue completed.
enum class TClass1Input { ciNone, ciLine, ciFrame };
// The reader of a Class 1 dialogue, one received byte at a time: the bytes of a frame (from
// its address byte to DLE ETX) go into the frame buffer and never into ResponseLine; all
// other bytes are appended to ResponseLine (AppendResponseChar: the newest 129 are kept) and
// LineMatch follows CR LF.  ciFrame: a frame is complete (ParseFrame takes it); ciLine: CR LF
// ended a line that is not empty once trimmed (the trimmed line stays in ResponseLine, an
// empty one is dropped); ciNone otherwise.
TClass1Input FeedClass1Byte(TFaxModemState& state, std::uint8_t byte);

// What a received frame holds, read without touching the call.
enum class TFrameKind {
  fkShort,      // fewer than 3 bytes (no FCF): nothing to act on
  fkStationID,  // CSI or TSI: RemoteID
  fkRetrain,    // FTT or RTN: train again
  fkDIS,        // FIF2, FIF3
  fkDCS,        // FIF2, FIF3
  fkCFR,
  fkDCN,
  fkOther,      // MCF, MPS, EOP, RTP and the rest: the state machines act on FCF
};

struct TReceivedFrame {
  TFrameKind Kind = TFrameKind::fkShort;
  bool Final = false;         // the control byte has 0x10
  std::uint8_t FCF = 0;
  std::string RemoteID;       // fkStationID: 20 characters last first, blanks kept
  std::uint8_t FIF2 = 0;      // fkDIS, fkDCS: FIF bytes 2 and 3 (missing bytes are 0)
  std::uint8_t FIF3 = 0;
  bool Retrain() const noexcept { return Kind == TFrameKind::fkRetrain; }
};

// Reads a received frame (the address byte first, as the frame buffer holds it).  Pure.
TReceivedFrame DecodeFrame(const TClass1FrameBuffer& frame);

// Takes a decoded frame into the negotiation of the modem record: FinalFrame and LastFCF,
// a DIS or DCS decoded (DecodeDISorDCS), CFRReceived.  Returns 0, -6005 for DCN, or -8070
// for a DIS that cannot take the sender's current page (PageHeader).  A short frame changes
// nothing.  Session fields (RemoteID, Status) and the response timer are the caller's.
int ApplyFrame(TFaxModemState& state, const TReceivedFrame& frame);

// The whole step for the frame held in the modem record's frame buffer, as the state
// machines' readers take it: DecodeFrame and ApplyFrame, then the session's RemoteID and
// status 41 for CSI/TSI, status 40 for a DIS or DCS (StatusPending := 1), retrain for
// FTT/RTN, and the response restarted (StartResponseTimer).  An incompatible DIS (-8070)
// sets no status and leaves the restart to the caller.  A frame of fewer than 3 bytes is
// ignored (nothing changes but the emptied buffer).  Returns 0, -6005 or -8070.
int ParseFrame(TFaxEngine* engine, bool& retrain, bool& finalFrame);
// The same for a frame given as bytes (the address byte first; stray bytes before it are
// skipped); the frame buffer is loaded with them first.
int ParseFrameBytes(TFaxEngine* engine, const std::uint8_t* data, std::size_t count, bool& retrain,
                    bool& finalFrame);

// The remote ID of a received CSI or TSI: the 20 characters from frame byte 3 to 22 read
// last first, printable characters only (missing bytes count as 0 and are dropped).
std::string RemoteIDFromFrame(const TClass1FrameBuffer& frame);

// ---- frames written -----------------------------------------------------------------------

// A frame as it goes on the line after its pause, built whole before anything is put:
// address, control, FCF, the information field with every DLE doubled, DLE ETX.
using TFrameBytes = std::vector<std::uint8_t>;

// The 20-byte station ID field: 20 - length blanks, then the ID's characters last first
// (the ID keeps printable characters only, no double quote).
std::array<std::uint8_t, kStationIDField> StationIDField(std::string_view stationID);
// The four FIF bytes of the program's DIS (receiver) or DCS (sender).
std::array<std::uint8_t, 4> DISorDCSField(const TFaxModemState& state, bool isDIS) noexcept;
// Zero bytes of the training check at a bit rate: bps div 100 * 18, at most 8192.
std::size_t TCFLength(std::uint32_t bps) noexcept;

// Building blocks of a frame: address and control 0x13 (final) or 0x03; data bytes with
// DLE doubled; DLE ETX.
void WriteFrameHeader(TFrameBytes& out, bool final);
void AppendFrameData(TFrameBytes& out, const std::uint8_t* data, std::size_t count);
void WriteFrameEnd(TFrameBytes& out);

// Whole frames.
TFrameBytes EncodeFrame(bool final, std::uint8_t fcf, const std::uint8_t* info = nullptr, std::size_t infoCount = 0);
TFrameBytes EncodeIDFrame(std::uint8_t fcf, std::string_view stationID);
TFrameBytes EncodeDISorDCS(const TFaxModemState& state, bool isDIS);
// TCFLength(bps) bytes of TCFBuffer, then DLE ETX.
TFrameBytes EncodeTCF(const TFaxModemState& state);

// Puts built bytes with one put that takes them whole or not at all: after a 20 ms pause
// when `pause` (every frame), at once for the training check.  0, or the put error
// (-3006 output buffer full, -3004 write failed, -2004 port closed) with nothing sent.
[[nodiscard]] int PutFrame(TFaxEngine* engine, const TFrameBytes& bytes, bool pause = true);

// The frames of a call, each built whole and put once (PutFrame); every one returns 0 or
// the put error, which the state machine must act on (the frame did not go out).
// A final frame of its FCF alone (MPS, EOP, DCN, CFR, FTT, MCF).
[[nodiscard]] int WriteSimpleFrame(TFaxEngine* engine, std::uint8_t fcf);
// TSI (sender) and CSI (receiver): not final, the station ID field of the session's StationID.
[[nodiscard]] int WriteTSI(TFaxEngine* engine);
[[nodiscard]] int WriteCSI(TFaxEngine* engine);
// DIS (receiver) or DCS (sender), final, with the four FIF bytes; a DCS that went out also
// sets ModulationText for the AT+FTM= that follows.
[[nodiscard]] int WriteDISorDCS(TFaxEngine* engine, bool isDIS);
// The training check: TCFLength(ConnectBPS) zero bytes and DLE ETX, no pause.
[[nodiscard]] int WriteTCF(TFaxEngine* engine);

}  // namespace vel
