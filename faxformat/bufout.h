// Buffered output file of the APF writer: turns many small writes (a length word and a
// short coded line per scan line) into 4096-byte writes, and still lets the writer seek
// back and rewrite a header in place.
//
// The file is written under a temporary name in the same folder and renamed to its real
// name by CloseOutputFile, so a failed or abandoned write never replaces or leaves a file.
// Every failure of a write, flush, seek or close erases the file and frees the record
// before the error is returned: the handle is then null and later calls on it are no-ops
// that fail with -103 (EraseOutputFile does nothing).
//
// Results are 0 or a negative code: -8 when memory runs out, else the negated I/O result
// of the failing file call (vel::IoResultFromErrno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vel {

inline constexpr std::size_t kOutputBufferSize = 4096;

struct TBufferedOutputFile {
  std::uint32_t Count = 0;          // bytes waiting in Buffer (0..4096)
  std::unique_ptr<std::uint8_t[]> Buffer;
  int Fd = -1;                      // the open output file
  std::uint64_t FilePos = 0;        // the file's own position; logical position is FilePos + Count
  std::string FileName;             // final name
  std::string TempName;             // name written while open

  TBufferedOutputFile() = default;
  TBufferedOutputFile(const TBufferedOutputFile&) = delete;
  TBufferedOutputFile& operator=(const TBufferedOutputFile&) = delete;
  ~TBufferedOutputFile();           // closes and deletes a file that was never closed
};

using OutputFileHandle = std::unique_ptr<TBufferedOutputFile>;

// Creates the output (an existing file of that name is replaced when the file is closed).
// On failure Handle stays null and nothing is left behind.
int CreateOutputFile(OutputFileHandle& Handle, const std::string& FileName);
// Appends Len bytes.
int WriteOutputFile(OutputFileHandle& Handle, const void* Data, std::size_t Len);
// Writes the waiting bytes and empties the buffer.
int FlushOutputFile(OutputFileHandle& Handle);
// Flushes, then sets the file position (absolute byte offset).
int SeekOutputFile(OutputFileHandle& Handle, std::uint64_t Position);
// The logical write position (file position + waiting bytes); 0 for a null handle.
std::uint64_t OutputFilePosition(const OutputFileHandle& Handle) noexcept;
// Flushes, closes and moves the file to its name; on any failure the file is deleted.
// The record is freed either way.
int CloseOutputFile(OutputFileHandle& Handle);
// Closes and deletes the file and frees the record; failures are ignored.
void EraseOutputFile(OutputFileHandle& Handle) noexcept;

}  // namespace vel
