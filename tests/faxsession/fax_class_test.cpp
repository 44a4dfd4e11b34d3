// Fax class detection, the class list of AT+FCLASS=?, the Class 2/2.0 names and the Class 1
// modulation query, on scripted modem transcripts.
#include "faxsession/fax_class.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <string>

#include "faxsession/modem.h"
#include "tests/faxsession/modem_rig.h"

namespace vel {
namespace {

using test::ModemRig;

using test::CountCalls;

TEST(FaxClassList, Tokens) {
  // Tokens are compared whole, so 10, 12 and 20 contain no class. 1.0 counts as Class 1, and a
  // range such as 0-2 gives Classes 1 and 2 but not 2.0. The upper bound in the last row does not
  // fit in 32 bits and must still cover 1 and 2.
  const struct { const char* answer; bool c1, c2, c20; } rows[] = {
      {"0,1,2", true, true, false},
      {"0,1,2,2.0", true, true, true},
      {"0,2.0", false, false, true},
      {"0,1", true, false, false},
      {"0,2,2.0,2.1", false, true, true},  // no Class 1 in it
      {"(0-2)", true, true, false},
      {"(0,1,2)", true, true, false},
      {"+FCLASS: 0,1.0,2", true, true, false},
      {"0, 1 ,8", true, false, false},
      {"10,12,20", false, false, false},   // digits inside other classes are no classes
      {"2.1", false, false, false},
      {"0-1,2.0", true, false, true},
      {"1.0", true, false, false},
      {"", false, false, false},
      {"OK", false, false, false},
      {",,,", false, false, false},
      {"0-9999999999", true, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer);
    const TFaxClassList list = ParseFaxClassList(r.answer);
    EXPECT_EQ(list.Class1, r.c1);
    EXPECT_EQ(list.Class2, r.c2);
    EXPECT_EQ(list.Class2_0, r.c20);
  }
}

TEST(FaxClassNames, Class2AndClass20) {
  const struct { TClass2Slot slot; const char* class2; const char* class20; } rows[] = {
      {c2ClassCommand, "AT+FCLASS=2", "AT+FCLASS=2.0"},
      {c2CapabilityCommand, "AT+FDIS", "AT+FIS"},
      {c2LocalIDCommand, "AT+FLID", "AT+FLI"},
      {c2ReceiveCapabilityCommand, "AT+FDCC", "AT+FCC"},
      {c2ConnectReport, "+FCON", "+FCO"},
      {c2RemoteCapabilityReport, "+FDIS", "+FIS"},
      {c2SessionReport, "+FDCS", "+FCS"},
      {c2TransmitIDReport, "+FTSI", "+FTI"},
      {c2CalledIDReport, "+FCSI", "+FCI"},
      {c2PageStatusReport, "+FPTS", "+FPS"},
  };
  TFaxModemState m;
  SetClass2Names(m, false);
  for (const auto& r : rows) EXPECT_EQ(m.Class2Names[r.slot].view(), r.class2);
  EXPECT_EQ(m.HangupKeyword.view(), "FHNG");
  SetClass2Names(m, true);
  for (const auto& r : rows) EXPECT_EQ(m.Class2Names[r.slot].view(), r.class20);
  EXPECT_EQ(m.HangupKeyword.view(), "FHS");
  // Both makers cut at 13 characters in all: AT+F leaves room for nine more, +F for eleven.
  EXPECT_EQ(MakeClass2Command("CLASS=2.0ABCDEF"), "AT+FCLASS=2.0");
  EXPECT_EQ(MakeClass2Report("ABCDEFGHIJKLMN"), "+FABCDEFGHIJK");
}

TEST(FaxClassNames, LocalIDCommandKeepsTheIDPrintable) {
  // A quote inside the ID would end the quoted argument early and a carriage return would end the
  // command, so both are dropped; the plus sign and the blank stay.
  ModemRig rig("+1 \"555\"\r0100");
  SetClass2Names(rig.e(), false);
  EXPECT_EQ(Class2LocalIDCommand(rig.e()), "AT+FLID=\"+1 5550100\"");
  SetClass2Names(rig.e(), true);
  EXPECT_EQ(Class2LocalIDCommand(rig.e()), "AT+FLI=\"+1 5550100\"");
}

TEST(FaxClassQuery, WithoutReset) {
  ModemRig rig;
  rig.port.Respond("AT+FCLASS=?\r", "\r\n0,1,2,2.0\r\n\r\nOK\r\n", 20);
  bool c1 = false, c2 = false, c20 = false;
  EXPECT_TRUE(QueryFaxClasses(rig.e(), c1, c2, c20, false));
  EXPECT_TRUE(c1);
  EXPECT_TRUE(c2);
  EXPECT_TRUE(c20);
  // Without the reset, neither the control lines nor the init string are used: the class query is
  // all that is written.
  EXPECT_EQ(rig.Written(), "AT+FCLASS=?\r");
  EXPECT_EQ(CountCalls(rig.port, "SetDtrRts("), 0);
  EXPECT_FALSE(rig.port.Suspended());
}

TEST(FaxClassQuery, ResetAndInitAttempts) {
  const std::string init = "ATE0Q0V1X4S0=0S2=43\r";
  // Each attempt drops DTR and RTS and sends the init string. OK leads on to the class query,
  // ERROR or silence ends the attempts, and another answer starts a new one. Two such answers
  // therefore lead to a third attempt, hence 3 resets.
  const struct {
    const char* what;
    const char* first;   // answers to the init string, "" none
    const char* second;
    bool result;
    int resets;
    bool queried;
  } rows[] = {
      {"init OK", "\r\nOK\r\n", "", true, 1, true},
      {"init ERROR", "\r\nERROR\r\n", "", false, 1, false},
      {"no answer", "", "", false, 1, false},
      {"something else twice", "\r\nHUH\r\nWHAT\r\n", "\r\nHUH\r\nWHAT\r\n", false, 3, false},
      {"something else, then OK", "\r\nHUH\r\nWHAT\r\n", "\r\nOK\r\n", true, 2, true},
      {"something else, then ERROR", "\r\nHUH\r\nWHAT\r\n", "\r\nERROR\r\n", false, 2, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ModemRig rig;
    rig.modem->ResponseTimeout = 20;
    if (*r.first) rig.port.Respond(init, r.first, 20);
    if (*r.second) rig.port.Respond(init, r.second, 20);
    rig.port.Respond("AT+FCLASS=?\r", "\r\n0,1\r\nOK\r\n", 20);
    // All three start as true, so a failed query has to clear them, not just leave them alone. On
    // success the scripted list 0,1 sets Class 1 only.
    bool c1 = true, c2 = true, c20 = true;
    EXPECT_EQ(QueryFaxClasses(rig.e(), c1, c2, c20, true), r.result);
    EXPECT_EQ(c1, r.result);
    EXPECT_FALSE(c2);
    EXPECT_FALSE(c20);
    EXPECT_EQ(CountCalls(rig.port, "SetDtrRts(0, 0)"), r.resets);
    EXPECT_EQ(rig.Written().find("AT+FCLASS=?") != std::string::npos, r.queried);
    EXPECT_FALSE(rig.port.Suspended());
  }
}

TEST(FaxClassChoose, BestClassOffered) {
  // 2.0 is preferred to 2, and 2 to 1. A list with only 0, or no answer to the query, gives
  // fcUnknown.
  const struct { const char* list; TFaxClass chosen; } rows[] = {
      {"0,1,2,2.0", fcClass2_0}, {"0,1,2", fcClass2}, {"0,1", fcClass1}, {"0,2.0", fcClass2_0},
      {"0,2,2.0,2.1", fcClass2_0}, {"0", fcUnknown}, {nullptr, fcUnknown},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.list ? r.list : "(no answer)");
    ModemRig rig;
    rig.modem->ResponseTimeout = 20;
    rig.session->FaxClass = fcDetect;
    rig.port.Respond("ATE0Q0V1X4S0=0S2=43\r", "\r\nOK\r\n", 20);
    if (r.list) rig.port.Respond("AT+FCLASS=?\r", std::string("\r\n") + r.list + "\r\n\r\nOK\r\n", 20);
    EXPECT_EQ(ChooseFaxClass(rig.e(), fcDetect), r.chosen);
    EXPECT_EQ(rig.session->FaxClass, r.chosen);
  }
}

TEST(FaxClassChoose, GivenClassIsKeptWithoutAsking) {
  // fcUnknown is kept like a real class, with nothing sent to the modem; it does not start a
  // detection as fcDetect does.
  for (TFaxClass c : {fcClass1, fcClass2, fcClass2_0, fcUnknown}) {
    ModemRig rig;
    EXPECT_EQ(ChooseFaxClass(rig.e(), c), c);
    EXPECT_EQ(rig.session->FaxClass, c);
    EXPECT_EQ(rig.Written(), "");
  }
}

TEST(Class1Modulations, Query) {
  // Slots 1 to 6 belong to 24, 48, 72, 96, 121 and 145, and the index is the highest slot listed:
  // without 145 it is 5. Values such as 73 or 146 have no slot. An OK without a list leaves 24 and
  // 48 set but the index at 1.
  const struct {
    const char* what;
    bool sending;
    const char* classAnswer;
    const char* list;  // "" for an answer without a list
    const char* local; // LocalModulations 1..6 afterwards
    int index;
  } rows[] = {
      {"all", true, "\r\nOK\r\n", "24,48,72,73,74,96,97,98,121,122,145,146", "111111", 6},
      {"no 145", true, "\r\nOK\r\n", "24,48,72,96,121", "111110", 5},
      {"up to 9600, receiving", false, "\r\nOK\r\n", "(24,48,72,96)", "111100", 4},
      {"no list", true, "\r\nOK\r\n", "", "110000", 1},
      {"Class 1 refused", true, "\r\nERROR\r\n", "24,48,72,96,121,145", "101010", 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ModemRig rig;
    TFaxModemState& m = *rig.modem;
    m.ResponseTimeout = 40;
    // This alternating pattern differs from the result of each answered query below, so the
    // refused row can show that nothing was changed.
    m.LocalModulations = {0, 1, 0, 1, 0, 1, 0};  // what an earlier query left
    m.ModulationIndex = 3;
    const char* query = r.sending ? "AT+FTM=?\r" : "AT+FRM=?\r";
    rig.port.Respond("AT+FCLASS=1\r", r.classAnswer, 20);
    rig.port.Respond(query, *r.list ? std::string("\r\n") + r.list + "\r\n\r\nOK\r\n" : std::string("\r\nOK\r\n"), 20);
    QueryClass1Modulations(rig.e(), r.sending);
    std::string local;
    for (int i = 1; i <= 6; ++i) local += m.LocalModulations[static_cast<std::size_t>(i)] ? '1' : '0';
    EXPECT_EQ(local, r.local);
    EXPECT_EQ(m.ModulationIndex, r.index);
    const bool refused = std::string(r.classAnswer).find("ERROR") != std::string::npos;
    // A refused Class 1 ends the exchange: the modulation query must not go out even though an
    // answer to it is scripted.
    EXPECT_EQ(rig.Written(), refused ? std::string("AT+FCLASS=1\r") : std::string("AT+FCLASS=1\r") + query);
    EXPECT_FALSE(rig.port.Suspended());
  }
}

TEST(Class1Modulations, ListWithoutOKEndsSoonAfterTheList) {
  ModemRig rig;
  rig.port.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 20);
  rig.port.Respond("AT+FTM=?\r", "\r\n24,48,72,96\r\n", 20);
  const std::uint64_t start = rig.port.NowMs();
  QueryClass1Modulations(rig.e(), true);
  EXPECT_EQ(rig.modem->ModulationIndex, 4);
  // The list is followed by at most 36 ticks of waiting, not the whole response time-out.
  EXPECT_LT(rig.port.NowMs() - start, TicksToMs(182));
  // The lower bound shows that the missing OK was really waited for.
  EXPECT_GE(rig.port.NowMs() - start, TicksToMs(36));
}

TEST(FaxClassList, RandomAnswersAreSafe) {
  // A fixed seed gives std::mt19937 the same sequence on every platform, so a failing answer comes
  // back on each run.
  std::mt19937 random(1218);
  const char alphabet[] = "0123.,-() :+FCLAS";
  for (int round = 0; round < 500; ++round) {
    std::string answer;
    // Lengths run from 0 to 59, so an empty answer is possible; the - 1 keeps the terminating zero
    // out of the alphabet.
    for (std::size_t i = random() % 60; i > 0; --i) answer.push_back(alphabet[random() % (sizeof alphabet - 1)]);
    const TFaxClassList list = ParseFaxClassList(answer);
    // A class comes only from its own token or from a range.
    const bool range = answer.find('-') != std::string::npos;
    // Random text allows only the negative check: with no digit 1 and no dash, nothing can stand
    // for Class 1. Answers with a dash are left out because 0-3 includes 1 without showing it.
    if (answer.find('1') == std::string::npos && !range) {
      EXPECT_FALSE(list.Class1) << answer;
    }
    if (answer.find('2') == std::string::npos && !range) {
      EXPECT_FALSE(list.Class2 || list.Class2_0) << answer;
    }
  }
}

}  // namespace
}  // namespace vel
