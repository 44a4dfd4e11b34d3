// The number fields of the settings dialogs.
#pragma once

#include <cstdint>
#include <string_view>

namespace vel {

// A whole decimal number as the settings dialogs take it: leading blanks, an optional sign,
// digits, nothing after them, and within 32 bits.  False (and `out` unchanged) otherwise.
bool ParseWholeNumber(std::string_view text, std::int32_t& out) noexcept;

}  // namespace vel
