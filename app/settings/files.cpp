#include "app/settings/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "app/settings/folders.h"
#include "platform/core/io_result.h"
#include "platform/core/program_folder.h"
#include "platform/core/text.h"

namespace vel {

namespace {

struct Split {
  std::string dir;   // with "/" or empty
  std::string base;
};

Split SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The name as the resolver finds it on disk (empty for a name that names no entry).
std::string Resolved(const std::string& path) {
  const Split s = SplitPath(path);
  return ResolveName(s.dir.empty() ? "./" : s.dir, s.base);
}

// Moves `temp` to `dest` unless something of that name exists.
bool LinkInNoReplace(const std::string& temp, const std::string& dest) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(temp.c_str(), dest.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

// A temporary name beside `dest` that no other writer of this process or another one uses.
std::string TempNameBeside(const std::string& dest) {
  const Split d = SplitPath(dest);
  static std::atomic<unsigned> counter{0};
  return d.dir + "." + d.base + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// `bytes` into the new file `temp`, synced and closed; false (and no file) on any failure.
bool WriteTemp(const std::string& temp, std::string_view bytes) {
  IoFile out;
  if (out.Open(temp, IoFile::Mode::CreateExclusive) != 0) return false;
  bool ok = bytes.empty() || out.WriteAll(bytes.data(), bytes.size()) == 0;
  ok = ok && out.Sync() == 0;
  ok = out.Close() == 0 && ok;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

bool WriteFileWhole(const std::string& path, std::string_view bytes) {
  const std::string dest = Resolved(path);
  if (dest.empty()) return false;
  const std::string temp = TempNameBeside(dest);
  if (!WriteTemp(temp, bytes)) return false;
  if (::rename(temp.c_str(), dest.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  const std::string dest = Resolved(to);
  struct stat st;
  if (dest.empty() || ::lstat(dest.c_str(), &st) == 0) return false;
  return LinkInNoReplace(from, dest);
}

bool WriteNewFile(const std::string& path, std::string_view bytes) {
  const std::string dest = Resolved(path);
  struct stat st;
  if (dest.empty() || ::lstat(dest.c_str(), &st) == 0) return false;
  const std::string temp = TempNameBeside(dest);
  if (!WriteTemp(temp, bytes)) return false;
  if (LinkInNoReplace(temp, dest)) return true;
  ::unlink(temp.c_str());
  return false;
}

bool DuplicateFile(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.empty() || source == destination) return false;
  const std::string src = Resolved(source);
  const std::string dst = Resolved(destination);
  if (src.empty() || dst.empty() || src == dst) return false;

  IoFile in;
  if (in.Open(src, IoFile::Mode::Read) != 0) return false;
  struct stat sst, dstst;
  if (::fstat(in.fd(), &sst) != 0 || !S_ISREG(sst.st_mode)) return false;
  // Another name of the same file (a hard link, a link to it) would copy onto itself.
  if (::stat(dst.c_str(), &dstst) == 0) return false;
  if (::lstat(dst.c_str(), &dstst) == 0) return false;  // a dangling link is in the way too

  const std::string temp = TempNameBeside(dst);
  IoFile out;
  if (out.Open(temp, IoFile::Mode::CreateExclusive) != 0) return false;
  bool ok = true;
  std::vector<char> buf(64 * 1024);
  std::int64_t left = sst.st_size;
  while (ok && left > 0) {
    std::size_t got = 0;
    const std::size_t want = left < static_cast<std::int64_t>(buf.size()) ? static_cast<std::size_t>(left) : buf.size();
    // A read that fails or finds the file shorter than it was ends the copy as a failure.
    if (in.ReadSome(buf.data(), want, got) != 0 || got == 0) ok = false;
    else if (out.WriteAll(buf.data(), got) != 0) ok = false;
    else left -= static_cast<std::int64_t>(got);
  }
  ok = ok && out.Sync() == 0;
  ok = out.Close() == 0 && ok;
  ok = ok && LinkInNoReplace(temp, dst);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::string NextFreeFaxName(const std::string& folder, std::string_view prefix) {
  const std::set<std::string> present = FolderNamesUpper(folder);
  for (int n = 0; n <= 99999; ++n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", n);
    const std::string name = std::string(prefix) + digits + ".APF";
    if (present.count(AsciiUpper(name))) continue;
    const std::string path = folder + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) continue;  // made since the folder was listed
    return path;
  }
  return {};
}

std::string NextFaxName(std::string_view prefix) { return NextFreeFaxName(GetSendDir(), prefix); }
std::string NextTempFaxName(std::string_view prefix) { return NextFreeFaxName(GetAppDir(), prefix); }

}  // namespace vel
