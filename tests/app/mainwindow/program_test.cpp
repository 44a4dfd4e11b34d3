// The whole program as main() runs it, offscreen, its boxes and dialogs answered by the fakes:
// the first start on an empty program folder up to Exit (the tables and their tags read by the
// independent reader, the folders, the preferences with their first-run note, QZPD.INI, the
// placement and the grid layout files), a minimised start, and a table that cannot be opened
// (its notice, a non-zero exit status).
#include "app/mainwindow/program.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "tests/faxformat/unpack_fixtures.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;
using xbase::test::Quote;
using xbase::test::Shell;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The value of `key` in a profile file as text ("" when absent).
std::string IniValue(const std::string& path, const std::string& key) {
  for (std::string l : Lines(path)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
  }
  return {};
}

class Program : public ProgramFolderTest {
 protected:
  // Runs the program; a program that does not end fails the test instead of hanging it.
  int Run(bool minimized = false) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
      ADD_FAILURE() << "the program did not end";
      if (MainScreen) MainScreen->close();
      QCoreApplication::exit(99);
    });
    watchdog.start(60000);
    return RunVelbrook(*qobject_cast<QApplication*>(QCoreApplication::instance()), minimized);
  }

  testing::FakePrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
};

TEST_F(Program, TheFirstStartOnAnEmptyFolderUpToExit) {
  prompter.Expect(kFirstRunNote, IDOK);
  dialogs.Expect([](QDialog& d) { d.findChild<QAbstractButton*>("Acceptbutton")->click(); }, "TPreferences");
  // Exit once the first activation has ended (its last step writes QZPD.INI).
  QRect atExit;
  QTimer exit;
  QObject::connect(&exit, &QTimer::timeout, [&] {
    if (!MainScreen || QApplication::activeModalWidget() || !fs::exists(home.File("QZPD.INI"))) return;
    exit.stop();
    atExit = MainScreen->geometry();
    MainScreen->MenuItem("Exit1")->trigger();
  });
  exit.start(20);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"TPreferences"})) << "the preferences once";

  // One SEND and one Receive folder, no other spelling; nothing else left behind.
  EXPECT_EQ(Listing(home.File("")),
            (std::set<std::string>{"Covers", "Out.gco", "Out.gcs", "QZ.INI", "QZOUT.CDX", "QZOUT.DBF", "QZPD.INI",
                                   "QZREC.CDX", "QZREC.DBF", "Receive", "SEND"}));
  EXPECT_TRUE(fs::is_directory(home.File("SEND")));
  EXPECT_TRUE(fs::is_directory(home.File("Receive")));
  // The tables and their tags as the independent reader sees them.
  const std::string out = Shell("dbf_dump --info " + Quote(home.File("QZOUT.DBF")) + " 2>&1");
  for (const char* f : {"DATESENT", "TIMESENT", "PHONE", "RECIPIENT", "SUBJECT", "LASTRESULT", "FAXDOC", "FAXCOVER",
                        "NOTES", "CODES", "ARCHIVED"})
    EXPECT_NE(out.find(f), std::string::npos) << f << "\n" << out;
  const std::string rec = Shell("dbf_dump --info " + Quote(home.File("QZREC.DBF")) + " 2>&1");
  for (const char* f : {"DATEREC", "TIMEREC", "FROM", "PAGES", "FAXFILE", "NOTES", "ARCHIVED"})
    EXPECT_NE(rec.find(f), std::string::npos) << f << "\n" << rec;
  EXPECT_EQ(Shell("dbf_dump " + Quote(home.File("QZOUT.DBF")) + " 2>&1"), "");
  EXPECT_EQ(Shell("index_dump -type=char " + Quote(home.File("QZOUT.CDX"))), "ARCHIVED\nCODES\nDATESENT\nRECIPIENT\nSUBJECT\n");
  EXPECT_EQ(Shell("index_dump -type=char " + Quote(home.File("QZREC.CDX"))), "ARCHIVED\nDATETIME\nFROM\n");

  // The preferences were accepted: saved with the port they showed.
  EXPECT_EQ(IniValue(home.File("QZ.INI"), "ComPort"), "0");
  // QZPD.INI for the print driver: the SEND folder and the running executable.
  EXPECT_EQ(IniValue(home.File("QZPD.INI"), "QZOutPath"), home.File("SEND/"));
  EXPECT_EQ(IniValue(home.File("QZPD.INI"), "QZExecutable"), fs::read_symlink("/proc/self/exe").string());
  // The placement the window had at Exit.
  ASSERT_FALSE(atExit.isNull());
  const std::string ini = home.File("QZ.INI");
  EXPECT_NE(Shell("grep -c '^\\[TMainScreen_Placement\\]' " + Quote(ini)), "0\n");
  EXPECT_EQ(IniValue(ini, "Left"), std::to_string(atExit.left()));
  EXPECT_EQ(IniValue(ini, "Top"), std::to_string(atExit.top()));
  EXPECT_EQ(IniValue(ini, "Right"), std::to_string(atExit.left() + atExit.width()));
  EXPECT_EQ(IniValue(ini, "Bottom"), std::to_string(atExit.top() + atExit.height()));
  // The outgoing list's layout: every field by name, the indicator and the shown columns.
  const std::vector<std::string> gco = Lines(home.File("Out.gco")), gcs = Lines(home.File("Out.gcs"));
  ASSERT_EQ(gco.size(), 11u);
  EXPECT_EQ(gco.front(), "DATESENT\r");
  EXPECT_EQ(gco.back(), "ARCHIVED\r");
  ASSERT_EQ(gcs.size(), 9u);
  for (const std::string& w : gcs) EXPECT_TRUE(w.size() > 1 && w.back() == '\r' && std::stoi(w) >= 0) << w;
}

