// The sender on FakePort: a Class 1 modem played by the test (commands, frames, training,
// page data), the far end's answers scripted per post-page message, the page data taken
// from the line, de-stuffed and decoded by libtiff.
#include "faxsession/sender.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faxsession/class1_frames.h"
#include "faxsession/engine_util.h"
#include "faxsession/t30.h"
#include "platform/comm/fake_port.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxsession/sender_pages.h"
#include "tests/faxsession/class2_modem_player.h"
#include "tests/faxsession/sender_rig.h"

namespace vel {
namespace {

using test::Row;

std::string Str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// What the played modem received in one data phase (AT+FTM), de-stuffed.
struct DataPhase {
  std::string modulation;
  std::vector<std::uint8_t> bytes;
};

// A Class 1 modem in front of a T.30 far end, fed with what the engine writes.
class Class1Modem {
 public:
  explicit Class1Modem(FakePort& port) : port_(port) {}

  std::vector<std::string> commands;
  std::vector<std::vector<std::uint8_t>> framesSent;  // frames from the engine (no DLE ETX)
  std::vector<DataPhase> data;                        // TCF and pages
  std::deque<std::uint8_t> postPageAnswers;           // FCF per MPS/EOP; 0: no answer
  std::uint8_t defaultAnswer = fcfMCF;
  bool answerDial = true;
  std::string dialResult;                             // e.g. "BUSY": the dial's result line
  // On the virtual clock: "> command" when the engine's command was taken ("> page data"
  // for the first byte of a page), "< reply" when the modem's reply arrives.
  struct Timed {
    std::uint64_t at;
    std::string what;
  };
  std::vector<Timed> timeline;

  void Take(const std::string& written) {
    for (char ch : written) Byte(static_cast<std::uint8_t>(ch));
  }

 private:
  enum class Mode { Command, HdlcTx, DataTx };

  static std::string Stuffed(const std::vector<std::uint8_t>& frame) {
    std::string s;
    for (std::uint8_t b : frame) {
      s.push_back(static_cast<char>(b));
      if (b == 0x10) s.push_back(static_cast<char>(b));
    }
    s += "\x10\x03";
    return s;
  }
  void Reply(const std::string& s) {
    timeline.push_back({port_.NowMs() + 30, "< " + s});
    port_.FeedIn(30, s);
  }
  void FrameReply(const std::vector<std::uint8_t>& frame) { Reply("\r\nCONNECT\r\n" + Stuffed(frame) + "\r\nOK\r\n"); }

  static std::vector<std::uint8_t> CSI() {
    std::vector<std::uint8_t> f = {0xFF, 0x03, 0x40};
    const std::string id = "                 MAF";  // "FAM" last first
    f.insert(f.end(), id.begin(), id.end());
    return f;
  }
  static std::vector<std::uint8_t> DIS() { return {0xFF, 0x13, 0x80, 0x00, 0xEE, 0xF8, 0x80, 0x80, 0x91, 0x80, 0x80, 0x80, 0x18}; }

  void Command(const std::string& raw) {
    commands.push_back(raw);
    timeline.push_back({port_.NowMs(), "> " + raw});
    // A blank ahead of a command is the engine breaking off a wait for a frame.
    const std::string cmd = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
    if (cmd.rfind("ATD", 0) == 0) {
      if (!dialResult.empty()) {
        Reply("\r\n" + dialResult + "\r\n");
        return;
      }
      if (!answerDial) return;
      pendingFrames_ = {DIS()};
      FrameReply(CSI());
    } else if (cmd == "AT+FTH=3") {
      mode_ = Mode::HdlcTx;
      Reply("\r\nCONNECT\r\n");
    } else if (cmd.rfind("AT+FTM=", 0) == 0) {
      mode_ = Mode::DataTx;
      data.push_back({cmd.substr(7), {}});
      Reply("\r\nCONNECT\r\n");
    } else if (cmd == "AT+FRH=3") {
      if (pendingFrames_.empty()) return;  // nothing heard: the engine's timer runs out
      const auto f = pendingFrames_.front();
      pendingFrames_.pop_front();
      FrameReply(f);
    } else {
      Reply("\r\nOK\r\n");
    }
  }

