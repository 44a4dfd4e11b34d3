/*
 * Turns tick counts into absolute millisecond deadlines and sleeps or polls until they pass. Time
 * is read through one process-wide clock pointer, with the steady clock standing in while that
 * pointer is null. A countdown is just a pair of stored moments, so nothing runs in the
 * background.
 */
#include "platform/comm/ticks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/core/yield.h"

namespace vel {
namespace {

class SteadyClock final : public TickClock {
 public:
  std::uint64_t NowMs() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepUntilMs(std::uint64_t ms) override {
    const std::uint64_t now = NowMs();
    if (ms > now) std::this_thread::sleep_for(std::chrono::milliseconds(ms - now));
  }
};

SteadyClock& Steady() {
  static SteadyClock clock;
  return clock;
}

std::atomic<TickClock*> g_clock{nullptr};

}  // namespace

TickClock& CurrentTickClock() {
  TickClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : Steady();
}

std::uint64_t NowMs() { return CurrentTickClock().NowMs(); }

// The destructor puts back the clock found here, so nested scopes must end in reverse order of
// creation.
ScopedTickClock::ScopedTickClock(TickClock* clock)
    : previous_(g_clock.exchange(clock, std::memory_order_acq_rel)) {}
ScopedTickClock::~ScopedTickClock() { g_clock.store(previous_, std::memory_order_release); }

Countdown StartCountdown(std::uint32_t ticks) {
  Countdown c;
  c.startMs = NowMs();
  // Widened to 64 bits before multiplying; 2 ticks started at 1000 ms end at 1110 ms.
  c.endMs = c.startMs + static_cast<std::uint64_t>(std::min(ticks, kCountdownCap)) * kTickMs;
  return c;
}

bool CountdownExpired(const Countdown& c) { return NowMs() >= c.endMs; }

int WaitTicks(std::uint32_t ticks, bool yield) {
  TickClock& clock = CurrentTickClock();
  const std::uint64_t end = clock.NowMs() + static_cast<std::uint64_t>(ticks) * kTickMs;
  if (!yield) {
    clock.SleepUntilMs(end);
    return 0;
  }
  for (;;) {
    // Pumped before the time check, so even a wait of 0 ticks handles messages once.
    if (PumpOneMessage() == -1003) return -1003;
    const std::uint64_t now = clock.NowMs();
    if (now >= end) return 0;
    clock.SleepUntilMs(std::min(end, now + kTickMs));
  }
}

void DelayMs(std::uint32_t ms) {
  TickClock& clock = CurrentTickClock();
  clock.SleepUntilMs(clock.NowMs() + ms);
}

}  // namespace vel