// --minimized: the window starts minimised, and its first activation still runs (the
// settings name a port, so no preferences open).
TEST_F(Program, MinimizedStartsMinimised) {
  std::ofstream(home.File("QZ.INI"), std::ios::binary) << "[Modem]\r\nComPort=2\r\n";
  bool minimised = false;
  QTimer exit;
  QObject::connect(&exit, &QTimer::timeout, [&] {
    if (!MainScreen || !fs::exists(home.File("QZPD.INI"))) return;
    exit.stop();
    minimised = MainScreen->isMinimized();
    MainScreen->MenuItem("Exit1")->trigger();
  });
  exit.start(20);
  EXPECT_EQ(Run(true), 0);
  EXPECT_TRUE(minimised);
  EXPECT_TRUE(dialogs.shown.empty());
}

// A table that cannot be opened or created (a folder holds its name): its notice, then the
// program ends with a non-zero status, without asking or showing anything else.
TEST_F(Program, ATableThatCannotBeOpenedEndsTheProgramWithAFailure) {
  struct Case {
    const char* table;
    const char* notice;
    bool receiveFolder;  // the set-up after the incoming table still ran
  } cases[] = {
      {"QZOUT.DBF", "Unable to open/create the FAX datafile - closing program", true},
      {"QZREC.DBF", "Unable to open/create the FAX RECEIVE datafile - closing program", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempDir folder;
    ::setenv("VELBROOK_HOME", folder.File("").c_str(), 1);
    fs::create_directory(folder.File(c.table));
    prompter.Expect(c.notice, IDOK);
    EXPECT_NE(Run(), 0);
    EXPECT_EQ(fs::exists(folder.File("Receive")), c.receiveFolder);
    EXPECT_FALSE(fs::exists(folder.File("Out.gco")));
    EXPECT_FALSE(fs::exists(folder.File("QZPD.INI")));
  }
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(prompter.shown.size(), 2u);
}

}  // namespace
}  // namespace vel::test
