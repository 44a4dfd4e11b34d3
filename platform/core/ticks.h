// Session timing: the 55 ms tick (1675 ticks per 92 seconds), tick countdowns and the
// millisecond clock.  The clock runs on std::chrono::steady_clock; tests replace it with a
// ManualClock so that time-outs are checked without waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace vel {

inline constexpr std::int32_t kTicksPerPeriod = 1675;   // ticks in ...
inline constexpr std::int32_t kSecondsPerPeriod = 92;   // ... this many seconds
// The longest countdown: what still fits a signed 31-bit millisecond difference.
inline constexpr std::int32_t kMaxCountdownTicks = 39045157;

// S * 1675 div 92 (negative seconds give 0).
constexpr std::int32_t SecondsToTicks(std::int32_t seconds) noexcept {
  return seconds <= 0 ? 0 : static_cast<std::int32_t>(static_cast<std::int64_t>(seconds) * kTicksPerPeriod / kSecondsPerPeriod);
}
// (T + 9) * 92 div 1675 (negative ticks give 0).
constexpr std::int32_t TicksToSeconds(std::int32_t ticks) noexcept {
  return ticks <= 0 ? 0 : static_cast<std::int32_t>((static_cast<std::int64_t>(ticks) + 9) * kSecondsPerPeriod / kTicksPerPeriod);
}

// A source of monotonic milliseconds.
class MsClock {
 public:
  virtual ~MsClock() = default;
  virtual std::uint64_t NowMs() const = 0;
  // Returns once NowMs() has reached `deadlineMs`.
  virtual void SleepUntilMs(std::uint64_t deadlineMs) = 0;
};

// Milliseconds since the clock started: steady_clock, or the clock set with SetMsClock.
std::uint64_t NowMs();
// The clock as the engine sees it: milliseconds masked to 31 bits (it wraps after ~24.8 days).
std::uint32_t FaxClockMs();
// The tick counter: NowMs() in 55 ms ticks, as a 32-bit count that wraps.
std::uint32_t NowTicks();
// Sleeps until `ms` milliseconds have passed on the clock (0 returns at once).
void DelayMs(std::uint32_t ms);

// Replaces the clock for tests (nullptr restores steady_clock).  The clock must outlive its use.
void SetMsClock(MsClock* clock) noexcept;

// A clock that moves only when told to; sleeping on it moves it to the deadline at once.
class ManualClock : public MsClock {
 public:
  explicit ManualClock(std::uint64_t startMs = 0) : now_(startMs) {}
  std::uint64_t NowMs() const override { return now_.load(); }
  void SleepUntilMs(std::uint64_t deadlineMs) override;
  void Set(std::uint64_t ms) { now_.store(ms); }
  void Advance(std::uint64_t ms) { now_.fetch_add(ms); }
  // Moves the clock by whole ticks (each tick is 92000 / 1675 ms, about 54.9 ms).
  void AdvanceTicks(std::uint32_t ticks);

 private:
  std::atomic<std::uint64_t> now_;
};

// Milliseconds of a tick count (rounded up, so that `ticks` ticks have surely passed).
constexpr std::uint64_t TicksToMs(std::uint64_t ticks) noexcept {
  return (ticks * 1000 * kSecondsPerPeriod + kTicksPerPeriod - 1) / kTicksPerPeriod;
}

// A countdown in ticks: two 32-bit tick values, start and end, as the engine records hold.
struct Countdown {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  // Starts at now for `ticks` ticks (capped at kMaxCountdownTicks; negative counts as 0).
  void Start(std::int32_t ticks);
  // True once the end has passed; correct across the wrap of the tick counter.
  bool Expired() const;
  // Ticks until the end (0 once expired).
  std::int32_t RemainingTicks() const;
};

}  // namespace vel
