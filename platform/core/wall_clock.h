// The wall clock that the whole program reads: header tags, received-file names, APF dates,
// the date sent of a table row, dates shown in windows.  One settable clock, so that a test
// fixes "now" once for the engine and the windows alike.
#pragma once

#include <ctime>

namespace vel {

// A replacement for the system clock; nullptr restores std::time.
using WallClockFn = std::time_t (*)();
void SetWallClock(WallClockFn clock) noexcept;
// Seconds since the epoch by the installed clock.
std::time_t WallNow() noexcept;
// Local broken-down time of WallNow().
std::tm WallLocalNow() noexcept;

}  // namespace vel
