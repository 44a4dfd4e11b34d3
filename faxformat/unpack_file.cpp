/*
 * Opens a file for reading and owns its descriptor until destruction; each read names its own
 * offset.
 */
#include "faxformat/unpack_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core/io_result.h"

namespace vel {

UnpackFile::~UnpackFile() {
  if (fd_ >= 0) ::close(fd_);  // read-only: an error of the close changes nothing
}

int UnpackFile::Open(const char* name) {
  if (name == nullptr || *name == '\0') return -ioFileNotFound;
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -IoResultFromErrno(errno);
  // Stored only on success, so after a failed first open the destructor has nothing to close.
  fd_ = fd;
  return 0;
}

long UnpackFile::ReadUpTo(std::uint64_t offset, void* buf, std::size_t len) const {
  return ReadUpToAt(fd_, offset, buf, len);
}

}  // namespace vel
