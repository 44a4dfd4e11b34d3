// The platform's tick wait: waits a number of 55 ms ticks on the clock of
// platform/core/ticks.h, optionally handling window messages meanwhile.
#pragma once

#include <cstdint>

namespace vel {

// Waits `ticks`; with `yield` it handles window messages through the yield hook about
// once per tick and stops early with -1003 when the program is quitting.  0 otherwise.
int WaitTicks(std::uint32_t ticks, bool yield);

}  // namespace vel
