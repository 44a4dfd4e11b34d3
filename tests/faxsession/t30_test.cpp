// T.30 session parameters: modulations, scan times and minimum line bytes, DIS and DCS
// decoding of every rate code, Class 2 parameter reports, the step-down.  spandsp's T.30
// frame decoder is the oracle for what the frame bits mean.
#include "faxsession/t30.h"

#include <gtest/gtest.h>

#include <random>

#include <cstdlib>
#include <string>

#include "faxformat/apf.h"
#include "faxsession/modem.h"
#include "tests/faxsession/spandsp_oracle.h"

namespace vel {
namespace {

// Checks the T.30 parameter code with tables of rows: a case fills a fresh TFaxModemState, makes
// one call such as DecodeDISorDCS, ParseClass2Params or NextLowerModulation, and compares the
// fields that call leaves in the state. For the frame bits the expected meaning comes from a
// second reading: the same byte goes into a frame for SpandspFrameDecoder and into the decoder
// under test. Rate, scan code and resolution meet in MinLineBytes, the milliseconds times the bit
// rate over 8000 with the fraction dropped, so many cases end by checking it.
TFaxModemState AllModulations() {
  TFaxModemState m;
  // Slots 1 to 6 match the modulation indexes; slot 0 stays unset because index 0 stands for no
  // modulation.
  for (int i = 1; i <= 6; ++i) m.LocalModulations[static_cast<std::size_t>(i)] = 1;
  return m;
}

TEST(T30Modulations, TableOfSixRates) {
  const struct { int index; std::uint32_t bps; const char* text; } rows[] = {
      {1, 2400, "24"}, {2, 4800, "48"}, {3, 7200, "72"}, {4, 9600, "96"}, {5, 12000, "121"}, {6, 14400, "145"},
      {0, 0, ""}, {7, 0, ""},
  };
  // Indexes 0 and 7 lie just outside the table and must give rate 0 and an empty text rather than
  // read past its ends.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(ModulationBPS(r.index), r.bps);
    EXPECT_EQ(ModulationTextOf(r.index), r.text);
    // The way back from rate to index is checked only for real rates, as the two outside rows
    // share the rate 0.
    if (r.bps) {
      EXPECT_EQ(ModulationOfBPS(r.bps), r.index);
    }
  }
  // A rate outside the table gives 0, which other cases here use as the mark of an unknown rate.
  EXPECT_EQ(ModulationOfBPS(19200), 0);
}

// Scan-time bits of a DIS as spandsp reads them: "20ms at 3.85 l/mm; T7.7 = 1/2 T3.85".
TEST(T30ScanTimes, DISScanBitsAgreeWithSpandsp) {
  test::SpandspFrameDecoder oracle;
  // The scan time is a three-bit field in bits 4 to 6 of this byte, so eight values cover it
  // completely.
  for (int bits = 0; bits < 8; ++bits) {
    const std::uint8_t fif3 = static_cast<std::uint8_t>(0x88 | (bits << 4));
    const auto fields = oracle.Decode({0xFF, 0x13, 0x80, 0x00, 0x42, fif3, 0x00});
    // at() throws when spandsp logged no such field, so a frame it cannot read fails the test
    // instead of comparing an empty text.
    const std::string text = fields.at("Receiver's minimum scan line time");
    SCOPED_TRACE(text);
    // atoi stops at the first non-digit, so "20ms at 3.85 l/mm; T7.7 = 1/2 T3.85" gives 20, and
    // the half-time note then makes the fine time 10.
    const int normal = std::atoi(text.c_str());
    const int fine = text.find("1/2 T3.85") != std::string::npos ? normal / 2 : normal;
    const int code = ScanCodeFromBits(fif3);
    EXPECT_EQ(ScanTimeMs(code, false), normal);
    EXPECT_EQ(ScanTimeMs(code, true), fine);
  }
}

// The DCS states one time: the one of the negotiated code at the page's resolution.
TEST(T30ScanTimes, DCSScanBitsStateTheTimeOfTheCode) {
  test::SpandspFrameDecoder oracle;
  for (int code = 0; code <= 7; ++code) {
    for (bool fine : {false, true}) {
      SCOPED_TRACE(testing::Message() << "code " << code << " fine " << fine);
      // DCSScanBits returns its bits already in place, so they are merged without the shift that
      // the raw DIS value needs above.
      const std::uint8_t fif3 = static_cast<std::uint8_t>(0x88 | DCSScanBits(code, fine));
      const auto fields = oracle.Decode({0xFF, 0x13, 0x83, 0x00, 0x02, fif3, 0x00});
      // A DCS has no half-time note, so a code whose time depends on resolution must yield
      // different bits for fine: code 4 is 20 ms in normal and 10 ms in fine.
      EXPECT_EQ(fields.at("Minimum scan line time"), std::to_string(ScanTimeMs(code, fine)) + "ms");
    }
  }
}

TEST(T30ScanTimes, MinLineBytes) {
  const struct { int code; bool fine; std::uint32_t bps; int bytes; } rows[] = {
      {3, false, 9600, 12}, {5, false, 14400, 36}, {0, false, 14400, 0}, {0, true, 2400, 0},
      {4, false, 4800, 12}, {4, true, 4800, 6},    {7, true, 14400, 72}, {2, true, 7200, 4},
      {1, false, 2400, 1},
  };
  // Fractions are cut, not rounded: code 2 in fine is 5 ms, and 5 * 7200 / 8000 = 4.5 gives 4;
  // code 1 at 2400 is 1.5 and gives 1. Code 0 asks for no time, so the result is 0 at both rates
  // tried.
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.code << " " << r.fine << " " << r.bps);
    TFaxModemState m;
    m.ScanCode = static_cast<std::uint8_t>(r.code);
    m.ConnectResolution = r.fine ? 1 : 0;
    m.ConnectBPS = r.bps;
    ComputeMinLineBytes(m);
    EXPECT_EQ(m.MinLineBytes, r.bytes);
  }
}

