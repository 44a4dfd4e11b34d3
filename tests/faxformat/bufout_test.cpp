/*
 * Checks a buffered file writer that collects bytes in 4096-byte blocks and writes them to a
 * temporary file, which takes its final name when it is closed. Each test creates a handle,
 * writes, seeks or flushes through it, and ends with a close or an erase. The tests compare the
 * buffer count, the size on disk and the directory contents along the way. A failed write, flush,
 * seek or close must return its code, delete the temporary file and clear the handle.
 */
#include "faxformat/bufout.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <vector>

namespace vel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class BufferedOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel-bufout-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and not a string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as empty, so a missing file shows up as a content mismatch.
  static Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static Bytes Pattern(std::size_t n, int seed = 0) {
    Bytes b(n);
    // The step 7 is odd, so any 256 neighbouring bytes are all different and a shifted or lost
    // byte shows in the comparison.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
  }
  std::size_t FilesInDir() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

TEST_F(BufferedOutputTest, BufferFillsAndFlushesInWholeBlocks) {
  struct Case {
    // Worked example for {5, 10000}: 4091 bytes top up the buffer to 4096, which is flushed; of
    // the remaining 5909 one whole block goes straight out, leaving 1813 waiting and 8192 on disk.
    std::vector<std::size_t> writes;
    std::uint32_t waiting;       // bytes left in the buffer
    std::uint64_t onDisk;        // bytes already in the file
  } cases[] = {
      {{100}, 100, 0},
      {{4000, 96}, 0, 4096},     // exactly 4096 flushes at once
      {{10000}, 1808, 8192},     // whole blocks straight to the file
      {{5, 10000}, 1813, 8192},  // the buffer is topped up first
      {{4095, 1}, 0, 4096},
  };
  for (const auto& c : cases) {
    // The previous case left a finished file under this name, which would defeat the check that
    // the name is absent before the close.
    fs::remove(Path("a.apf"));
    OutputFileHandle h;
    ASSERT_EQ(CreateOutputFile(h, Path("a.apf")), 0);
    Bytes all;
    for (std::size_t n : c.writes) {
      const Bytes b = Pattern(n, static_cast<int>(all.size()));
      ASSERT_EQ(WriteOutputFile(h, b.data(), b.size()), 0);
      all.insert(all.end(), b.begin(), b.end());
    }
    EXPECT_EQ(h->Count, c.waiting);
    EXPECT_EQ(fs::file_size(h->TempName), c.onDisk);
    // The position counts waiting bytes as well as those already on disk.
    EXPECT_EQ(OutputFilePosition(h), all.size());
    EXPECT_FALSE(fs::exists(Path("a.apf"))) << "the name appears only when the file is complete";
    ASSERT_EQ(CloseOutputFile(h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Slurp(Path("a.apf")), all);
    EXPECT_EQ(FilesInDir(), 1u);
  }
}

TEST_F(BufferedOutputTest, SeekPutsWaitingBytesOnDiskFirst) {
  OutputFileHandle h;
  ASSERT_EQ(CreateOutputFile(h, Path("a.apf")), 0);
  const Bytes b = Pattern(100);
  ASSERT_EQ(WriteOutputFile(h, b.data(), b.size()), 0);
  EXPECT_EQ(OutputFilePosition(h), 100u);
  EXPECT_EQ(fs::file_size(h->TempName), 0u);
  ASSERT_EQ(SeekOutputFile(h, 0), 0);
  EXPECT_EQ(fs::file_size(h->TempName), 100u);
  EXPECT_EQ(OutputFilePosition(h), 0u);
  EraseOutputFile(h);
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(BufferedOutputTest, RewriteInPlaceLeavesTheRestAlone) {
  OutputFileHandle h;
  ASSERT_EQ(CreateOutputFile(h, Path("a.apf")), 0);
  Bytes want = Pattern(9000);
  ASSERT_EQ(WriteOutputFile(h, want.data(), want.size()), 0);
  // Position 9000, although 808 of those bytes are still in the buffer; the seek has to write them
  // out before it moves.
  const std::uint64_t end = OutputFilePosition(h);
  const Bytes patch(16, 0xA5);
  ASSERT_EQ(SeekOutputFile(h, 4090), 0);  // across a block boundary
  ASSERT_EQ(WriteOutputFile(h, patch.data(), patch.size()), 0);
  // Without this return to the end, the tail would overwrite the bytes from 4106 on.
  ASSERT_EQ(SeekOutputFile(h, end), 0);
  const Bytes tail = Pattern(30, 3);
  ASSERT_EQ(WriteOutputFile(h, tail.data(), tail.size()), 0);
  ASSERT_EQ(CloseOutputFile(h), 0);
  std::copy(patch.begin(), patch.end(), want.begin() + 4090);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(Slurp(Path("a.apf")), want);
}

TEST_F(BufferedOutputTest, ExistingFileIsReplacedOnlyByACompleteOne) {
  const std::string name = Path("old.apf");
  { std::ofstream(name, std::ios::binary) << "previous"; }
  OutputFileHandle h;
  ASSERT_EQ(CreateOutputFile(h, name), 0);
  // More than one block, so part of the new content is already on disk when the file is erased.
  const Bytes b = Pattern(5000);
  ASSERT_EQ(WriteOutputFile(h, b.data(), b.size()), 0);
  EraseOutputFile(h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Slurp(name), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  ASSERT_EQ(CreateOutputFile(h, name), 0);
  ASSERT_EQ(WriteOutputFile(h, b.data(), b.size()), 0);
  ASSERT_EQ(CloseOutputFile(h), 0);
  EXPECT_EQ(Slurp(name), b);
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(BufferedOutputTest, CreateFailuresLeaveNothing) {
  OutputFileHandle h;
  EXPECT_EQ(CreateOutputFile(h, ""), -2);
  EXPECT_EQ(h, nullptr);
  // Only the sign is checked here, while the empty name above has a fixed code.
  EXPECT_LT(CreateOutputFile(h, Path("missing/a.apf")), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(FilesInDir(), 0u);
  // Calls on a cleared handle fail without touching anything.
  EXPECT_EQ(WriteOutputFile(h, "x", 1), -103);
  EXPECT_EQ(FlushOutputFile(h), -103);
  EXPECT_EQ(SeekOutputFile(h, 0), -103);
  EXPECT_EQ(CloseOutputFile(h), -103);
  EXPECT_EQ(OutputFilePosition(h), 0u);
  EraseOutputFile(h);
}

// A file-size limit makes the file system refuse bytes past it: the first write past the
// limit comes back short, the retry fails with EFBIG ("disk full").
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process; when it is ignored, the write returns an
    // error that the code under test can handle.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int);
};

TEST_F(BufferedOutputTest, FailedWritesEraseTheFileAtOnce) {
  struct Case {
    const char* what;
    // 3000 bytes fit in the buffer, so they are accepted even under the 2000-byte limit and the
    // error appears at the next call that reaches the disk. A second write of 3000 fills the block
    // and forces that flush. With 0, the failing call writes 9000 bytes directly.
    std::size_t first;  // written before the failing call
    int failingCall;    // 0 write, 1 flush, 2 seek, 3 close
  } cases[] = {
      {"direct write", 0, 0},
      {"buffer flush in write", 3000, 0},
      {"flush", 3000, 1},
      {"seek", 3000, 2},
      {"close", 3000, 3},
  };
  for (const auto& c : cases) {
    OutputFileHandle h;
    ASSERT_EQ(CreateOutputFile(h, Path("a.apf")), 0);
    int rc = 0;
    {
      // The limit covers the whole process, so the scope ends before the results are checked; an
      // early return from an assertion restores it too.
      FileSizeLimit limit(2000);
      const Bytes b = Pattern(c.first ? c.first : 9000);
      if (c.first) {
        ASSERT_EQ(WriteOutputFile(h, b.data(), b.size()), 0) << c.what;
      }
      switch (c.failingCall) {
        case 0: rc = WriteOutputFile(h, b.data(), b.size()); break;
        case 1: rc = FlushOutputFile(h); break;
        case 2: rc = SeekOutputFile(h, 0); break;
        case 3: rc = CloseOutputFile(h); break;
      }
    }
    EXPECT_EQ(rc, -101) << c.what;
    EXPECT_EQ(h, nullptr) << c.what;
    EXPECT_EQ(FilesInDir(), 0u) << c.what;
    EraseOutputFile(h);  // nothing left to erase, and no second delete
  }
}

}  // namespace
}  // namespace vel
