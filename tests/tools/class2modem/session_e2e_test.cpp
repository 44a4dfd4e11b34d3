// Whole Class 2 and Class 2.0 calls through the emulator on its own pseudo-terminal: a scripted
// DTE speaks the dialogue the fax program uses, and netpbm codes and judges the pages.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "tests/tools/class2modem/fixtures.h"
#include "tools/class2modem/transcript.h"

// Runs the emulator program as a child process in real time, plays the fax program against it over
// a pseudo-terminal, and then checks its exit code, its report and the page images it saved.
// Emulator starts the child and waits until the terminal link exists; only then can Dte open that
// link and exchange commands and page data. Text received but not yet asked for stays in Dte's
// buffer, so the Expect calls must follow the order of the dialogue. When the call is over the
// child exits by itself, and the tests read its report after Wait.
extern char** environ;

namespace {

using c2test::TempDir;
using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative time-out as wait for ever. A deadline already
// passed thus still allows one look at data that is ready.
int RemainingMs(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : int(ms);
}

// The emulator as its own process, started on a fresh pseudo-terminal linked at dir/COM1.
class Emulator {
 public:
  // Leaves ready() false if the pipe or the start fails, or if the expected first line does not
  // come; the tests must check it before they open the port. The delays are short because these
  // tests run in real time.
  Emulator(const TempDir& dir, std::vector<std::string> extra) : dir_(dir) {
    std::vector<std::string> args{CLASS2MODEM_EXE, "--link", dir / "COM1", "--report", dir / "report.json",
                                  "--log", dir / "transcript.log", "--save-pages", dir.path(),
                                  "--connect-delay", "20", "--exchange-delay", "10", "--ring-delay", "100",
                                  "--ring-interval", "200", "--idle-exit", "100", "--timeout", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not change from here until the
    // child has been started.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the write end of the pipe, from which the parent reads
    // the start-up line.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // posix_spawn returns an error number, not -1. Resetting pid_ keeps the destructor from
    // signalling a process that was never started.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The first line tells that the pty and its link are ready.
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    // One deadline for the whole line, not ten seconds for each byte.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // Reads single bytes so as to stop right at the line end. The parent has already closed its
    // own write end, so a child that dies early yields end of file instead of a wait until the
    // deadline.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, RemainingMs(deadline)) > 0 && ::read(out[0], &c, 1) == 1)
      line += c;
    ::close(out[0]);
    ready_ = line.find("slave /dev/") != std::string::npos;
  }
  ~Emulator() {
    // After a successful Wait the child has been reaped and its number may belong to another
    // process, so it must not be signalled. Otherwise the child is stopped and reaped here, while
    // the directory it writes to still exists.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

  // Waits for the emulator to finish on its own; its exit code, or -1 after the time-out.
  int Wait(int timeoutMs = 10000) {
    // A pidfd becomes readable when the process ends, which gives the wait a time limit that a
    // plain waitpid does not have.
    int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    pollfd p{pidfd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    ::close(pidfd);
    // On a time-out exited_ stays false, so the destructor still stops the child.
    if (r <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    // Death by a signal also gives -1 and so cannot pass for a normal exit with code 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Called after Wait, when the child has ended and no longer writes to the file.
  std::string Report() const {
    auto d = c2test::ReadFile(dir_ / "report.json");
    return std::string(d.begin(), d.end());
  }

 private:
  // Held by reference: the TempDir has to be declared before the Emulator and outlive it.
  const TempDir& dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool exited_ = false;
};

// The fax program's side of the serial line, scripted.
class Dte {
 public:
  explicit Dte(const std::string& port) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    fd_ = ::open(port.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    // Raw mode is essential. The terminal's default line handling would echo the modem's text
    // back, translate CR and hold input until a line is complete.
    if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~Dte() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }

  // Repeats after short writes. An error ends the loop silently and shows up later as a time-out
  // in Expect.
  void Send(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
  }
  void Command(const std::string& cmd) { Send(cmd + "\r"); }

  // Everything up to and including `text`; an empty string (and a test failure) on time-out.
  std::string Expect(const std::string& text, int timeoutMs = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t at;
    // Takes the first match and leaves what follows in buf_. From CR LF OK CR LF XON, Expect of OK
    // CR LF returns all but the XON, which the next call finds. As the text before the match is
    // returned too, an exact comparison also reveals anything the modem said unasked.
    while ((at = buf_.find(text)) == std::string::npos) {
      if (!Fill(RemainingMs(deadline))) {
        ADD_FAILURE() << "no \"" << Show(text) << "\" from the modem; it said \"" << Show(buf_) << "\"";
        return "";
      }
    }
    std::string got = buf_.substr(0, at + text.size());
    buf_.erase(0, at + text.size());
    return got;
  }
  // Whatever arrives within `ms`.
  std::string Drain(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // Fill returns false once the time is up or the port fails. Text left over from earlier calls
    // is part of the result, so a comparison with an empty string also proves that nothing was
    // pending.
    while (Fill(RemainingMs(deadline))) {
    }
    std::string got;
    got.swap(buf_);
    return got;
  }
  // Page data after DC2: DLE doubling undone, up to the closing DLE ETX.
  std::vector<uint8_t> ReadPage(int timeoutMs = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> data;
    // Declared outside the loop so that parsing goes on where it stopped when more bytes arrive;
    // starting again at zero would add the same data twice.
    size_t i = 0;
    for (;;) {
      // A DLE at the end of the buffer has to wait for its partner. With 41 10 received, 41 is
      // taken and the loop stops at the 10; once 03 arrives, the pair is recognised as the end of
      // the page.
      for (; i + 1 < buf_.size() || (i < buf_.size() && uint8_t(buf_[i]) != 0x10); ++i) {
        uint8_t c = uint8_t(buf_[i]);
        if (c != 0x10) {
          data.push_back(c);
          continue;
        }
        uint8_t n = uint8_t(buf_[++i]);
        if (n == 0x03) {
          // Removes the page including DLE ETX and leaves the reports behind it for the next
          // Expect.
          buf_.erase(0, i + 1);
          return data;
        }
        if (n == 0x10) data.push_back(0x10);
      }
      if (!Fill(RemainingMs(deadline))) {
        ADD_FAILURE() << "page data without DLE ETX";
        return data;
      }
    }
  }
  // Page data out with DLE doubling, `chunk` bytes per write.  With software flow control on
  // (see SoftwareFlow) the kernel holds the writes while the modem's XOFF stands.
  void SendPage(const std::vector<uint8_t>& page, const std::string& end, size_t chunk = 4096) {
    std::string s;
    for (uint8_t b : page) {
      s += char(b);
      if (b == 0x10) s += char(0x10);
    }
    // The cut comes after the doubling, so a DLE pair may be split between two writes.
    for (size_t at = 0; at < s.size(); at += chunk) Send(s.substr(at, chunk));
    // The end code is sent apart because its DLE is a control character and must not be doubled.
    Send(end);
  }
  // Output stops on XOFF and goes on on XON, as a serial port with software flow control.
  void SoftwareFlow(bool on) {
    // Starts from the current settings so that raw mode stays and only IXON changes. While it is
    // on, the terminal driver takes XON and XOFF for itself and they never reach buf_.
    termios t{};
    ::tcgetattr(fd_, &t);
    if (on) t.c_iflag |= IXON;
    else t.c_iflag &= ~tcflag_t(IXON);
    ::tcsetattr(fd_, TCSANOW, &t);
  }

 private:
  // One poll and one read. Time-out, error and a closed far end all give false, and the callers
  // then stop waiting.
  bool Fill(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char b[8192];
    ssize_t n = ::read(fd_, b, sizeof b);
    if (n <= 0) return false;
    buf_.append(b, size_t(n));
    return true;
  }
  static std::string Show(const std::string& s) { return c2m::Escape(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  int fd_ = -1;
  // Bytes received but not yet claimed by Expect, Drain or ReadPage.
  std::string buf_;
};

// One emulator on its pseudo-terminal and the DTE's end of the line.
struct Line {
  explicit Line(std::vector<std::string> extra = {}) : emu(dir, std::move(extra)), dte(dir / "COM1") {}
  bool ready() const { return emu.ready() && dte.open(); }
  // The order of these members matters. The directory must exist before the emulator writes into
  // it, and the emulator must be ready before the port is opened; destruction runs the other way.
  // The tests that unpack a Line bind its members by position as well.
  TempDir dir;
  Emulator emu;
  Dte dte;
};

// A plain substring search, so the expected text has to match the report's spacing and the order
// of its fields.
bool Has(const std::string& report, const std::string& text) { return report.find(text) != std::string::npos; }

// The program's modem initialisation and class query (prepare step and class detection).
void Prepare(Dte& dte) {
  dte.Command("ATE0Q0V1X4S0=0S2=43");
  // This reply is not compared because echo is still on while the first command is sent; from the
  // next command on the answers are exact.
  dte.Expect("OK\r\n");
  dte.Command("AT+FCLASS=?");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n0,1,2,2.0\r\n\r\nOK\r\n");
}

// The heights differ so that swapped pages would be noticed, and add up to the 420 rows expected
// in the reports.
struct Pages {
  c2m::Bitmap first = c2test::MakePage(1728, 180, 21);
  c2m::Bitmap second = c2test::MakePage(1728, 240, 22);
};

// ------------------------------------------------------------------ the DTE sends

TEST(C2mClass2Send, TwoPagesWithPageStatusAndHangup) {
  TempDir dir;
  Emulator emu(dir, {"--remote-id", "FAR END 1"});
  ASSERT_TRUE(emu.ready());
  Dte dte(dir / "COM1");
  ASSERT_TRUE(dte.open());
  Pages pages;
  Prepare(dte);
  for (const char* cmd : {"AT+FCLASS=2", "AT+FLID=\"VELBROOK TEST\"", "AT+FDIS=0,3,0,2,0,0,0,0"}) {
    dte.Command(cmd);
    EXPECT_EQ(dte.Expect("OK\r\n"), "\r\nOK\r\n") << cmd;
  }
  dte.Command("ATDT5551234");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FCON\r\n\r\n+FCSI:\"FAR END 1\"\r\n\r\n+FDIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
  const c2m::Bitmap* list[] = {&pages.first, &pages.second};
  for (int p = 0; p < 2; ++p) {
    dte.Command("AT+FDT");
    std::string connect = dte.Expect("CONNECT\r\n");
    // The far end offers 1,5 and the DTE asked for 0,3, so the session is reported as 0,3. The
    // text is compared in full for the first page only.
    if (p == 0) {
      EXPECT_EQ(connect, "\r\n+FDCS:0,3,0,2,0,0,0,0\r\n\r\nCONNECT\r\n");
    }
    dte.Expect("\x11", 1000);  // Class 2 modems give XON when they are ready for the data
    dte.SendPage(c2test::Pbmtog3(dir, *list[p]), "\x10\x03");
    // This OK only confirms that the data has arrived; the verdict on the page, +FPTS, comes in
    // answer to +FET.
    EXPECT_EQ(dte.Expect("OK\r\n"), "\r\nOK\r\n");
    // +FET=0 announces another page and keeps the call up. +FET=2 marks the last one, so the modem
    // adds +FHNG:0 and the call is over.
    dte.Command(p == 0 ? "AT+FET=0" : "AT+FET=2");
    EXPECT_EQ(dte.Expect("OK\r\n"), p == 0 ? "\r\n+FPTS:1\r\n\r\nOK\r\n" : "\r\n+FPTS:1\r\n\r\n+FHNG:0\r\n\r\nOK\r\n");
  }
  // The emulator leaves by itself once the line is idle after the call. Code 0 stands for a good
  // call; the failed calls further down give 1.
  EXPECT_EQ(emu.Wait(), 0);
  std::string r = emu.Report();
  EXPECT_TRUE(Has(r, "\"result\": \"ok\"")) << r;
  EXPECT_TRUE(Has(r, "\"local_id\": \"VELBROOK TEST\", \"remote_id\": \"FAR END 1\"")) << r;
  EXPECT_TRUE(Has(r, "\"pages_accepted\": 2, \"rows\": 420, \"bad_rows\": 0")) << r;
  // The pages the emulator decoded are the pages that were sent.
  EXPECT_TRUE(c2test::SamePixels(c2test::LoadOne(dir / "sent-01-p01-t1.pbm"), pages.first));
  EXPECT_TRUE(c2test::SamePixels(c2test::LoadOne(dir / "sent-01-p02-t1.pbm"), pages.second));
  // The transcript holds both directions.
  auto log = c2test::ReadFile(dir / "transcript.log");
  std::string t(log.begin(), log.end());
  // The length 12 counts the four characters ATDT, seven digits and the CR. The log writes control
  // characters in escaped form, so the search is for a backslash and an r.
  EXPECT_TRUE(Has(t, "> 12 \"ATDT5551234\\r\"")) << t.substr(0, 400);
  EXPECT_TRUE(Has(t, "\\r\\n+FHNG:0\\r\\n"));
}

// A valid page with rows of one-pixel alternation (more runs than pixels, beyond libtiff's
// decoder) is accepted: the emulator judges it with netpbm's decoder.
TEST(C2mClass2Send, PageOfOnePixelAlternationIsAccepted) {
  Line line;
  ASSERT_TRUE(line.ready());
  // Binds references to the members of line by position: directory, emulator, DTE.
  auto& [dir, emu, dte] = line;
  const c2m::Bitmap page = c2test::AlternationPage(1728, 90);
  Prepare(dte);
  for (const char* cmd : {"AT+FCLASS=2", "AT+FDIS=0,3,0,2,0,0,0,0"}) {
    dte.Command(cmd);
    EXPECT_EQ(dte.Expect("OK\r\n"), "\r\nOK\r\n") << cmd;
  }
  dte.Command("ATDT5551234");
  dte.Expect("OK\r\n");
  dte.Command("AT+FDT");
  dte.Expect("CONNECT\r\n");
  dte.Expect("\x11", 1000);
  dte.SendPage(c2test::Pbmtog3(dir, page), "\x10\x03");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\nOK\r\n");
  dte.Command("AT+FET=2");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FPTS:1\r\n\r\n+FHNG:0\r\n\r\nOK\r\n");
  EXPECT_EQ(emu.Wait(), 0);
  std::string r = emu.Report();
  EXPECT_TRUE(Has(r, "\"pages_accepted\": 1, \"rows\": 90, \"bad_rows\": 0")) << r;
  EXPECT_TRUE(c2test::SamePixels(c2test::LoadOne(dir / "sent-01-p01-t1.pbm"), page));
}

TEST(C2mClass20Send, EndOfPageCodesWithoutFet) {
  Line line;
  ASSERT_TRUE(line.ready());
  auto& [dir, emu, dte] = line;
  Pages pages;
  Prepare(dte);
  for (const char* cmd : {"AT+FCLASS=2.0", "AT+FLI=\"VELBROOK 20\"", "AT+FLO=2", "AT+FNR=1,1,1,0", "AT+FIS=1,5,0,2,0,0,0,0"}) {
    dte.Command(cmd);
    EXPECT_EQ(dte.Expect("OK\r\n"), "\r\nOK\r\n") << cmd;
  }
  dte.Command("ATDT777");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FCO\r\n\r\n+FCI:\"REMOTE FAX\"\r\n\r\n+FIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
  dte.Command("AT+FDT");
  EXPECT_EQ(dte.Expect("CONNECT\r\n"), "\r\n+FCS:1,5,0,2,0,0,0,0\r\n\r\nCONNECT\r\n");
  EXPECT_EQ(dte.Drain(100), "");  // no XON in Class 2.0
  pages.first.fine = true;
  // DLE and a comma end the page and announce another, which the report lists as MPS; DLE and a
  // full stop end the last one, listed as EOP. The second closes the call at once, so +FHS:00
  // comes before the OK without any +FET.
  dte.SendPage(c2test::Pbmtog3(dir, pages.first), "\x10,");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\nOK\r\n");
  dte.Command("AT+FDT");
  EXPECT_EQ(dte.Expect("CONNECT\r\n"), "\r\nCONNECT\r\n");
  dte.SendPage(c2test::Pbmtog3(dir, pages.second), "\x10.");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FHS:00\r\n\r\nOK\r\n");
  EXPECT_EQ(emu.Wait(), 0);
  std::string r = emu.Report();
  EXPECT_TRUE(Has(r, "\"class\": \"2.0\"")) << r;
  EXPECT_TRUE(Has(r, "\"dcs\": \"1,5,0,2,0,0,0,0\", \"result\": \"ok\", \"hangup_code\": 0, \"pages_accepted\": 2, \"rows\": 420")) << r;
  EXPECT_TRUE(Has(r, "\"ppm\": \"MPS\", \"ppr\": 1")) << r;
  EXPECT_TRUE(Has(r, "\"ppm\": \"EOP\", \"ppr\": 1")) << r;
  EXPECT_TRUE(c2test::SamePixels(c2test::LoadOne(dir / "sent-01-p02-t1.pbm"), pages.second));
}

// ------------------------------------------------------------------ the DTE receives

// The program's receive set-up (prepare step, then states 1 and 3 of its receiver).
void ReceiveSetup(Dte& dte, bool c20) {
  Prepare(dte);
  // The class is set twice because the list joins two steps of the program. The capability 1,3
  // limits the second value, so the session reports 3 there and not the default 5.
  std::vector<std::string> cmds = c20 ? std::vector<std::string>{"AT+FCLASS=2.0", "AT+FCR=1", "AT+FLI=\"RECEIVER\"", "AT+FAA=0",
                                                                  "AT+FCLASS=2.0", "AT+FCC=1,3,0,2,0,0,0,0", "AT+FLO=2",
                                                                  "AT+FNR=1,1,1,0"}
                                      : std::vector<std::string>{"AT+FCLASS=2", "AT+FCR=1", "AT+FLID=\"RECEIVER\"", "AT+FAA=0",
                                                                 "AT+FCLASS=2", "AT+FDCC=1,3,0,2,0,0,0,0"};
  for (const auto& cmd : cmds) {
    dte.Command(cmd);
    EXPECT_EQ(dte.Expect("OK\r\n"), "\r\nOK\r\n") << cmd;
  }
}

TEST(C2mClass2Receive, TwoPagesBitReversed) {
  TempDir dir;
  Pages pages;
  ASSERT_TRUE(c2m::SavePbm(pages.first, dir / "p1.pbm"));
  ASSERT_TRUE(c2m::SavePbm(pages.second, dir / "p2.pbm"));
  Emulator emu(dir, {"--incoming", "1", "--page", dir / "p1.pbm", "--page", dir / "p2.pbm", "--remote-id", "SENDER 9"});
  ASSERT_TRUE(emu.ready());
  Dte dte(dir / "COM1");
  ASSERT_TRUE(dte.open());
  ReceiveSetup(dte, false);
  EXPECT_EQ(dte.Expect("RING\r\n", 3000), "\r\nRING\r\n");
  dte.Command("ATA");
  // The second value is the 3 set in ReceiveSetup. The first is 0 here, while the fine pages of
  // the Class 2.0 test below give 1.
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FCON\r\n\r\n+FTSI:\"SENDER 9\"\r\n\r\n+FDCS:0,3,0,2,0,0,0,0\r\n\r\nOK\r\n");
  const c2m::Bitmap* list[] = {&pages.first, &pages.second};
  for (int p = 0; p < 2; ++p) {
    dte.Command("AT+FDR");
    // +FCFR appears before the first page only; the second +FDR goes straight to CONNECT.
    EXPECT_EQ(dte.Expect("CONNECT\r\n"), p == 0 ? "\r\n+FCFR\r\n\r\nCONNECT\r\n" : "\r\nCONNECT\r\n");
    dte.Send("\x12");
    std::vector<uint8_t> data = dte.ReadPage();
    // Class 2 delivers each byte most significant bit first: netpbm reads it as it comes.
    EXPECT_TRUE(c2test::SamePixels(c2test::G3topbm(dir, data, /*msbFirst=*/true), *list[p])) << "page " << p + 1;
    std::string rows = std::to_string(list[p]->height);
    // The row count is the height of the page just read, first 180 and then 240. +FET:0 says that
    // another page follows, +FET:2 that this was the last.
    EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FPTS:1," + rows + ",0,0,0\r\n\r\n+FET:" + (p == 0 ? "0" : "2") + "\r\n\r\nOK\r\n");
  }
  // No page is left, so this request collects the end of the call.
  dte.Command("AT+FDR");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FHNG:0\r\n\r\nOK\r\n");
  EXPECT_EQ(emu.Wait(), 0);
  std::string r = emu.Report();
  EXPECT_TRUE(Has(r, "\"direction\": \"receive\", \"class\": \"2\"")) << r;
  EXPECT_TRUE(Has(r, "\"local_id\": \"RECEIVER\", \"remote_id\": \"SENDER 9\"")) << r;
  EXPECT_TRUE(Has(r, "\"pages_accepted\": 2, \"rows\": 420")) << r;
}

TEST(C2mClass20Receive, FineTiffPagesInDirectOrder) {
  TempDir dir;
  Pages pages;
  ASSERT_TRUE(c2m::SavePbm(pages.first, dir / "p1.pbm"));
  ASSERT_TRUE(c2m::SavePbm(pages.second, dir / "p2.pbm"));
  // The resolution of 204 by 196 marks the pages as fine, which shows as the leading 1 in +FCS.
  // One page is coded as G3 and the other as G4, and both are joined into one file, so loading has
  // to cope with both in a single document.
  ASSERT_TRUE(c2test::Shell("cd " + dir.path() + " && pamtotiff -g3 -xresolution 204 -yresolution 196 p1.pbm > p1.tif && "
                            "pamtotiff -g4 -xresolution 204 -yresolution 196 p2.pbm > p2.tif && tiffcp p1.tif p2.tif fax.tif"));
  Emulator emu(dir, {"--incoming", "1", "--page", dir / "fax.tif"});
  ASSERT_TRUE(emu.ready());
  Dte dte(dir / "COM1");
  ASSERT_TRUE(dte.open());
  ReceiveSetup(dte, true);
  EXPECT_EQ(dte.Expect("RING\r\n", 3000), "\r\nRING\r\n");
  dte.Command("ATA");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FCO\r\n\r\n+FTI:\"REMOTE FAX\"\r\n\r\n+FCS:1,3,0,2,0,0,0,0\r\n\r\nOK\r\n");
  const c2m::Bitmap* list[] = {&pages.first, &pages.second};
  for (int p = 0; p < 2; ++p) {
    dte.Command("AT+FDR");
    EXPECT_EQ(dte.Expect("CONNECT\r\n"), "\r\nCONNECT\r\n");
    dte.Send("\x12");
    std::vector<uint8_t> data = dte.ReadPage();
    EXPECT_TRUE(c2test::SamePixels(c2test::G3topbm(dir, data, /*msbFirst=*/false), *list[p])) << "page " << p + 1;
    EXPECT_NE(dte.Expect("OK\r\n").find(std::string("+FET:") + (p == 0 ? "0" : "2")), std::string::npos);
  }
  dte.Command("AT+FDR");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FHS:00\r\n\r\nOK\r\n");
  EXPECT_EQ(emu.Wait(), 0);
  EXPECT_TRUE(Has(emu.Report(), "\"fine\": true")) << emu.Report();
}

// ------------------------------------------------------------------ scripted variations

// A busy line first, then a page the far end refuses once and takes the second time.
TEST(C2mVariations, BusyThenRefusedPageSentAgain) {
  TempDir dir;
  // The first dial meets a busy line and the second connects; both count towards the two calls.
  Emulator emu(dir, {"--dial", "busy,connect", "--bad-page", "1", "--calls", "2"});
  ASSERT_TRUE(emu.ready());
  Dte dte(dir / "COM1");
  ASSERT_TRUE(dte.open());
  Pages pages;
  Prepare(dte);
  dte.Command("AT+FCLASS=2");
  dte.Expect("OK\r\n");
  dte.Command("ATDT1");
  EXPECT_EQ(dte.Expect("BUSY\r\n"), "\r\nBUSY\r\n");
  dte.Command("ATDT1");
  dte.Expect("+FDIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
  std::vector<uint8_t> data = c2test::Pbmtog3(dir, pages.first);
  // The refusal of the first attempt keeps the call up although +FET=2 named the page as the last,
  // so the same data can be sent again. Only the accepted second attempt brings +FHNG:0.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    dte.Command("AT+FDT");
    // Waiting for the XON together with CONNECT leaves the buffer empty, so the next comparison
    // starts clean.
    dte.Expect("CONNECT\r\n\x11");
    dte.SendPage(data, "\x10\x03");
    dte.Expect("OK\r\n");
    dte.Command("AT+FET=2");
    EXPECT_EQ(dte.Expect("OK\r\n"), attempt == 1 ? "\r\n+FPTS:2\r\n\r\nOK\r\n" : "\r\n+FPTS:1\r\n\r\n+FHNG:0\r\n\r\nOK\r\n");
  }
  EXPECT_EQ(emu.Wait(), 1);  // a busy call is not a good one
  std::string r = emu.Report();
  EXPECT_TRUE(Has(r, "\"result\": \"busy\"")) << r;
  // The size is that of the coded page before SendPage doubles the DLE bytes, so the report counts
  // the data with the doubling undone and without DLE ETX.
  EXPECT_TRUE(Has(r, "\"page\": 1, \"attempt\": 1, \"bytes\": " + std::to_string(data.size()))) << r;
  EXPECT_TRUE(Has(r, "\"ppm\": \"EOP\", \"ppr\": 2")) << r;
  EXPECT_TRUE(Has(r, "\"page\": 1, \"attempt\": 2")) << r;
  EXPECT_TRUE(Has(r, "\"result\": \"ok\", \"hangup_code\": 0, \"pages_accepted\": 1")) << r;
}

TEST(C2mVariations, HangupDuringPageData) {
  TempDir dir;
  Emulator emu(dir, {"--hangup", "page:1"});
  ASSERT_TRUE(emu.ready());
  Dte dte(dir / "COM1");
  ASSERT_TRUE(dte.open());
  Pages pages;
  dte.Command("ATE0+FCLASS=2");
  dte.Expect("OK\r\n");
  dte.Command("ATD1");
  dte.Expect("+FDIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
  dte.Command("AT+FDT");
  dte.Expect("CONNECT\r\n\x11");
  dte.SendPage(c2test::Pbmtog3(dir, pages.first), "\x10\x03", 512);
  // The DTE sends its whole page regardless, yet the answer is the hang-up report and ERROR, not
  // the OK that follows a complete page.
  EXPECT_EQ(dte.Expect("ERROR\r\n"), "\r\n+FHNG:40\r\n\r\nERROR\r\n");
  EXPECT_EQ(emu.Wait(), 1);
  EXPECT_TRUE(Has(emu.Report(), "\"result\": \"hangup\", \"hangup_code\": 40")) << emu.Report();
}

TEST(C2mVariations, OddReportSpacing) {
  TempDir dir;
  Emulator emu(dir, {"--blank-after-colon", "--extra-blank-lines", "--unquoted-ids"});
  ASSERT_TRUE(emu.ready());
  Dte dte(dir / "COM1");
  ASSERT_TRUE(dte.open());
  dte.Command("ATE0+FCLASS=2");
  dte.Expect("OK\r\n");
  dte.Command("ATD1");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n\r\n+FCON\r\n\r\n\r\n+FCSI: REMOTE FAX\r\n\r\n\r\n+FDIS: 1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
  // Ends the call from the DTE's side. The report carries code 2, and the emulator counts the call
  // as aborted and exits with 1.
  dte.Command("AT+FK");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n\r\n+FHNG: 2\r\n\r\nOK\r\n");
  EXPECT_EQ(emu.Wait(), 1);
  EXPECT_TRUE(Has(emu.Report(), "\"result\": \"aborted\"")) << emu.Report();
}

// A line slower than the DTE: the modem sends XOFF and XON; a DTE that heeds them loses
// nothing, one that ignores them overruns the modem's buffer and the page is refused.
TEST(C2mVariations, SoftwareFlowControlOnASlowLine) {
  c2m::Bitmap big = c2test::MakePage(1728, 2000, 5);
  for (bool heed : {true, false}) {
    TempDir dir;
    Emulator emu(dir, {"--line-rate", "200000"});
    ASSERT_TRUE(emu.ready());
    Dte dte(dir / "COM1");
    ASSERT_TRUE(dte.open());
    dte.Command("ATE0+FCLASS=2");
    dte.Expect("OK\r\n");
    dte.Command("ATD1");
    dte.Expect("+FDIS:1,5,0,2,0,0,0,0\r\n\r\nOK\r\n");
    dte.Command("AT+FDT");
    dte.Expect("CONNECT\r\n\x11");
    // Switched on only after the XON behind CONNECT has been read, because the driver would
    // otherwise swallow that character and Expect would time out.
    dte.SoftwareFlow(heed);
    dte.SendPage(c2test::Pbmtog3(dir, big), "\x10\x03", 1024);
    // Allows more time because the slow line has to drain first. A DTE without flow control also
    // receives the XOFF and XON characters as text; they are taken here, which leaves the verdict
    // free of them.
    dte.Expect("OK\r\n", 10000);
    dte.SoftwareFlow(false);
    dte.Command("AT+FET=2");
    std::string verdict = dte.Expect("OK\r\n");
    if (!heed) {
      // A refused page leaves the call open, so it has to be hung up before the emulator can
      // become idle and exit.
      dte.Command("ATH");  // the refused page is not sent again
      dte.Expect("OK\r\n");
    }
    EXPECT_EQ(emu.Wait(), heed ? 0 : 1) << "heed " << heed;
    std::string r = emu.Report();
    std::smatch m;
    // The first group is the number of bytes lost, the second the number of XOFFs sent. The match
    // results point into r, which must stay alive and unchanged while they are used.
    ASSERT_TRUE(std::regex_search(r, m, std::regex("\"overrun_bytes\": ([0-9]+), \"xoff_sent\": ([0-9]+)"))) << r;
    // XOFF is sent in both runs; the DTE's reaction to it is what makes the difference.
    EXPECT_GE(std::stoi(m[2]), 1) << r;
    if (heed) {
      EXPECT_EQ(m[1], "0") << r;
      EXPECT_EQ(verdict, "\r\n+FPTS:1\r\n\r\n+FHNG:0\r\n\r\nOK\r\n");
      EXPECT_TRUE(Has(r, "\"rows\": 2000, \"bad_rows\": 0")) << r;
    } else {
      EXPECT_NE(m[1], "0") << r;
      EXPECT_EQ(verdict, "\r\n+FPTS:2\r\n\r\nOK\r\n");
    }
  }
}

TEST(C2mVariations, ReceivedPageRefusedAndSentAgain) {
  TempDir dir;
  Pages pages;
  ASSERT_TRUE(c2m::SavePbm(pages.first, dir / "p1.pbm"));
  Emulator emu(dir, {"--incoming", "1", "--page", dir / "p1.pbm", "--bad-page", "1"});
  ASSERT_TRUE(emu.ready());
  Dte dte(dir / "COM1");
  ASSERT_TRUE(dte.open());
  ReceiveSetup(dte, false);
  dte.Expect("RING\r\n", 3000);
  dte.Command("ATA");
  dte.Expect("OK\r\n");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    dte.Command("AT+FDR");
    dte.Expect("CONNECT\r\n");
    dte.Send("\x12");
    // Both attempts deliver the page intact. The refusal is scripted by --bad-page, not caused by
    // damaged data.
    EXPECT_TRUE(c2test::SamePixels(c2test::G3topbm(dir, dte.ReadPage(), true), pages.first));
    EXPECT_EQ(dte.Expect("OK\r\n"), std::string("\r\n+FPTS:") + (attempt == 1 ? "2" : "1") + ",180,0,0,0\r\n\r\n+FET:2\r\n\r\nOK\r\n");
  }
  dte.Command("AT+FDR");
  EXPECT_EQ(dte.Expect("OK\r\n"), "\r\n+FHNG:0\r\n\r\nOK\r\n");
  // A page refused once and accepted on the repeat still makes a good call.
  EXPECT_EQ(emu.Wait(), 0);
  EXPECT_TRUE(Has(emu.Report(), "\"page\": 1, \"attempt\": 2")) << emu.Report();
}

}  // namespace