// Every DCS rate code: what the receiver trains with, checked against spandsp's reading.
TEST(T30DCS, EveryRateCode) {
  test::SpandspFrameDecoder oracle;
  const struct { std::uint8_t code; int index; std::uint32_t bps; const char* text; const char* spandsp; } rows[] = {
      {0x00, 1, 2400, "24", "V.27ter 2400bps"},  {0x08, 2, 4800, "48", "V.27ter 4800bps"},
      {0x0C, 3, 7200, "72", "V.29 7200bps"},     {0x04, 4, 9600, "96", "V.29, 9600bps"},
      {0x2C, 3, 7200, "73", "V.17 7200bps"},     {0x24, 4, 9600, "97", "V.17 9600bps"},
      {0x28, 5, 12000, "121", "V.17 12000bps"},  {0x20, 6, 14400, "145", "V.17 14400bps"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.spandsp);
    // The same rate byte, with 0x02 set beside the code, goes to spandsp here and to
    // DecodeDISorDCS below, so both readings rest on one input.
    const auto fields = oracle.Decode({0xFF, 0x13, 0x83, 0x00, static_cast<std::uint8_t>(0x02 | r.code), 0x88, 0x00});
    EXPECT_EQ(fields.at("Selected data signalling rate"), r.spandsp);

    TFaxModemState m;
    // False selects the DCS reading, where the rate code names one modulation instead of a set.
    // The 0x20 puts 2 in the scan bits, which is code 3, 10 ms.
    DecodeDISorDCS(m, false, static_cast<std::uint8_t>(0x02 | r.code), 0x88 | 0x20);
    EXPECT_EQ(m.ModulationIndex, r.index);
    EXPECT_EQ(m.ConnectBPS, r.bps);
    // The text tells apart modulations that share a rate: 7200 is "72" for V.29 but "73" for V.17,
    // while both give index 3.
    EXPECT_EQ(m.ModulationText.view(), r.text);
    EXPECT_EQ(m.ScanCode, 3);
    EXPECT_EQ(m.MinLineBytes, static_cast<int>(10 * r.bps / 8000));
  }
}

TEST(T30DCS, ResolutionWidthAndScanTime) {
  TFaxModemState m;
  // The scan bits are 0, which means code 5. It stays 20 ms although the frame also selects fine
  // resolution, hence 20 * 14400 / 8000 = 36 bytes.
  DecodeDISorDCS(m, false, 0x02 | 0x40 | 0x20, 0x88 | 0x01 | 0x00);
  EXPECT_EQ(m.ConnectResolution, 1);
  EXPECT_EQ(m.ConnectWidth, 1);
  EXPECT_EQ(m.ConnectECM, 0);
  EXPECT_EQ(m.ScanCode, 5);
  EXPECT_EQ(m.MinLineBytes, 36);  // 20 ms at 14400
  // The state is reused on purpose: resolution and width were 1 after the first frame and must be
  // written back to 0 by the second.
  DecodeDISorDCS(m, false, 0x02 | 0x08, 0x88 | 0x02);  // 0x02 is not the 255 mm code
  EXPECT_EQ(m.ConnectResolution, 0);
  EXPECT_EQ(m.ConnectWidth, 0);
  EXPECT_EQ(m.ConnectBPS, 4800u);
}

