// The modem command layer on a FakePort: commands and their pauses, the response line and
// its result-code tests, the awaited exchange, hang-up codes, init strings, baud switching,
// the page search of the APF file and the page progress.
#include "faxsession/modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faxformat/apf.h"
#include "platform/core/yield.h"
#include "tests/faxsession/modem_rig.h"

namespace vel {
namespace {

using test::ModemRig;

using test::CountCalls;

// These values are what later layers start from when nothing is configured. DesiredECM and
// FaxAndData are the characters '0', not the number 0, so a test against zero would read them as
// set.
TEST(ModemState, Defaults) {
  TFaxModemState* m = nullptr;
  ASSERT_EQ(CreateModemState(m), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ResponseTimeout, 182);
  EXPECT_EQ(m->DataTimeout, 1092);
  EXPECT_EQ(m->DesiredBPS, 9600);
  EXPECT_EQ(m->DialWait, 1092u);
  EXPECT_EQ(m->AnswerOnRing, 1u);
  EXPECT_EQ(m->ToneDial, 1);
  EXPECT_EQ(m->DetectBusy, 1);
  EXPECT_EQ(m->DesiredECM, '0');
  EXPECT_EQ(m->FaxAndData, '0');
  EXPECT_EQ(m->PageResolution, ' ');
  EXPECT_EQ(m->BuiltInInit.view(), "ATE0Q0V1X4S0=0S2=43");
  EXPECT_EQ(m->ReceiveBuffer.size(), 4096u);
  EXPECT_EQ(m->TCFBuffer.size(), 8192u);
  EXPECT_TRUE(std::all_of(m->TCFBuffer.begin(), m->TCFBuffer.end(), [](std::uint8_t b) { return b == 0; }));
  // FreeModemState takes the pointer by reference and clears it, which is what makes the second
  // call a call on null.
  EXPECT_EQ(FreeModemState(m), 0);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(FreeModemState(m), 0);  // null: nothing
}

// StoreModemInit upper-cases the text, drops line breaks, puts AT in front when the text does not
// begin with A, and cuts the result to 40 characters.
TEST(ModemInitString, Storage) {
  // Exactly 40 characters, none of them a leading A. With AT in front they would be 42, so the
  // last two go and 38 of the original characters remain.
  const std::string forty = std::string("E0") + std::string(38, '1');
  const struct { std::string in; std::string stored; } rows[] = {
      {"ate0v1", "ATE0V1"},
      {"at&f", "AT&F"},
      {"s7=60", "ATS7=60"},
      {"&FE0", "AT&FE0"},
      {"Atz", "ATZ"},
      {"", ""},
      {forty, "AT" + forty.substr(0, 38)},                        // 40 characters that need AT lose two
      {"A" + std::string(45, 'x'), "A" + std::string(39, 'X')},  // cut to 40, begins with A
      {"atz\r\nath", "ATZATH"},                                  // stays one command line
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    TFaxModemState m;
    // An old value is stored first, so each row also shows that the new text replaces it instead
    // of being appended.
    m.ModemInit = "ATOLD";
    StoreModemInit(m, r.in);
    EXPECT_EQ(m.ModemInit.view(), r.stored);
  }
}

// Each sender runs against a fresh rig, so the virtual clock and the recorded calls of one row
// cannot leak into the next. Lambdas without captures convert to plain function pointers, which
// lets commands with an argument share the table with those that have none.
TEST(ModemCommands, TextsAndPauses) {
  const struct {
    const char* name;
    int (*send)(TFaxEngine*);
    const char* text;
    std::uint64_t pause;
  } rows[] = {
      {"SendCommand", [](TFaxEngine* e) { return SendCommand(e, "AT+FCLASS=1"); }, "AT+FCLASS=1\r", 100},
      {"SendCommandQuick", [](TFaxEngine* e) { return SendCommandQuick(e, "AT+FTM=145"); }, "AT+FTM=145\r", 40},
      {"SendReceiveHDLC", SendReceiveHDLC, "AT+FRH=3\r", 40},
      {"SendTransmitHDLC", SendTransmitHDLC, "AT+FTH=3\r", 40},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ModemRig rig;
    // Leftovers of an earlier exchange. They must be non-empty and nonzero here, or the reset
    // checks at the end of the loop would pass without any reset.
    rig.modem->ResponseLine = "OLD";
    rig.modem->LineMatch = 3;
    rig.modem->FrameMatch = 2;
    EXPECT_EQ(r.send(rig.e()), 0);
    EXPECT_EQ(rig.Written(), r.text);
    // The command goes as one put, after the pause and nothing before it.
    EXPECT_EQ(CountCalls(rig.port, "PutString("), 1);
    EXPECT_EQ(CountCalls(rig.port, "PutChar("), 0);
    // The threshold of 1 replaces the default of 20 ms, so even a very short second pause would
    // break the count of one.
    const auto pauses = rig.clock.Pauses(1);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].ms, r.pause);
    EXPECT_EQ(pauses[0].written, 0u);
    // The response was restarted.
    EXPECT_TRUE(rig.modem->ResponseLine.empty());
    EXPECT_EQ(rig.modem->LineMatch, 0);
    EXPECT_EQ(rig.modem->FrameMatch, 0);
    // A countdown that was just restarted still has its full time ahead, so it cannot have
    // expired.
    EXPECT_FALSE(rig.modem->ResponseCountdown.Expired());
  }
}

