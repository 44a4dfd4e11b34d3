/*
 * Collects small writes in a 4096-byte buffer and puts the output in place under its real name
 * only when it is complete. CreateOutputFile opens a temporary file, WriteOutputFile fills the
 * buffer and passes full ones on, and CloseOutputFile flushes, syncs, closes and renames. Fd is
 * the ownership mark: while it is not negative, destroying the record closes and deletes the
 * temporary file, which is how the error paths clean up. SeekOutputFile depends on the flush
 * before it, as waiting bytes belong to the old position.
 */
#include "faxformat/bufout.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "platform/core/io_result.h"

namespace vel {
namespace {

int ErrnoCode() { return -IoResultFromErrno(errno); }

// Writes all of [p, p+len) at the file's position, over short writes and EINTR.
int WriteAll(int fd, const std::uint8_t* p, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoCode();
    }
    // A write that takes nothing sets no errno; treating it as a full disk also keeps the loop
    // from running forever.
    if (n == 0) return -ioDiskFull;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A name beside the final one, unique within this process and checked by O_EXCL.
std::string TempNameFor(const std::string& name) {
  // For out.APF in process 812 the first name is out.APF.part-812-0; the counter grows with each
  // attempt, so a retry tries another name.
  static std::atomic<unsigned> counter{0};
  return name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Ends the write after a failure: the file goes, the record is freed, the code stays.
int Fail(OutputFileHandle& h, int code) {
  // The code is worked out before this call, since closing and unlinking may change errno.
  EraseOutputFile(h);
  return code;
}

int FlushRecord(TBufferedOutputFile& f) {
  if (f.Count == 0) return 0;
  if (const int rc = WriteAll(f.Fd, f.Buffer.get(), f.Count); rc != 0) return rc;
  f.FilePos += f.Count;
  f.Count = 0;
  return 0;
}

}  // namespace

TBufferedOutputFile::~TBufferedOutputFile() {
  if (Fd >= 0) {
    ::close(Fd);
    ::unlink(TempName.c_str());
  }
}

int CreateOutputFile(OutputFileHandle& Handle, const std::string& FileName) {
  // An output still open in Handle is abandoned here and its temporary file deleted.
  Handle.reset();
  OutputFileHandle f(new (std::nothrow) TBufferedOutputFile);
  if (!f) return -8;
  f->Buffer.reset(new (std::nothrow) std::uint8_t[kOutputBufferSize]());
  if (!f->Buffer) return -8;
  if (FileName.empty()) return -ioFileNotFound;
  f->FileName = FileName;
  for (int attempt = 0; attempt < 100; ++attempt) {
    f->TempName = TempNameFor(FileName);
    f->Fd = ::open(f->TempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f->Fd >= 0 || errno != EEXIST) break;
  }
  if (f->Fd < 0) return ErrnoCode();
  Handle = std::move(f);
  return 0;
}

int WriteOutputFile(OutputFileHandle& Handle, const void* Data, std::size_t Len) {
  if (!Handle) return -ioFileNotOpen;
  TBufferedOutputFile& f = *Handle;
  const auto* p = static_cast<const std::uint8_t*>(Data);
  // A write that exactly fills the buffer does not stop here but is flushed at once. With Count
  // 4000 and Len 9000, 96 bytes complete the buffer, 8192 go out directly and 712 wait.
  if (f.Count + Len < kOutputBufferSize) {
    std::memcpy(f.Buffer.get() + f.Count, p, Len);
    f.Count += static_cast<std::uint32_t>(Len);
    return 0;
  }
  if (f.Count > 0) {
    const std::size_t take = kOutputBufferSize - f.Count;
    std::memcpy(f.Buffer.get() + f.Count, p, take);
    f.Count = kOutputBufferSize;
    p += take;
    Len -= take;
    if (const int rc = FlushRecord(f); rc != 0) return Fail(Handle, rc);
  }
  // Whole buffers go straight from the caller's memory.
  const std::size_t direct = Len - Len % kOutputBufferSize;
  if (direct > 0) {
    if (const int rc = WriteAll(f.Fd, p, direct); rc != 0) return Fail(Handle, rc);
    f.FilePos += direct;
    p += direct;
    Len -= direct;
  }
  std::memcpy(f.Buffer.get(), p, Len);
  f.Count = static_cast<std::uint32_t>(Len);
  return 0;
}

int FlushOutputFile(OutputFileHandle& Handle) {
  if (!Handle) return -ioFileNotOpen;
  if (const int rc = FlushRecord(*Handle); rc != 0) return Fail(Handle, rc);
  return 0;
}

int SeekOutputFile(OutputFileHandle& Handle, std::uint64_t Position) {
  if (const int rc = FlushOutputFile(Handle); rc != 0) return rc;
  if (::lseek(Handle->Fd, static_cast<off_t>(Position), SEEK_SET) < 0) return Fail(Handle, ErrnoCode());
  Handle->FilePos = Position;
  return 0;
}

std::uint64_t OutputFilePosition(const OutputFileHandle& Handle) noexcept {
  return Handle ? Handle->FilePos + Handle->Count : 0;
}

int CloseOutputFile(OutputFileHandle& Handle) {
  if (!Handle) return -ioFileNotOpen;
  // On failure the flush has already freed the record, so Handle must not be dereferenced before
  // this check.
  if (const int rc = FlushOutputFile(Handle); rc != 0) return rc;
  TBufferedOutputFile& f = *Handle;
  int rc = 0;
  // EINVAL and EROFS mean that the target can't be synced, which is not a lost write.
  if (::fsync(f.Fd) != 0 && errno != EINVAL && errno != EROFS) rc = ErrnoCode();
  if (::close(f.Fd) != 0 && rc == 0 && errno != EINTR) rc = ErrnoCode();
  // Disarms the destructor, which would otherwise close the descriptor a second time and unlink
  // the temporary name.
  f.Fd = -1;
  // The rename comes last, so an existing file of that name is replaced only after the new content
  // was written, synced and closed without error.
  if (rc == 0 && ::rename(f.TempName.c_str(), f.FileName.c_str()) != 0) rc = ErrnoCode();
  if (rc != 0) ::unlink(f.TempName.c_str());
  Handle.reset();
  return rc;
}

void EraseOutputFile(OutputFileHandle& Handle) noexcept {
  Handle.reset();  // the destructor closes and deletes a file still open
}

}  // namespace vel
