// The cover templates the program ships (with their previews and descriptions), carried
// inside the program and copied into the Covers folder at start.
#pragma once

#include <string>
#include <vector>

namespace vel {

// The names of the shipped files ("qz0001.fct", "qz0001.bmp", "qz0001.DES", ...).
std::vector<std::string> ShippedCoverFiles();

// Copies every shipped file that `coversDir` (ending in "/", made when missing) lacks in any
// letter case; a file there is never replaced, whatever it holds.  Each copy is whole or not
// there at all.  Returns the number of files copied; failures are skipped (a missing template
// only means a blank cover).
int InstallShippedCovers(const std::string& coversDir);

}  // namespace vel