// The old response may be dropped only once the command is really out. When the put fails, the
// port's code comes back unchanged and the response text stays.
TEST(ModemCommands, PutErrorStopsAndKeepsTheResponse) {
  ModemRig rig;
  rig.modem->ResponseLine = "OLD";
  rig.port.FailPut(kErrOutputFull);
  EXPECT_EQ(SendCommand(rig.e(), "ATH0"), kErrOutputFull);
  // One call means the failed put is not tried again.
  EXPECT_EQ(CountCalls(rig.port, "PutString("), 1);
  EXPECT_EQ(rig.modem->ResponseLine.view(), "OLD");
  EXPECT_EQ(SendModemChars(rig.e(), "AT"), kErrOutputFull);
}

// A command that does not fit in the output buffer is not sent in part: the caller gets
// -3006 and the modem sees nothing of it (half a command would be executed as another).
TEST(ModemCommands, CommandThatDoesNotFitIsNotSentAtAll) {
  ModemRig rig;
  rig.port.HoldOutput(true);
  // The command and its carriage return take 12 bytes, twice what the buffer can hold, while
  // output is held so that nothing drains in the meantime.
  rig.port.SetOutSize(6);
  rig.modem->ResponseLine = "OLD";
  EXPECT_EQ(SendCommand(rig.e(), "AT+FCLASS=1"), kErrOutputFull);
  EXPECT_EQ(rig.port.OutputUsed(), 0u);
  EXPECT_EQ(rig.modem->ResponseLine.view(), "OLD");
  // Releasing the output would let any held byte through to the line, so the empty result shows
  // that not even the first 6 bytes were queued.
  rig.port.HoldOutput(false);
  EXPECT_EQ(rig.Written(), "");
  // Five bytes fit, so the earlier refusal has left the port usable.
  EXPECT_EQ(SendModemChars(rig.e(), "ATH0\r"), 0);
  EXPECT_EQ(rig.Written(), "ATH0\r");
}

void QuietStateMachine(std::uintptr_t, std::uint32_t, std::uintptr_t, std::intptr_t) {}
// Given to LaunchFaxSession as the start function, so that the response timer is started from
// inside the session, where a TimeoutTimer exists.
void RestartResponse(TFaxEngine* e) { StartResponseTimer(e); }

// The time-out timer is armed only while a session has one; outside a session nothing is armed.
TEST(ModemCommands, TimeoutTimerOnlyInsideASession) {
  ModemRig rig;
  StartResponseTimer(rig.e());
  EXPECT_EQ(CountCalls(rig.port, "ArmTimerTrigger("), 0);

  // An unusual time-out makes the recorded call recognisable: the number in the trigger must come
  // from this field and not from the default of 182.
  rig.modem->ResponseTimeout = 77;
  LaunchFaxSession(rig.e(), RestartResponse, QuietStateMachine);
  const int timer = rig.session->TimeoutTimer;
  ASSERT_GT(timer, 0);
  // The fake port records each call as text with its arguments and result, so the timer number,
  // the 77 and the success code are all compared at once.
  const std::string armed = "ArmTimerTrigger(" + std::to_string(timer) + ", 77, 1) = 0";
  EXPECT_NE(std::find(rig.port.Calls().begin(), rig.port.Calls().end(), armed), rig.port.Calls().end());

  CloseFaxSession(rig.e());
  // The recorded calls are cleared after closing, so the count below sees only what
  // StartResponseTimer does once the session is over.
  rig.port.ClearCalls();
  StartResponseTimer(rig.e());
  EXPECT_EQ(CountCalls(rig.port, "ArmTimerTrigger("), 0);
}