  void FrameDone() {
    framesSent.push_back(cur_);
    const std::uint8_t fcf = cur_.size() > 2 ? cur_[2] : 0;
    const bool final = cur_.size() > 1 && cur_[1] == 0x13;
    if (fcf == fcfMPS || fcf == fcfEOP) {
      std::uint8_t answer = defaultAnswer;
      if (!postPageAnswers.empty()) {
        answer = postPageAnswers.front();
        postPageAnswers.pop_front();
      }
      if (answer) pendingFrames_.push_back({0xFF, 0x13, answer});
    }
    if (final) {
      mode_ = Mode::Command;
      Reply("\r\nOK\r\n");
    } else {
      Reply("\r\nCONNECT\r\n");
    }
    cur_.clear();
  }

  void Byte(std::uint8_t b) {
    if (mode_ == Mode::Command) {
      if (b == '\r') {
        if (!line_.empty()) Command(line_);
        line_.clear();
      } else if (b >= 32) {
        line_.push_back(static_cast<char>(b));
      }
      return;
    }
    if (afterDLE_) {
      afterDLE_ = false;
      if (b == 0x03) {
        if (mode_ == Mode::HdlcTx) {
          FrameDone();
        } else {
          // After the training check the far end confirms it.
          if (data.size() == 1 || lastWasDCS_) pendingFrames_.push_back({0xFF, 0x13, fcfCFR});
          lastWasDCS_ = false;
          mode_ = Mode::Command;
          Reply("\r\nOK\r\n");
        }
        return;
      }
      Keep(b);  // DLE DLE: one 0x10
      return;
    }
    if (b == 0x10) {
      afterDLE_ = true;
      return;
    }
    Keep(b);
  }
  void Keep(std::uint8_t b) {
    if (mode_ == Mode::HdlcTx) {
      cur_.push_back(b);
      if (cur_.size() == 3 && (b & 0xFE) == (fcfDCS & 0xFE)) lastWasDCS_ = true;
    } else {
      if (data.back().bytes.empty() && data.back().modulation == "146") timeline.push_back({port_.NowMs(), "> page data"});
      data.back().bytes.push_back(b);
    }
  }

  FakePort& port_;
  Mode mode_ = Mode::Command;
  std::string line_;
  std::vector<std::uint8_t> cur_;
  bool afterDLE_ = false;
  bool lastWasDCS_ = false;
  std::deque<std::vector<std::uint8_t>> pendingFrames_;
};

// The rows of one page as it went on the line, decoded by libtiff (page data from its
// first EOL; zero fill between lines is allowed fill).
std::vector<Row> DecodePage(const std::vector<std::uint8_t>& bytes, int rows) {
  const test::G3Decoded d = test::DecodeG3Strip(bytes, test::kFaxWidth, rows, FILLORDER_LSB2MSB, true);
  EXPECT_TRUE(d.ok) << d.messages;
  std::vector<Row> out;
  for (int y = 0; y < rows && d.ok; ++y) out.emplace_back(d.row(y), d.row(y) + test::kRowBytes);
  return out;
}


// Launches the session on a played modem: the prepare step's exchanges were answered by the
// port's rules, so the modem starts with the job's class command.
template <class Modem>
void LaunchPlayed(FakePort& port, test::SenderRig& rig, Modem& modem, std::string_view classCommand) {
  rig.Launch();
  const std::string w = port.TakeWritten();
  const std::size_t at = w.rfind(classCommand);
  modem.Take(at == std::string::npos ? std::string() : w.substr(at));
}

// Runs the virtual clock in 20 ms steps until the session finishes (at most `seconds`);
// `each` runs before every step.
template <class Modem>
void RunPlayed(FakePort& port, test::SenderRig& rig, Modem& modem, int seconds,
               const std::function<void()>& each = {}) {
  for (int t = 0; t < seconds * 50 && rig.finishes == 0; ++t) {
    if (each) each();
    port.Advance(20);
    modem.Take(port.TakeWritten());
    PumpMessages();
  }
  PumpMessages();
}

class SenderClass1 : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vel_sender_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    rig_ = std::make_unique<test::SenderRig>(port_);
    rig_->session().FaxClass = fcClass1;
    rig_->modem().DesiredBPS = 14400;
    rig_->session().DialRetryWait = 1092;
    rig_->sender->HeaderLine = "$I Page $P of $N";
    port_.Respond(std::string(kBuiltInInit) + "\r", "\r\nOK\r\n", 20);
    port_.Respond("AT+FCLASS=1\r", "\r\nOK\r\n", 20);
    port_.Respond("AT+FTM=?\r", "\r\n24,48,72,73,74,96,97,98,121,122,145,146\r\n\r\nOK\r\n", 20);
    port_.Respond("ATH0\r", "\r\nOK\r\n", 20, true);
  }
  void TearDown() override {
    rig_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }

