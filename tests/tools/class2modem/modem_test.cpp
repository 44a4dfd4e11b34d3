// The emulator's engine on a simulated clock: AT layer, call set-up, reports, flow control and
// bit order.  Whole calls over a real pseudo-terminal are in session_e2e_test.cpp.
#include "tools/class2modem/modem.h"
#include "tools/class2modem/transcript.h"

#include <gtest/gtest.h>

#include "tests/tools/class2modem/fixtures.h"

namespace {

using c2test::TempDir;

// Runs the modem engine in process on a simulated clock and checks its replies, often byte for
// byte, along with the call records it keeps. Rig hands DTE bytes to the engine at the current
// simulated time, then jumps from deadline to deadline and collects the output, so no test sleeps.
// Engine state and clock carry over from one Say to the next, which makes the order of calls
// matter: choose a class, dial or wait for a ring, ask for the page transfer, then move the data.
// The short delays set here are what the time spans in the tests are measured against.
c2m::Config Fast() {
  c2m::Config c;
  c.connectDelayMs = 20;
  c.exchangeDelayMs = 10;
  c.ringDelayMs = 100;
  c.ringIntervalMs = 200;
  return c;
}

// Drives one engine: what the DTE says at the current time, then time runs on.
class Rig {
 public:
  explicit Rig(c2m::Config cfg = Fast()) : m(std::move(cfg)) {}
  // The whole string arrives at one instant t, then the clock runs on by span. What comes back is
  // the output of that window only, so a test that ignores the return value discards those replies
  // for good.
  std::string Say(const std::string& in, c2m::Millis span = 500) {
    m.Input(reinterpret_cast<const uint8_t*>(in.data()), in.size(), t);
    return Pump(span);
  }
  // Alternates Tick with a jump to the next deadline. With a connect delay of 20 and a span of
  // 500, t goes from 0 to 20, the connection is handled there, and t ends at 500.
  std::string Pump(c2m::Millis span) {
    const c2m::Millis end = t + span;
    std::string got;
    // The bound keeps an engine that reports new deadlines without end from hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
      m.Tick(t);
      got += m.Output();
      // Output is consumed only after it has been copied, otherwise the next round would append
      // the same bytes again.
      m.ConsumeOutput(m.Output().size());
      c2m::Millis d = m.NextDeadline();
      // A negative deadline means nothing is scheduled. One that falls exactly on end is still
      // served; a later one waits in the engine for the next Pump.
      if (d < 0 || d > end) break;
      // The guard > 0 condition lets the first round pass even when last_, left from an earlier
      // Pump, happens to equal d.
      if (d <= t && m.Output().empty() && guard > 0 && d == last_) break;  // nothing moves
      last_ = d;
      // A deadline may already lie in the past; max keeps the clock from running backwards.
      t = std::max(t, d);
    }
    // The clock reaches end even when the loop stopped early, so spans add up: two calls of 50
    // move t by exactly 100.
    t = end;
    return got;
  }
  c2m::Modem m;
  c2m::Millis t = 0;

 private:
  c2m::Millis last_ = -1;
};

struct AtCase {
  const char* name;
  const char* setup;  // said first, answer ignored
  const char* command;
  // Exact bytes, including the echo of the command unless setup has switched it off.
  const char* expected;
};

class C2mAtLayerTest : public ::testing::TestWithParam<AtCase> {};

TEST_P(C2mAtLayerTest, Answers) {
  const AtCase& c = GetParam();
  Rig rig;
  // The two echo cases have an empty setup and so meet the engine in its starting state.
  if (*c.setup) rig.Say(c.setup);
  EXPECT_EQ(rig.Say(c.command), c.expected);
}