// ReadResponseLine adds to the line the caller passes in and returns true only at a carriage
// return. A caller therefore keeps the same line across calls until it is complete, then clears it
// before reading the next one.
TEST(ModemResponses, ReadResponseLine) {
  ModemRig rig;
  TResponseLine line;
  rig.port.Feed("\r\nCONN");
  EXPECT_FALSE(ReadResponseLine(rig.e(), line));
  EXPECT_EQ(line.view(), "CONN");
  // The first three bytes complete the kept "CONN" to "CONNECT 14400". The second line stays in
  // the port, because a call stops at the end of one line.
  rig.port.Feed("ECT 14400\r\nOK\r\n");
  EXPECT_TRUE(ReadResponseLine(rig.e(), line));
  EXPECT_EQ(line.view(), "CONNECT 14400");
  line.clear();
  EXPECT_TRUE(ReadResponseLine(rig.e(), line));  // the LF is dropped, the empty line skipped
  EXPECT_EQ(line.view(), "OK");
  line.clear();
  // The control characters 01, 10 and the tab are dropped, but E9 is kept, so bytes above 7F
  // survive as part of the text.
  rig.port.Feed(std::string("A\x01\x10\tB\xE9\r", 7));
  EXPECT_TRUE(ReadResponseLine(rig.e(), line));
  EXPECT_EQ(line.view(), "AB\xE9");
  // A line longer than 129 characters keeps the last 129.
  line.clear();
  // 203 characters arrive before the carriage return. The last 129 are 126 times x and then END,
  // which is why END is looked for at position 126.
  rig.port.Feed(std::string(200, 'x') + "END\r");
  EXPECT_TRUE(ReadResponseLine(rig.e(), line));
  EXPECT_EQ(line.size(), 129u);
  EXPECT_EQ(line.view().substr(126), "END");
}

