/*
 * Wraps the POSIX file calls and converts errno into an I/O result right where a call fails.
 * IoFile owns one descriptor, with -1 meaning closed, and its transfer methods test for that
 * before touching the system. ReadUpToAt works on a descriptor the caller keeps, while
 * AppendTextEntry opens and closes its own.
 */
#include "platform/core/io_result.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vel {

int IoResultFromErrno(int err) noexcept { return IoResultFromErrno(err, IoOp::Other); }

int IoResultFromErrno(int err, IoOp op) noexcept {
  switch (err) {
    case 0: return ioOk;
    case ENOENT: return ioFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ioPathNotFound;
    case EMFILE:
    case ENFILE: return ioTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case EBUSY:
    case ETXTBSY: return ioAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ioDiskFull;
    case EBADF: return ioFileNotOpen;
    default:
      // The operation decides here: EIO gives 100 for a read, 101 for a write and 5 for the rest.
      switch (op) {
        case IoOp::Read: return ioReadPastEnd;
        case IoOp::Write: return ioDiskFull;
        default: return ioAccessDenied;
      }
  }
}

IoFile::~IoFile() { Close(); }

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
IoFile::IoFile(IoFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

IoFile& IoFile::operator=(IoFile&& other) noexcept {
  // Without this test a self-move would close the very file it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int IoFile::Open(const std::filesystem::path& path, Mode mode) {
  // The old file goes first, so after a failed Open the object is closed rather than still on the
  // previous file.
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::CreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::CreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  if (path.empty()) return ioFileNotFound;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Copied at once because the folder check below makes system calls that can change errno.
    const int err = errno;
    // Callers tell the two apart (the I/O result codes keep them distinct): a missing folder is
    // "path not found", a missing file in an existing folder "file not found".
    if (err == ENOENT && path.has_parent_path()) {
      // ENOENT covers both cases. Opening data/x gives 3 when data is missing and 2 when only x
      // is; a bare name has no parent to test and stays at 2.
      std::error_code ec;
      if (!std::filesystem::is_directory(path.parent_path(), ec)) return ioPathNotFound;
    }
    return IoResultFromErrno(err, IoOp::Open);
  }
  // A folder opens read-only on Linux; as a file it is access denied.
  struct stat st {};
  // Checked before fd_ is set, so a refused folder leaves the object closed.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ioAccessDenied;
  }
  fd_ = fd;
  return ioOk;
}

int IoFile::Close() noexcept {
  if (fd_ < 0) return ioFileNotOpen;
  // fd_ is cleared before the call, so even a failed close leaves the object closed. The
  // destructor then cannot close the same number again, which may already belong to another file.
  const int fd = std::exchange(fd_, -1);
  // Linux closes the descriptor even when close reports EINTR: never retry.
  if (::close(fd) != 0 && errno != EINTR) return IoResultFromErrno(errno, IoOp::Write);
  return ioOk;
}

int IoFile::ReadSome(void* data, std::size_t count, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return ioFileNotOpen;
  for (;;) {
    const ssize_t n = ::read(fd_, data, count);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return ioOk;
    }
    if (errno != EINTR) return IoResultFromErrno(errno, IoOp::Read);
  }
}

int IoFile::ReadExact(void* data, std::size_t count) {
  if (fd_ < 0) return ioFileNotOpen;
  auto* p = static_cast<unsigned char*>(data);
  while (count > 0) {
    std::size_t got = 0;
    if (const int r = ReadSome(p, count, got); r != ioOk) return r;
    // Asking for 10 bytes with 6 left reads 6, then gets 0 and ends here. Those 6 bytes are
    // already in the buffer and the position has moved.
    if (got == 0) return ioReadPastEnd;
    p += got;
    count -= got;
  }
  return ioOk;
}

int IoFile::WriteAll(const void* data, std::size_t count) {
  if (fd_ < 0) return ioFileNotOpen;
  const auto* p = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd_, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoResultFromErrno(errno, IoOp::Write);
    }
    // A write that takes nothing without an error would otherwise repeat forever.
    if (n == 0) return ioDiskFull;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return ioOk;
}

int IoFile::Seek(std::int64_t pos) {
  if (fd_ < 0) return ioFileNotOpen;
  if (pos < 0) return ioReadPastEnd;
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return IoResultFromErrno(errno, IoOp::Seek);
  return ioOk;
}

std::int64_t IoFile::Position(int& result) const {
  if (fd_ < 0) { result = ioFileNotOpen; return -1; }
  // Moving by 0 from the current position reports it without changing it.
  const off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) { result = IoResultFromErrno(errno, IoOp::Seek); return -1; }
  result = ioOk;
  return p;
}

std::int64_t IoFile::Size(int& result) const {
  if (fd_ < 0) { result = ioFileNotOpen; return -1; }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) { result = IoResultFromErrno(errno, IoOp::Seek); return -1; }
  result = ioOk;
  return st.st_size;
}

int IoFile::Sync() {
  if (fd_ < 0) return ioFileNotOpen;
  // EINVAL and EROFS mean the descriptor does not support syncing, which counts as success.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return IoResultFromErrno(errno, IoOp::Write);
  return ioOk;
}

long ReadUpToAt(int fd, std::uint64_t offset, void* buf, std::size_t len) noexcept {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    // pread leaves the descriptor's own position alone, so this can be mixed with sequential reads
    // on the same descriptor.
    const ssize_t n = ::pread(fd, p + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // The sign separates a failure from a byte count, and bytes read before it are not reported.
      // No operation is passed, so EIO comes back as -5, not -100.
      return -IoResultFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

int AppendTextEntry(const std::string& name, std::string_view text) {
  int fd;
  do {
    // O_APPEND places each write at the end the file has at that moment. After a partial write,
    // another writer's text can therefore land between the two pieces.
    fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  // With O_CREAT a missing file is made, so "no such entry" means the folder is missing.
  if (fd < 0) return errno == ENOENT ? ioPathNotFound : IoResultFromErrno(errno, IoOp::Open);
  int result = ioOk;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = IoResultFromErrno(errno, IoOp::Write);
      break;
    }
    if (n == 0) {
      result = ioDiskFull;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Linux closes the descriptor even when close reports EINTR: never retry.
  if (::close(fd) != 0 && errno != EINTR && result == ioOk) result = IoResultFromErrno(errno, IoOp::Write);
  // The first failure is the one reported; a close error counts only when all writes succeeded.
  return result;
}

}  // namespace vel
