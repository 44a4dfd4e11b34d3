/*
 * Drives a phone line between two stations turn by turn and checks what each end is told and
 * hears. A test asks the line for a dial, answer or hangup, runs enough turns for it to take
 * effect, then looks at the stations' event logs, their last audio block and the line's call
 * record. Time is counted in turns of 160 samples, 20 ms at 8000 samples a second. The last test
 * leaves the line aside and feeds T.30 frames straight to the watcher that counts pages.
 */
#include "tools/faxline/line.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <cmath>
#include <string>
#include <vector>

namespace faxline {
namespace {

// A station that records what the line told it and sends a constant level.
class FakeStation : public Station {
 public:
  // The name is what the call record reports back, as in caller "port" or clearedBy "far", so the
  // tests depend on it.
  FakeStation(const std::string& name, std::int16_t level) : Station(name), level_(level) {}
  void Ring() override { events.push_back("ring"); }
  void FarAnswered() override { events.push_back("far-answered"); }
  void Answered() override { events.push_back("answered"); }
  void CallFailed(DialResult why) override {
    // Whatever is neither Busy nor NoAnswer is logged as no-dialtone, so a new DialResult value
    // would pass under that name until it gets its own branch.
    events.push_back(why == DialResult::Busy ? "busy" : why == DialResult::NoAnswer ? "no-answer" : "no-dialtone");
  }
  void FarHungUp() override { events.push_back("far-hung-up"); }
  void Transmit(std::int16_t* amp, int len) override {
    for (int i = 0; i < len; ++i) amp[i] = level_;
  }
  // Each turn replaces the block before it, so a test sees just the last turn it ran and must stop
  // at the right one.
  void Receive(std::int16_t* amp, int len) override { heard.assign(amp, amp + len); }
  void Service() override {}

  std::vector<std::string> events;
  std::vector<std::int16_t> heard;