  // Runs the session on the virtual clock until it finishes (at most `seconds`).
  void Run(int seconds = 600) {
    LaunchPlayed(port_, *rig_, modem_, "AT+FCLASS=1\r");
    RunPlayed(port_, *rig_, modem_, seconds);
  }

  FakePort port_;
  ScopedMsClock clock_{&port_};
  Class1Modem modem_{port_};
  std::unique_ptr<test::SenderRig> rig_;
  std::filesystem::path dir_;
};

std::vector<std::uint8_t> FCFs(const std::vector<std::vector<std::uint8_t>>& frames) {
  std::vector<std::uint8_t> out;
  for (const auto& f : frames)
    if (f.size() > 2) out.push_back(f[2]);
  return out;
}

TEST_F(SenderClass1, RefusedPageIsRetrainedOneStepDownAndSentAgainFromItsFirstLine) {
  const auto p1 = test::PatternPage(40, 1), p2 = test::PatternPage(30, 2);
  test::WriteAPFPages(Path("fax.apf"), {p1, p2});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  modem_.postPageAnswers = {fcfRTN, fcfMCF, fcfMCF};
  Run();
  EXPECT_EQ(rig_->finishCode, 0);
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));
  // TSI, DCS, MPS (refused), DCS again, MPS, EOP, DCN.
  EXPECT_EQ(FCFs(modem_.framesSent),
            (std::vector<std::uint8_t>{fcfTSI, fcfDCS, fcfMPS, fcfDCS, fcfMPS, fcfEOP, fcfDCN}));
  ASSERT_EQ(modem_.data.size(), 5u);  // TCF, page 1, TCF, page 1 again, page 2
  EXPECT_EQ(modem_.data[0].modulation, "145");
  EXPECT_EQ(modem_.data[2].modulation, "121");
  EXPECT_EQ(modem_.data[1].modulation, "146");  // page data after the training check trains short
  EXPECT_EQ(modem_.data[3].modulation, "122");
  // The retraining's DCS carries 12000 bit/s.
  const auto& dcs2 = modem_.framesSent[3];
  ASSERT_GE(dcs2.size(), 5u);
  EXPECT_EQ(DecodeDCSRate(dcs2[4]).BPS, 12000u);
  if (const char* dump = std::getenv("VEL_DUMP_PAGE")) std::ofstream(dump, std::ios::binary) << Str(modem_.data[1].bytes);
  const auto want1 = test::ExpectedPage("VEL TEST Page 1 of 2", p1.rows);
  for (int i : {1, 3}) {
    SCOPED_TRACE(i);
    const auto got = DecodePage(modem_.data[static_cast<std::size_t>(i)].bytes, static_cast<int>(want1.size()));
    EXPECT_EQ(test::FirstDifferentRow(got, want1), -1);
  }
  const auto want2 = test::ExpectedPage("VEL TEST Page 2 of 2", p2.rows);
  EXPECT_EQ(test::FirstDifferentRow(DecodePage(modem_.data[4].bytes, static_cast<int>(want2.size())), want2), -1);
}

TEST_F(SenderClass1, RTNAtTheLowestRateEndsWithTrainingFailure) {
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(20, 1)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  rig_->modem().DesiredBPS = 2400;
  modem_.postPageAnswers = {fcfRTN};
  Run();
  EXPECT_EQ(rig_->errors, (std::vector<int>{kErrTrainingFailed}));
  EXPECT_EQ(rig_->finishCode, kErrTrainingFailed);
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
}

TEST_F(SenderClass1, UnansweredPostPageMessageIsSentThreeTimesThenTimesOut) {
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(20, 1), test::PatternPage(20, 2)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  modem_.postPageAnswers = {0, 0, 0};
  Run();
  EXPECT_EQ(FCFs(modem_.framesSent), (std::vector<std::uint8_t>{fcfTSI, fcfDCS, fcfMPS, fcfMPS, fcfMPS}));
  EXPECT_EQ(rig_->errors, (std::vector<int>{kErrFatalTimeout}));
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
  // A blank after each of the three waits for the answer.
  int blanks = 0;
  for (const std::string& c : modem_.commands) blanks += c.rfind(" AT+FTH=3", 0) == 0 ? 1 : 0;
  EXPECT_EQ(blanks, 2);  // the third blank is followed by the end, not by another message
}

