// Class 1 frames: byte-exact frames on the line, the training check, DLE-aware frame reading
// and the parser of received frames.  spandsp's T.30 decoder reads our DIS and DCS.
#include "faxsession/class1_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "faxformat/apf.h"
#include "faxsession/t30.h"
#include "tests/faxsession/modem_rig.h"
#include "tests/faxsession/spandsp_oracle.h"

namespace vel {
namespace {

using test::Bytes;
using test::ModemRig;

std::string Field(std::string_view id) {
  const auto f = StationIDField(id);
  return std::string(f.begin(), f.end());
}

std::vector<std::uint8_t> ToVector(const std::string& s) { return {s.begin(), s.end()}; }

// The field is 20 characters in reverse order, with the padding in front because the end of the ID
// goes out first. An ID of 24 characters keeps its first 20, so the last row begins with the
// reversed "0" of position 20 and the final "1234" is lost.
TEST(Class1StationID, Field) {
  const struct { const char* id; const char* field; } rows[] = {
      {"12345678", "            87654321"},
      {"+1 555 0100 7788 999", "999 8877 0010 555 1+"},
      {"", "                    "},
      {"AB\"C\r\nD\x10", "                DCBA"},  // quote, control characters and DLE go
      {"123456789012345678901234", "09876543210987654321"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(Field(r.id), r.field);
  }
}

TEST(Class1Write, FramesOnTheLine) {
  // TSI and CSI carry the same field and differ only in their third byte, 0x43 against 0x40. Their
  // second byte is 0x03, as another frame follows; the simple frames have 0x13, which marks the
  // last frame of a sequence. DLE ETX closes each of them.
  const std::string tsiField = Field("+1 555 0100");
  const struct {
    const char* name;
    std::function<int(TFaxEngine*)> write;
    std::string bytes;
  } rows[] = {
      {"TSI", [](TFaxEngine* e) { return WriteTSI(e); }, Bytes({0xFF, 0x03, 0x43}) + tsiField + Bytes({0x10, 0x03})},
      {"CSI", [](TFaxEngine* e) { return WriteCSI(e); }, Bytes({0xFF, 0x03, 0x40}) + tsiField + Bytes({0x10, 0x03})},
      {"MPS", [](TFaxEngine* e) { return WriteSimpleFrame(e, fcfMPS); }, Bytes({0xFF, 0x13, 0x4F, 0x10, 0x03})},
      {"EOP", [](TFaxEngine* e) { return WriteSimpleFrame(e, fcfEOP); }, Bytes({0xFF, 0x13, 0x2F, 0x10, 0x03})},
      {"DCN", [](TFaxEngine* e) { return WriteSimpleFrame(e, fcfDCN); }, Bytes({0xFF, 0x13, 0xFB, 0x10, 0x03})},
      {"CFR", [](TFaxEngine* e) { return WriteSimpleFrame(e, fcfCFR); }, Bytes({0xFF, 0x13, 0x84, 0x10, 0x03})},
      {"FTT", [](TFaxEngine* e) { return WriteSimpleFrame(e, fcfFTT); }, Bytes({0xFF, 0x13, 0x44, 0x10, 0x03})},
      {"MCF", [](TFaxEngine* e) { return WriteSimpleFrame(e, fcfMCF); }, Bytes({0xFF, 0x13, 0x8C, 0x10, 0x03})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new rig for each row, so that the bytes, the port calls and the pauses counted below
    // belong to one frame alone.
    ModemRig rig;
    EXPECT_EQ(r.write(rig.e()), 0);
    EXPECT_EQ(rig.Written(), r.bytes);
    // One put for the whole frame, 20 ms before it, and no other pause.
    EXPECT_EQ(test::CountCalls(rig.port, "PutBlock("), 1);
    EXPECT_EQ(test::CountCalls(rig.port, "PutChar("), 0);
    const auto pauses = rig.clock.Pauses(1);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].ms, 20u);
    EXPECT_EQ(pauses[0].written, 0u);
  }
}

// Every DLE in the information field is doubled, so the modem never reads a command in it.
TEST(Class1Write, DLEInTheInformationFieldIsDoubled) {
  const std::uint8_t info[] = {0x10, 0x41, 0x10, 0x10};
  // The frame code given here is 0x10 as well, so it is doubled like the three in the information
  // field: four bytes of 0x10 become eight. The closing DLE ETX stays single, because that is what
  // marks the end.
  const TFrameBytes frame = EncodeFrame(true, 0x10, info, sizeof info);
  const std::string got(frame.begin(), frame.end());
  EXPECT_EQ(got, Bytes({0xFF, 0x13, 0x10, 0x10, 0x10, 0x10, 0x41, 0x10, 0x10, 0x10, 0x10, 0x10, 0x03}));
  // Our own DLE-aware reader gives back the bytes that were meant.
  TClass1FrameBuffer f;
  int done = 0;
  // Five 0x10 stand before the 0x03. Taken in pairs from the left, four of them are two data bytes
  // and the fifth belongs to the ETX, so the frame must end exactly once and not earlier.
  for (std::uint8_t b : frame) done += FeedFrameByte(f, b) ? 1 : 0;
  EXPECT_EQ(done, 1);
  EXPECT_EQ(std::string(f.Bytes.begin(), f.Bytes.begin() + static_cast<std::ptrdiff_t>(f.Count)),
            Bytes({0xFF, 0x13, 0x10, 0x10, 0x41, 0x10, 0x10}));
}

// A port whose output buffer has room for half a frame: nothing of it goes out, the put
// error reaches the caller, and a DCS that did not go out leaves the training text alone.
TEST(Class1Write, FrameThatDoesNotFitIsNotSentAtAll) {
  const struct {
    const char* name;
    std::function<int(TFaxEngine*)> write;
  } rows[] = {
      {"TSI", [](TFaxEngine* e) { return WriteTSI(e); }},
      {"DCS", [](TFaxEngine* e) { return WriteDISorDCS(e, false); }},
      {"MCF", [](TFaxEngine* e) { return WriteSimpleFrame(e, fcfMCF); }},
      {"TCF", [](TFaxEngine* e) { return WriteTCF(e); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The size of the whole frame, from a port with room.
    std::size_t whole = 0;
    {
      // A first rig with enough room measures the frame, so the sizes needn't be written down
      // here: MCF is 5 bytes, and the training check at 9600 is 1728 zeros and DLE ETX, 1730 in
      // all.
      ModemRig rig;
      rig.modem->ConnectBPS = 9600;
      rig.modem->ModulationIndex = 6;
      ASSERT_EQ(r.write(rig.e()), 0);
      whole = rig.Written().size();
    }
    ModemRig rig;
    rig.modem->ConnectBPS = 9600;
    rig.modem->ModulationIndex = 6;
    // With the output held, accepted bytes would stay in the buffer, where OutputUsed can show
    // them. Half the frame is 2 bytes for MCF and 865 for the training check.
    rig.port.HoldOutput(true);
    rig.port.SetOutSize(whole / 2);
    EXPECT_EQ(r.write(rig.e()), kErrOutputFull);
    EXPECT_EQ(rig.port.OutputUsed(), 0u);
    rig.port.HoldOutput(false);
    // Releasing and draining the port shows that nothing was merely waiting: a piece of a frame
    // would come out here.
    rig.port.DrainOutput(whole);
    EXPECT_EQ(rig.Written(), "");
    // Only the DCS row would set this text. It has to stay empty, or the training would be
    // prepared for a rate the other side was never told about.
    EXPECT_EQ(rig.modem->ModulationText.view(), "");
    // Once there is room the same call puts the frame whole.
    rig.port.SetOutSize(whole);
    EXPECT_EQ(r.write(rig.e()), 0);
    EXPECT_EQ(rig.Written().size(), whole);
  }
  // Without a port: the code says so.
  ModemRig rig;
  // A closed port has its own error code, so the caller can tell it from a full buffer, where
  // trying again makes sense.
  rig.port.ClosePort();
  EXPECT_EQ(WriteSimpleFrame(rig.e(), fcfDCN), kErrPortNotOpen);
}

// The program's DIS offers up to its ModulationIndex; V.17 as T.30 codes it (0x2C).
TEST(Class1Write, DISBytesByModulation) {
  test::SpandspFrameDecoder oracle;
  // The offers build on each other: 0x42 for index 1, with 0x08 added for 2, 0x04 for 3 and 4, and
  // 0x20 for 5 and 6. Index 0 gives the same byte as index 3.
  const struct { int index; int byte2; const char* rates; } rows[] = {
      {0, 0x4E, "V.27 ter and V.29"}, {1, 0x42, "V.27 ter fall-back mode"}, {2, 0x4A, "V.27 ter"},
      {3, 0x4E, "V.27 ter and V.29"}, {4, 0x4E, "V.27 ter and V.29"},
      {5, 0x6E, "V.27 ter, V.29, and V.17"}, {6, 0x6E, "V.27 ter, V.29, and V.17"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    ModemRig rig;
    rig.modem->ModulationIndex = static_cast<std::uint16_t>(r.index);
    // The flag chooses between the two frames built by the same function: true writes a DIS
    // (0x80), false a DCS (0x83).
    ASSERT_EQ(WriteDISorDCS(rig.e(), true), 0);
    const std::string expected = Bytes({0xFF, 0x13, 0x80, 0x00, r.byte2, 0xF9, 0x00, 0x10, 0x03});
    EXPECT_EQ(rig.Written(), expected);
    // The decoder is given the frame without its DLE ETX, which belongs to the talk with the modem
    // and not to the T.30 frame.
    const std::string frame = rig.Written().substr(0, rig.Written().size() - 2);
    const auto fields = oracle.Decode(ToVector(frame));
    EXPECT_EQ(fields.at("Supported data signalling rates"), r.rates);
    EXPECT_EQ(fields.at("Can receive fax"), "Set");
    EXPECT_EQ(fields.at("R8x7.7lines/mm and/or 200x200pels/25.4mm"), "Set");
    EXPECT_EQ(fields.at("Recording width"), "215mm +- 1% and 255mm +- 1%");
    EXPECT_EQ(fields.at("Receiver's minimum scan line time"), "0ms at 3.85 l/mm; T7.7 = T3.85");
    EXPECT_EQ(rig.modem->ModulationText.view(), "");  // a DIS leaves the training text alone
  }
}

// The sender's DCS: what spandsp reads in it, and the training text it leaves behind.
TEST(Class1Write, DCSBytesAndWhatTheyMean) {
  test::SpandspFrameDecoder oracle;
  const struct {
    int index;
    char resolution;
    std::uint16_t flags;
    // ScanCode is not the value on the line: 3 at normal resolution and 4 at fine both go out as
    // 0xA8, which is 10 ms.
    int scanCode;
    // The second byte carries the rate, with 0x40 added for fine resolution; the third carries the
    // scan time, with 0x01 added for a wide page. So the wide row with 40 ms has 0xC9, and the
    // fine row at 7200 has 0x4E.
    std::vector<int> fif;
    const char* rate;
    const char* scan;
    const char* text;
  } rows[] = {
      {6, '0', 0, 0, {0x00, 0x22, 0xF8, 0x00}, "V.17 14400bps", "0ms", "145"},
      {5, '0', 0, 3, {0x00, 0x2A, 0xA8, 0x00}, "V.17 12000bps", "10ms", "121"},
      {4, '0', 0, 5, {0x00, 0x06, 0x88, 0x00}, "V.29, 9600bps", "20ms", "96"},
      {3, '1', pgHighResolution, 4, {0x00, 0x4E, 0xA8, 0x00}, "V.29 7200bps", "10ms", "72"},
      {2, '0', pgWide, 7, {0x00, 0x0A, 0xC9, 0x00}, "V.27ter 4800bps", "40ms", "48"},
      {1, '1', pgHighResolution | pgWide, 2, {0x00, 0x42, 0x99, 0x00}, "V.27ter 2400bps", "5ms", "24"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rate);
    ModemRig rig;
    TFaxModemState& m = *rig.modem;
    m.ModulationIndex = static_cast<std::uint16_t>(r.index);
    // The resolution is held in more than one place: as a character, as the connected value and in
    // the page flags. The rows keep them in step, so the result doesn't depend on which one is
    // read.
    m.PageResolution = r.resolution;
    m.ConnectResolution = r.resolution == '1';
    m.PageHeader.Flags = r.flags;
    m.ScanCode = static_cast<std::uint8_t>(r.scanCode);
    ASSERT_EQ(WriteDISorDCS(rig.e(), false), 0);
    const std::string expected =
        Bytes({0xFF, 0x13, 0x83, r.fif[0], r.fif[1], r.fif[2], r.fif[3], 0x10, 0x03});
    EXPECT_EQ(rig.Written(), expected);
    const auto fields = oracle.Decode(ToVector(rig.Written().substr(0, expected.size() - 2)));
    EXPECT_EQ(fields.at("Selected data signalling rate"), r.rate);
    EXPECT_EQ(fields.at("Minimum scan line time"), r.scan);
    EXPECT_EQ(fields.at("R8x7.7lines/mm and/or 200x200pels/25.4mm"), r.resolution == '1' ? "Set" : "Not set");
    EXPECT_EQ(fields.at("Recording width"), (r.flags & pgWide) ? "255mm +- 1%" : "215mm +- 1%");
    EXPECT_EQ(m.ModulationText.view(), r.text);

    // Our own DCS decoding reads back what was written.
    TFaxModemState back;
    DecodeDISorDCS(back, false, static_cast<std::uint8_t>(r.fif[1]), static_cast<std::uint8_t>(r.fif[2]));
    EXPECT_EQ(back.ModulationIndex, r.index);
    EXPECT_EQ(back.ModulationText.view(), r.text);
    // Times are compared and not codes, because different scan codes can stand for the same time,
    // depending on the resolution.
    EXPECT_EQ(ScanTimeMs(back.ScanCode, r.resolution == '1'), ScanTimeMs(r.scanCode, r.resolution == '1'));
  }
}

// The check lasts 1.44 seconds at the line rate: 14400 / 8 * 1.44 = 2592 bytes, and 2400 gives
// 432. At 64000 it would be 11520, so the last row shows the limit of 8192.
TEST(Class1Write, TrainingCheckLengths) {
  const struct { std::uint32_t bps; std::size_t zeros; } rows[] = {
      {14400, 2592}, {12000, 2160}, {9600, 1728}, {7200, 1296}, {4800, 864}, {2400, 432}, {64000, 8192},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bps);
    EXPECT_EQ(TCFLength(r.bps), r.zeros);
    ModemRig rig;
    rig.modem->ConnectBPS = r.bps;
    rig.port.SetOutSize(2 * kTCFBufferSize);  // the longest check and its DLE ETX in one put
    EXPECT_EQ(WriteTCF(rig.e()), 0);
    // The check is nothing but zeros, so there is no DLE to double and the length on the line is
    // the number of zeros plus 2.
    EXPECT_EQ(rig.Written(), std::string(r.zeros, '\0') + Bytes({0x10, 0x03}));
    EXPECT_EQ(test::CountCalls(rig.port, "PutBlock("), 1);
    EXPECT_TRUE(rig.clock.Pauses(1).empty());  // the training check follows CONNECT at once
  }
}

// ---- reading ------------------------------------------------------------------------------

std::vector<std::uint8_t> Feed(TClass1FrameBuffer& f, const std::string& bytes, int* completions = nullptr) {
  // Completed frames are counted and not just noted, so that an end found twice, or too early,
  // shows up. The state stays in f, and a second call goes on from where the first one stopped.
  int done = 0;
  for (char c : bytes) done += FeedFrameByte(f, static_cast<std::uint8_t>(c)) ? 1 : 0;
  if (completions) *completions = done;
  return {f.Bytes.begin(), f.Bytes.begin() + static_cast<std::ptrdiff_t>(f.Count)};
}

// Bytes before the first 0xFF are not part of a frame. Inside it, DLE DLE gives one 0x10, DLE ETX
// ends the frame, and a DLE before another byte is dropped while that byte is kept. A DLE at the
// very end is held back until its partner arrives, so the unfinished row has 3 bytes.
TEST(Class1Read, DLEAwareFrames) {
  const struct { const char* what; std::string in; std::string frame; int completions; } rows[] = {
      {"plain", Bytes({0xFF, 0x13, 0x84, 0x10, 0x03}), Bytes({0xFF, 0x13, 0x84}), 1},
      {"stray text first", "CONNECT\r\n" + Bytes({0xFF, 0x13, 0x8C, 0x10, 0x03}), Bytes({0xFF, 0x13, 0x8C}), 1},
      {"DLE DLE is one 0x10", Bytes({0xFF, 0x13, 0x80, 0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x03}),
       Bytes({0xFF, 0x13, 0x80, 0x00, 0x10, 0x10}), 1},
      {"CR LF and OK inside", Bytes({0xFF, 0x03, 0x43}) + "\r\nOK\r\n" + Bytes({0x10, 0x03}),
       Bytes({0xFF, 0x03, 0x43}) + "\r\nOK\r\n", 1},
      {"no end yet", Bytes({0xFF, 0x13, 0x2F, 0x10}), Bytes({0xFF, 0x13, 0x2F}), 0},
      {"DLE then other byte", Bytes({0xFF, 0x13, 0x10, 0x41, 0x10, 0x03}), Bytes({0xFF, 0x13, 0x41}), 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TClass1FrameBuffer f;
    int completions = 0;
    const auto got = Feed(f, r.in, &completions);
    EXPECT_EQ(std::string(got.begin(), got.end()), r.frame);
    EXPECT_EQ(completions, r.completions);
    // A frame counts as in progress from its first byte until DLE ETX, which is how a caller can
    // tell a frame cut off by a timeout from silence.
    EXPECT_EQ(FrameInProgress(f), r.completions == 0);
  }
}

// A TSI whose 20 ID bytes hold CR LF "OK" CR LF (not printable ones are dropped from the ID).
std::string IDFrameBytes() {
  // 6 + 11 + 3 characters fill the 20 of the field exactly. Being sent in reverse, it reads back
  // as ABC, 11 spaces and KO once the CR and LF are dropped.
  std::string field = "\r\nOK\r\n" + std::string(11, ' ') + "CBA";
  field.resize(20, ' ');
  return Bytes({0xFF, 0x03, 0x43}) + field;
}

// The end mark must still be seen when the buffer has long been full, or the reader would never
// get out of an overlong frame.
TEST(Class1Read, OverlongFrameIsBounded) {
  TClass1FrameBuffer f;
  std::string in = Bytes({0xFF, 0x13, 0x80});
  in += std::string(1000, 'x');
  in += Bytes({0x10, 0x03});
  int completions = 0;
  Feed(f, in, &completions);
  EXPECT_EQ(completions, 1);
  EXPECT_GE(kFrameBufferSize, 260u);
  EXPECT_EQ(f.Count, kFrameBufferSize);
  // The frame has 3 + 1000 = 1003 bytes before DLE ETX. What doesn't fit is counted, so stored and
  // dropped bytes add up to what came in.
  EXPECT_EQ(f.Dropped, 1003 - kFrameBufferSize);
  EXPECT_EQ(FrameByte(f, kFrameBufferSize), 0);  // beyond the buffer reads as 0
  // The next frame starts afresh.
  const auto next = Feed(f, Bytes({0xFF, 0x13, 0x84, 0x10, 0x03}));
  EXPECT_EQ(next.size(), 3u);
}

// A whole reply to AT+FRH=3: the frame's own bytes (here CR LF and "OK" in a station ID)
// never reach the response line, the modem's result codes do.
TEST(Class1Read, DialogueBytesSplitIntoLinesAndFrames) {
  ModemRig rig;
  TFaxModemState& m = *rig.modem;
  const std::string tsi = IDFrameBytes();
  // The two empty lines at the end must not give an event, as a line counts only when it has text.
  const std::string in = "\r\nCONNECT\r\n" + tsi + Bytes({0x10, 0x03}) + "\r\nOK\r\n" + "\r\n\r\n";
  std::vector<std::string> events;
  for (char c : in) {
    switch (FeedClass1Byte(m, static_cast<std::uint8_t>(c))) {
      case TClass1Input::ciLine:
        events.push_back("line " + m.ResponseLine.str() + (ResponseHasOK(m) ? " (OK)" : ""));
        // The reader leaves a finished line in place, and taking it away is the caller's part;
        // without this, OK would be appended to CONNECT.
        m.ResponseLine.clear();
        break;
      case TClass1Input::ciFrame: {
        bool retrain = false, finalFrame = false;
        events.push_back("frame " + std::to_string(m.Frame.Count));
        // Parsing also empties the frame buffer, which makes it ready for whatever the modem sends
        // next.
        EXPECT_EQ(ParseFrame(rig.e(), retrain, finalFrame), 0);
        break;
      }
      case TClass1Input::ciNone:
        break;
    }
  }
  // 23 is the 3 bytes of the header and the 20 of the ID. There is one OK only, the modem's own;
  // the one inside the ID must not show up as a line.
  EXPECT_EQ(events, (std::vector<std::string>{"line CONNECT", "frame 23", "line OK (OK)"}));
  EXPECT_EQ(rig.session->RemoteID.view(), "ABC" + std::string(11, ' ') + "KO");
  EXPECT_EQ(m.LastFCF, 0x43);
  // The second byte of a TSI is 0x03, so the parser has to expect another frame after it.
  EXPECT_EQ(m.FinalFrame, 0);
}

// A line that is not taken away keeps the newest characters, as every response line does:
// a result code after a long line of noise is still seen.
TEST(Class1Read, LongLinesKeepTheNewestCharacters) {
  // The last row has noise and no result code; it makes sure that the noise alone isn't taken for
  // a CONNECT.
  const struct { std::string in; bool connect; } rows[] = {
      {std::string(200, 'x') + "\r\nCONNECT\r\n", true},
      {std::string(60, 'x') + "\r\n" + std::string(60, 'y') + "\r\n" + "CONNECT\r\n", true},
      {std::string(200, 'x') + "\r\n", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in.size());
    ModemRig rig;
    TFaxModemState& m = *rig.modem;
    // The events are ignored on purpose and the line is never cleared, so the text piles up until
    // the oldest characters have to make way.
    for (char c : r.in) FeedClass1Byte(m, static_cast<std::uint8_t>(c));
    EXPECT_LE(m.ResponseLine.size(), kResponseLineCapacity);
    EXPECT_EQ(ResponseHasConnect(m), r.connect) << m.ResponseLine.str();
  }
}

// ---- parsing ------------------------------------------------------------------------------

std::string IDFrame(int fcf, const std::string& field) { return Bytes({0xFF, 0x03, fcf}) + field; }

TEST(Class1Parse, Frames) {
  // The ID as it goes over the line, reversed and padded in front. Read back, the ten spaces of
  // padding are at its end.
  const std::string reversed = Field("0123456789");
  const struct {
    const char* what;
    std::string frame;          // as received, without DLE ETX
    std::uint16_t pageFlags;
    // DCN ends the call with -6005. A DIS that can't take the page gives -8070: 0xF8 lacks the
    // 0x01 of the greater width, and 0x0E lacks the 0x40 of fine resolution. The same 0xF8 is
    // accepted for a normal page.
    int result;
    bool retrain;
    // finalFrame follows the second byte of the frame, 1 for 0x13 and 0 for 0x03, whatever the
    // frame code and also when the result is an error. The status is 41 for an ID and 40 for an
    // accepted DIS or DCS; a refused DIS leaves it at 0.
    int finalFrame, lastFCF, status, statusPending, cfr;
    const char* remoteID;
    // Set by a DCS only. 9600 comes out as 97 here with 0x26, where 0x06 in the DCS test above
    // stands for 96: the speed is the same, but 0x20 chooses V.17 over V.29.
    const char* modulationText;
  } rows[] = {
      {"CSI", IDFrame(0x40, reversed), 0, 0, false, 0, 0x40, 41, 1, 0, "0123456789          ", ""},
      {"TSI with X bit", IDFrame(0x43, reversed), 0, 0, false, 0, 0x43, 41, 1, 0, "0123456789          ", ""},
      {"short CSI: missing bytes are dropped", Bytes({0xFF, 0x03, 0x40, '2', '1'}), 0, 0, false, 0, 0x40, 41, 1, 0,
       "12", ""},
      {"ID with control characters and quote", IDFrame(0x40, Bytes({'"', 0x01}) + std::string(16, ' ') + "BA"), 0, 0,
       false, 0, 0x40, 41, 1, 0, "AB                ", ""},
      {"stray bytes ahead", "\r\nOK\r\n" + Bytes({0xFF, 0x13, 0x84}), 0, 0, false, 1, 0x84, 0, 0, 1, "", ""},
      {"FTT", Bytes({0xFF, 0x13, 0x44}), 0, 0, true, 1, 0x44, 0, 0, 0, "", ""},
      {"RTN from the caller", Bytes({0xFF, 0x13, 0x4D}), 0, 0, true, 1, 0x4D, 0, 0, 0, "", ""},
      {"DCN", Bytes({0xFF, 0x13, 0xFB}), 0, -6005, false, 1, 0xFB, 0, 0, 0, "", ""},
      {"MCF", Bytes({0xFF, 0x13, 0x8C}), 0, 0, false, 1, 0x8C, 0, 0, 0, "", ""},
      {"DIS, normal page", Bytes({0xFF, 0x13, 0x80, 0x00, 0x4E, 0xF8, 0x00}), 0, 0, false, 1, 0x80, 40, 1, 0, "", ""},
      {"DIS 1728 only, wide page", Bytes({0xFF, 0x13, 0x80, 0x00, 0x4E, 0xF8, 0x00}), pgWide, -8070, false, 1, 0x80, 0,
       0, 0, "", ""},
      {"DIS without fine, fine page", Bytes({0xFF, 0x13, 0x80, 0x00, 0x0E, 0xF9, 0x00}), pgHighResolution, -8070, false,
       1, 0x80, 0, 0, 0, "", ""},
      {"DIS of FCF alone: missing bytes are 0", Bytes({0xFF, 0x13, 0x80}), 0, 0, false, 1, 0x80, 40, 1, 0, "", ""},
      {"DCS 14400 V.17", Bytes({0xFF, 0x13, 0x83, 0x00, 0x22, 0x88, 0x00}), 0, 0, false, 1, 0x83, 40, 1, 0, "", "145"},
      {"DCS 9600 V.17", Bytes({0xFF, 0x13, 0x83, 0x00, 0x26, 0x88, 0x00}), 0, 0, false, 1, 0x83, 40, 1, 0, "", "97"},
      {"DCS 7200 V.17", Bytes({0xFF, 0x13, 0x83, 0x00, 0x2E, 0x88, 0x00}), 0, 0, false, 1, 0x83, 40, 1, 0, "", "73"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ModemRig rig;
    TFaxModemState& m = *rig.modem;
    // All six modulations are made available on our side, so a DIS row can fail only because of
    // the page and not for want of a common rate.
    for (int i = 1; i <= 6; ++i) m.LocalModulations[static_cast<std::size_t>(i)] = 1;
    m.PageHeader.Flags = r.pageFlags;
    m.PageResolution = (r.pageFlags & pgHighResolution) ? '1' : '0';
    rig.session->Status = 0;
    m.ResponseLine = "CONNECT";
    // Both start with the opposite of what most rows expect, so a parser that forgot to write them
    // would be noticed.
    bool retrain = true, finalFrame = false;
    // The frame goes through the byte reader with its end mark added, as it would arrive, so stray
    // bytes ahead of it are dropped there.
    for (char c : r.frame + Bytes({0x10, 0x03})) FeedFrameByte(m.Frame, static_cast<std::uint8_t>(c));
    EXPECT_EQ(ParseFrame(rig.e(), retrain, finalFrame), r.result);
    EXPECT_EQ(retrain, r.retrain);
    EXPECT_EQ(finalFrame, r.finalFrame == 1);
    EXPECT_EQ(m.FinalFrame, r.finalFrame);
    EXPECT_EQ(m.LastFCF, r.lastFCF);
    EXPECT_EQ(rig.session->Status, r.status);
    EXPECT_EQ(m.StatusPending, r.statusPending);
    EXPECT_EQ(m.CFRReceived, r.cfr);
    EXPECT_EQ(rig.session->RemoteID.view(), r.remoteID);
    EXPECT_EQ(m.ModulationText.view(), r.modulationText);
    // A parsed frame restarts the response; an incompatible DIS leaves that to the caller.
    EXPECT_EQ(m.ResponseLine.empty(), r.result != -8070);
    // The buffer is emptied after each result, errors included; otherwise the same frame could be
    // parsed again.
    EXPECT_EQ(m.Frame.Count, 0u);
  }
}

TEST(Class1Parse, FramesUnderThreeBytesAreIgnored) {
  // The last entry has four bytes but no 0xFF, so no frame begins in it and it counts as too short
  // as well.
  for (const std::string& frame : {std::string(), Bytes({0xFF}), Bytes({0xFF, 0x13}), std::string("junk")}) {
    ModemRig rig;
    TFaxModemState& m = *rig.modem;
    // Values left by an earlier frame. Noise too short to be a frame must not wipe out what is
    // known of the last real one, nor the text of the response line.
    m.LastFCF = 0x8C;
    m.FinalFrame = 1;
    m.ResponseLine = "OK";
    bool retrain = true, finalFrame = true;
    EXPECT_EQ(ParseFrameBytes(rig.e(), reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size(), retrain,
                              finalFrame),
              0);
    // The request to retrain is the exception: it is cleared even when nothing was parsed, so a
    // value from an earlier frame can't start a second training.
    EXPECT_FALSE(retrain);
    EXPECT_TRUE(finalFrame);
    EXPECT_EQ(m.LastFCF, 0x8C);
    EXPECT_EQ(m.FinalFrame, 1);
    EXPECT_EQ(m.ResponseLine.view(), "OK");
  }
}

TEST(Class1Parse, DISChoosesTheRateForTheSender) {
  ModemRig rig;
  TFaxModemState& m = *rig.modem;
  for (int i = 1; i <= 6; ++i) m.LocalModulations[static_cast<std::size_t>(i)] = 1;
  m.DesiredBPS = 14400;
  m.PageResolution = '0';
  // 0x6E is the offer that includes V.17, the byte our own DIS has for indexes 5 and 6. With all
  // modulations on our side and 14400 wanted, the choice falls on index 6.
  const std::string dis = Bytes({0xFF, 0x13, 0x80, 0x00, 0x6E, 0xF8, 0x00});
  bool retrain = false, finalFrame = false;
  ASSERT_EQ(ParseFrameBytes(rig.e(), reinterpret_cast<const std::uint8_t*>(dis.data()), dis.size(), retrain, finalFrame),
            0);
  EXPECT_EQ(m.ModulationIndex, 6);
  EXPECT_EQ(m.ConnectBPS, 14400u);
  // The DCS that answers it asks for V.17 at 14400 and trains with 145.
  rig.port.TakeWritten();
  ASSERT_EQ(WriteDISorDCS(rig.e(), false), 0);
  EXPECT_EQ(rig.Written(), Bytes({0xFF, 0x13, 0x83, 0x00, 0x22, 0xF8, 0x00, 0x10, 0x03}));
  EXPECT_EQ(m.ModulationText.view(), "145");
}

// Hostile line noise: random bytes (DLE, ETX, 0xFF and CR LF among them) fed as a dialogue
// and parsed as frames stay inside the buffers (the sanitizer build checks every read).
TEST(Class1Read, RandomBytesStayInBounds) {
  // The seed is fixed and this generator gives the same numbers everywhere, so a failing round can
  // be repeated.
  std::mt19937 random(20261218);
  // Bytes that mean something to the reader: frame starts, DLE, ETX, frame codes, line ends and
  // the letters of OK. Two out of three bytes come from here, since evenly random bytes would
  // seldom form a whole frame.
  const std::uint8_t alphabet[] = {0xFF, 0x13, 0x03, 0x10, 0x80, 0x82, 0x40, 0x42, '\r', '\n', 'O', 'K', 0x00, 0xFB};
  // One rig serves all the rounds, so a frame or a line left open by one round is continued by the
  // next.
  ModemRig rig;
  TFaxModemState& m = *rig.modem;
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = random() % 600;
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i)
      bytes.push_back(static_cast<char>(random() % 3 ? alphabet[random() % sizeof alphabet] : random() % 256));
    for (char c : bytes) {
      if (FeedClass1Byte(m, static_cast<std::uint8_t>(c)) == TClass1Input::ciFrame) {
        bool retrain = false, finalFrame = false;
        const int r = ParseFrame(rig.e(), retrain, finalFrame);
        // Noise may look like a valid frame, a DCN or an incompatible DIS, but no other result may
        // come out of the parser.
        EXPECT_TRUE(r == 0 || r == -6005 || r == -8070);
        StartResponseTimer(rig.e());
      }
      EXPECT_LE(m.ResponseLine.size(), 128u);
      EXPECT_LE(m.Frame.Count, kFrameBufferSize);
    }
    bool retrain = false, finalFrame = false;
    // The same bytes go to the parser directly, without the reader that removes DLEs and limits
    // the length, so it has to cope with up to 599 raw bytes by itself.
    ParseFrameBytes(rig.e(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), retrain, finalFrame);
    // The ID field has 20 characters, so however long the frame is, the stored ID may not grow
    // beyond that.
    EXPECT_LE(rig.session->RemoteID.size(), 20u);
  }
}

}  // namespace
}  // namespace vel
