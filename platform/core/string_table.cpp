#include "platform/core/string_table.h"

#include <algorithm>
#include <iterator>

namespace vel {
namespace {
struct Entry {
  int id;
  const char* text;
};

// Sorted by entry number.
constexpr Entry kEntries[] = {
    {13001, "Initializing modem for fax processing"},
};
}  // namespace

const char* FindStringTableEntry(int id) noexcept {
  auto it = std::lower_bound(std::begin(kEntries), std::end(kEntries), id,
                             [](const Entry& e, int v) { return e.id < v; });
  return (it != std::end(kEntries) && it->id == id) ? it->text : nullptr;
}

}  // namespace vel