// A received DIS: the highest rate both modems offer within DesiredBPS.
TEST(T30DIS, ChoosesTheModulation) {
  const struct {
    std::uint8_t rateBits;
    int localUpTo;
    std::uint16_t desired;
    int index;
    const char* what;
  } rows[] = {
      {0x0C, 6, 14400, 4, "V.29 and V.27 ter: 9600"},
      {0x0C, 6, 7200, 3, "desired 7200"},
      {0x08, 6, 14400, 2, "V.27 ter only: 4800"},
      {0x00, 6, 14400, 2, "fall-back bits: 4800 is always possible"},
      {0x04, 6, 14400, 4, "V.29 alone: 9600"},
      {0x2C, 6, 14400, 6, "V.17: 14400"},
      {0x2C, 6, 12000, 5, "V.17, desired 12000"},
      {0x2C, 4, 14400, 4, "V.17 offered, the local modem stops at 9600"},
      {0x2C, 6, 9600, 4, "V.17 offered, desired 9600"},
      {0x2C, 6, 1200, 1, "desired below 2400 counts as 2400"},
      {0x14, 6, 14400, 4, "bit 13 alone is no V.17"},
      {0x10, 6, 14400, 2, "bit 13 alone is no V.17 (old 12000 bit)"},
      {0x2C, 0, 14400, 1, "modem list never read: 2400"},
  };
  // The result is bounded by three things at once: the rates in the DIS, the local list and
  // DesiredBPS. With V.17 offered and all six local rates, a desired 12000 gives index 5. When
  // nothing fits, as with an empty local list or a desired 1200, the choice falls to index 1
  // instead of 0.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TFaxModemState m;
    for (int i = 1; i <= r.localUpTo; ++i) m.LocalModulations[static_cast<std::size_t>(i)] = 1;
    m.DesiredBPS = r.desired;
    DecodeDISorDCS(m, true, static_cast<std::uint8_t>(0x02 | r.rateBits), 0x88);
    EXPECT_EQ(m.ModulationIndex, r.index);
    EXPECT_EQ(m.ConnectBPS, ModulationBPS(r.index));
  }
}

// What a DIS offers, as spandsp names it, and the modulations the sender may choose from it.
TEST(T30DIS, RateCodesAgreeWithSpandsp) {
  test::SpandspFrameDecoder oracle;
  const struct { std::uint8_t code; const char* spandsp; const char* offered; } rows[] = {
      {0x00, "V.27 ter fall-back mode", "110000"},  // 4800 stays possible, as it always was
      {0x08, "V.27 ter", "110000"},
      {0x0C, "V.27 ter and V.29", "111100"},
      {0x04, "V.29", "110100"},
      {0x2C, "V.27 ter, V.29, and V.17", "111111"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.spandsp);
    const auto fields = oracle.Decode({0xFF, 0x13, 0x80, 0x00, static_cast<std::uint8_t>(0x02 | r.code), 0x88, 0x00});
    EXPECT_EQ(fields.at("Supported data signalling rates"), r.spandsp);
    TFaxModemState m = AllModulations();
    DecodeDISorDCS(m, true, static_cast<std::uint8_t>(0x02 | r.code), 0x88);
    std::string offered;
    // Character n of the string is modulation index n, so "110100" means 2400, 4800 and 9600
    // without 7200, the set expected when only V.29 is announced.
    for (int i = 1; i <= 6; ++i) offered += m.RemoteModulations[static_cast<std::size_t>(i)] ? '1' : '0';
    EXPECT_EQ(offered, r.offered);
  }
}