 private:
  std::int16_t level_;
};

struct Rig {
  // The line is built from the member, not from o, which has been moved from by then. This relies
  // on options being declared before line; the stations also come before it, so they exist when
  // they are attached.
  explicit Rig(Options o) : options(std::move(o)), line(options) { line.Attach(port, far); }
  void Run(double seconds) {
    // Fifty turns make a second, and the cast drops any part of a turn: Run(0.1) is 5 turns and
    // Run(0.02) is exactly one.
    for (int i = 0; i < static_cast<int>(seconds * 50); ++i) line.Turn();
  }
  Options options;
  // The two levels differ in size and sign, so a block that reached the wrong station, or came
  // back to its sender, cannot pass for the right one.
  FakeStation port{"port", 1000};
  FakeStation far{"far", -2000};
  Line line;
};

// Without delay a block arrives whole in the turn it was sent, which lets tests compare it with a
// single constant level.
Options NoDelay() {
  Options o;
  o.delayMs = 0;
  return o;
}

TEST(FaxlineLine, DialRingAnswerConnectsAndCarriesAudio) {
  Rig r(NoDelay());
  r.line.RequestDial(r.port, "123");
  r.Run(0.5);
  EXPECT_TRUE(r.far.events.empty());  // the exchange takes a moment
  // A station is handed silence before the call is up, so heard is a full block of zeros here and
  // not an empty vector.
  EXPECT_EQ(r.far.heard, std::vector<std::int16_t>(kTurnSamples, 0));
  r.Run(1);
  ASSERT_EQ(r.far.events, std::vector<std::string>{"ring"});
  r.line.RequestAnswer(r.far);
  r.Run(0.1);
  EXPECT_TRUE(r.line.connected());
  EXPECT_EQ(r.port.events, std::vector<std::string>{"far-answered"});
  EXPECT_EQ(r.far.events, (std::vector<std::string>{"ring", "answered"}));
  EXPECT_EQ(r.far.heard, std::vector<std::int16_t>(kTurnSamples, 1000));
  EXPECT_EQ(r.port.heard, std::vector<std::int16_t>(kTurnSamples, -2000));
  EXPECT_EQ(r.line.record().caller, "port");
  EXPECT_EQ(r.line.record().number, "123");
  // The answer comes about 1.5 s after the dial, well inside the first 6 s ring period, so one
  // ring is counted.
  EXPECT_EQ(r.line.record().rings, 1);

  r.line.RequestHangup(r.far);
  r.Run(0.1);
  EXPECT_TRUE(r.line.over());
  EXPECT_EQ(r.port.events.back(), "far-hung-up");
  EXPECT_EQ(r.line.record().clearedBy, "far");
  // The port still gets a block each turn after the call is over, but the far station's level no
  // longer reaches it.
  EXPECT_EQ(r.port.heard, std::vector<std::int16_t>(kTurnSamples, 0));

  // One call a run: a second dial gets no dial tone.
  r.line.RequestDial(r.port, "456");
  r.Run(0.1);
  EXPECT_EQ(r.port.events.back(), "no-dialtone");
}

TEST(FaxlineLine, DialResults) {
  struct Case {
    DialResult result;
    double within;
    const char* event;
  };
  const Case cases[] = {
      {DialResult::Busy, 2.5, "busy"},
      {DialResult::NoDialTone, 1.5, "no-dialtone"},
      {DialResult::NoAnswer, 12.5, "no-answer"},  // two rings' time
  };
  for (const auto& c : cases) {
    Options o = NoDelay();
    o.dialResult = c.result;
    // Two rings at 6 s each put the no-answer at about 12 s, between the checks at 11.9 s and 12.5
    // s. The other two results come long before this matters.
    o.maxRings = 2;
    Rig r(o);
    r.line.RequestDial(r.port, "9");
    r.Run(c.within - 0.6);
    EXPECT_TRUE(r.port.events.empty()) << c.event;
    r.Run(0.6);
    EXPECT_EQ(r.port.events, std::vector<std::string>{c.event});
    EXPECT_TRUE(r.far.events.empty()) << "the far end never rings";
    EXPECT_EQ(r.line.record().outcome, c.event);
    EXPECT_TRUE(r.line.over());
    EXPECT_FALSE(r.line.connected());
  }
}

TEST(FaxlineLine, UnansweredCallRingsUntilNoAnswer) {
  Options o = NoDelay();
  o.maxRings = 3;
  Rig r(o);
  r.line.RequestDial(r.far, "");
  // A second for the exchange, three ring periods of 6 s and a small margin: 19.1 s. The far end
  // dials here, so it is the port that rings.
  r.Run(1 + 6 * 3 + 0.1);
  EXPECT_EQ(r.port.events, (std::vector<std::string>{"ring", "ring", "ring"}));
  EXPECT_EQ(r.far.events, std::vector<std::string>{"no-answer"});
}

// An answer asked for with no call present is kept. The later dial then connects within 0.1 s, and
// the port sees "answered" with no "ring" before it.
TEST(FaxlineLine, AnswerBeforeTheCallConnectsAtOnce) {
  Rig r(NoDelay());
  r.line.RequestAnswer(r.port);
  r.Run(0.1);
  EXPECT_FALSE(r.line.connected());
  r.line.RequestDial(r.far, "");
  r.Run(0.1);
  EXPECT_TRUE(r.line.connected());
  EXPECT_EQ(r.port.events, std::vector<std::string>{"answered"});
}

TEST(FaxlineLine, CutAtATimeEndsBothSides) {
  Options o = NoDelay();
  o.hangup.kind = HangupAt::Kind::Time;
  o.hangup.seconds = 2;
  Rig r(o);
  r.line.RequestDial(r.port, "1");
  r.Run(1.1);
  r.line.RequestAnswer(r.far);
  // The cut counts from the answer, not the dial: 3.0 s have passed since the dial and the call
  // still stands, with 1.9 s of its 2 s used. The next 0.2 s crosses the limit.
  r.Run(1.9);
  EXPECT_TRUE(r.line.connected());
  r.Run(0.2);
  EXPECT_TRUE(r.line.over());
  EXPECT_EQ(r.port.events.back(), "far-hung-up");
  EXPECT_EQ(r.far.events.back(), "far-hung-up");
  EXPECT_EQ(r.line.record().clearedBy, "line");
}

TEST(FaxlineLine, MuteSilencesOneDirectionForItsTime) {
  Options o = NoDelay();
  // Start and length are in seconds from the answer. The first look, 1.1 s in, falls inside the
  // mute from 1.0 to 1.5; the second, at 1.6, is past it.
  o.mutes.push_back({Direction::ToPort, 1.0, 0.5});
  Rig r(o);
  r.line.RequestDial(r.port, "1");
  r.Run(1.1);
  r.line.RequestAnswer(r.far);
  r.Run(1.1);
  EXPECT_EQ(r.port.heard, std::vector<std::int16_t>(kTurnSamples, 0));
  EXPECT_EQ(r.far.heard, std::vector<std::int16_t>(kTurnSamples, 1000));
  r.Run(0.5);
  EXPECT_EQ(r.port.heard, std::vector<std::int16_t>(kTurnSamples, -2000));
}

TEST(FaxlineLine, DelayAndLoss) {
  Options o;
  o.delayMs = 30;  // 240 samples: one and a half turns
  o.lossDb = 20;   // a tenth of the amplitude
  o.lossDirection = Direction::ToFar;
  Rig r(o);
  r.line.RequestDial(r.port, "1");
  r.Run(1.1);
  r.line.RequestAnswer(r.far);
  r.Run(0.02);  // the turn of the answer: nothing has arrived yet
  EXPECT_EQ(r.far.heard, std::vector<std::int16_t>(kTurnSamples, 0));
  r.Run(0.02);
  std::vector<std::int16_t> half(kTurnSamples, 0);
  // The second turn covers samples 160 to 319 of the call, and the first delayed sample lands at
  // 240, which is index 240 - 160 = 80. The 20 dB loss turns 1000 into 100.
  for (int i = 80; i < kTurnSamples; ++i) half[i] = 100;
  EXPECT_EQ(r.far.heard, half);
  for (int i = 0; i < 80; ++i) half[i] = 0;
  for (int i = 80; i < kTurnSamples; ++i) half[i] = -2000;
  EXPECT_EQ(r.port.heard, half);  // no loss that way
}

TEST(FaxlineLine, NoiseHasTheLevelAsked) {
  for (double level : {-50.0, -30.0}) {
    Options o = NoDelay();
    o.noiseDbm0 = level;
    Rig r(o);
    // The far station sends silence here: what the port hears is the noise alone.
    FakeStation quiet("far", 0);
    // Attaching again puts the quiet station in place of the rig's far one, so the answer below
    // must come from quiet as well.
    r.line.Attach(r.port, quiet);
    r.line.RequestDial(r.port, "1");
    r.Run(1.1);
    r.line.RequestAnswer(quiet);
    power_meter_t meter;
    // The shift of 10 averages over roughly 1024 samples. The 100 turns below feed 16000, enough
    // for the reading to settle before it is compared.
    power_meter_init(&meter, 10);
    for (int t = 0; t < 100; ++t) {
      r.line.Turn();
      for (std::int16_t s : r.port.heard) power_meter_update(&meter, s);
    }
    EXPECT_NEAR(power_meter_current_dbm0(&meter), level, 1.0) << level;
  }
}

// A page starts on the line when CFR or MCF lets the sender go on, and ends at the post-page
// command. MCF after EOM starts none, because the call goes back to DIS, and neither does FTT,
// which sends the training round again. PPS ends a page only when its second code names a page
// end: with 0 there page 3 stays on the line, with EOP it ends.
TEST(FaxlinePhaseWatch, FollowsPagesThroughTheFrames) {
  // FCFs as they appear on the line; the X bit set on some of them.
  struct Step {
    int fcf;
    int fcf2;
    int pageOnLine;
    int pagesEnded;
  };
  const Step steps[] = {
      {T30_DIS, 0, 0, 0},     {T30_DCS | 1, 0, 0, 0}, {T30_CFR, 0, 1, 0},     {T30_MPS | 1, 0, 0, 1},
      {T30_MCF, 0, 2, 1},     {T30_EOM | 1, 0, 0, 2}, {T30_MCF, 0, 0, 2},     {T30_DIS, 0, 0, 2},
      {T30_DCS, 0, 0, 2},     {T30_FTT, 0, 0, 2},     {T30_DCS, 0, 0, 2},     {T30_CFR, 0, 3, 2},
      {T30_PPS, 0, 3, 2},     {T30_PPS, T30_EOP, 0, 3}, {T30_MCF, 0, 0, 3},   {T30_DCN, 0, 0, 3},
  };
  PhaseWatch w;
  EXPECT_FALSE(w.phaseBSeen());
  int i = 0;
  for (const auto& s : steps) {
    std::uint8_t frame[4] = {0xff, 0x13, static_cast<std::uint8_t>(s.fcf), static_cast<std::uint8_t>(s.fcf2)};
    // The second code counts for PPS alone, so other frames are passed as three bytes.
    w.OnFrame(frame, s.fcf == T30_PPS ? 4 : 3);
    EXPECT_EQ(w.pageOnLine(), s.pageOnLine) << "step " << i;
    EXPECT_EQ(w.pagesEnded(), s.pagesEnded) << "step " << i;
    ++i;
  }
  EXPECT_TRUE(w.phaseBSeen());
  EXPECT_TRUE(w.phaseDSeen());
  // Frames too short to hold a code, or with no data at all, must leave the counts as they were.
  const std::uint8_t shortFrame[2] = {0xff, 0x13};
  w.OnFrame(shortFrame, 2);
  w.OnFrame(nullptr, 3);
  EXPECT_EQ(w.pagesEnded(), 3);
}

}  // namespace
}  // namespace faxline
