// errno -> the I/O result codes that the error texts expect, and a small file handle that
// reports its failures in those codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vel {

enum IoResult : int {
  ioOk = 0,
  ioFileNotFound = 2,
  ioPathNotFound = 3,
  ioTooManyOpenFiles = 4,
  ioAccessDenied = 5,
  ioReadPastEnd = 100,   // also a short read
  ioDiskFull = 101,      // also a short write
  ioFileNotOpen = 103,
};

// What failed: an errno without a code of its own (EIO, ENXIO ...) becomes a read error for
// reads, a write error for writes and "access denied" otherwise.
enum class IoOp { Open, Read, Write, Seek, Other };

// Maps an errno value to its I/O result: ENOENT 2; ENOTDIR, ENAMETOOLONG, ELOOP 3; EMFILE,
// ENFILE 4; EACCES, EPERM, EROFS, EISDIR, EEXIST, EBUSY, ETXTBSY 5; ENOSPC, EDQUOT, EFBIG 101;
// EBADF 103; anything else by the operation (see IoOp).  0 gives 0.
int IoResultFromErrno(int err) noexcept;
int IoResultFromErrno(int err, IoOp op) noexcept;

// Appends `text` to the file `name` with one write (continued after a partial one), creating
// the file when missing, and closes it again, so that entries of other appending writers are
// never overwritten: 0, or the I/O result (3 when the folder is missing).
int AppendTextEntry(const std::string& name, std::string_view text);

// Reads up to `len` bytes of descriptor `fd` at `offset`, over short reads and EINTR: the
// number read (fewer only where the file ends), or the negated I/O result of a failed read.
long ReadUpToAt(int fd, std::uint64_t offset, void* buf, std::size_t len) noexcept;

// An open file whose every failure is an I/O result.  Reads and writes are whole or fail:
// a short read (also after a seek past the end) is 100, a short write 101; both loop over
// partial transfers and EINTR.  The descriptor is closed by the destructor.
class IoFile {
 public:
  enum class Mode {
    Read,             // existing file, read only
    ReadWrite,        // existing file
    CreateExclusive,  // new file, fails with 5 when the name exists
    CreateTruncate,   // new or emptied file
  };

  IoFile() = default;
  ~IoFile();
  IoFile(IoFile&& other) noexcept;
  IoFile& operator=(IoFile&& other) noexcept;
  IoFile(const IoFile&) = delete;
  IoFile& operator=(const IoFile&) = delete;

  // 0 or the I/O result (2 for a missing file, 3 for a missing folder); a file already open
  // is closed first.
  int Open(const std::filesystem::path& path, Mode mode);
  // Closes the file; 0, or the I/O result of a failed close (103 when none was open).
  int Close() noexcept;
  bool IsOpen() const noexcept { return fd_ >= 0; }

  // Reads exactly `count` bytes: 0, 100 when the file ends first, or the I/O result.
  int ReadExact(void* data, std::size_t count);
  // Reads up to `count` bytes; `got` receives the number read (0 at the end).  0 or the result.
  int ReadSome(void* data, std::size_t count, std::size_t& got);
  // Writes all `count` bytes: 0, 101 when the disk takes no more, or the I/O result.
  int WriteAll(const void* data, std::size_t count);
  // Moves to an absolute position; a position past the end is allowed (a read there gives 100).
  int Seek(std::int64_t pos);
  // Current position and size in bytes, or -1 with `result` set.
  std::int64_t Position(int& result) const;
  std::int64_t Size(int& result) const;
  // Flushes the file's data to the disk: 0 or the I/O result.
  int Sync();

  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace vel
