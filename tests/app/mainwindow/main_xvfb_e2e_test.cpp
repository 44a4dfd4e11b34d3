// The real program (the velbrook executable) on an X server of the test's own (Xvfb, Qt's xcb
// platform), driven from outside with xdotool as a person would: the first start on an empty
// program folder, a print-driver job taken in when the focus goes to another X window and
// comes back (once, however often the focus moves), the menus, the row in the viewer window,
// and Ctrl+X writing the grid layout and the placement, which the next start takes back.
// The tables are read by dbf_dump.  Screens are saved as main-xvfb-*.png in the test's
// working folder (with xwd and netpbm) to be looked at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/faxview/printer_fixtures.h"
#include "tests/faxview/viewer_fixtures.h"
#include "tests/faxview/xvfb_server.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lines of a file without their CR LF.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Each call is bounded: a --sync wait that the server never satisfies must not hang the test.
int Xdotool(const std::string& args) { return std::system(("timeout 10 xdotool " + args + " >/dev/null 2>&1").c_str()); }

// The first visible window whose name matches the pattern, or empty.
std::string FindWindow(const std::string& pattern) {
  std::istringstream ids(Shell("timeout 10 xdotool search --onlyvisible --name " + Quoted(pattern) + " 2>/dev/null"));
  std::string id;
  ids >> id;
  return id;
}