TEST(T30DIS, RemoteCapabilitiesAndOwnPage) {
  TFaxModemState m = AllModulations();
  m.DesiredBPS = 14400;
  m.PageResolution = '1';
  m.PageHeader.Flags = pgHighResolution | pgWide;
  // The scan bits hold 6, which is code 2: 10 ms in normal and 5 ms in fine. As the connection is
  // fine, 5 * 14400 / 8000 = 9 bytes.
  DecodeDISorDCS(m, true, 0x02 | 0x40 | 0x2C, 0x88 | 0x01 | 0x60);
  EXPECT_EQ(m.RemoteFine, 1);
  EXPECT_EQ(m.RemoteWide, 1);
  EXPECT_EQ(m.ConnectResolution, 1);
  EXPECT_EQ(m.ConnectWidth, 1);
  EXPECT_EQ(m.ScanCode, 2);
  EXPECT_EQ(m.MinLineBytes, 9);  // 5 ms fine at 14400
  EXPECT_EQ(m.RemoteModulations[5], 1);
  EXPECT_EQ(m.RemoteModulations[6], 1);

  TFaxModemState n = AllModulations();
  n.PageResolution = '0';
  DecodeDISorDCS(n, true, 0x02 | 0x0C, 0x88 | 0x00);
  EXPECT_EQ(n.RemoteFine, 0);
  EXPECT_EQ(n.RemoteWide, 0);
  EXPECT_EQ(n.ConnectResolution, 0);
  EXPECT_EQ(n.ConnectWidth, 0);
  // The local list has all six rates, so these zeros come from the DIS, whose 0x0C announces no
  // V.17.
  EXPECT_EQ(n.RemoteModulations[5], 0);
  EXPECT_EQ(n.RemoteModulations[6], 0);
  EXPECT_EQ(n.ScanCode, 5);
}

TEST(T30Class2Params, Reports) {
  const struct {
    const char* report;
    std::uint32_t bps;
    int fine, wide, ecm, scan, minBytes;
  } rows[] = {
      {"0,3,0,2,0,0,0,0", 9600, 0, 0, 0, 0, 0},
      {"1,5,1,2,0,2,0,3", 14400, 1, 1, 1, 3, 18},
      {"0,4,0,2,0,1,0,5", 12000, 0, 0, 1, 5, 30},
      {"0,0,0,2,0,0,0,7", 2400, 0, 0, 0, 7, 12},
      {"0,1,0,2,0,0,0,4", 4800, 0, 0, 0, 4, 12},
      {"0,2,0,2,0,0,0,1", 7200, 0, 0, 0, 1, 4},
      {" 1 , 5 , 0 , 2 , 0 , 0 , 0 , 2 ", 14400, 1, 0, 0, 2, 9},  // blanks around values
      {"1,5", 14400, 1, 0, 0, 7, 72},                             // missing fields keep defaults
      {"", 9600, 0, 0, 0, 7, 48},
      {"0,x,0,2,0,0,0,3", 9600, 0, 0, 0, 3, 12},                  // unknown rate digit
      {"0,3,0,2,0,0,0,9", 9600, 0, 0, 0, 7, 48},                  // scan time out of range
      {"0,3,0,2,0,0,0,", 9600, 0, 0, 0, 7, 48},                   // blank scan time
      {"0,3,0,2,0,3,0,0", 9600, 0, 0, 0, 0, 0},                   // ec 3 is not error correction
      {"0,13,0,2,0,0,0,0", 9600, 0, 0, 0, 0, 0},                  // no digit by position: 13 is no 1
  };
  // Values count by position: first resolution, second rate, third width, sixth error correction,
  // eighth scan time. Rate digit d means index d + 1, so 5 is 14400. A missing or unusable rate
  // gives 9600 and a missing or unusable scan time gives code 7, so an empty report ends at 40 *
  // 9600 / 8000 = 48 bytes.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.report);
    TFaxModemState m;
    // Set beforehand to show that the parser leaves it alone: a report changes ConnectBPS but not
    // the index, even when the two then differ.
    m.ModulationIndex = 4;
    ParseClass2Params(m, r.report);
    EXPECT_EQ(m.ConnectBPS, r.bps);
    EXPECT_EQ(m.ConnectResolution, r.fine);
    EXPECT_EQ(m.RemoteFine, r.fine);
    EXPECT_EQ(m.ConnectWidth, r.wide);
    EXPECT_EQ(m.RemoteWide, r.wide);
    EXPECT_EQ(m.ConnectECM, r.ecm);
    EXPECT_EQ(m.ScanCode, r.scan);
    EXPECT_EQ(m.MinLineBytes, r.minBytes);
    EXPECT_EQ(m.ModulationIndex, 4);
  }
}