// Milliseconds from the modem's last word (a reply, or the engine's last command) before the
// n-th command `command` to that command; -1 when there is no such command.
std::int64_t GapBefore(const Class1Modem& m, const std::string& command, int n) {
  for (std::size_t i = 1; i < m.timeline.size(); ++i)
    if (m.timeline[i].what == "> " + command && n-- == 0) {
      std::uint64_t before = 0;
      for (std::size_t j = 0; j < i; ++j)
        if (m.timeline[j].at <= m.timeline[i].at) before = std::max(before, m.timeline[j].at);
      return static_cast<std::int64_t>(m.timeline[i].at - before);
    }
  return -1;
}

// The pauses of the Class 1 dialogue, as the modem sees them: 200 ms (plus the short pause
// before every HDLC command) before the TSI after the DIS and before the page after the CFR,
// the XON wait's 18 ticks between a page's CONNECT and its data, 500 ms before a post-page
// message, and the answer wait before one sent again.
TEST_F(SenderClass1, TheDialoguesPausesFollowTheTimingTable) {
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(20, 1), test::PatternPage(20, 2)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  modem_.postPageAnswers = {0, fcfMCF, fcfMCF};  // the first MPS goes unanswered
  Run();
  ASSERT_EQ(rig_->finishCode, 0);
  struct Case {
    const char* what;
    std::string command;
    int n;
    std::int64_t atLeast, atMost;
  };
  const std::int64_t turn = 200 + kQuickCommandPauseMs, postPage = 500 + kQuickCommandPauseMs;
  const std::int64_t xonWait = TicksToMs(18), answerWait = TicksToMs(54);
  for (const Case& c : std::vector<Case>{
           {"TSI after the DIS", "AT+FTH=3", 0, turn, turn + 40},
           {"page 1 after the CFR", "AT+FTM=146", 0, turn, turn + 40},
           {"page 1 data after its CONNECT", "page data", 0, xonWait, xonWait + 60},
           {"page 2 data after its CONNECT", "page data", 1, xonWait, xonWait + 60},
           {"MPS after page 1", "AT+FTH=3", 1, postPage, postPage + 40},
           {"MPS again after no answer", " AT+FTH=3", 0, answerWait + 500, answerWait + 600},
           {"EOP after page 2", "AT+FTH=3", 2, postPage, postPage + 40},
       }) {
    SCOPED_TRACE(c.what);
    const std::int64_t gap = GapBefore(modem_, c.command, c.n);
    EXPECT_GE(gap, c.atLeast);
    EXPECT_LE(gap, c.atMost);
  }
}

TEST_F(SenderClass1, BusyNumberIsRedialledAfterEachWaitThenGivenUp) {
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(20, 1)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  rig_->session().DialAttempts = 3;
  modem_.dialResult = "BUSY";
  std::vector<std::uint64_t> dials;
  rig_->onMessage = [&](std::uint32_t m, std::uintptr_t) {
    if (m == FXM_STATUS && rig_->session().Status == scDialing) dials.push_back(port_.NowMs());
  };
  Run();
  int dialCount = 0;
  for (const std::string& c : modem_.commands) dialCount += c == "ATDT5551234" ? 1 : 0;
  EXPECT_EQ(dialCount, 3);
  EXPECT_EQ(rig_->errors, (std::vector<int>{kErrBusy}));
  EXPECT_EQ(rig_->finishCode, kErrBusy);
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
  // No hang-up: the call never connected.
  for (const std::string& c : modem_.commands) EXPECT_EQ(c.find("ATH"), std::string::npos) << c;
  ASSERT_GE(dials.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_GE(dials[i] - dials[i - 1], TicksToMs(1092)) << i;
}

// What the dial command may be answered with, and how the job ends.
TEST_F(SenderClass1, DialResultsEndTheJobWithTheirCodes) {
  struct Case {
    const char* result;
    int code;
  };
  for (const Case& c : {Case{"VOICE", kErrVoice}, Case{"NO DIALTONE", kErrNoDialTone}, Case{"NO CARRIER", kErrNoConnect}}) {
    SCOPED_TRACE(c.result);
    FakePort port;
    ScopedMsClock clock(&port);
    Class1Modem modem(port);
    test::SenderRig rig(port);
    rig.session().FaxClass = fcClass1;
    port.Respond(std::string(kBuiltInInit) + "\r", "\r\nOK\r\n", 20);
    port.Respond("ATH0\r", "\r\nOK\r\n", 20, true);
    test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(10, 1)});
    rig.jobs = {{"5551234", Path("fax.apf"), ""}};
    modem.dialResult = c.result;
    LaunchPlayed(port, rig, modem, "AT+FCLASS=1\r");
    RunPlayed(port, rig, modem, 60);
    EXPECT_EQ(rig.errors, (std::vector<int>{c.code}));
    EXPECT_EQ(rig.logs, (std::vector<int>{1, 3}));
    EXPECT_EQ(rig.finishes, 1);
  }
}