// ResponseLine keeps the first line that is not the echo, so an information line stays readable
// after the OK that follows it. Success depends on a line that is a result code: "LOOKS GOOD"
// contains OK but does not count as one.
TEST(ModemResponses, AwaitedCommand) {
  const struct {
    const char* what;
    const char* reply;  // "" for none
    bool result;
    const char* line;   // ResponseLine afterwards
  } rows[] = {
      {"OK alone", "\r\nOK\r\n", true, "OK"},
      {"echo skipped, then OK", "AT+FCLASS=?\r\r\nOK\r\n", true, "OK"},
      {"information line and OK", "AT+FCLASS=?\r\r\n0,1,2\r\n\r\nOK\r\n", true, "0,1,2"},
      {"ERROR", "\r\nERROR\r\n", false, "ERROR"},
      {"information line and ERROR", "\r\n0,1,2\r\n\r\nERROR\r\n", false, "0,1,2"},
      {"information line, no OK", "\r\n0,1,2\r\n", false, "0,1,2"},
      {"information line with OK inside and OK", "\r\nLOOKS GOOD\r\nOK\r\n", true, "LOOKS GOOD"},
      {"information line with OK inside alone", "\r\nLOOKS GOOD\r\n", false, "LOOKS GOOD"},
      {"no answer", "", false, ""},
      {"half an answer", "\r\nO", false, "O"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ModemRig rig;
    // A short time-out of 20 ticks keeps the waiting rows brief, and it is the lower bound checked
    // at the end of the loop.
    rig.modem->ResponseTimeout = 20;
    // Whether a row counts as answered is read from its description: the word "answer" marks the
    // rows where no complete line arrives. A new row must follow this wording, or it gets the
    // wrong checks.
    const bool answered = std::string(r.what).find("answer") == std::string::npos;
    if (*r.reply) rig.port.Respond("AT+FCLASS=?\r", r.reply, 30);
    // Input arriving right after the answer is drained before dispatching comes back.
    if (answered) rig.port.Respond("AT+FCLASS=?\r", "\r\nRING\r\nRING\r\n", 30);
    const std::uint64_t start = rig.port.NowMs();
    EXPECT_EQ(SendCommandWait(rig.e(), "AT+FCLASS=?"), r.result);
    EXPECT_EQ(rig.modem->ResponseLine.view(), r.line);
    EXPECT_EQ(rig.port.Written(), "AT+FCLASS=?\r");
    EXPECT_FALSE(rig.port.Suspended());
    EXPECT_EQ(rig.port.InputUsed(), 0u);
    // Dispatching is suspended once and resumed once in every row, including those that time out.
    // If a path skipped the resume, the port would stay silent for the rest of the session.
    EXPECT_EQ(CountCalls(rig.port, "SuspendDispatching(1) = 0 0"), 1);
    EXPECT_EQ(CountCalls(rig.port, "SuspendDispatching(0) = 0 1"), 1);
    // Without an answer the wait ends with the response time-out, not before.
    if (!answered) {
      EXPECT_GE(rig.port.NowMs() - start, TicksToMs(20));
    }
  }
}

// When the command cannot be written there is nothing to wait for, so both forms report failure at
// once. The port must not be left suspended on this early way out.
TEST(ModemResponses, AwaitedCommandPutError) {
  ModemRig rig;
  rig.port.FailPut(kErrWriteFailed);
  EXPECT_FALSE(SendCommandWait(rig.e(), "ATZ"));
  EXPECT_EQ(SendCommandWaitResult(rig.e(), "ATZ"), -1);
  EXPECT_FALSE(rig.port.Suspended());
}

// The three-way result separates a modem that said something from one that refused: 0 is OK, 1 is
// an information line without an OK after it, and -1 is a plain ERROR or silence. An ERROR after
// an information line still gives 1, where the boolean form gives false.
TEST(ModemResponses, AwaitedCommandResultKinds) {
  const struct { const char* reply; int result; } rows[] = {
      {"\r\nOK\r\n", 0}, {"\r\nHUH\r\nWHAT\r\n", 1}, {"\r\nHUH\r\nERROR\r\n", 1}, {"\r\nERROR\r\n", -1}, {"", -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply);
    ModemRig rig;
    rig.modem->ResponseTimeout = 10;
    if (*r.reply) rig.port.Respond("ATZ\r", r.reply, 10);
    EXPECT_EQ(SendCommandWaitResult(rig.e(), "ATZ"), r.result);
  }
}

TEST(ModemResponses, ResultCodeTests) {
  const struct {
    const char* line;
    bool ok, connect, noCarrier, error, hangup;
  } rows[] = {
      {"OK", true, false, false, false, false},
      {"CONNECT 9600", false, true, false, false, false},
      {"NO CARRIER", false, false, true, false, false},
      {"ERROR", false, false, false, true, false},
      {"+FHNG: 50", false, false, false, false, true},
      {"ok", false, false, false, false, false},  // case counts
      // The remote's ID is its own text: nothing in it is a result code.
      {"+FCSI: \"OK ERROR FHNG\"", false, false, false, false, false},
      {"+FTSI:CONNECT", false, false, false, false, false},
      {"+FCI: \"NO CARRIER\"", false, false, false, false, false},
      {"+FTI: OK", false, false, false, false, false},
      {"+FCSI: 5550100\r\nOK", true, false, false, false, false},   // the next line counts
      {"OK\r\n+FTSI: ERROR", true, false, false, false, false},
      {"+FDCS:0,3,0,2,0,0,0,0\r\nOK", true, false, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    // A bare state is enough, since these tests look only at ResponseLine and HangupKeyword and
    // need neither port nor session.
    TFaxModemState m;
    m.HangupKeyword = "FHNG";
    m.ResponseLine = r.line;
    EXPECT_EQ(ResponseHasOK(m), r.ok);
    EXPECT_EQ(ResponseHasConnect(m), r.connect);
    EXPECT_EQ(ResponseHasNoCarrier(m), r.noCarrier);
    EXPECT_EQ(ResponseHasError(m), r.error);
    EXPECT_EQ(ResponseHasHangup(m), r.hangup);
    // Class 1 has no hang-up keyword: the test never fires.
    m.HangupKeyword.clear();
    EXPECT_FALSE(ResponseHasHangup(m));
  }
}

// Class 2 reports its hang-up cause in decimal; Class 2.0 (T.32) writes the tens as one hex digit
// and then the units, so +FHS:A0 is cause 100 and +FHS:50 cause 50.
TEST(ModemResponses, HangupCodes) {
  // The keyword selects the reading. The decimal form takes up to three digits and stops at the
  // first other character, so 1234 gives 123 and 4F gives 4. With FHS at most two characters
  // count: 4F is 4 * 10 + 15 = 55, and 123 gives 12. Blanks and tabs in front are skipped, and a
  // line without a usable digit gives 0.
  const struct { const char* keyword; const char* line; int code; } rows[] = {
      {"FHNG", "+FHNG:50", 50}, {"FHNG", "+FHNG: 50", 50}, {"FHNG", "+FHNG:   7", 7}, {"FHNG", "+FHNG:\t 12", 12},
      {"FHNG", "+FHNG: 0", 0}, {"FHNG", "+FHNG:100", 100}, {"FHNG", "+FHNG:1234", 123}, {"FHNG", "+FHNG:4F", 4},
      {"FHNG", "FHNG", 0}, {"FHNG", "+FHNG:", 0}, {"FHNG", "+FHNG: x1", 0}, {"FHNG", "", 0},
      {"FHS", "+FHS:00", 0}, {"FHS", "+FHS: 25 ", 25}, {"FHS", "+FHS:50", 50}, {"FHS", "+FHS:4F", 55}, {"FHS", "+FHS:4f", 55},
      {"FHS", "+FHS:A0", 100}, {"FHS", "+FHS:1", 1}, {"FHS", "+FHS:123", 12}, {"FHS", "+FHS:G1", 0},
      {"", "+FHNG:20", 20},  // no class chosen yet: decimal
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.keyword) + " " + r.line);
    TFaxModemState m;
    m.HangupKeyword = r.keyword;
    m.ResponseLine = r.line;
    EXPECT_EQ(ParseHangupCode(m), r.code);
  }
}

