/*
 * Plays synthesized fax signalling into the line monitor and checks which frames it decodes, from
 * which direction and in what order. One helper turns HDLC frames into V.21 audio, and the tests
 * feed that audio, silence or noise in blocks of 160 samples, each with its time in seconds.
 */
#include "tools/faxline/monitor.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <vector>

namespace faxline {
namespace {

// spandsp's own V.21 and HDLC transmitters make the signal the listener must decode.
int GetBit(void* user) { return hdlc_tx_get_bit(static_cast<hdlc_tx_state_t*>(user)); }

// Returns three seconds of audio at 8000 samples a second with the frames sent in order. The FSK
// modulator pulls its bits from the HDLC transmitter through GetBit, so both must live until the
// last block is made.
std::vector<std::int16_t> V21Frames(const std::vector<std::vector<std::uint8_t>>& frames, float power) {
  hdlc_tx_state_t* hdlc = hdlc_tx_init(nullptr, FALSE, 1, FALSE, nullptr, nullptr);
  fsk_tx_state_t* fsk = fsk_tx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], GetBit, hdlc);
  fsk_tx_power(fsk, power);
  // 40 flags of 8 bits are 320 bits, a little over a second at V.21's 300 bits a second.
  hdlc_tx_flags(hdlc, 40);  // a second of preamble
  // The transmitter holds one frame at a time: the next goes in once it takes it.
  std::vector<std::int16_t> audio(8000 * 3, 0);  // three seconds hold all of it
  size_t next = 0;
  for (size_t at = 0; at < audio.size(); at += 160) {
    // A refused frame is not lost: next stays put and the same frame is offered again 20 ms later.
    if (next < frames.size() && hdlc_tx_frame(hdlc, frames[next].data(), frames[next].size()) == 0) ++next;
    fsk_tx(fsk, audio.data() + at, 160);
  }
  fsk_tx_free(fsk);
  hdlc_tx_free(hdlc);
  return audio;
}

TEST(FaxlineMonitor, HearsTheFramesOnEachDirection) {
  const std::vector<std::uint8_t> csi = {0xff, 0x03, 0x40, 0x31, 0x32, 0x20};
  const std::vector<std::uint8_t> dis = {0xff, 0x13, 0x80, 0x00, 0xee, 0xf8};
  const std::vector<std::uint8_t> dcs = {0xff, 0x13, 0x83, 0x00, 0x62, 0x78};
  LineMonitor m;
  auto toPort = V21Frames({csi, dis}, -14);
  auto toFar = V21Frames({dcs}, -30);
  std::vector<std::int16_t> silence(160, 0);
  double t = 0;
  // Both directions are fed in every step, one of them with silence, so they share one clock; t
  // runs on into the second loop.
  for (size_t i = 0; i + 160 <= toPort.size(); i += 160, t += 0.02) {
    m.Hear(Direction::ToPort, toPort.data() + i, 160, t);
    m.Hear(Direction::ToFar, silence.data(), 160, t);
  }
  for (size_t i = 0; i + 160 <= toFar.size(); i += 160, t += 0.02) {
    m.Hear(Direction::ToPort, silence.data(), 160, t);
    m.Hear(Direction::ToFar, toFar.data() + i, 160, t);
  }
  ASSERT_EQ(m.frames().size(), 3u);
  EXPECT_EQ(m.frames()[0].direction, Direction::ToPort);
  // The bytes match what was handed to the transmitter, so the checksum it adds on the line is not
  // part of a recorded frame.
  EXPECT_EQ(m.frames()[0].bytes, csi);
  EXPECT_EQ(m.frames()[1].bytes, dis);
  EXPECT_LT(m.frames()[0].at, m.frames()[1].at);
  EXPECT_EQ(m.frames()[2].direction, Direction::ToFar);
  EXPECT_EQ(m.frames()[2].bytes, dcs);
}

TEST(FaxlineMonitor, NoiseAloneMakesNoFrames) {
  LineMonitor m;
  // The fixed seed gives the same noise on each run. At -20 dBm0 it is louder than the -30 dBm0
  // frame the other test expects to be heard.
  awgn_state_t* noise = awgn_init_dbm0(nullptr, 7, -20.0f);
  std::int16_t block[160];
  for (int t = 0; t < 500; ++t) {
    for (auto& s : block) s = awgn(noise);
    m.Hear(Direction::ToPort, block, 160, t * 0.02);
  }
  awgn_free(noise);
  EXPECT_TRUE(m.frames().empty());
}

}  // namespace
}  // namespace faxline
