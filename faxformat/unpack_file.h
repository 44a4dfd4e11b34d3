// Read-only file handle of the unpacker (internal to the unpacker's sources).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel {

class UnpackFile {
 public:
  UnpackFile() = default;
  ~UnpackFile();
  UnpackFile(const UnpackFile&) = delete;
  UnpackFile& operator=(const UnpackFile&) = delete;

  // 0, -2 for a null or empty name, or the negated I/O result of the open.
  int Open(const char* name);
  int fd() const noexcept { return fd_; }
  // Reads up to `len` bytes at `offset`, as many as the file still holds: the count, or a
  // negated I/O result.
  long ReadUpTo(std::uint64_t offset, void* buf, std::size_t len) const;

 private:
  int fd_ = -1;
};

}  // namespace vel