// A speed outside the table gets '3', the code of 9600. This holds for 19200 as well: it is not
// lowered to the nearest speed, 14400.
TEST(ModemCapabilities, DesiredBPSCode) {
  const struct { std::uint16_t bps; char code; } rows[] = {
      {2400, '0'}, {4800, '1'}, {7200, '2'}, {9600, '3'}, {12000, '4'}, {14400, '5'}, {19200, '3'}, {0, '3'},
  };
  for (const auto& r : rows) {
    TFaxModemState m;
    m.DesiredBPS = r.bps;
    EXPECT_EQ(DesiredBPSCode(m), r.code) << r.bps;
  }
}

// Half a second with DTR off, half a second after it: the window keeps being served all
// the while (about once a tick), so the user-interface thread does not freeze.
TEST(ModemLine, ResetDropsDTRForHalfASecond) {
  ModemRig rig;
  int pumps = 0;
  // The comma expression counts the call and then returns 0 to the caller of the hook. The hook
  // holds a reference to the local counter, so it has to be removed before this test returns.
  SetYieldHook([&pumps] { return ++pumps, 0; });
  ResetModemLine(rig.e());
  SetYieldHook(nullptr);
  // The whole list is compared, so the order counts: both buffers are flushed before DTR falls. It
  // also fixes the call numbers used below, as three calls precede the pauses with DTR off and
  // four those with DTR on.
  EXPECT_EQ(rig.port.Calls(), (std::vector<std::string>{"FlushInput() = 0", "FlushOutput() = 0", "SetDtrRts(0, 0) = 0",
                                                        "SetDtrRts(1, 1) = 0"}));
  std::uint64_t off = 0, on = 0, longest = 0;
  for (const auto& p : rig.clock.Pauses(1)) {
    (p.calls == 3u ? off : on) += p.ms;  // after DTR off / after DTR on
    EXPECT_TRUE(p.calls == 3u || p.calls == 4u);
    longest = std::max(longest, p.ms);
  }
  EXPECT_EQ(off, 500u);
  EXPECT_EQ(on, 500u);
  // A tick is about 55 ms, so no single sleep may be longer. Each half second then needs at least
  // ten sleeps, which leaves some room above the 18 yields asked for.
  EXPECT_LE(longest, 55u);
  EXPECT_GE(pumps, 18);
  EXPECT_TRUE(rig.port.Dtr());
}

