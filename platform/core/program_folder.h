// The program folder and the one resolver through which names of fixed spelling, table rows
// and job files are opened: Windows found "A.APF" as "a.apf", so we do too, and no second
// spelling of a folder or file ever appears.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vel {

// The running executable's full name (empty when the system does not say).
std::string ExecutablePath();

// The folder that holds tables, QZ.INI, SEND, Receive, Covers, traces and temporary files,
// always ending in "/": VELBROOK_HOME when set and not empty; else the executable's folder
// when this user may write it; else $XDG_DATA_HOME/velbrook (default ~/.local/share/velbrook),
// created with mode 0700 when missing.  Read afresh on every call (it is cheap), so that
// tests may move it.
std::string ProgramFolder();
// The same rule for an executable in `exeFolder`.
std::string ProgramFolderFor(std::string_view exeFolder);

// The path with "/" appended unless it is empty or already ends in one.
std::string WithSlash(std::string_view path);

// Makes the folder and every missing parent with `mode` (less the umask); true when it
// exists as a folder afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

// Equal in ASCII case (other bytes, UTF-8 included, compare as they are).
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;

// True when `name` is one entry name: not empty, not "." or "..", no "/" and no NUL.  A name
// from a table row or a job file that fails this names nothing.
bool IsSingleName(std::string_view name) noexcept;

// True when something of that path exists, a dangling link too.
bool EntryExists(const std::string& path);

// The last entry name of a path: what follows its last "/" (the whole path when it has none).
std::string LastName(std::string_view path);

// The spelling on disk of the entry `name` in `folder`: `name` itself when that exists (also
// a dangling link), else the first entry, in directory order sorted by name, that equals it
// in ASCII case.  nullopt when none exists or `name` is not a single name.
std::optional<std::string> FindEntryNoCase(std::string_view folder, std::string_view name);

// folder + the on-disk spelling of `name`, or folder + `name` as given when nothing of that
// name exists yet (the spelling to create).  Empty when `name` is not a single name.
std::string ResolveName(std::string_view folder, std::string_view name);

// The entry names of a folder in ASCII upper case (empty when it cannot be listed); for
// searches that test many candidate names against one listing.
std::set<std::string> FolderNamesUpper(std::string_view folder);

}  // namespace vel
