// A writer killed at each write step, and at random moments of a row update, an append,
// a delete, a pack and a tag build: reopened, the table and every tag are exactly the old
// state or exactly the new one, as index_dump reads them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/xbase/table.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace vel::xbase::test {
namespace {

// What must survive: the table's bytes (but the update date and the index flag) and what
// index_dump reads from every tag.
struct State {
  std::string dbf;
  std::vector<std::vector<std::string>> tags;
  bool operator==(const State&) const = default;
};

class CrashTest : public ScratchDir {
 protected:
  fs::path pristine_, work_;
  std::vector<TagDef> tags_ = OutTags();

  void SetUp() override {
    ScratchDir::SetUp();
    pristine_ = dir_ / "pristine";
    work_ = dir_ / "work";
    fs::create_directory(pristine_);
  }

  // Rows written straight into the file (as another program would), so that a large table
  // is made quickly; opening then builds the index.
  void MakeTable(int rows) {
    const fs::path p = pristine_ / "QZOUT.DBF";
    Table::Create(p, OutFields());
    {
      Table t(p);
      const auto& h = t.header();
      std::string data;
      std::mt19937 rng(7);
      for (int i = 0; i < rows; ++i) {
        std::string r(h.recordLength, ' ');
        r[0] = i % 7 == 3 ? '*' : ' ';
        const std::string subj = "subject " + std::to_string(rng() % 100000);
        r.replace(1, subj.size(), subj);
        char d[9];
        std::snprintf(d, sizeof d, "20%02u%02u%02u", static_cast<unsigned>(rng() % 30), static_cast<unsigned>(1 + rng() % 12),
                      static_cast<unsigned>(1 + rng() % 28));
        if (i % 5 != 0) r.replace(51, 8, d);
        r.replace(59, 5, "12:34");
        r[r.size() - 1] = i % 3 == 0 ? 'T' : 'F';
        data += r;
      }
      data.push_back('\x1A');
      const int fd = open(p.c_str(), O_RDWR);
      ASSERT_EQ(pwrite(fd, data.data(), data.size(), h.headerLength), static_cast<ssize_t>(data.size()));
      const unsigned char n[4] = {static_cast<unsigned char>(rows), static_cast<unsigned char>(rows >> 8),
                                  static_cast<unsigned char>(rows >> 16), 0};
      ASSERT_EQ(pwrite(fd, n, 4, 4), 4);
      close(fd);
    }
    Table t(p, &tags_);
  }

  void Fresh() {
    std::error_code ec;
    fs::remove_all(work_, ec);
    fs::copy(pristine_, work_);
  }

  State Read() {
    std::vector<TagDef> names;
    {
      Table t(work_ / "QZOUT.DBF");  // opening repairs what a killed writer left
      names = t.Tags();
    }
    State s;
    std::ifstream f(work_ / "QZOUT.DBF", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    s.dbf = ss.str();
    s.dbf.replace(1, 3, "   ");
    s.dbf[28] = ' ';
    for (const auto& t : names) s.tags.push_back(IndexDump(work_ / "QZOUT.CDX", t.name));
    return s;
  }

  // Runs `op` on the work table in a child.  `killAt` >= 0 kills it at that write step;
  // `killAfter` > 0 kills it that long after it began the operation.  Returns whether the
  // child finished the operation.
  bool RunChild(const std::function<void(Table&)>& op, int killAt, std::chrono::microseconds killAfter = {}) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipeFd[0]);
      try {
        Table t(work_ / "QZOUT.DBF");
        t.SetOrder(1);
        t.First();
        int step = 0;
        Table::SetWriteStepHook([&](std::string_view) {
          if (step++ == killAt) raise(SIGKILL);
        });
        if (write(pipeFd[1], "r", 1) != 1) _exit(3);
        op(t);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    close(pipeFd[1]);
    char c;
    EXPECT_EQ(read(pipeFd[0], &c, 1), 1);  // the child begins the operation
    close(pipeFd[0]);
    if (killAfter.count() > 0) {
      std::this_thread::sleep_for(killAfter);
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) || WTERMSIG(status) == SIGKILL);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return WIFEXITED(status);
  }

  void KilledAtEveryStepAndAtRandom(const std::function<void(Table&)>& op, int randomTrials) {
    Fresh();
    const State before = Read();
    Fresh();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunChild(op, -1));
    const auto took = std::chrono::steady_clock::now() - t0;
    const State after = Read();
    ASSERT_NE(before, after);
    int steps = 0;
    for (;; ++steps) {
      Fresh();
      const bool finished = RunChild(op, steps);
      const State s = Read();
      EXPECT_TRUE(s == before || s == after) << "killed at write step " << steps;
      if (finished) break;
    }
    EXPECT_GE(steps, 3);
    std::mt19937 rng(11);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    for (int i = 0; i < randomTrials; ++i) {
      Fresh();
      RunChild(op, -1, std::chrono::microseconds(1 + rng() % std::max<long long>(1, span)));
      const State s = Read();
      EXPECT_TRUE(s == before || s == after) << "random kill " << i;
    }
  }
};

TEST_F(CrashTest, RowUpdate) {
  MakeTable(2000);
  KilledAtEveryStepAndAtRandom([](Table& t) {
    t.Edit();
    t.SetString(0, "a changed subject");
    t.SetDate(1, "20991231");
    t.Post();
  }, 8);
}

TEST_F(CrashTest, RowUpdateThatMovesNoKey) {
  MakeTable(2000);
  KilledAtEveryStepAndAtRandom([](Table& t) {
    t.Edit();
    t.SetString(8, "new notes");
    t.SetString(5, "Sent");
    t.Post();
  }, 8);
}

TEST_F(CrashTest, Append) {
  MakeTable(2000);
  KilledAtEveryStepAndAtRandom([](Table& t) {
    t.Append();
    t.SetString(0, "a new row");
    t.SetLogical(10, false);
    t.Post();
  }, 8);
}

TEST_F(CrashTest, Delete) {
  MakeTable(2000);
  KilledAtEveryStepAndAtRandom([](Table& t) { t.Delete(); }, 6);
}

TEST_F(CrashTest, Pack) {
  MakeTable(8000);
  KilledAtEveryStepAndAtRandom([](Table& t) { t.Pack(); }, 8);
}

TEST_F(CrashTest, TagBuild) {
  MakeTable(8000);
  KilledAtEveryStepAndAtRandom([](Table& t) { t.IndexTag({"EXTRA", "UPPER(SUBJECT)+TIMESENT", ".not. deleted()", false}); }, 8);
}

}  // namespace
}  // namespace vel::xbase::test
