/*
 * Strips blanks and one plus sign by hand, then has std::from_chars read the rest, all of which
 * must be used up.
 */
#include "app/dialogs/settings_fields.h"

#include <charconv>

namespace vel {

bool ParseWholeNumber(std::string_view text, std::int32_t& out) noexcept {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // std::from_chars accepts a minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

}  // namespace vel
