/*
 * Waits out a tick count in one sleep, or in short sleeps between message pumps.
 */
#include "platform/comm/tick_wait.h"

#include <algorithm>

#include "platform/core/ticks.h"
#include "platform/core/yield.h"

namespace vel {

int WaitTicks(std::uint32_t ticks, bool yield) {
  const std::uint64_t end = NowMs() + TicksToMs(ticks);
  if (!yield) {
    const std::uint64_t now = NowMs();
    if (end > now) DelayMs(static_cast<std::uint32_t>(end - now));
    return 0;
  }
  for (;;) {
    // Pumping comes before the deadline check, so even zero ticks pumps once; -1003 ends the wait
    // early.
    if (PumpOneMessage() == -1003) return -1003;
    const std::uint64_t now = NowMs();
    if (now >= end) return 0;
    // Sleeps one tick at most, so pumping resumes soon.
    DelayMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(end - now, TicksToMs(1))));
  }
}

}  // namespace vel
