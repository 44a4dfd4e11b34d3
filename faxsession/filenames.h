// Names of received fax files: "FAX" and a four-digit counter, or month, day and a four-digit
// counter, then "." and the session's FaxFileExt, in the session's DestinationDir.
//
// A name is taken only when nothing of that name exists in the folder (a file, a folder, a
// link; compared ignoring case, so that no second spelling of a name appears), and the maker
// creates the empty file exclusively: two callers can never be handed the same file.
#pragma once

#include <string>
#include <string_view>

namespace vel {

struct TFaxEngine;

// Result of a maker when every counter 1 .. 9999 is taken ("No filename specified in
// protocol receive").
inline constexpr int kErrNoFreeFileName = -6010;

// The path with the folder separator "/" appended, unless it is empty or already ends in one.
std::string AddBackslash(std::string_view path);

// True when an entry of that name exists and is not a folder.
bool FileExistsPlain(const std::string& name);

// First free "FAXnnnn.<ext>" (counter 1 .. 9999) in `dir` (empty: the current folder),
// created empty and exclusively.  0 and the name; kErrNoFreeFileName when all 9999 are
// taken; the I/O result (positive) when the folder cannot be written.  `name` is empty on
// failure.
int CreateFaxCounterFile(std::string_view dir, std::string_view ext, std::string& name);
// The same with the base "MMDDnnnn": month and day of the engine's local date (FaxNow),
// taken once at the start of the search.
int CreateDateCounterFile(std::string_view dir, std::string_view ext, std::string& name);

// The two makers over the session's DestinationDir and FaxFileExt.
int MakeFaxCounterName(TFaxEngine* engine, std::string& name);
int MakeDateCounterName(TFaxEngine* engine, std::string& name);

}  // namespace vel
