// The single-instance guard, seen from outside: copies of a probe program that takes the
// guard as main() does are started, killed and watched.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "app/justone/justone.h"

// Start spawns the probe with a pipe on its standard input and output, ReadUntil watches what it
// prints, and WaitExit polls for its end and reaps it. End closes the pipes, which lets a running
// probe finish, and kills it if it does not. A process can be reaped only once, so a test that has
// already collected a copy's exit sets its pid to -1 before calling End. The guard tests share one
// temporary home folder per test, while the last two tests call TPreviousInstance directly in this
// process.
extern char** environ;

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Copy {
  pid_t pid = -1;
  int in = -1;   // its standard input (closing it ends a running copy)
  int out = -1;  // its standard output
};

Copy Start(const std::string& home, bool withChild = false) {
  int in[2], out[2];
  // Close-on-exec keeps these pipe ends out of copies started later. Otherwise a second copy would
  // hold the write end of the first one's input, and closing it here would not end the first.
  EXPECT_EQ(0, ::pipe2(in, O_CLOEXEC));
  EXPECT_EQ(0, ::pipe2(out, O_CLOEXEC));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on the new descriptor, so 0 and 1 stay open in the probe.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> env = {"VELBROOK_HOME=" + home};
  // The inherited VELBROOK_HOME is skipped, so the probe sees one value only; 14 is the length of
  // the name with its equals sign.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VELBROOK_HOME=", 14) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  // These pointers refer into the strings of env, so env must not change until the spawn is done.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string probe = VEL_JUSTONE_PROBE, child = "--child";
  // Without withChild the null in argv[1] already ends the list.
  char* argv[] = {probe.data(), withChild ? child.data() : nullptr, nullptr};
  Copy c;
  EXPECT_EQ(0, posix_spawn(&c.pid, probe.c_str(), &fa, nullptr, argv, envp.data()));
  // The parent then drops the probe's pipe ends; if it kept out[1], reading the output would never
  // reach end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  c.in = in[1];
  c.out = out[0];
  return c;
}

// What the copy printed until it closed its output or `limit` passed.
std::string ReadUntil(const Copy& c, const std::string& want, std::chrono::milliseconds limit) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (got.find(want) == std::string::npos) {
    // The time left is worked out anew on each pass, so many small reads share one limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{c.out, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n <= 0) break;
    // A word may arrive split over two reads, so the search runs on all the text gathered so far.
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Exit status, or -1 when the copy is still running after `limit`.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Death by signal is reported the shell's way: SIGKILL, 9, gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

// Closing the input makes the probe's read return 0, so it normally exits by itself; SIGKILL
// follows after five seconds, and the second wait reaps it. A pid that was already reaped must be
// -1 here, or the full wait runs out and the signal goes to a number that may belong to another
// process.
void End(Copy& c) {
  if (c.in >= 0) ::close(c.in);
  if (c.out >= 0) ::close(c.out);
  if (c.pid > 0 && WaitExit(c.pid, 5000ms) < 0) {
    ::kill(c.pid, SIGKILL);
    WaitExit(c.pid, 5000ms);
  }
  c = Copy{};
}

// Every entry of the folder with its kind, mode, size, times and bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    std::ostringstream s;
    // The change time also reveals a rewrite with equal bytes. The access time is left out because
    // reading the files here may alter it.
    s << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' '
      << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec << ' ';
    if (S_ISREG(st.st_mode)) s << std::ifstream(e.path(), std::ios::binary).rdbuf();
    m[e.path().filename().string()] = s.str();
  }
  return m;
}

class JustoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vel-justone-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    std::ofstream(home_ + "/QZ.INI") << "[User]\nName=Ann\n";
  }
  void TearDown() override { fs::remove_all(home_); }
  std::string home_;
};

