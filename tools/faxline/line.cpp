/*
 * Runs one simulated call between two stations in turns of 160 samples. Stations do not change the
 * call directly: they queue requests, and Turn lets both stations work, carries out the queue,
 * runs the timer of the current state, passes the audio across and then advances now_, the sample
 * count from which all times here derive. Attach must come before the first Turn, which uses both
 * station pointers unchecked. PhaseWatch is fed with T.30 frames apart from this path, and
 * CheckCut reads it to decide when to cut the line.
 */
#include "tools/faxline/line.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/faxline/log.h"

namespace faxline {
namespace {

constexpr std::int64_t Samples(double seconds) { return static_cast<std::int64_t>(seconds * kSampleRate); }

constexpr std::int64_t kRingPeriod = 6 * kSampleRate;  // one ring every six seconds

// These words go into the call record as well as the log, so changing one changes the report.
const char* DialResultName(DialResult r) {
  switch (r) {
    case DialResult::Answer: return "connected";
    case DialResult::Busy: return "busy";
    case DialResult::NoAnswer: return "no-answer";
    case DialResult::NoDialTone: return "no-dialtone";
  }
  return "?";
}

bool IsPostPageCommand(int fcf) {
  return fcf == T30_MPS || fcf == T30_EOP || fcf == T30_EOM || fcf == T30_PRI_MPS || fcf == T30_PRI_EOP ||
         fcf == T30_PRI_EOM;
}

}  // namespace

void PhaseWatch::OnFrame(const std::uint8_t* msg, int len) {
  if (msg == nullptr || len < 3) return;
  // Masking DTC like the other frames would turn it into DIS, so these two are compared unmasked.
  const int raw = msg[2];
  // DIS/DTC differ only in the bit that is the X bit of the other frames.
  const int fcf = (raw == T30_DIS || raw == T30_DTC) ? raw : (raw & 0xFE);
  if (raw == T30_DIS || raw == T30_DTC || fcf == T30_DCS) phaseB_ = true;
  int postPage = 0;
  if (IsPostPageCommand(fcf)) postPage = fcf;
  // Error correction: a partial page signal ends the page when its second FCF is a post-page
  // command; one with a null second FCF only ends a block.
  if (fcf == T30_PPS && len > 3 && IsPostPageCommand(msg[3] & 0xFE)) postPage = msg[3] & 0xFE;
  if (postPage != 0) {
    // A repeated post-page command finds the page already inactive, so MPS sent twice still counts
    // one ended page.
    if (pageActive_) {
      pageActive_ = false;
      ++pagesEnded_;
    }
    phaseD_ = true;
    lastPostPage_ = postPage;
    return;
  }
  switch (fcf) {
    // Training succeeded, so image data comes next. A run of CFR, MPS, MCF gives page 1, then 0,
    // then page 2 on the line.
    case T30_CFR:
      pageActive_ = true;
      break;
    case T30_MCF:
      // After MPS the next page follows at once, without a new training.
      if (lastPostPage_ == T30_MPS || lastPostPage_ == T30_PRI_MPS) pageActive_ = true;
      // Cleared so that a later MCF, such as one confirming an error-correction block, cannot
      // start a page by itself.
      lastPostPage_ = 0;
      break;
    case T30_RTP:
    case T30_RTN:
    case T30_DCS:
    case T30_DCN:
      // After these no image data follows until another CFR. The count of ended pages is kept.
      pageActive_ = false;
      lastPostPage_ = 0;
      break;
    default:
      break;
  }
}

// Keeps a reference to the options, which must outlive the line. Each delay queue starts filled
// with silence, and its length is the delay: 100 ms gives 800 samples, 0 ms an empty queue.
Line::Line(const Options& options) : options_(options) {
  const size_t samples = static_cast<size_t>(options.delayMs * kSampleRate / 1000.0);
  delayToPort_.assign(samples, 0);
  delayToFar_.assign(samples, 0);
}

Line::~Line() {
  if (noiseToPort_) awgn_free(noiseToPort_);
  if (noiseToFar_) awgn_free(noiseToFar_);
}

void Line::Attach(Station& port, Station& far) {
  port_ = &port;
  far_ = &far;
}

void Line::RequestDial(Station& caller, const std::string& number) {
  requests_.push_back({Request::Kind::Dial, &caller, number});
}

void Line::RequestAnswer(Station& station) { requests_.push_back({Request::Kind::Answer, &station, {}}); }

void Line::RequestHangup(Station& station) { requests_.push_back({Request::Kind::Hangup, &station, {}}); }

void Line::Turn() {
  SetLogClock(seconds());
  port_->Service();
  far_->Service();
  // Requests made during Service are carried out in this same turn; those made later, during the
  // audio, wait for the next one. The request is copied because pop_front destroys the element.
  while (!requests_.empty()) {
    Request r = requests_.front();
    requests_.pop_front();
    Carry(r);
  }
  switch (state_) {
    case State::Ringing:
      if (now_ >= nextRingAt_) {
        // Tested before ringing, so the last ring gets its full period. With maxRings 3 the rings
        // come 1, 7 and 13 seconds after dialling and the call fails at 19.
        if (record_.rings >= options_.maxRings) {
          LogEvent("%s: no answer after %d rings", caller_->name().c_str(), record_.rings);
          record_.outcome = "no-answer";
          // End clears caller_, so it is saved first. The station is told afterwards, when the
          // line is already idle.
          Station* caller = caller_;
          End(nullptr);
          caller->CallFailed(DialResult::NoAnswer);
        } else {
          ++record_.rings;
          LogEvent("ring %d at %s", record_.rings, callee_->name().c_str());
          callee_->Ring();
          nextRingAt_ = now_ + kRingPeriod;
        }
      }
      break;
    case State::Failing:
      if (now_ >= failAt_) {
        LogEvent("%s: %s", caller_->name().c_str(), DialResultName(failWith_));
        record_.outcome = DialResultName(failWith_);
        Station* caller = caller_;
        End(nullptr);
        caller->CallFailed(failWith_);
      }
      break;
    case State::Connected:
      CheckCut();
      break;
    default:
      break;
  }
  Audio();
  now_ += kTurnSamples;
}

void Line::Carry(const Request& r) {
  Station* s = r.station;
  switch (r.kind) {
    case Request::Kind::Dial:
      if (state_ == State::Over) {
        // One call a run: the far end's report speaks of that call alone.
        LogEvent("%s dials %s after the call: no dial tone", s->name().c_str(), r.number.c_str());
        s->CallFailed(DialResult::NoDialTone);
        return;
      }
      if (state_ != State::Idle) {
        // A party to the call under way gets no reply. If both stations dial in one turn, the
        // first request wins and the second is dropped.
        if (s != caller_ && s != callee_) s->CallFailed(DialResult::Busy);
        return;
      }
      caller_ = s;
      callee_ = Other(s);
      // A fresh record also makes over() false again after an earlier failed attempt.
      record_ = CallRecord{};
      record_.caller = s->name();
      record_.number = r.number;
      LogEvent("%s dials '%s'", s->name().c_str(), r.number.c_str());
      if (options_.dialResult != DialResult::Answer) {
        state_ = State::Failing;
        failWith_ = options_.dialResult;
        switch (failWith_) {
          case DialResult::Busy: failAt_ = now_ + Samples(2); break;
          case DialResult::NoAnswer: failAt_ = now_ + options_.maxRings * kRingPeriod; break;
          default: failAt_ = now_ + Samples(1); break;
        }
      } else if (waitingOffHook_ == callee_) {
        Connect();
      } else {
        state_ = State::Ringing;
        nextRingAt_ = now_ + Samples(1);  // the exchange takes a moment before the first ring
      }
      return;
    case Request::Kind::Answer:
      if (state_ == State::Ringing && s == callee_) {
        Connect();
      } else if (state_ == State::Idle) {
        LogEvent("%s answers with no call: off hook, waiting", s->name().c_str());
        waitingOffHook_ = s;
      }
      return;
    case Request::Kind::Hangup:
      if (waitingOffHook_ == s) waitingOffHook_ = nullptr;
      if (state_ == State::Connected && (s == caller_ || s == callee_)) {
        LogEvent("%s hangs up", s->name().c_str());
        Station* other = Other(s);
        End(s);
        // Before the connection only the caller can end the attempt; a hangup by the called
        // station then leaves it running.
        other->FarHungUp();
      } else if ((state_ == State::Ringing || state_ == State::Failing) && s == caller_) {
        LogEvent("%s gives up the call", s->name().c_str());
        record_.outcome = "abandoned";
        End(s);
      }
      return;
  }
}

void Line::Connect() {
  state_ = State::Connected;
  waitingOffHook_ = nullptr;
  connectedAt_ = now_;
  cutArmedAt_ = -1;
  record_.outcome = "connected";
  record_.connectedAt = seconds();
  LogEvent("%s answers: connected", callee_->name().c_str());
  if (options_.noiseDbm0) {
    const float level = static_cast<float>(*options_.noiseDbm0);
    // Generators are made at the first connection that needs them. The fixed seed makes noise
    // repeatable between runs, and seed + 1 keeps the two directions from carrying the same noise.
    if (options_.noiseDirection != Direction::ToFar && !noiseToPort_)
      noiseToPort_ = awgn_init_dbm0(nullptr, options_.noiseSeed, level);
    if (options_.noiseDirection != Direction::ToPort && !noiseToFar_)
      noiseToFar_ = awgn_init_dbm0(nullptr, options_.noiseSeed + 1, level);
  }
  caller_->FarAnswered();
  callee_->Answered();
}

// A null station means the line itself ended the call. A connected call leads to Over, which
// refuses further dialling, while a failed attempt returns to Idle and may be followed by another.
void Line::End(Station* by) {
  record_.clearedBy = by ? by->name() : "line";
  record_.endedAt = seconds();
  state_ = state_ == State::Connected ? State::Over : State::Idle;
  if (state_ == State::Idle && record_.outcome == "none") record_.outcome = "abandoned";
  caller_ = nullptr;
  callee_ = nullptr;
  overAt_ = seconds();
}

void Line::CheckCut() {
  const HangupAt& h = options_.hangup;
  bool event = false;
  switch (h.kind) {
    case HangupAt::Kind::Never: return;
    case HangupAt::Kind::Time: event = true; break;
    case HangupAt::Kind::PhaseB: event = phases_.phaseBSeen(); break;
    case HangupAt::Kind::PhaseD: event = phases_.phaseDSeen(); break;
    case HangupAt::Kind::Page: event = phases_.pageOnLine() == h.page; break;
  }
  if (!event) return;
  // The delay runs from the connection for Time and from the first turn that sees the event for
  // the rest. A delay of 1.5 seconds is 12000 samples, or 75 turns. The event must still hold when
  // it runs out.
  if (cutArmedAt_ < 0) cutArmedAt_ = h.kind == HangupAt::Kind::Time ? connectedAt_ : now_;
  if (now_ - cutArmedAt_ < Samples(h.seconds)) return;
  LogEvent("line cut (page on line %d, pages ended %d)", phases_.pageOnLine(), phases_.pagesEnded());
  End(nullptr);
  port_->FarHungUp();
  far_->FarHungUp();
}

// The end is exclusive: start 2, length 1 mutes from 2.0 up to but not including 3.0. The answer
// applies to a whole turn, so the grain is 20 ms.
bool Line::Muted(Direction d, double sinceConnect) const {
  for (const auto& m : options_.mutes) {
    if ((m.direction == d || m.direction == Direction::Both) && sinceConnect >= m.start &&
        sinceConnect < m.start + m.length)
      return true;
  }
  return false;
}

void Line::AddNoise(awgn_state_s* noise, std::int16_t* amp, int len) {
  if (!noise) return;
  for (int i = 0; i < len; ++i) {
    int v = amp[i] + awgn(noise);
    // Without the clamp a loud sum would wrap round: 32000 + 1000 would become -32536 and not
    // 32767.
    amp[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
  }
}

void Line::Attenuate(Direction d, std::int16_t* amp, int len) const {
  if (options_.lossDb <= 0 || (options_.lossDirection != Direction::Both && options_.lossDirection != d)) return;
  // A loss of 6 dB gives a gain of about 0.501, so 10000 becomes 5012. The gain is below 1 here,
  // so no clamp is needed.
  const double gain = std::pow(10.0, -options_.lossDb / 20.0);
  for (int i = 0; i < len; ++i) amp[i] = static_cast<std::int16_t>(std::lround(amp[i] * gain));
}

// Adds and removes the same number of samples, so the queue keeps its length. An empty queue means
// no delay and leaves the audio untouched.
void Line::Delay(std::deque<std::int16_t>& fifo, std::int16_t* amp, int len) {
  if (fifo.empty()) return;
  fifo.insert(fifo.end(), amp, amp + len);
  for (int i = 0; i < len; ++i) {
    amp[i] = fifo.front();
    fifo.pop_front();
  }
}

void Line::Audio() {
  std::int16_t fromPort[kTurnSamples];
  std::int16_t fromFar[kTurnSamples];
  // Both stations transmit before either receives, so neither can react to the other within a
  // turn.
  port_->Transmit(fromPort, kTurnSamples);
  far_->Transmit(fromFar, kTurnSamples);
  if (state_ == State::Connected) {
    const double since = static_cast<double>(now_ - connectedAt_) / kSampleRate;
    // Noise comes last, so a muted stretch still carries it and the loss does not weaken it.
    if (Muted(Direction::ToPort, since)) std::memset(fromFar, 0, sizeof fromFar);
    if (Muted(Direction::ToFar, since)) std::memset(fromPort, 0, sizeof fromPort);
    Attenuate(Direction::ToPort, fromFar, kTurnSamples);
    Attenuate(Direction::ToFar, fromPort, kTurnSamples);
    AddNoise(noiseToPort_, fromFar, kTurnSamples);
    AddNoise(noiseToFar_, fromPort, kTurnSamples);
  } else {
    // Nothing crosses a line that carries no call.
    std::memset(fromPort, 0, sizeof fromPort);
    std::memset(fromFar, 0, sizeof fromFar);
  }
  // The delay holds what is already on its way, so a cut still silences the line at once.
  Delay(delayToPort_, fromFar, kTurnSamples);
  Delay(delayToFar_, fromPort, kTurnSamples);
  if (state_ != State::Connected) {
    std::memset(fromPort, 0, sizeof fromPort);
    std::memset(fromFar, 0, sizeof fromFar);
  }
  if (state_ == State::Connected) {
    // The monitor hears what the receivers get, after impairments and delay.
    monitor_.Hear(Direction::ToPort, fromFar, kTurnSamples, seconds());
    monitor_.Hear(Direction::ToFar, fromPort, kTurnSamples, seconds());
  }
  port_->Receive(fromFar, kTurnSamples);
  far_->Receive(fromPort, kTurnSamples);
}

}  // namespace faxline
