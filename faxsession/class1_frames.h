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

// Takes in the received frame held in the modem record's frame buffer: FinalFrame and
// LastFCF from the control byte and FCF; by FCF: CSI/TSI set the session's RemoteID and
// status 41, FTT/RTN ask to retrain, DIS and DCS are decoded (status 40; a DIS that cannot
// take the sender's current page gives -8070), CFR sets CFRReceived, DCN gives -6005.  Then
// the response is restarted.  A frame of fewer than 3 bytes is ignored (nothing changes but
// the emptied buffer).  Returns 0, -6005 or -8070.
int ParseFrame(TFaxEngine* engine, bool& retrain, bool& finalFrame);
// The same for a frame given as bytes (the address byte first; stray bytes before it are
// skipped); the frame buffer is loaded with them first.
int ParseFrameBytes(TFaxEngine* engine, const std::uint8_t* data, std::size_t count, bool& retrain,
                    bool& finalFrame);

// The remote ID of a received CSI or TSI: the 20 characters from frame byte 3 to 22 read
// last first, printable characters only (missing bytes count as 0 and are dropped).
std::string RemoteIDFromFrame(const TClass1FrameBuffer& frame);

// ---- frames written -----------------------------------------------------------------------

// The 20-byte station ID field: 20 - length blanks, then the ID's characters last first
// (the ID keeps printable characters only, no double quote).
std::array<std::uint8_t, kStationIDField> StationIDField(std::string_view stationID);
// The four FIF bytes of the program's DIS (receiver) or DCS (sender).
std::array<std::uint8_t, 4> DISorDCSField(const TFaxModemState& state, bool isDIS) noexcept;
// The bytes of a whole frame as written after its pause: address, control, FCF, the
// information field, DLE ETX.
std::vector<std::uint8_t> BuildFrame(bool final, std::uint8_t fcf, const std::uint8_t* info = nullptr,
                                     std::size_t infoCount = 0);
// Zero bytes of the training check at a bit rate: bps div 100 * 18, at most 8192.
std::size_t TCFLength(std::uint32_t bps) noexcept;

// 20 ms pause, the address byte, control 0x13 (final) or 0x03.
void WriteFrameHeader(TFaxEngine* engine, bool final);
// DLE ETX.
void WriteFrameEnd(TFaxEngine* engine);
// A final frame of its FCF alone (MPS, EOP, DCN, CFR, FTT, MCF).
void WriteSimpleFrame(TFaxEngine* engine, std::uint8_t fcf);
// TSI (sender) and CSI (receiver): not final, the station ID field of the session's StationID.
void WriteTSI(TFaxEngine* engine);
void WriteCSI(TFaxEngine* engine);
// DIS (receiver) or DCS (sender), final, with the four FIF bytes; a DCS also sets
// ModulationText for the AT+FTM= that follows.
void WriteDISorDCS(TFaxEngine* engine, bool isDIS);
// The training check: TCFLength(ConnectBPS) zero bytes as one block, then DLE ETX.
void WriteTCF(TFaxEngine* engine);

}  // namespace vel