// SwitchBaud with false goes to the init speed and with true back to the normal one. AtInitBaud
// remembers the present side, so a repeated request does not touch the port; the SetBaud counts
// check this after each step.
TEST(ModemLine, BaudSwitching) {
  ModemRig rig;
  SwitchBaud(rig.e(), false);  // InitBaud 0: no switching
  SwitchBaud(rig.e(), true);
  EXPECT_EQ(CountCalls(rig.port, "SetBaud("), 0);

  // A normal speed of 0 means the port's present speed, which has to be read before the port is
  // set to 2400, or the way back to 19200 would be lost.
  ApplyInitBaud(rig.e(), 2400, 0, true);  // normal speed from the port (19200)
  EXPECT_EQ(rig.modem->NormalBaud, 19200u);
  EXPECT_EQ(rig.modem->AtInitBaud, 1);
  EXPECT_EQ(rig.port.Baud(), 2400u);
  ASSERT_FALSE(rig.clock.Pauses(1).empty());
  // The last pause is the 9 ticks that go with a change of speed.
  EXPECT_EQ(rig.clock.Pauses(1).back().ms, TicksToMs(9));

  SwitchBaud(rig.e(), false);  // already there
  EXPECT_EQ(CountCalls(rig.port, "SetBaud("), 1);
  SwitchBaud(rig.e(), true);
  EXPECT_EQ(rig.port.Baud(), 19200u);
  EXPECT_EQ(rig.modem->AtInitBaud, 0);
  SwitchBaud(rig.e(), true);
  EXPECT_EQ(CountCalls(rig.port, "SetBaud("), 2);

  // With the last argument false the two speeds are only stored, and the port stays as it is until
  // a later SwitchBaud.
  ApplyInitBaud(rig.e(), 4800, 38400, false);
  EXPECT_EQ(rig.modem->NormalBaud, 38400u);
  EXPECT_EQ(rig.modem->InitBaud, 4800u);
  EXPECT_EQ(CountCalls(rig.port, "SetBaud("), 2);
}