// Output held by the line and drained at 1200 bytes/s: each event puts only what fits, waits
// for a condition not yet true, and the page of DLE bytes reaches the line exactly.
TEST_F(SenderClass1, PagePacedByASlowLineArrivesExactly) {
  const std::vector<std::uint8_t> page(20000, 0x10);
  test::WriteAPF(Path("fax.apf"), {{page, 0}});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  rig_->sender->HeaderLine.clear();
  LaunchPlayed(port_, *rig_, modem_, "AT+FCLASS=1\r");
  port_.HoldOutput(true);
  std::size_t callsAtPageStart = 0, callsAtPageEnd = 0;
  RunPlayed(port_, *rig_, modem_, 120, [&] {
    if (modem_.data.size() == 2 && callsAtPageStart == 0) callsAtPageStart = port_.Calls().size();
    if (modem_.data.size() == 2 && !modem_.framesSent.empty() && modem_.framesSent.back()[2] == fcfEOP && callsAtPageEnd == 0)
      callsAtPageEnd = port_.Calls().size();
    port_.DrainOutput(24);  // 1200 bytes a second
  });
  EXPECT_EQ(rig_->finishCode, 0);
  ASSERT_EQ(modem_.data.size(), 2u);
  const std::vector<std::uint8_t>& got = modem_.data[1].bytes;
  ASSERT_GE(got.size(), page.size());
  EXPECT_TRUE(std::equal(page.begin(), page.end(), got.end() - static_cast<std::ptrdiff_t>(page.size())));
  // Ahead of the page only the blank lines and zero fill (no stray DLE).
  EXPECT_EQ(std::count(got.begin(), got.end() - static_cast<std::ptrdiff_t>(page.size()), 0x10), 0);
  int events = 0, fullPuts = 0;
  for (std::size_t i = callsAtPageStart; i < callsAtPageEnd; ++i) {
    const std::string& c = port_.Calls()[i];
    events += c.rfind("Notify(0x7E04", 0) == 0 ? 1 : 0;
    fullPuts += c.find(") = -3006") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(fullPuts, 0);
  // 40000 bytes on the line after doubling: about one event per 4096 bytes of room.
  EXPECT_GT(events, 5) << events;
  EXPECT_LE(events, 40) << events;
  EXPECT_GE(port_.NowMs(), 30000u);  // the line took its time
}

// A command that cannot be put ends the job with the put's error (no answer would ever come).
TEST_F(SenderClass1, FailedCommandPutEndsTheJob) {
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(10, 1)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  rig_->onMessage = [&](std::uint32_t m, std::uintptr_t) {
    if (m == FXM_STATUS && rig_->session().Status == scRemoteIdKnown) port_.FailPut(kErrWriteFailed);
  };
  Run(120);
  EXPECT_EQ(rig_->finishes, 1);
  EXPECT_EQ(rig_->errors, (std::vector<int>{kErrWriteFailed}));
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
  EXPECT_LT(port_.NowMs(), 60000u);  // ended by the failure, not by a time-out
}

// An abort in a Class 1 data phase: our output is dropped, and since ATH0 is only data to the
// modem there (no OK comes), the line is reset by the DTR drop.  With an OK there is no drop.
TEST_F(SenderClass1, AbortInPageDataHangsUpByDTRUnlessATH0IsAnswered) {
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered);
    FakePort port;
    ScopedMsClock clock(&port);
    Class1Modem modem(port);
    test::SenderRig rig(port);
    rig.session().FaxClass = fcClass1;
    port.Respond(std::string(kBuiltInInit) + "\r", "\r\nOK\r\n", 20);
    if (answered) port.Respond("ATH0\r", "\r\nOK\r\n", 20, true);
    test::WriteAPF(Path("fax.apf"), {{std::vector<std::uint8_t>(60000, 0x55), 0}});
    rig.jobs = {{"5551234", Path("fax.apf"), ""}};
    LaunchPlayed(port, rig, modem, "AT+FCLASS=1\r");
    port.HoldOutput(true);
    bool aborted = false;
    RunPlayed(port, rig, modem, 120, [&] {
      port.DrainOutput(48);
      if (!aborted && rig.session().BytesDone > 8000) {
        aborted = true;
        port.ClearCalls();
        port.HoldOutput(false);
        AbortFaxSession(rig.sender);
      }
    });
    ASSERT_TRUE(aborted);
    EXPECT_EQ(rig.finishes, 1);
    EXPECT_EQ(rig.finishCode, kErrCancelRequested);
    EXPECT_TRUE(rig.errors.empty());
    EXPECT_EQ(rig.logs, (std::vector<int>{1, 3}));
    const auto calls = port.Log({"CharReady", "GetChar", "InputUsed", "OutputUsed", "OutputFree"});
    auto find = [&](std::string_view prefix) {
      for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
      return -1;
    };
    const int flush = find("FlushOutput"), ath = find("PutBlock(5)") >= 0 ? find("PutBlock(5)") : find("PutString(\"ATH0"),
              drop = find("SetDtrRts(0, 0)");
    ASSERT_GE(flush, 0);
    ASSERT_GE(ath, 0);
    EXPECT_LT(flush, ath);
    if (answered) {
      EXPECT_EQ(drop, -1);
    } else {
      EXPECT_GT(drop, ath);
    }
  }
}

