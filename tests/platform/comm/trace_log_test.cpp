/*
 * Feeds a TraceLog bytes and events with explicit millisecond times, then reads back the files it
 * writes. Tracing and logging are switched separately but share the same modes: tlOn starts
 * collecting, tlDump or tlAppend writes what was collected, and tlOff drops it. Each test gets a
 * fresh folder holding both target files.
 */
#include "platform/comm/trace_log.h"

#include <cerrno>

#include "platform/core/io_result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vel::comm_detail {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class TraceLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs from sharing a folder.
    dir = fs::temp_directory_path() / ("veltrace-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    t.SetTraceName((dir / "T.TRC").string());
    t.SetLogName((dir / "T.LOG").string());
  }
  void TearDown() override { fs::remove_all(dir); }
  const std::uint8_t* B(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }
  fs::path dir;
  TraceLog t;
};

TEST_F(TraceLogTest, LinesCarryTimeDirectionHexAndText) {
  // Times are printed relative to this origin, in seconds: 1012 - 1000 gives 0.012 and 2345 - 1000
  // gives 1.345.
  t.SetOrigin(1000);
  t.SetTracing(TraceMode::tlOn);
  t.Bytes(false, B("AT\r"), 3, 1012);
  // The length is passed because the data starts with a zero byte.
  t.Bytes(true, B("\x00\xFFOK"), 4, 2345);
  ASSERT_EQ(t.SetTracing(TraceMode::tlDump), 0);
  EXPECT_EQ(t.Tracing(), TraceMode::tlOff);
  const std::string want =
      "     0.012 out  41 54 0D                                         AT.\n"
      "     1.345 in   00 FF 4F 4B                                      ..OK\n";
  EXPECT_EQ(Slurp(dir / "T.TRC"), want);
}

TEST_F(TraceLogTest, KeepsTheNewestBytesAndAppendAdds) {
  // Eight bytes into a size of 4 leave only the last four, "efgh".
  t.SetTraceSize(4);
  t.SetTracing(TraceMode::tlOn);
  t.Bytes(true, B("abcdefgh"), 8, 0);
  t.SetTracing(TraceMode::tlDump);
  EXPECT_NE(Slurp(dir / "T.TRC").find(" efgh\n"), std::string::npos);
  // The dump switched tracing off, so it has to be started again before more bytes count.
  t.SetTracing(TraceMode::tlOn);
  t.Bytes(false, B("xy"), 2, 5);
  t.SetTracing(TraceMode::tlAppend);
  const std::string both = Slurp(dir / "T.TRC");
  EXPECT_NE(both.find(" efgh\n"), std::string::npos);
  EXPECT_NE(both.find(" xy\n"), std::string::npos);
}

TEST_F(TraceLogTest, OffDiscardsAndDumpWhileOffWritesNothing) {
  t.SetLogging(TraceMode::tlOn);
  t.Event("open", 0);
  t.SetLogging(TraceMode::tlOff);
  t.SetLogging(TraceMode::tlDump);
  EXPECT_FALSE(fs::exists(dir / "T.LOG"));
  t.SetLogging(TraceMode::tlOn);
  t.Event("close", 7);
  // Closing writes the pending log without an explicit tlDump, and leaves logging off.
  t.DumpOnClose();
  EXPECT_EQ(Slurp(dir / "T.LOG"), "     0.007 close\n");
  EXPECT_EQ(t.Logging(), TraceMode::tlOff);
}

TEST_F(TraceLogTest, AFailedDumpReportsItAndLeavesNoFile) {
  t.SetTraceName((dir / "missing" / "T.TRC").string());
  t.SetTracing(TraceMode::tlOn);
  t.Bytes(true, B("x"), 1, 0);
  // The parent folder doesn't exist, so creating the file fails with ENOENT.
  EXPECT_EQ(t.SetTracing(TraceMode::tlDump), IoResultFromErrno(ENOENT));
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace vel::comm_detail
