#include "platform/core/io_result.h"

#include <cerrno>

namespace vel {

int IoResultFromErrno(int err) noexcept {
  switch (err) {
    case 0: return ioOk;
    case ENOENT: return ioFileNotFound;
    case ENOTDIR: return ioPathNotFound;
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
    default: return ioAccessDenied;
  }
}

}  // namespace vel