// Line records are bounded as the page decoder bounds them: a record longer than 4096 bytes
// gives its first 4096 (the next length word follows them), and a record that claims more than
// the page holds is cut at the page's end.  The line then still decodes to the page.
TEST_F(SenderClass1, LineRecordsAreBoundedByTheirLimitAndThePage) {
  const auto page = test::PatternPage(20, 1);
  std::vector<std::uint8_t> records = test::CodedRecords(page);
  // The first record grows to 5000 bytes of zero fill.
  const std::size_t first = records[0] | (records[1] << 8);
  records.insert(records.begin() + 2 + static_cast<std::ptrdiff_t>(first), 5000 - first, 0);
  records[0] = 5000 & 0xFF;
  records[1] = 5000 >> 8;
  // The last record (the RTC) claims more than is left of the page.
  const std::size_t rtcAt = records.size() - kRtcBytes - 2;
  records[rtcAt] = 0xE8;
  records[rtcAt + 1] = 0x03;
  test::WriteAPF(Path("fax.apf"), {{records, pgLineRecords}});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  Run();
  EXPECT_EQ(rig_->finishCode, 0);
  ASSERT_EQ(modem_.data.size(), 2u);
  const auto want = test::ExpectedPage("VEL TEST Page 1 of 1", page.rows);
  EXPECT_EQ(test::FirstDifferentRow(DecodePage(modem_.data[1].bytes, static_cast<int>(want.size())), want), -1);
  // Nothing but zero fill of the long record went out beyond its first 4096 bytes.
  EXPECT_LE(modem_.data[1].bytes.size(), records.size() + 2000);
}

// ---- Class 2 and 2.0 ----------------------------------------------------------------------

class SenderClass2 : public ::testing::TestWithParam<TFaxClass> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vel_sender2_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    rig_ = std::make_unique<test::SenderRig>(port_);
    rig_->session().FaxClass = GetParam();
    rig_->modem().DesiredBPS = 9600;
    port_.Respond(std::string(kBuiltInInit) + "\r", "\r\nOK\r\n", 20);
    port_.Respond("ATH0\r", "\r\nOK\r\n", 20, true);
  }
  void TearDown() override {
    rig_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  bool Class20() const { return GetParam() == fcClass2_0; }

  void Run(int seconds = 600) {
    LaunchPlayed(port_, *rig_, modem_, "AT+FCLASS=");
    RunPlayed(port_, *rig_, modem_, seconds);
  }
  int Count(std::string_view command) const {
    int n = 0;
    for (const std::string& c : modem_.commands) n += c == command ? 1 : 0;
    return n;
  }

  FakePort port_;
  ScopedMsClock clock_{&port_};
  test::Class2Modem modem_{port_, GetParam() == fcClass2_0};
  std::unique_ptr<test::SenderRig> rig_;
  std::filesystem::path dir_;
};

