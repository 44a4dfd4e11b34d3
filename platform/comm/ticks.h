// Session time in 55 ms ticks, countdowns and tick waits, on a replaceable clock.
//
// The program runs on the steady clock.  A unit test installs the FakePort (or any
// TickClock) with ScopedTickClock so that waits advance its virtual time instead of
// sleeping.
#pragma once

#include <cstdint>

namespace vel {

inline constexpr std::uint32_t kTickMs = 55;
inline constexpr std::uint32_t kCountdownCap = 39045157;  // ticks

// S * 1675 div 92 and (T + 9) * 92 div 1675.
inline constexpr std::uint32_t SecondsToTicks(std::uint32_t s) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(s) * 1675 / 92);
}
inline constexpr std::uint32_t TicksToSeconds(std::uint32_t t) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(t) + 9) * 92 / 1675);
}

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual std::uint64_t NowMs() = 0;               // monotonic milliseconds
  virtual void SleepUntilMs(std::uint64_t ms) = 0;  // returns at or after that moment
};

// The clock in use (the steady clock unless a test installed another).
TickClock& CurrentTickClock();
std::uint64_t NowMs();
inline std::uint64_t NowTicks() { return NowMs() / kTickMs; }

class ScopedTickClock {
 public:
  explicit ScopedTickClock(TickClock* clock);
  ~ScopedTickClock();
  ScopedTickClock(const ScopedTickClock&) = delete;
  ScopedTickClock& operator=(const ScopedTickClock&) = delete;

 private:
  TickClock* previous_;
};

// A countdown of ticks (capped at kCountdownCap).
struct Countdown {
  std::uint64_t startMs = 0;
  std::uint64_t endMs = 0;
};
Countdown StartCountdown(std::uint32_t ticks);
bool CountdownExpired(const Countdown& c);

// Waits `ticks`; with `yield`, handles window messages through the yield hook once per
// tick and stops early with -1003 when the program is quitting.  0 otherwise.
int WaitTicks(std::uint32_t ticks, bool yield);
// Sleeps until `ms` milliseconds from now (no message handling).
void DelayMs(std::uint32_t ms);

}  // namespace vel