// Window-relative point (x, y) of window `id` on the screen, as "X Y".
std::string At(const std::string& id, int x, int y) {
  std::istringstream g(Shell("timeout 10 xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
  int wx = 0, wy = 0;
  for (std::string l; std::getline(g, l);) {
    if (l.rfind("X=", 0) == 0) wx = std::atoi(l.c_str() + 2);
    if (l.rfind("Y=", 0) == 0) wy = std::atoi(l.c_str() + 2);
  }
  return std::to_string(wx + x) + " " + std::to_string(wy + y);
}

// One run of the program with its own environment; killed with the test if still running.
class Program {
 public:
  Program(const std::string& display, const std::string& home, const std::string& logDir) : log_(logDir + "/velbrook.log") {
    // The X platform's D-Bus client and fontconfig keep buffers until exit, and xkbcommon
    // hands strndup a name not terminated within the bound it reads: the libraries', not ours.
    const std::string lsan = logDir + "/lsan.supp", asan = logDir + "/asan.supp";
    std::ofstream(lsan) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
    std::ofstream(asan) << "interceptor_via_lib:libxkbcommon-x11.so\n";
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(inherited && *inherited ? inherited : "detect_leaks=1") + ":suppressions=" + asan;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644); fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("VELBROOK_HOME", home.c_str(), 1);
      ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
      ::setenv("LSAN_OPTIONS", ("print_suppressions=0:suppressions=" + lsan).c_str(), 1);
      ::execl(VEL_VELBROOK_PATH, VEL_VELBROOK_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // The exit status once the program ended within the limit; -1 while it runs, -2 killed by a signal.
  int WaitExit(std::chrono::milliseconds limit) {
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }
  bool Running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  std::string Log() const { return Shell("cat " + Quoted(log_)); }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

class ProgramOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v dbf_dump >/dev/null") != 0) GTEST_SKIP() << "dbf_dump is missing";
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", x.display().c_str(), 1);
    fs::create_directories(shots);
  }
  std::string Home() const { return home.File(""); }

  // The screen as a PNG file of the working folder, to be looked at (no xwd: none).  The
  // server's picture of the root leaves some windows black (menus, hints, the about box), so
  // each shown window is read on its own and pasted where it lies, bottom to top.
  void Shot(const std::string& name) {
    const std::string d = "-display " + x.display(), root = Quoted(logs.File("root.pnm")), one = Quoted(logs.File("one.pnm"));
    std::system(("command -v xwd >/dev/null || exit 0; xwd " + d + " -root -silent | xwdtopnm > " + root +
                 " 2>/dev/null; for w in $(xwininfo " + d + " -root -children | awk '/^ +0x/ {print $1}' | tac); do "
                 "i=$(xwininfo " + d + " -id $w); case \"$i\" in *IsViewable*) ;; *) continue;; esac; "
                 "xwd " + d + " -id $w -silent | xwdtopnm > " + one + " 2>/dev/null && "
                 "pnmpaste " + one + " $(echo \"$i\" | awk '/Absolute upper-left X/ {print $4}') "
                 "$(echo \"$i\" | awk '/Absolute upper-left Y/ {print $4}') " + root + " > " + root + ".new 2>/dev/null && "
                 "mv " + root + ".new " + root + "; done; pnmtopng " + root + " > " +
                 Quoted(shots + "/main-xvfb-" + name + ".png"))
                    .c_str());
  }

  // Starts the program and gives its main window the focus, as a window manager would at the
  // first show: the first activation runs.  A preferences dialog opened by it (the serial
  // port was never set) is cancelled with Esc.  Returns the main window's id.
  std::string Start(Program& p, const std::string& shotName) {
    std::string main;
    EXPECT_TRUE(WaitFor([&] { return !(main = FindWindow("^Velbrook$")).empty() || !p.Running(); }, 60s));
    if (main.empty()) {
      ADD_FAILURE() << "no main window; the program said:\n" << p.Log();
      return main;
    }
    EXPECT_EQ(Xdotool("windowfocus --sync " + main), 0);
    // The preferences (when this program opens them by itself) come with a first-run note
    // on top: the note is answered with Return, then the dialog cancelled with Esc.
    bool shot = false;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(home.File("QZPD.INI")) && std::chrono::steady_clock::now() < end && p.Running()) {
      std::this_thread::sleep_for(300ms);
      const std::string note = FindWindow("^Information$"), prefs = FindWindow("^Preferences$");
      if (prefs.empty()) continue;
      if (!shot) {
        std::this_thread::sleep_for(700ms);  // the note follows the dialog at once
        Shot(shotName + "-preferences");
        shot = true;
        ++prefsShown;
        continue;
      }
      Xdotool("windowfocus --sync " + (note.empty() ? prefs : note));
      Xdotool(note.empty() ? "key Escape" : "key Return");
      std::this_thread::sleep_for(300ms);
    }
    // QZPD.INI is written at the end of the first activation.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(home.File("QZPD.INI")); }, 30s)) << p.Log();
    std::this_thread::sleep_for(300ms);
    Shot(shotName);
    return main;
  }

  // The rows of QZOUT as dbf_dump reads them: FAXDOC|PHONE|RECIPIENT|SUBJECT.
  std::vector<std::string> OutRows() {
    std::istringstream in(Shell("dbf_dump --fs '|' --fields FAXDOC,PHONE,RECIPIENT,SUBJECT " +
                                Quoted(home.File("QZOUT.DBF")) + " 2>&1"));
    std::vector<std::string> rows;
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    return rows;
  }

  // Focus to the other X window and back to the main window.
  void AwayAndBack(const std::string& other, const std::string& main) {
    EXPECT_EQ(Xdotool("windowfocus --sync " + other), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Xdotool("windowfocus --sync " + main), 0);
  }

  // A window the program opens: waited for, its screen taken once it has drawn itself, closed
  // with `key` and gone.
  void LookAndClose(Program& p, const std::string& pattern, const std::string& shotName, const std::string& key) {
    std::string id;
    EXPECT_TRUE(WaitFor([&] { return !(id = FindWindow(pattern)).empty(); }, 30s)) << pattern << "\n" << p.Log();
    if (id.empty()) return;
    std::this_thread::sleep_for(800ms);
    Shot(shotName);
    Xdotool("windowfocus --sync " + id);
    Xdotool("key " + key);
    EXPECT_TRUE(WaitFor([&] { return FindWindow(pattern).empty(); }, 10s)) << pattern;
  }

  // Ctrl+X on the main window; the program ends by itself, without a sanitizer report.
  void ExitWithCtrlX(Program& p, const std::string& main) {
    Xdotool("windowfocus --sync " + main);
    EXPECT_EQ(Xdotool("key ctrl+x"), 0);
    EXPECT_EQ(p.WaitExit(30s), 0) << p.Log();
  }

  // One server for the process, started by the first test (not by the listing of the tests).
  static XvfbServer& Server() {
    static XvfbServer server("1024x768x24");
    return server;
  }
  XvfbServer& x = Server();
  TempDir home, logs;
  const std::string shots = fs::current_path().string();
  int prefsShown = 0;
};

TEST_F(ProgramOnX, FocusAwayAndBackTakesAJobInOnceAndCtrlXWritesTheLayout) {
  std::string main;
  {
    Program p(x.display(), Home(), logs.File(""));
    main = Start(p, "1-first-start");
    ASSERT_FALSE(main.empty());
    // What the first activation leaves: the tables, the folders, the driver's profile.
    for (const char* f : {"QZOUT.DBF", "QZOUT.CDX", "QZREC.DBF", "QZREC.CDX"}) EXPECT_TRUE(fs::exists(home.File(f))) << f;
    EXPECT_TRUE(fs::is_directory(home.File("SEND")));
    EXPECT_TRUE(fs::is_directory(home.File("Receive")));
    const std::string pd = Shell("cat " + Quoted(home.File("QZPD.INI")));
    EXPECT_NE(pd.find("QZOutPath=" + Home() + "SEND/"), std::string::npos) << pd;
    EXPECT_NE(pd.find("QZExecutable=" + fs::canonical(VEL_VELBROOK_PATH).string()), std::string::npos) << pd;
    EXPECT_TRUE(OutRows().empty());

    // Another X client's window to move the focus to.
    const pid_t other = ::fork();
    if (other == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execlp("xmessage", "xmessage", "-display", x.display().c_str(), "-geometry", "+700+600", "-name", "elsewhere",
               "somewhere else", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string away;
    ASSERT_TRUE(WaitFor([&] { return !(away = FindWindow("^elsewhere$")).empty(); }, 20s)) << "no xmessage window";

    // The driver leaves its fax, then the job file, while the program has the focus: nothing
    // is taken in until the window is activated again.
    const OracleFile fax = WriteOracleApf(home, "SEND/A.APF", {OraclePage(1728, 1100, 77)}, {pgHighResolution});
    std::ofstream(home.File("SEND/A.WQN"), std::ios::binary) << "555\r\nSmith\r\nOffer\r\n";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fs::exists(home.File("SEND/A.WQN")));
    EXPECT_TRUE(OutRows().empty());

    AwayAndBack(away, main);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(home.File("SEND/A.WQN")); }, 10s)) << "the job was not taken in";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(OutRows(), std::vector<std::string>{"A.APF|555|Smith|Offer"});
    EXPECT_TRUE(fs::exists(fax.path));  // the fax now belongs to the row
    // More activations find nothing new: still the one row.
    for (int i = 0; i < 3; ++i) AwayAndBack(away, main);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(OutRows(), std::vector<std::string>{"A.APF|555|Smith|Offer"});
    Shot("2-job-taken-in");

    // The menus open (no window manager: clicked where the menu bar shows them).
    EXPECT_EQ(Xdotool("mousemove --sync " + At(main, 18, 9) + " click 1"), 0);
    std::this_thread::sleep_for(500ms);
    Shot("3-file-menu");
    Xdotool("key Escape");
    std::this_thread::sleep_for(200ms);
    // Help, About: the about box, closed with Esc.
    EXPECT_EQ(Xdotool("mousemove --sync " + At(main, 52, 9) + " click 1"), 0);
    std::this_thread::sleep_for(500ms);
    Shot("4-help-menu");
    Xdotool("key Down Down Return");
    LookAndClose(p, "^About Velbrook$", "5-about", "Return");  // OK
    // The sort button's menu, the Archive button's hint, the incoming tab and back.
    Xdotool("windowfocus --sync " + main);
    EXPECT_EQ(Xdotool("mousemove --sync " + At(main, 373, 44) + " click 1"), 0);
    std::this_thread::sleep_for(500ms);
    Shot("6-sort-menu");
    Xdotool("key Escape");
    Xdotool("mousemove --sync " + At(main, 313, 40));
    std::this_thread::sleep_for(1500ms);
    Shot("7-archive-hint");
    EXPECT_EQ(Xdotool("mousemove --sync " + At(main, 470, 365) + " click 1"), 0);
    std::this_thread::sleep_for(500ms);
    Shot("8-incoming-tab");
    EXPECT_EQ(Xdotool("mousemove --sync " + At(main, 157, 365) + " click 1"), 0);
    std::this_thread::sleep_for(300ms);

    // The row in the viewer window (View/Print Fax, Ctrl+V), closed with Esc.
    Xdotool("windowfocus --sync " + main);
    EXPECT_EQ(Xdotool("key ctrl+v"), 0);
    LookAndClose(p, "^Fax Viewer", "9-viewer", "Escape");
    // Closing the viewer activates the main window again: still the one row, no temporary fax.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(OutRows(), std::vector<std::string>{"A.APF|555|Smith|Offer"});
    for (const auto& e : fs::directory_iterator(Home()))
      EXPECT_FALSE(e.path().extension() == ".APF" || e.path().extension() == ".apf") << e.path();

    ExitWithCtrlX(p, main);
    ::kill(other, SIGTERM);
    ::waitpid(other, nullptr, 0);
  }
  // Ctrl+X wrote the grid layout (every field of the table, the widths of the indicator and
  // the eight shown columns) and the placement.
  const std::vector<std::string> gco = Lines(home.File("Out.gco"));
  const std::vector<std::string> gcs = Lines(home.File("Out.gcs"));
  ASSERT_EQ(gco.size(), 11u);
  EXPECT_EQ(gco.front(), "DATESENT");
  EXPECT_EQ(gco.back(), "ARCHIVED");
  ASSERT_EQ(gcs.size(), 9u);
  for (const std::string& w : gcs) EXPECT_GT(std::atoi(w.c_str()), 0) << w;
  const std::string ini = Shell("cat " + Quoted(home.File("QZ.INI")));
  EXPECT_NE(ini.find("[TMainScreen_Placement]"), std::string::npos) << ini;

  // The next start takes the layout back; a layout changed meanwhile (Subject first, a wide
  // Fax# column) is what the next Ctrl+X writes again.
  {
    std::ofstream gcoOut(home.File("Out.gco"), std::ios::binary);
    gcoOut << "SUBJECT\r\n";
    for (const std::string& f : gco)
      if (f != "SUBJECT") gcoOut << f << "\r\n";
  }
  std::vector<std::string> wide = gcs;
  wide[4] = "140";  // after the move: indicator, SUBJECT, DATESENT, TIMESENT, PHONE
  {
    std::ofstream gcsOut(home.File("Out.gcs"), std::ios::binary);
    for (const std::string& w : wide) gcsOut << w << "\r\n";
  }
  fs::remove(home.File("QZPD.INI"));
  {
    Program p(x.display(), Home(), logs.File(""));
    main = Start(p, "10-second-start");
    ASSERT_FALSE(main.empty());
    // The user drags the Recipient title in front of Subject: the order Ctrl+X writes is the
    // one on the screen.  The titles lie below the menu bar and the toolbar; the columns
    // start after the panel's bevel and the indicator.
    const auto left = [&](std::size_t column) {
      int x = 2;
      for (std::size_t i = 0; i < column; ++i) x += std::atoi(wide[i].c_str());
      return x;
    };
    const int titles = 81;
    const int from = left(5) + std::atoi(wide[5].c_str()) / 2, to = left(1) + 8;
    EXPECT_EQ(Xdotool("mousemove --sync " + At(main, from, titles) + " mousedown 1"), 0);
    for (int step = 1; step <= 8; ++step) {
      Xdotool("mousemove --sync " + At(main, from + (to - from) * step / 8, titles));
      std::this_thread::sleep_for(50ms);
    }
    Xdotool("mouseup 1");
    std::this_thread::sleep_for(300ms);
    Shot("11-recipient-dragged-first");
    ExitWithCtrlX(p, main);
  }
  const std::vector<std::string> again = Lines(home.File("Out.gco"));
  EXPECT_EQ(again, (std::vector<std::string>{"RECIPIENT", "SUBJECT", "DATESENT", "TIMESENT", "PHONE", "LASTRESULT",
                                             "FAXDOC", "FAXCOVER", "NOTES", "CODES", "ARCHIVED"}));
  EXPECT_EQ(Lines(home.File("Out.gcs")),
            (std::vector<std::string>{wide[0], wide[5], wide[1], wide[2], wide[3], wide[4], wide[6], wide[7], wide[8]}));
  EXPECT_EQ(OutRows(), std::vector<std::string>{"A.APF|555|Smith|Offer"});
  // The preferences dialog opens at every start until a port is set (it was cancelled), or
  // never where this program does not open it by itself.
  EXPECT_TRUE(prefsShown == 0 || prefsShown == 2) << prefsShown;
}

}  // namespace
}  // namespace vel::test