class SeekAPFPageTest : public testing::Test {
 protected:
  // Writes a file header and three pages with 5, 0 and 7 data bytes. Page headers take 16 bytes,
  // so they lie at 64, 64 + 16 + 5 = 85 and 85 + 16 + 0 = 101, and the file ends at 101 + 16 + 7 =
  // 124. The empty middle page shows that a page without data still takes up a link of the chain.
  void SetUp() override {
    // The test's own name is part of the file name, so two tests of this fixture running at once
    // do not overwrite each other's file.
    path_ = std::filesystem::temp_directory_path() /
            ("modem_seek_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name() + ".apf");
    TAPFFileHeader h;
    h.Signature = kAPFSignature;
    h.PageCount = 3;
    h.FirstPageOffset = 64;
    std::string bytes;
    const auto hb = h.Encode();
    bytes.append(hb.begin(), hb.end());
    for (std::uint32_t len : {5u, 0u, 7u}) {
      TAPFPageHeader p;
      p.DataLength = len;
      p.Flags = pgLineRecords;
      const auto pb = p.Encode();
      bytes.append(pb.begin(), pb.end());
      bytes.append(len, '\x55');
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before a test opens the file.
    std::ofstream(path_, std::ios::binary) << bytes;
    header_ = h;
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::filesystem::path path_;
  TAPFFileHeader header_;
};

TEST_F(SeekAPFPageTest, WalksTheChain) {
  TFaxModemState m;
  ASSERT_EQ(m.APFFile.Open(path_, IoFile::Mode::Read), 0);
  m.APFHeader = header_;
  // Pages count from 1. Numbers below 1 or above PageCount give -100, and the position -1 in those
  // rows means that it is not checked.
  const struct { int page; int result; std::int64_t position; } rows[] = {
      {0, -100, -1}, {4, -100, -1}, {1, 0, 64}, {2, 0, 64 + 16 + 5}, {3, 0, 64 + 16 + 5 + 16}, {-1, -100, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.page);
    EXPECT_EQ(SeekAPFPage(m, r.page), r.result);
    if (r.position >= 0) {
      int io = 0;
      // The file is left at the page header and not at its data, so the caller can read the 16
      // header bytes directly, as the next lines do.
      EXPECT_EQ(m.APFFile.Position(io), r.position);
      std::uint8_t b[16];
      ASSERT_EQ(m.APFFile.ReadExact(b, 16), 0);
      EXPECT_EQ(TAPFPageHeader::Decode(b).DataLength, std::vector<std::uint32_t>({5, 0, 7})[r.page - 1]);
    }
  }
}

TEST_F(SeekAPFPageTest, ChainPastTheEndIsAReadError) {
  TFaxModemState m;
  ASSERT_EQ(m.APFFile.Open(path_, IoFile::Mode::Read), 0);
  m.APFHeader = header_;
  // Page 4 would begin at 124, where the file ends. Reading its header fails with 100, although 5
  // lies within the claimed count and passes the range check.
  m.APFHeader.PageCount = 5;  // the header claims pages the file does not hold
  EXPECT_EQ(SeekAPFPage(m, 5), 100);
  TFaxModemState closed;
  closed.APFHeader = header_;
  EXPECT_NE(SeekAPFPage(closed, 2), 0);
}

// For a sender, bytes still in the output buffer have not reached the modem, so they are taken off
// BytesDone: 1000 - 300 = 700. A single waiting byte is ignored, and 1500 waiting bytes give 0 and
// not -500. While the cover is being sent the page number is 0.
TEST(ModemProgress, SenderAndReceiver) {
  ModemRig rig;
  rig.session->IsSender = 1;
  rig.modem->APFHeader.PageCount = 3;
  rig.session->CurrentPage = 2;
  rig.session->BytesDone = 1000;
  rig.session->PageLength = 5000;
  rig.port.HoldOutput(true);
  const struct { std::size_t waiting; int cover; std::int32_t done; std::uint16_t page; } rows[] = {
      {0, 0, 1000, 2}, {1, 0, 1000, 2}, {300, 0, 700, 2}, {1500, 1, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.waiting);
    // Empties what the previous row left, so the amount waiting is this row's alone.
    rig.port.DrainOutput(rig.port.OutputUsed());
    const std::string out(r.waiting, 'x');
    rig.port.PutBlock(out.data(), out.size());
    rig.session->SendingCover = static_cast<std::uint8_t>(r.cover);
    // The start values differ from every expected one, so an output that GetPageProgress forgot to
    // set would be noticed.
    std::uint16_t pages = 0, page = 9;
    std::int32_t done = -1, length = -1;
    GetPageProgress(rig.e(), pages, page, done, length);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(page, r.page);
    EXPECT_EQ(done, r.done);
    EXPECT_EQ(length, 5000);
  }
  // A receiver cannot know the total or the page length in advance and reports 0 for both.
  // BytesDone comes back unreduced, although the last row's 1500 bytes still wait in the output
  // buffer.
  rig.session->IsSender = 0;
  std::uint16_t pages = 9, page = 0;
  std::int32_t done = 0, length = 9;
  GetPageProgress(rig.e(), pages, page, done, length);
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(done, 1000);
  EXPECT_EQ(length, 0);
}

TEST(ModemStationID, RemoteAndSanitized) {
  ModemRig rig;
  rig.session->RemoteID = "0123 REMOTE";
  EXPECT_EQ(CopyRemoteStationID(rig.e()), "0123 REMOTE");
  // The quotes, the line break, 7F and E9 are removed, while the plus sign and the blank stay. A
  // quote or a line end left in the ID could end the modem command that carries it too early.
  EXPECT_EQ(SanitizeStationID("+49 \"30\"\r\n123\x7F\xE9"), "+49 30123");
  SetSessionPort(rig.e(), 77);
  EXPECT_EQ(rig.session->PortHandle, 77);
}

}  // namespace
}  // namespace vel
