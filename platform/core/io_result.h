// errno -> the I/O result codes that the error texts expect.
#pragma once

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

// Maps an errno value to its I/O result (unknown values keep a code of their own range).
int IoResultFromErrno(int err) noexcept;

}  // namespace vel