TEST_P(SenderClass2, CapabilitiesOfANormalPageAt9600) {
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(10, 1)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  Run();
  EXPECT_EQ(rig_->finishCode, 0);
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));
  EXPECT_EQ(Count(Class20() ? "AT+FIS=0,3,0,2,0,0,0,0" : "AT+FDIS=0,3,0,2,0,0,0,0"), 1);
  EXPECT_EQ(rig_->session().RemoteID, "REMOTE");
}

// PageRetryLimit 2: a third refusal of the same page ends the fax with the class's session end.
TEST_P(SenderClass2, ThirdRefusalEndsTheFax) {
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(10, 1), test::PatternPage(10, 2)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  for (int i = 0; i < 3; ++i) modem_.verdicts.push_back(Class20() ? "ERROR" : "+FPTS:2");
  Run();
  EXPECT_EQ(rig_->finishCode, kErrMidSession);
  EXPECT_EQ(Count(Class20() ? "AT+FKS" : "AT+FK"), 1);
  EXPECT_EQ(modem_.pages.size(), 3u);  // the first try and the two repeats the limit allows
}

TEST_P(SenderClass2, TwoRefusalsThenAcceptedGoesOnWithTheNextPage) {
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(10, 1), test::PatternPage(10, 2)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  for (int i = 0; i < 2; ++i) modem_.verdicts.push_back(Class20() ? "ERROR" : "+FPTS:2");
  Run();
  EXPECT_EQ(rig_->finishCode, 0);
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 2}));
  ASSERT_EQ(modem_.pages.size(), 4u);  // page 1 three times, then page 2
  EXPECT_EQ(modem_.pages[0], modem_.pages[2]);
  EXPECT_NE(modem_.pages[2], modem_.pages[3]);
}

TEST_P(SenderClass2, TheVerdictIsThePageStatusNotTheOK) {
  if (Class20()) {
    // Class 2.0: a hang-up cause before the OK.
    modem_.verdicts = {"+FHS:A0\r\n\r\nOK"};
  } else {
    modem_.verdicts = {"+FHNG:50"};
  }
  test::WriteAPFPages(Path("fax.apf"), {test::PatternPage(10, 1)});
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  Run();
  EXPECT_EQ(rig_->finishCode, kErrPageEnd);
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
  EXPECT_EQ(rig_->modem().HangupReason, Class20() ? 100 : 50);
}

TEST_P(SenderClass2, CoverOnlyJobEndsItsPageAsTheLast) {
  std::ofstream(Path("cover.txt")) << "Hello\n";
  rig_->jobs = {{"5551234", "", Path("cover.txt")}};
  Run();
  EXPECT_EQ(rig_->finishCode, 0);
  ASSERT_EQ(modem_.pageEnds.size(), 1u);
  EXPECT_EQ(modem_.pageEnds[0], Class20() ? '.' : '\x03');
  if (!Class20()) {
    EXPECT_EQ(modem_.lastFET, "AT+FET=2");
  }
}

TEST_P(SenderClass2, TruncatedPageIsAReadPastTheEnd) {
  std::vector<test::APFPageSpec> pages = {{test::CodedRecords(test::PatternPage(40, 1)), pgLineRecords}};
  test::WriteAPF(Path("fax.apf"), pages);
  std::filesystem::resize_file(Path("fax.apf"), std::filesystem::file_size(Path("fax.apf")) - 100);
  rig_->jobs = {{"5551234", Path("fax.apf"), ""}};
  Run();
  EXPECT_EQ(rig_->errors, (std::vector<int>{ioReadPastEnd}));
  EXPECT_EQ(rig_->logs, (std::vector<int>{1, 3}));
}

INSTANTIATE_TEST_SUITE_P(Classes, SenderClass2, ::testing::Values(fcClass2, fcClass2_0),
                         [](const auto& info) { return info.param == fcClass2 ? "Class2" : "Class20"; });

}  // namespace
}  // namespace vel