TEST_F(JustoneTest, SecondStartExitsAtOnceAndTouchesNothing) {
  Copy first = Start(home_);
  // Seeing "running" proves that the first copy holds the guard before the second starts.
  ASSERT_NE(std::string::npos, ReadUntil(first, "running", 10s).find("running"));
  EXPECT_TRUE(fs::exists(home_ + "/.justone_probe.lock"));
  // Taken once the lock file exists, so that file is part of the comparison too.
  const auto before = Snapshot(home_);

  const auto t0 = std::chrono::steady_clock::now();
  Copy second = Start(home_);
  EXPECT_EQ(0, WaitExit(second.pid, 1000ms)) << "a second copy must end with 0 within a second";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  EXPECT_EQ("", ReadUntil(second, "running", 100ms));
  second.pid = -1;
  End(second);
  EXPECT_EQ(before, Snapshot(home_));
  End(first);

  // Once the first has ended, the next start runs.
  Copy third = Start(home_);
  EXPECT_NE(std::string::npos, ReadUntil(third, "running", 10s).find("running"));
  End(third);
}

TEST_F(JustoneTest, StartRunsAfterTheFirstIsKilledWhileItsChildRuns) {
  Copy first = Start(home_, /*withChild=*/true);
  // The probe prints its child line before "running", so this text holds both.
  const std::string said = ReadUntil(first, "running", 10s);
  ASSERT_NE(std::string::npos, said.find("running"));
  int child = 0;
  ASSERT_EQ(1, std::sscanf(said.c_str(), "child %d", &child));
  ASSERT_EQ(0, ::kill(first.pid, SIGKILL));
  EXPECT_EQ(128 + SIGKILL, WaitExit(first.pid, 5000ms));
  first.pid = -1;
  // Signal 0 delivers nothing and only checks that the process exists.
  ASSERT_EQ(0, ::kill(child, 0)) << "the child outlives the first copy";

  // The sleep is still alive here, so a lock descriptor passed on to it would make this copy exit.
  Copy next = Start(home_);
  EXPECT_NE(std::string::npos, ReadUntil(next, "running", 10s).find("running"))
      << "the lock is not inherited by programs the first copy started";
  End(next);
  End(first);
  ::kill(child, SIGKILL);
}

TEST_F(JustoneTest, OfTwoStartedAtOnceExactlyOneRuns) {
  for (int round = 0; round < 3; ++round) {
    Copy a = Start(home_), b = Start(home_);
    int exited = 0, running = 0;
    for (Copy* c : {&a, &b}) {
      // The winner waits for its input to close, so it yields -1 after the limit and is then
      // recognised by its output; the loser yields 0.
      const int status = WaitExit(c->pid, 1500ms);
      if (status == 0) {
        ++exited;
        c->pid = -1;
      } else if (ReadUntil(*c, "running", 10s).find("running") != std::string::npos) {
        ++running;
      }
    }
    EXPECT_EQ(1, running) << "round " << round;
    EXPECT_EQ(1, exited) << "round " << round;
    End(a);
    End(b);
  }
}

TEST(JustoneTitle, TitleOnlyForAnExeNameInCapitals) {
  struct Case { const char* file; const char* title; };
  // Only the capital .EXE ending gives a title: "QZ.EXE" becomes "QZ", while ".EXE" has nothing
  // before the ending and gives an empty one.
  for (const Case& c : {Case{"QZ.EXE", "QZ"}, Case{"qz.exe", ""}, Case{"velbrook", ""}, Case{".EXE", ""}}) {
    TPreviousInstance p;
    p.SetTitle(c.file);
    EXPECT_EQ(c.title, p.GetTitle()) << c.file;
  }
}

TEST(JustoneInProcess, AnUnlockableFolderLetsTheProgramRun) {
  TPreviousInstance p;
  // No lock file can be made in a missing folder; the guard then reports no earlier copy and holds
  // no descriptor.
  p.CheckRunning("velbrook", "/nonexistent/folder");
  EXPECT_FALSE(p.AlreadyRunning);
  EXPECT_EQ(-1, p.LockFd);
}

}  // namespace
}  // namespace vel
