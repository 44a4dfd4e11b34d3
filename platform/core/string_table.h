// The program's string table of error and status texts, by entry number.
#pragma once

namespace vel {

// The text of an entry, or nullptr when the table has none.
const char* FindStringTableEntry(int id) noexcept;

}  // namespace vel
