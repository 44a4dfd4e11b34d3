/*
 * Chooses the folder the program keeps its files in and finds entries in a folder regardless of
 * ASCII case. The choice falls through from the environment to the executable's folder to a
 * per-user data folder, which is created on the way. Name lookups try the exact spelling before
 * listing the folder. No result is cached, so a changed environment or disk shows on the next
 * call.
 */
#include "platform/core/program_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/core/text.h"

namespace vel {

namespace {

std::string ExecutableFolder() {
  const std::string exe = ExecutablePath();
  const std::size_t slash = exe.rfind('/');
  // Keeps the trailing slash. An unknown executable gives an empty string, which makes
  // ProgramFolderFor skip this choice.
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // readlink adds no terminating NUL, so the length has to come from its return value.
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string WithSlash(std::string_view path) {
  std::string r(path);
  if (!r.empty() && r.back() != '/') r += '/';
  return r;
}

bool MakeFolders(const std::string& path, unsigned mode) {
  std::string part;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting one past the last slash skips a leading one: /a/b is made as /a, then /a/b.
    pos = path.find('/', pos + 1);
    part = path.substr(0, pos);
    if (part.empty()) continue;
    // EEXIST is also reported when a plain file has the name, so the final stat decides whether
    // the path really is a folder.
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFolder() { return ProgramFolderFor(ExecutableFolder()); }

std::string ProgramFolderFor(std::string_view exeFolder) {
  if (const char* home = std::getenv("VELBROOK_HOME"); home && *home) return WithSlash(home);
  const std::string exeDir = WithSlash(exeFolder);
  if (!exeDir.empty() && ::access(exeDir.c_str(), W_OK) == 0) return exeDir;
  std::string data;
  // Only an absolute value counts; a relative one is passed over in favour of HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    data = xdg;
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    data = WithSlash(user) + ".local/share";
  } else {
    data = "/tmp";
  }
  const std::string folder = WithSlash(data) + "velbrook";
  MakeFolders(folder, 0700);
  return folder + "/";
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool IsSingleName(std::string_view name) noexcept {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a link whose target is gone still counts as occupying the
  // name.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string LastName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> FindEntryNoCase(std::string_view folder, std::string_view name) {
  if (!IsSingleName(name)) return std::nullopt;
  const std::string dir = WithSlash(folder);
  // An exact match wins without a listing, even if another spelling would sort before it.
  if (EntryExists(dir + std::string(name))) return std::string(name);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(d))
    if (EqualsNoCase(e->d_name, name)) matches.emplace_back(e->d_name);
  ::closedir(d);
  if (matches.empty()) return std::nullopt;
  // Two spellings can only come from outside; take one that does not depend on the
  // directory's internal order.
  return *std::min_element(matches.begin(), matches.end());
}

std::string ResolveName(std::string_view folder, std::string_view name) {
  if (!IsSingleName(name)) return {};
  const std::optional<std::string> found = FindEntryNoCase(folder, name);
  return WithSlash(folder) + (found ? *found : std::string(name));
}

// Candidates must be upper-cased before the lookup. Spellings that differ only in ASCII case merge
// into one entry, and "." and ".." are in the set as well.
std::set<std::string> FolderNamesUpper(std::string_view folder) {
  std::set<std::string> names;
  const std::string dir(folder);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) names.insert(AsciiUpper(e->d_name));
  ::closedir(d);
  return names;
}

}  // namespace vel
