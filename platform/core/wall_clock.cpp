/*
 * Gives the current time in seconds or as local broken-down time, both through one atomic function
 * pointer that falls back to std::time when null.
 */
#include "platform/core/wall_clock.h"

#include <atomic>

namespace vel {

namespace {
std::atomic<WallClockFn> g_wallClock{nullptr};
}  // namespace

void SetWallClock(WallClockFn clock) noexcept { g_wallClock.store(clock); }

std::time_t WallNow() noexcept {
  const WallClockFn clock = g_wallClock.load();
  return clock ? clock() : std::time(nullptr);
}

std::tm WallLocalNow() noexcept {
  const std::time_t t = WallNow();
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace vel
