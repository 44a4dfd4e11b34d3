/*
 * Supplies the millisecond clock, the tick count derived from it, and delays and countdowns built
 * on both. Each reading goes through one atomic pointer that selects an installed clock or, when
 * null, the steady one.
 */
#include "platform/core/ticks.h"

#include <chrono>
#include <thread>

namespace vel {
namespace {
class SteadyMsClock : public MsClock {
 public:
  std::uint64_t NowMs() const override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start_).count());
  }
  void SleepUntilMs(std::uint64_t deadlineMs) override {
    std::this_thread::sleep_until(start_ + std::chrono::milliseconds(deadlineMs));
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Built on first use, and its milliseconds count from that moment.
SteadyMsClock& Steady() {
  static SteadyMsClock clock;
  return clock;
}

std::atomic<MsClock*> g_clock{nullptr};

MsClock& Clock() {
  MsClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : Steady();
}
}  // namespace

std::uint64_t NowMs() { return Clock().NowMs(); }

std::uint32_t FaxClockMs() { return static_cast<std::uint32_t>(NowMs() & 0x7FFFFFFFu); }

std::uint32_t NowTicks() {
  // ms * 1675 / 92000 without overflow for any realistic uptime (2^64 / 1675 ms ~ 350 million years).
  return static_cast<std::uint32_t>(NowMs() * kTicksPerPeriod / (1000u * kSecondsPerPeriod));
}

void DelayMs(std::uint32_t ms) {
  if (ms == 0) return;
  // Fetched once, so the deadline and the sleep refer to the same clock.
  MsClock& c = Clock();
  c.SleepUntilMs(c.NowMs() + ms);
}

void SetMsClock(MsClock* clock) noexcept { g_clock.store(clock, std::memory_order_release); }

void ManualClock::SleepUntilMs(std::uint64_t deadlineMs) {
  std::uint64_t now = now_.load();
  // A failed exchange reloads now, so the loop checks again and a sleep never moves the clock
  // back.
  while (now < deadlineMs && !now_.compare_exchange_weak(now, deadlineMs)) {
  }
}

void ManualClock::AdvanceTicks(std::uint32_t ticks) {
  // Land on the exact first millisecond of the tick `ticks` later.
  const std::uint64_t now = now_.load();
  const std::uint64_t target = now * kTicksPerPeriod / (1000u * kSecondsPerPeriod) + ticks;
  // Rounds up: from 100 ms (tick 1), one tick more is tick 2, which starts at 109.85 ms, so the
  // clock is set to 110.
  now_.store((target * 1000 * kSecondsPerPeriod + kTicksPerPeriod - 1) / kTicksPerPeriod);
}

void Countdown::Start(std::int32_t ticks) {
  if (ticks < 0) ticks = 0;
  if (ticks > kMaxCountdownTicks) ticks = kMaxCountdownTicks;
  start = NowTicks();
  end = start + static_cast<std::uint32_t>(ticks);
}

bool Countdown::Expired() const {
  // The signed difference survives the wrap: with end 5 and now 0xFFFFFFFE it is -7, not yet
  // expired. The end tick itself does not count as expired, because the start may have fallen late
  // in its tick.
  return static_cast<std::int32_t>(NowTicks() - end) > 0;
}

std::int32_t Countdown::RemainingTicks() const {
  const std::int32_t left = static_cast<std::int32_t>(end - NowTicks());
  return left > 0 ? left : 0;
}

}  // namespace vel
