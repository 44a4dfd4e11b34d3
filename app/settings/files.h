// Copying a file and finding free fax file names.
#pragma once

#include <string>
#include <string_view>

namespace vel {

// Copies `source` to the new file `destination`: true only when every byte was copied and
// the copy is in place under its name.  The copy is written under a temporary name and moved
// to `destination` only when nothing of that name exists (in any letter case): an existing
// file is never replaced.  Two names of one file (the same name, another letter case, a link)
// give false and change nothing.  A failure leaves no file behind.
bool DuplicateFile(const std::string& source, const std::string& destination);

// Writes `bytes` as the file `path`, whole or not at all: under a temporary name beside it,
// synced, then renamed over whatever `path` was.  A failure leaves `path` as it was.
bool WriteFileWhole(const std::string& path, std::string_view bytes);
// The same for a new file: false, changing nothing, when anything of that name exists (in any
// letter case).
bool WriteNewFile(const std::string& path, std::string_view bytes);

// Renames `from` to `to` unless anything of that name exists (then false, nothing moved).
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// The first SEND/ + prefix + five digits + ".APF" (00000 .. 99999) of which nothing exists in
// any letter case; empty when all 100,000 are taken.
std::string NextFaxName(std::string_view prefix);
// The same in the program folder.
std::string NextTempFaxName(std::string_view prefix);
// The same search in any folder (ending in "/").
std::string NextFreeFaxName(const std::string& folder, std::string_view prefix);

}  // namespace vel
