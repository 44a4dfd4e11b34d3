/*
 * Wraps the POSIX calls the table engine writes through, so that a failed create, write, stat or
 * file sync surfaces as an XbaseError that starts with the file's name. Replacing a file takes a
 * fixed order: fill and sync it under a temporary name, then rename it; the helpers do the first
 * part and the caller does the rename. The step hook is one process-wide function, called
 * synchronously, so a hook that throws stops the write at that step.
 */
#include "platform/xbase/table_io.h"

#include "platform/core/program_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vel::xbase::detail {

std::function<void(std::string_view)>& StepHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
void WriteStep(std::string_view step) {
  if (StepHook()) StepHook()(step);
}

[[noreturn]] void Fail(const fs::path& p, const std::string& what) {
  throw XbaseError(p.filename().string() + ": " + what);
}
[[noreturn]] void FailErrno(const fs::path& p, const std::string& what) {
  Fail(p, what + ": " + std::strerror(errno));
}

void WriteAt(int fd, const fs::path& p, std::uint64_t off, const void* data, std::size_t n) {
  const char* c = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t k = pwrite(fd, c, n, static_cast<off_t>(off));
    // A signal came before any byte was written, so the same range is tried again.
    if (k < 0 && errno == EINTR) continue;
    // Zero counts as failure too; otherwise the loop could spin without progress.
    if (k <= 0) FailErrno(p, "cannot be written");
    // pwrite may write less than asked: if 60 of 100 bytes went out, the next round writes 40 at
    // off + 60.
    c += k, off += static_cast<std::uint64_t>(k), n -= static_cast<std::size_t>(k);
  }
}
void SyncFd(int fd, const fs::path& p) {
  if (fdatasync(fd) != 0) FailErrno(p, "cannot be flushed to disk");
}
void SyncDir(const fs::path& p) {
  const int d = open(p.parent_path().empty() ? "." : p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}
CdxStamp StampOf(int fd, const fs::path& p, std::uint32_t count) {
  struct stat st {};
  if (fstat(fd, &st) != 0) FailErrno(p, "cannot be read");
  return {count, static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

std::uint64_t FileSize(int fd, const fs::path& p) {
  struct stat st {};
  if (fstat(fd, &st) != 0) FailErrno(p, "cannot be read");
  return static_cast<std::uint64_t>(st.st_size);
}

fs::path IndexPathFor(const fs::path& dbf) {
  const std::string ext = dbf.extension().string();
  // The last letter decides: "a.dbf" gives "a.cdx", "A.DBF" gives "A.CDX", and a name without an
  // extension gets ".CDX".
  const bool lower = !ext.empty() && std::islower(static_cast<unsigned char>(ext.back()));
  fs::path want = dbf;
  want.replace_extension(lower ? ".cdx" : ".CDX");
  const std::string folder = dbf.parent_path().empty() ? std::string(".") : dbf.parent_path().string();
  if (const auto found = FindEntryNoCase(folder, want.filename().string())) return dbf.parent_path() / *found;
  return want;
}


void Today(DbfHeader& h) {
  const std::time_t t = std::time(nullptr);
  std::tm tm {};
  localtime_r(&t, &tm);
  h.year = tm.tm_year + 1900;
  h.month = tm.tm_mon + 1;
  h.day = tm.tm_mday;
}

int OpenNew(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) FailErrno(p, "cannot be created");
  return fd;
}

void WriteNewFile(const fs::path& p, const std::string& bytes, std::string_view syncStep) {
  // OpenNew uses O_EXCL and would refuse a leftover file.
  unlink(p.c_str());
  const int fd = OpenNew(p);
  try {
    WriteAt(fd, p, 0, bytes.data(), bytes.size());
    if (!syncStep.empty()) WriteStep(syncStep);
    SyncFd(fd, p);
  } catch (...) {
    close(fd);
    unlink(p.c_str());
    throw;
  }
  close(fd);
}


}  // namespace vel::xbase::detail