TEST(T30StepDown, NextLowerModulation) {
  const struct {
    int from, localUpTo, remoteUpTo, skip;
    bool found;
    int index;
    std::uint32_t bps;
  } rows[] = {
      {4, 4, 4, 0, true, 3, 7200},
      {6, 6, 6, 0, true, 5, 12000},
      {6, 6, 6, 5, true, 4, 9600},   // 12000 not offered by the remote: straight to 9600
      {3, 6, 6, 0, true, 2, 4800},
      {2, 6, 6, 0, true, 1, 2400},
      {1, 6, 6, 0, false, 0, 2400},  // none left: ConnectBPS keeps its value
      {0, 6, 6, 0, false, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.from);
    TFaxModemState m;
    for (int i = 1; i <= r.localUpTo; ++i) m.LocalModulations[static_cast<std::size_t>(i)] = 1;
    // A skip of 0 matches no index, so only the row with skip 5 leaves a gap in the remote list.
    for (int i = 1; i <= r.remoteUpTo; ++i) m.RemoteModulations[static_cast<std::size_t>(i)] = i != r.skip;
    m.ModulationIndex = static_cast<std::uint16_t>(r.from);
    m.ConnectBPS = ModulationBPS(r.from);
    m.ScanCode = 3;
    // This call changes the state, so it must come before the checks below. On failure it sets the
    // index to 0 but keeps ConnectBPS.
    EXPECT_EQ(NextLowerModulation(m), r.found);
    EXPECT_EQ(m.ModulationIndex, r.index);
    EXPECT_EQ(m.ConnectBPS, r.bps);
    // Scan code 3 is 10 ms, so a step from 9600 to 7200 must bring the minimum from 12 down to 9
    // bytes.
    EXPECT_EQ(m.MinLineBytes, static_cast<int>(10 * r.bps / 8000));
  }
}

TEST(T30StepDown, WalksTheSixRatesToTheBottom) {
  TFaxModemState m = AllModulations();
  for (int i = 1; i <= 6; ++i) m.RemoteModulations[static_cast<std::size_t>(i)] = 1;
  // ConnectBPS is left unset, since each successful step writes it. The loop ends because the call
  // at index 1 finds nothing lower and returns false.
  m.ModulationIndex = 6;
  std::string seen;
  while (NextLowerModulation(m)) seen += std::to_string(m.ConnectBPS) + " ";
  EXPECT_EQ(seen, "12000 9600 7200 4800 2400 ");
}

TEST(T30Receiver, DISCeilingFollowsDesiredBPS) {
  const struct { int localUpTo; std::uint16_t desired; int index; } rows[] = {
      {6, 14400, 6}, {6, 9600, 4}, {4, 14400, 4}, {6, 2400, 1}, {6, 0, 1}, {2, 14400, 2}, {6, 13000, 5},
  };
  // The ceiling is the highest local rate not above DesiredBPS: 13000 falls to 12000, index 5. A
  // desired 0 means the lowest rate, not no limit.
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.localUpTo << " " << r.desired);
    TFaxModemState m;
    for (int i = 1; i <= r.localUpTo; ++i) m.LocalModulations[static_cast<std::size_t>(i)] = 1;
    m.DesiredBPS = r.desired;
    LimitModulationToDesired(m);
    EXPECT_EQ(m.ModulationIndex, r.index);
  }
}

// Reports of any shape give one of the six rates and a scan code of the table.
TEST(T30Class2Params, RandomReportsStayInRange) {
  // A fixed seed gives the same 500 reports on every run, so a failure can be repeated.
  std::mt19937 random(1218);
  const char alphabet[] = "0123456789, \t:-x";
  for (int round = 0; round < 500; ++round) {
    std::string report;
    // The length is drawn once, from 0 to 39, so empty reports can occur too; the - 1 keeps the
    // terminating zero of the array out of the draw.
    for (std::size_t i = random() % 40; i > 0; --i) report.push_back(alphabet[random() % (sizeof alphabet - 1)]);
    TFaxModemState m;
    ParseClass2Params(m, report);
    // ModulationOfBPS gives 0 for a rate outside the table, so a nonzero index proves that the
    // rate is one of the six.
    EXPECT_NE(ModulationOfBPS(m.ConnectBPS), 0) << report;
    EXPECT_LE(m.ScanCode, 7) << report;
    EXPECT_GE(m.MinLineBytes, 0) << report;
  }
}

}  // namespace
}  // namespace vel