// Verbose replies have CR LF on both sides, numeric ones are a digit and a CR. ATV0 already
// changes the form of its own reply, while ATE0 is still echoed itself. Values left out of a
// parameter list keep their setting: the default 1,5,0,2,0,0,0,0 after +FDCC=0,3 reads
// 0,3,0,2,0,0,0,0. A/ is sent without CR and repeats the last line.
INSTANTIATE_TEST_SUITE_P(
    C2mCommands, C2mAtLayerTest,
    ::testing::Values(
        AtCase{"EchoByDefault", "", "AT\r", "AT\r\r\nOK\r\n"},
        AtCase{"EchoOffTakesEffectAfterItsLine", "", "ATE0\r", "ATE0\r\r\nOK\r\n"},
        AtCase{"VerboseOff", "ATE0\r", "ATV0\r", "0\r"},
        AtCase{"NumericError", "ATE0V0\r", "ATX9\r", "4\r"},
        AtCase{"ProgramInitString", "ATE0\r", "ATE0Q0V1X4S0=0S2=43\r", "\r\nOK\r\n"},
        AtCase{"SRegister", "ATE0\r", "ATS7=60S7?\r", "\r\n060\r\n\r\nOK\r\n"},
        AtCase{"ClassList", "ATE0\r", "AT+FCLASS=?\r", "\r\n0,1,2,2.0\r\n\r\nOK\r\n"},
        AtCase{"LowerCase", "ATE0\r", "at+fclass=?\r", "\r\n0,1,2,2.0\r\n\r\nOK\r\n"},
        AtCase{"ClassSetAndRead", "ATE0\r", "AT+FCLASS=2.0;+FCLASS?\r", "\r\n2.0\r\n\r\nOK\r\n"},
        AtCase{"UnknownClass", "ATE0\r", "AT+FCLASS=3\r", "\r\nERROR\r\n"},
        AtCase{"FaxCommandOutsideFaxClass", "ATE0\r", "AT+FDCC=?\r", "\r\nERROR\r\n"},
        AtCase{"Class2NameIn20", "ATE0+FCLASS=2.0\r", "AT+FDCC=?\r", "\r\nERROR\r\n"},
        AtCase{"CapabilityRange", "ATE0+FCLASS=2\r", "AT+FDCC=?\r",
               "\r\n(0,1),(0-5),(0-2),(0-2),(0),(0-2),(0),(0-7)\r\n\r\nOK\r\n"},
        AtCase{"CapabilityOutOfRange", "ATE0+FCLASS=2\r", "AT+FDCC=1,9\r", "\r\nERROR\r\n"},
        AtCase{"CapabilityPartialSet", "ATE0+FCLASS=2\r", "AT+FDCC=0,3;+FDCC?\r", "\r\n0,3,0,2,0,0,0,0\r\n\r\nOK\r\n"},
        AtCase{"Class2Setup", "ATE0+FCLASS=2\r", "AT+FCR=1;+FBOR=0;+FPHCTO=30;+FAA=0;+FBUG=0;+FLID=\"ab c\";+FLID?\r",
               "\r\n\"ab c\"\r\n\r\nOK\r\n"},
        AtCase{"Class20Setup", "ATE0+FCLASS=2.0\r", "AT+FLI=\"X\";+FNR=1,1,1,0;+FLO=2;+FPP=0;+FBO=0;+FCR=1;+FAA=0;+FCC?\r",
               "\r\n1,5,0,2,0,0,0,0\r\n\r\nOK\r\n"},
        AtCase{"IdTooLong", "ATE0+FCLASS=2\r", "AT+FLID=\"123456789012345678901\"\r", "\r\nERROR\r\n"},
        AtCase{"GarbageBeforeAt", "ATE0\r", "+++ATH0\r", "\r\nOK\r\n"},
        AtCase{"RepeatLast", "ATE0\rAT+FCLASS?\r", "A/", "\r\n0\r\n\r\nOK\r\n"},
        AtCase{"Identification", "ATE0\r", "ATI3\r", "\r\nclass2modem 1.0, Class 2 and 2.0 emulator\r\n\r\nOK\r\n"},
        AtCase{"NoSessionNoData", "ATE0+FCLASS=2\r", "AT+FDT\r", "\r\nERROR\r\n"},
        AtCase{"Reset", "ATE0V0\r", "ATZ\r", "\r\nOK\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DialCase {
  const char* name;
  c2m::DialOutcome outcome;
  // The verbose result on the serial line; the next field is the name under which the call record
  // stores the same outcome.
  const char* text;
  const char* result;
};

class C2mDialTest : public ::testing::TestWithParam<DialCase> {};

TEST_P(C2mDialTest, LineResults) {
  c2m::Config cfg = Fast();
  cfg.dialResults = {GetParam().outcome};
  Rig rig(cfg);
  rig.Say("ATE0+FCLASS=2\r");
  EXPECT_EQ(rig.Say("ATDT555\r"), std::string("\r\n") + GetParam().text + "\r\n");
  // A dial that fails still leaves a record. The ASSERT stops the test before an empty list is
  // indexed.
  ASSERT_EQ(rig.m.Calls().size(), 1u);
  EXPECT_EQ(rig.m.Calls()[0].result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(C2mOutcomes, C2mDialTest,
                         ::testing::Values(DialCase{"Busy", c2m::DialOutcome::Busy, "BUSY", "busy"},
                                           DialCase{"NoCarrier", c2m::DialOutcome::NoCarrier, "NO CARRIER", "no_carrier"},
                                           DialCase{"NoAnswer", c2m::DialOutcome::NoAnswer, "NO ANSWER", "no_answer"},
                                           DialCase{"NoDialtone", c2m::DialOutcome::NoDialtone, "NO DIALTONE", "no_dialtone"},
                                           DialCase{"Voice", c2m::DialOutcome::Voice, "VOICE", "voice"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(C2mCallSetup, ReportsPerClassAndSpacing) {
  {
    Rig rig;
    rig.Say("ATE0+FCLASS=2\r");
    EXPECT_EQ(rig.Say("ATD5551234\r"), "\r\n+FCON\r\n\r\n+FCSI:\"REMOTE FAX\"\r\n\r\n+FDIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
  }
  {
    // Class 2.0 reports only what +FNR asks for.
    Rig rig;
    rig.Say("ATE0+FCLASS=2.0\r");
    EXPECT_EQ(rig.Say("ATD1\r"), "\r\n+FCO\r\n\r\nOK\r\n");
    // A second engine is needed because the call dialled on the first is still up.
    Rig rig2;
    rig2.Say("ATE0+FCLASS=2.0;+FNR=1,1,1,0\r");
    EXPECT_EQ(rig2.Say("ATD1\r"), "\r\n+FCO\r\n\r\n+FCI:\"REMOTE FAX\"\r\n\r\n+FIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
  }
  {
    c2m::Config cfg = Fast();
    // The extra blank line goes in front of the reports but not in front of the final OK, as the
    // expected text shows.
    cfg.blankAfterColon = cfg.extraBlankLines = true;
    cfg.quoteIds = false;
    Rig rig(cfg);
    rig.Say("ATE0+FCLASS=2\r");
    EXPECT_EQ(rig.Say("ATD1\r"), "\r\n\r\n+FCON\r\n\r\n\r\n+FCSI: REMOTE FAX\r\n\r\n\r\n+FDIS: 1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
  }
}

TEST(C2mCallSetup, DialAbortedByAKey) {
  Rig rig;
  rig.Say("ATE0+FCLASS=2\r", 0);
  // Input is called directly so that the clock stands still. Say would run on past the 20 ms
  // connect delay, and the key would arrive after the connection instead of during the dial.
  rig.m.Input(reinterpret_cast<const uint8_t*>("ATD1\r"), 5, rig.t);
  EXPECT_EQ(rig.Say("x"), "\r\nNO CARRIER\r\n");
}

// One scripted call with a single page of 40 rows; that height comes back in the +FPTS and +FPS
// reports the receive tests expect.
c2m::Config Incoming() {
  c2m::Config cfg = Fast();
  cfg.incomingCalls = 1;
  cfg.pages.push_back(c2test::MakePage(1728, 40, 1));
  cfg.maxRings = 3;
  return cfg;
}

TEST(C2mIncomingCall, RingsUntilTheCallerGivesUp) {
  Rig rig(Incoming());
  rig.Say("ATE0\r", 50);
  // This window ends at t = 100, and Pump serves a deadline that falls on its end. A ring delay of
  // 100 counted from t = 0 would therefore show a RING here.
  EXPECT_EQ(rig.Say("AT+FCLASS=2\r", 50), "\r\nOK\r\n");  // no ring while the DTE is busy
  // At 200 ms spacing, 1000 ms has room for more than three rings, so stopping at three is the
  // work of maxRings.
  EXPECT_EQ(rig.Pump(1000), "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n");
  ASSERT_EQ(rig.m.Calls().size(), 1u);
  EXPECT_EQ(rig.m.Calls()[0].result, "not_answered");
}

TEST(C2mIncomingCall, HangUpWhileRinging) {
  Rig rig(Incoming());
  rig.Say("ATE0\r", 0);
  // 150 ms covers the first ring at 100 but not the second, due 200 later.
  EXPECT_EQ(rig.Say("AT+FCLASS=2.0\r", 150), "\r\nOK\r\n\r\nRING\r\n");
  EXPECT_EQ(rig.Say("ATH0\r", 1000), "\r\nOK\r\n");  // no further ring
  ASSERT_EQ(rig.m.Calls().size(), 1u);
  EXPECT_EQ(rig.m.Calls()[0].result, "not_answered");
  EXPECT_TRUE(rig.m.Finished(rig.t));
}

// A DTE that ends its lines with CR LF does not give up its own dial with the LF.
TEST(C2mCallSetup, LineFeedAfterDialIsNoKey) {
  Rig rig;
  rig.Say("ATE0+FCLASS=2\r\n");
  // The first nine characters are CR LF, +FCON, CR LF. If the LF counted as a key, NO CARRIER
  // would stand here, as in DialAbortedByAKey.
  EXPECT_EQ(rig.Say("ATD1\r\n").substr(0, 9), "\r\n+FCON\r\n");
}

// +CRC=1 turns RING into +CRING: FAX, and S0=2 makes the modem answer after the second ring
// without ATA. Both rings and the call set-up fit into the 500 ms.
TEST(C2mIncomingCall, CellularRingAndAutoAnswer) {
  Rig rig(Incoming());
  rig.Say("ATE0\r", 0);
  EXPECT_EQ(rig.Say("AT+FCLASS=2;+CRC=1;S0=2\r", 500),
            "\r\nOK\r\n\r\n+CRING: FAX\r\n\r\n+CRING: FAX\r\n\r\n+FCON\r\n\r\n+FTSI:\"REMOTE FAX\"\r\n"
            "\r\n+FDCS:0,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
}

// The page data the modem delivers after DC2, without DLE doubling and the final DLE ETX.
std::vector<uint8_t> ReceivePage(Rig& rig, std::string* after = nullptr) {
  // DC2 starts the delivery. The window has to hold the whole page and the reports behind it,
  // since the text is parsed only once it is complete.
  std::string s = rig.Say("\x12", 200);
  size_t i = 0;
  std::vector<uint8_t> data;
  for (; i < s.size(); ++i) {
    uint8_t c = uint8_t(s[i]);
    // DLE DLE gives one 0x10, DLE ETX ends the page, and a DLE before another byte is dropped with
    // it. The bytes 41 10 10 42 10 03 thus become 41 10 42.
    if (c == 0x10 && i + 1 < s.size()) {
      ++i;
      if (uint8_t(s[i]) == 0x03) break;
      if (uint8_t(s[i]) == 0x10) data.push_back(0x10);
      continue;
    }
    data.push_back(c);
  }
  // After the break, i stands on the ETX, so the reports start at i + 1. Without DLE ETX the loop
  // runs to the end and after becomes empty.
  if (after) *after = i + 1 < s.size() ? s.substr(i + 1) : "";
  return data;
}

struct OrderCase {
  const char* name;
  const char* setup;
  bool msbFirst;
};

class C2mReceiveOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Class 2 delivers received data most significant bit first, Class 2.0 least significant bit
// first; +FBOR / +FBO turn it round.  netpbm's decoder judges.
TEST_P(C2mReceiveOrderTest, PageDataInTheClassBitOrder) {
  TempDir dir;
  c2m::Config cfg = Incoming();
  Rig rig(cfg);
  // The window closes before the first ring is due; a RING falling into it would be thrown away
  // and the next check would fail.
  rig.Say(std::string("ATE0") + GetParam().setup + "\r", 50);
  EXPECT_NE(rig.Pump(150).find("RING"), std::string::npos);
  rig.Say("ATA\r", 100);
  EXPECT_NE(rig.Say("AT+FDR\r", 100).find("CONNECT"), std::string::npos);
  std::string after;
  std::vector<uint8_t> data = ReceivePage(rig, &after);
  EXPECT_TRUE(c2test::SamePixels(c2test::G3topbm(dir, data, GetParam().msbFirst), cfg.pages[0]));
  bool c20 = std::string(GetParam().setup).find("2.0") != std::string::npos;
  EXPECT_EQ(after, c20 ? "\r\n+FPS:1,40,0,0,0\r\n\r\n+FET:2\r\n\r\nOK\r\n" : "\r\n+FPTS:1,40,0,0,0\r\n\r\n+FET:2\r\n\r\nOK\r\n");
}

INSTANTIATE_TEST_SUITE_P(C2mClasses, C2mReceiveOrderTest,
                         ::testing::Values(OrderCase{"Class2", "+FCLASS=2", true},
                                           OrderCase{"Class2Reversed", "+FCLASS=2;+FBOR=1", false},
                                           OrderCase{"Class20", "+FCLASS=2.0", false},
                                           OrderCase{"Class20Reversed", "+FCLASS=2.0;+FBO=1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two documents in one call: +FET:1 after the first, phase B reported again before the second.
TEST(C2mReceiveFlow, SecondDocumentAfterEom) {
  c2m::Config cfg = Incoming();
  cfg.pages.push_back(c2test::MakePage(1728, 30, 2));
  // Puts a document boundary after page 1, which turns its +FET:0 into +FET:1.
  cfg.eomAfter.insert(1);
  Rig rig(cfg);
  rig.Say("ATE0+FCLASS=2\r", 150);
  rig.Say("ATA\r", 100);
  rig.Say("AT+FDR\r", 100);
  std::string after;
  ReceivePage(rig, &after);
  EXPECT_EQ(after, "\r\n+FPTS:1,40,0,0,0\r\n\r\n+FET:1\r\n\r\nOK\r\n");
  EXPECT_EQ(rig.Say("AT+FDR\r", 100), "\r\n+FDCS:0,5,0,2,0,0,0,0\r\n\r\nCONNECT\r\n");
  ReceivePage(rig, &after);
  EXPECT_EQ(after, "\r\n+FPTS:1,30,0,0,0\r\n\r\n+FET:2\r\n\r\nOK\r\n");
  // With no page left, a further +FDR closes the call instead of connecting.
  EXPECT_EQ(rig.Say("AT+FDR\r", 100), "\r\n+FHNG:0\r\n\r\nOK\r\n");
  EXPECT_EQ(rig.m.Calls()[0].result, "ok");
}

TEST(C2mReceiveFlow, XoffHoldsTheData) {
  Rig rig(Incoming());
  rig.Say("ATE0+FCLASS=2\r", 150);
  rig.Say("ATA\r", 100);
  rig.Say("AT+FDR\r", 100);
  // Both characters go in with one Input call, so no time passes in which page data could slip out
  // before the XOFF.
  std::string held = rig.Say("\x12\x13", 100);  // DC2, and XOFF at once
  EXPECT_EQ(held, "");
  std::string resumed = rig.Say("\x11", 100);
  EXPECT_GT(resumed.size(), 100u);
  EXPECT_NE(resumed.find("+FET:2"), std::string::npos);
}

// Sends one page of netpbm-coded data in Class 2 at a simulated line rate.
struct SendRun {
  // Holds only what the modem said from the page data onwards; the set-up replies are discarded.
  std::string modemSaid;
  c2m::CallRecord call;
};

// setup is glued to the +FCLASS command, so it is either empty or starts with a semicolon. The
// whole page goes in at one instant and XOFF is not heeded, which the two flow control tests build
// on.
SendRun SendPage(c2m::Config cfg, const std::string& setup, const std::vector<uint8_t>& page) {
  Rig rig(std::move(cfg));
  rig.Say("ATE0+FCLASS=2" + setup + "\r");
  rig.Say("ATD1\r");
  rig.Say("AT+FDT\r");
  std::string data;
  for (uint8_t b : page) {
    data += char(b);
    if (b == 0x10) data += char(0x10);
  }
  data += "\x10\x03";
  SendRun run;
  // The long span gives a slow simulated line time to drain the buffer before +FET asks for the
  // verdict.
  run.modemSaid = rig.Say(data, 5000);
  run.modemSaid += rig.Say("AT+FET=2\r", 200);
  run.call = rig.m.Calls().back();
  return run;
}

TEST(C2mSendFlow, XoffWhenTheLineIsSlowerThanTheDte) {
  TempDir dir;
  c2m::Config cfg = Fast();
  cfg.lineRate = 40000;
  // XOFF is due when the buffer fills to 1024 bytes, XON when it has drained to 256. The gap keeps
  // the two from alternating at a single level.
  cfg.xoffLevel = 1024;
  cfg.xonLevel = 256;
  c2m::Bitmap page = c2test::MakePage(1728, 200, 3);
  SendRun run = SendPage(cfg, "", c2test::Pbmtog3(dir, page));
  size_t xoff = run.modemSaid.find('\x13'), xon = run.modemSaid.find('\x11');
  ASSERT_NE(xoff, std::string::npos) << c2m::Escape(reinterpret_cast<const uint8_t*>(run.modemSaid.data()), run.modemSaid.size());
  ASSERT_NE(xon, std::string::npos);
  // The XON that follows CONNECT was discarded inside SendPage, so the first one found here is the
  // release after the XOFF.
  EXPECT_LT(xoff, xon);
  EXPECT_EQ(run.call.overrunBytes, 0u);  // the buffer held what came after XOFF
  ASSERT_EQ(run.call.pages.size(), 1u) << c2m::Escape(reinterpret_cast<const uint8_t*>(run.modemSaid.data()), run.modemSaid.size()) << " " << run.call.result;
  EXPECT_EQ(run.call.pages[0].rows, 200);
  EXPECT_EQ(run.call.pages[0].ppr, 1);
}

TEST(C2mSendFlow, DataBeyondTheBufferIsLost) {
  TempDir dir;
  c2m::Config cfg = Fast();
  cfg.lineRate = 4000;
  // The buffer is smaller than the page, which arrives in one piece, so the excess is dropped and
  // the page refused.
  cfg.bufferSize = 1024;
  cfg.xoffLevel = 512;
  cfg.xonLevel = 128;
  c2m::Bitmap page = c2test::MakePage(1728, 200, 3);
  SendRun run = SendPage(cfg, "", c2test::Pbmtog3(dir, page));
  EXPECT_GT(run.call.overrunBytes, 0u);
  ASSERT_EQ(run.call.pages.size(), 1u);
  EXPECT_EQ(run.call.pages[0].ppr, 2);
  EXPECT_NE(run.modemSaid.find("+FPTS:2"), std::string::npos);
}

TEST(C2mSendOrder, Class2TakesLeastSignificantBitFirstUnlessReversed) {
  TempDir dir;
  c2m::Bitmap page = c2test::MakePage(1728, 50, 4);
  // Sending in Class 2 defaults to the opposite bit order from receiving, see C2mReceiveOrderTest;
  // +FBOR=1 reverses both.
  SendRun lsb = SendPage(Fast(), "", c2test::Pbmtog3(dir, page, false));
  EXPECT_EQ(lsb.call.pages[0].rows, 50);
  EXPECT_EQ(lsb.call.pages[0].badRows, 0);
  SendRun msbWrong = SendPage(Fast(), "", c2test::Pbmtog3(dir, page, true));
  EXPECT_EQ(msbWrong.call.pages[0].ppr, 2);
  SendRun msb = SendPage(Fast(), ";+FBOR=1", c2test::Pbmtog3(dir, page, true));
  EXPECT_EQ(msb.call.pages[0].rows, 50);
  EXPECT_EQ(msb.call.pages[0].ppr, 1);
  EXPECT_NE(msb.modemSaid.find("+FPTS:1\r\n\r\n+FHNG:0\r\n\r\nOK\r\n"), std::string::npos);
}

// After a hang-up during page data the rest of the data is dropped, even when its end never
// comes, and the modem takes commands again.
TEST(C2mHangupCodes, DataAfterAHangupIsDropped) {
  c2m::Config cfg = Fast();
  cfg.hangup.phase = c2m::HangupPoint::Page;
  cfg.hangup.page = 1;
  Rig rig(cfg);
  rig.Say("ATE0+FCLASS=2\r");
  rig.Say("ATD1\r");
  rig.Say("AT+FDT\r");
  // The AT in the middle of the data gets no answer of its own: the single reply is the hang-up
  // report and ERROR.
  EXPECT_EQ(rig.Say(std::string(300, '\x01') + "AT\r" + std::string(100, '\x01'), 100), "\r\n+FHNG:40\r\n\r\nERROR\r\n");
  // No DLE ETX was sent, so silence has to end the discarding before the next command can be
  // understood.
  rig.Pump(300);
  EXPECT_EQ(rig.Say("AT\r"), "\r\nOK\r\n");
}

// The DTE changes its wishes between pages: the new session parameters are reported.
TEST(C2mCallSetup, NewParametersReportedAgain) {
  TempDir dir;
  Rig rig;
  rig.Say("ATE0+FCLASS=2;+FDIS=0,3,0,2,0,0,0,0\r");
  rig.Say("ATD1\r");
  EXPECT_EQ(rig.Say("AT+FDT\r"), "\r\n+FDCS:0,3,0,2,0,0,0,0\r\n\r\nCONNECT\r\n\x11");
  std::string data;
  for (uint8_t b : c2test::Pbmtog3(dir, c2test::MakePage(1728, 20, 1))) {
    data += char(b);
    if (b == 0x10) data += char(b);
  }
  rig.Say(data + "\x10\x03");
  EXPECT_EQ(rig.Say("AT+FET=0\r"), "\r\n+FPTS:1\r\n\r\nOK\r\n");
  // Nothing has changed since the first page, so CONNECT comes without +FDCS. Only the new +FDIS
  // further down brings the report back.
  EXPECT_EQ(rig.Say("AT+FDT\r"), "\r\nCONNECT\r\n\x11");
  rig.Say(data + "\x10\x03");
  rig.Say("AT+FET=0\r");
  rig.Say("AT+FDIS=1,3,0,2,0,0,0,0\r");
  EXPECT_EQ(rig.Say("AT+FDT\r"), "\r\n+FDCS:1,3,0,2,0,0,0,0\r\n\r\nCONNECT\r\n\x11");
}

TEST(C2mHangupCodes, Class20WritesTheCauseInHex) {
  c2m::Config cfg = Incoming();
  cfg.hangup.phase = c2m::HangupPoint::PostPage;
  cfg.hangup.page = 1;
  Rig rig(cfg);
  rig.Say("ATE0+FCLASS=2.0\r", 150);
  rig.Say("ATA\r", 100);
  rig.Say("AT+FDR\r", 100);
  std::string after;
  ReceivePage(rig, &after);
  EXPECT_EQ(after, "\r\n+FHS:A0\r\n\r\nOK\r\n");  // in place of the page status
  EXPECT_EQ(rig.m.Calls()[0].result, "hangup");
  // The record holds 100 where the line says A0. Reading A as ten in the tens place gives 100;
  // plain conversion of 100 to hexadecimal would give 64.
  EXPECT_EQ(rig.m.Calls()[0].hangupCode, 100);
}

// Whatever a DTE sends, in whatever state, the modem neither crashes nor stops answering.
TEST(C2mRobustness, RandomBytesInEveryState) {
  c2m::Config cfg = Incoming();
  cfg.incomingCalls = 50;
  cfg.lineRate = 50000;
  // The fixed seed makes a failing sequence repeat on the next run.
  uint32_t s = 12345;
  auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    // Only the top eight bits are used, giving 0 to 255, because the low bits of such a generator
    // repeat after short cycles.
    return s >> 24;
  };
  const char* starters[] = {"ATE0+FCLASS=2\r", "AT+FCLASS=2.0;+FNR=1,1,1,0\r", "ATD1\r", "AT+FDT\r", "ATA\r",
                            "AT+FDR\r", "\x12", "AT+FET=0\r", "AT+FDCC=?\r", "ATS0=1\r"};
  Rig rig(cfg);
  for (int round = 0; round < 400; ++round) {
    std::string junk = starters[rnd() % 10];
    int n = int(rnd() % 64);
    // About one byte in four comes from the twelve characters that matter to the protocol, so that
    // framing and flow control are hit far more often than by chance.
    for (int i = 0; i < n; ++i) junk += char(rnd() % 4 == 0 ? "\x10\x03\x11\x13\x12\r,.;\"=?"[rnd() % 12] : rnd());
    rig.Say(junk, 30 + rnd() % 200);
  }
  rig.Say("\x10\x03\x11", 6000);  // ends any page, releases any XOFF, outlasts the DC2 wait
  rig.Say("ATH\r", 500);
  // V1 and Q0 undo a numeric or quiet mode the junk may have set, which would hide the OK looked
  // for next.
  EXPECT_EQ(rig.Say("ATE0V1Q0\r", 200).substr(0, 2), "\r\n");
  EXPECT_NE(rig.Say("AT\r", 200).find("OK"), std::string::npos);
}

}  // namespace
