/*
 * Checks how system errors become small positive I/O results, first through IoResultFromErrno
 * alone and then through IoFile working on real files. IoFile returns 0 on success and a result
 * code otherwise. Each file test works in its own temporary folder, which is recreated before and
 * removed after it.
 */
#include "platform/core/io_result.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vel {
namespace {

namespace fs = std::filesystem;

// The operation matters as well as the errno: EIO gives 100 for a read, 101 for a write and 5 for
// an open.
TEST(IoResultFromErrno, Table) {
  struct Case { int err; IoOp op; int result; };
  const Case cases[] = {
      {0, IoOp::Read, 0},
      {ENOENT, IoOp::Open, 2},       {ENOTDIR, IoOp::Open, 3},   {ENAMETOOLONG, IoOp::Open, 3},
      {ELOOP, IoOp::Open, 3},        {EMFILE, IoOp::Open, 4},    {ENFILE, IoOp::Open, 4},
      {EACCES, IoOp::Open, 5},       {EPERM, IoOp::Open, 5},     {EROFS, IoOp::Write, 5},
      {EEXIST, IoOp::Open, 5},       {EISDIR, IoOp::Open, 5},    {ENOSPC, IoOp::Write, 101},
      {EDQUOT, IoOp::Write, 101},    {EFBIG, IoOp::Write, 101},  {EBADF, IoOp::Read, 103},
      {EIO, IoOp::Read, 100},        {EIO, IoOp::Write, 101},    {EIO, IoOp::Open, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(IoResultFromErrno(c.err, c.op), c.result) << c.err;
  // The operation can be left out, and ENOENT still gives 2.
  EXPECT_EQ(IoResultFromErrno(ENOENT), 2);
}

class IoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vel_io_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // One test takes write permission off the folder, and its entries can't be deleted until that
    // is restored. The error_code overloads keep a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(IoFileTest, OpenFailuresGiveTheirResults) {
  IoFile f;
  EXPECT_EQ(f.Open(dir_ / "missing.apf", IoFile::Mode::Read), 2);
  // The system reports ENOENT both here and for the missing file above, yet a missing folder must
  // give 3 and a missing file 2.
  EXPECT_EQ(f.Open(dir_ / "nofolder" / "x.apf", IoFile::Mode::Read), 3);
  EXPECT_EQ(f.Open(dir_ / "nofolder" / "x.apf", IoFile::Mode::CreateExclusive), 3);
  std::FILE* plain = std::fopen((dir_ / "plain").c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  EXPECT_EQ(f.Open(dir_ / "plain" / "x.apf", IoFile::Mode::Read), 3);  // a file used as a folder
  EXPECT_EQ(f.Open(dir_ / "plain", IoFile::Mode::CreateExclusive), 5);
  // POSIX lets a folder be opened for reading, so a successful system open is not enough to accept
  // the name.
  EXPECT_EQ(f.Open(dir_, IoFile::Mode::Read), 5);
  EXPECT_EQ(f.Open("", IoFile::Mode::Read), 2);
  EXPECT_FALSE(f.IsOpen());
  char b;
  // With no open file, reading, writing and closing all give 103.
  EXPECT_EQ(f.ReadExact(&b, 1), 103);
  EXPECT_EQ(f.WriteAll(&b, 1), 103);
  EXPECT_EQ(f.Close(), 103);
}

TEST_F(IoFileTest, WriteReadAndShortRead) {
  IoFile f;
  ASSERT_EQ(f.Open(dir_ / "a.bin", IoFile::Mode::CreateExclusive), 0);
  const char data[] = "0123456789";
  ASSERT_EQ(f.WriteAll(data, 10), 0);
  // Starts at a nonzero value so that the 0 checked below proves Size sets it.
  int r = -1;
  EXPECT_EQ(f.Size(r), 10);
  EXPECT_EQ(r, 0);
  // Reading 4 bytes from offset 2 ends at 6, which leaves 4 of the 10 and makes the request for 5
  // fall short.
  ASSERT_EQ(f.Seek(2), 0);
  char got[8] = {};
  ASSERT_EQ(f.ReadExact(got, 4), 0);
  EXPECT_EQ(std::string(got, 4), "2345");
  EXPECT_EQ(f.Position(r), 6);
  EXPECT_EQ(f.ReadExact(got, 5), 100);  // only 4 bytes are left
  // A seek past the end succeeds; the read there is the short read.
  ASSERT_EQ(f.Seek(1000), 0);
  EXPECT_EQ(f.ReadExact(got, 1), 100);
  // Unlike ReadExact, ReadSome treats end of file as success with a count of 0, which must
  // overwrite the 99.
  std::size_t n = 99;
  EXPECT_EQ(f.ReadSome(got, 1, n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(IoFileTest, FullDiskIsAWriteError) {
  // On Linux this device fails every write with ENOSPC, which maps to 101.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  IoFile f;
  ASSERT_EQ(f.Open("/dev/full", IoFile::Mode::ReadWrite), 0);
  const char data[4] = {};
  EXPECT_EQ(f.WriteAll(data, sizeof data), 101);
}

TEST_F(IoFileTest, ReadOnlyFolderRefusesNewFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  IoFile f;
  EXPECT_EQ(f.Open(dir_ / "new.apf", IoFile::Mode::CreateExclusive), 5);
}

TEST_F(IoFileTest, MoveKeepsOneOwner) {
  IoFile a;
  ASSERT_EQ(a.Open(dir_ / "m", IoFile::Mode::CreateTruncate), 0);
  // The same descriptor number after each move shows that ownership passed on without reopening
  // the file.
  const int fd = a.fd();
  IoFile b(std::move(a));
  EXPECT_FALSE(a.IsOpen());  // NOLINT: moved-from state is defined
  EXPECT_EQ(b.fd(), fd);
  IoFile c;
  c = std::move(b);
  EXPECT_EQ(c.fd(), fd);
  EXPECT_EQ(c.Close(), 0);
}

}  // namespace
}  // namespace vel
