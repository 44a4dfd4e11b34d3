// Print-driver job files (.WQN): the print driver writes one beside each fax it leaves in
// SEND.  Windows-1252 text; line 1 the fax number, line 2 the recipient, line 3 the subject;
// lines end at LF (a CR before it is dropped), later lines are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The first three lines of a job file's bytes in UTF-8; a line the bytes do not have is
// empty, so there are always three.
std::vector<std::string> ParsePrintJob(std::string_view bytes);
// The same of the file; three empty lines when it cannot be read.
std::vector<std::string> ReadPrintJob(const std::string& path);

}  // namespace vel
