// The simulated telephone line between the port modem and the far end: call set-up (dial,
// ring, answer, busy, no answer, no dial tone), clearing, audio in 20 ms turns, and the
// impairments (noise, muting, a cut at a given phase or page).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "tools/faxline/monitor.h"
#include "tools/faxline/options.h"
#include "tools/faxline/station.h"

struct awgn_state_s;

namespace faxline {

inline constexpr int kSampleRate = 8000;
inline constexpr int kTurnSamples = 160;  // 20 ms

// Follows the T.30 frames of the far terminal to find the phase and page the call is in, so
// that the line can be cut there.
class PhaseWatch {
 public:
  // One frame seen by the terminal (sent or received): address, control, FCF, ...
  void OnFrame(const std::uint8_t* msg, int len);
  bool phaseBSeen() const { return phaseB_; }
  bool phaseDSeen() const { return phaseD_; }
  // Page whose image data is on the line now (1 = first); 0 between pages.
  int pageOnLine() const { return pageActive_ ? pagesEnded_ + 1 : 0; }
  int pagesEnded() const { return pagesEnded_; }

 private:
  bool phaseB_ = false;
  bool phaseD_ = false;
  bool pageActive_ = false;
  int pagesEnded_ = 0;
  int lastPostPage_ = 0;  // FCF of the last post-page command
};

// What happened to the call, for the report.
struct CallRecord {
  std::string outcome = "none";  // none, connected, busy, no-answer, no-dialtone
  std::string caller;            // station that dialled
  std::string number;            // what it dialled
  std::string clearedBy;         // station that hung up, or "line" for a cut
  int rings = 0;
  double connectedAt = -1;  // seconds since start
  double endedAt = -1;
};

class Line {
 public:
  explicit Line(const Options& options);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  void Attach(Station& port, Station& far);

  // Requests of the stations; carried out at the next turn.
  void RequestDial(Station& caller, const std::string& number);
  void RequestAnswer(Station& station);
  void RequestHangup(Station& station);

  // One 20 ms turn: the stations' service, queued requests, call timers, audio.
  void Turn();

  std::int64_t now() const { return now_; }
  double seconds() const { return static_cast<double>(now_) / kSampleRate; }
  bool connected() const { return state_ == State::Connected; }
  // The call, or the last failed attempt at one, is over and no other is under way.
  bool over() const { return state_ == State::Over || (state_ == State::Idle && record_.outcome != "none"); }
  double overSince() const { return overAt_; }
  const CallRecord& record() const { return record_; }

  PhaseWatch& phases() { return phases_; }
  const LineMonitor& monitor() const { return monitor_; }
  // With no T.30 terminal at either end, the phases are followed from what the line hears.
  void FollowPhasesOnTheLine() {
    monitor_.SetFrameObserver([this](const std::uint8_t* msg, int len) { phases_.OnFrame(msg, len); });
  }

 private:
  enum class State { Idle, Ringing, Failing, Connected, Over };
  struct Request {
    enum class Kind { Dial, Answer, Hangup } kind;
    Station* station;
    std::string number;
  };

  Station* Other(Station* s) const { return s == port_ ? far_ : port_; }
  void Carry(const Request& r);
  void Connect();
  void End(Station* by);
  void CheckCut();
  void Audio();
  bool Muted(Direction d, double sinceConnect) const;
  void AddNoise(awgn_state_s* noise, std::int16_t* amp, int len);
  void Attenuate(Direction d, std::int16_t* amp, int len) const;

  const Options& options_;
  Station* port_ = nullptr;
  Station* far_ = nullptr;
  State state_ = State::Idle;
  std::int64_t now_ = 0;
  std::deque<Request> requests_;

  Station* caller_ = nullptr;
  Station* callee_ = nullptr;
  Station* waitingOffHook_ = nullptr;  // answered before any call came
  std::int64_t nextRingAt_ = 0;
  std::int64_t failAt_ = 0;
  DialResult failWith_ = DialResult::Answer;
  std::int64_t connectedAt_ = 0;
  std::int64_t cutArmedAt_ = -1;
  double overAt_ = 0;

  void Delay(std::deque<std::int16_t>& fifo, std::int16_t* amp, int len);
  std::deque<std::int16_t> delayToPort_;
  std::deque<std::int16_t> delayToFar_;
  awgn_state_s* noiseToPort_ = nullptr;
  awgn_state_s* noiseToFar_ = nullptr;
  PhaseWatch phases_;
  LineMonitor monitor_;
  CallRecord record_;
};

}  // namespace faxline
