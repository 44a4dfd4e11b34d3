// The main window offscreen on an empty program folder: what it sets up, the state of its
// commands, the sort orders and the archive filter on real tables, and the grid layout files.
#include "app/mainwindow/main_screen.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTableView>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "app/settings/fax_settings.h"
#include "app/tables/fax_tables.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "platform/xbase/qt/table_model.h"
#include "platform/xbase/sx.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQApplication();
    ::setenv("VELBROOK_HOME", home.File("").c_str(), 1);
    FaxSettings = TFaxSettings{};
  }
  void Activate(TMainScreen& w) {
    w.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    w.FormActivate();
  }
  // An outgoing row as the print-driver hand-off adds one.
  void AddOutRow(TMainScreen& w, const std::string& recipient, const std::string& subject, const std::string& date,
                 bool archived = false, const std::string& cover = "") {
    w.FaxTable.Append();
    w.FaxTable.SetAsString("RECIPIENT", recipient);
    w.FaxTable.SetAsString("SUBJECT", subject);
    w.FaxTable.SetAsDate("DATESENT", date);
    w.FaxTable.SetAsString("FAXCOVER", cover);
    w.FaxTable.SetAsBoolean("ARCHIVED", archived);
    w.FaxTable.Post();
  }
  bool Enabled(TMainScreen& w, const char* b) { return w.Button(b)->isEnabled(); }

  TempDir home;
  testing::FakePrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
};

TEST_F(MainWindow, SetsUpAnEmptyProgramFolder) {
  {
    TMainScreen w;
    Activate(w);
    EXPECT_FALSE(w.Closing());
    EXPECT_TRUE(w.ShowPrefsAtStart);  // no ComPort was ever configured
    EXPECT_EQ(FaxSettings.ComPort, 0);
    w.grab().save(QString::fromStdString(home.File("main.png")));
    w.close();
  }
  EXPECT_TRUE(fs::is_directory(home.File("SEND")));
  EXPECT_TRUE(fs::is_directory(home.File("Receive")));
  for (const char* f : {"QZOUT.DBF", "QZOUT.CDX", "QZREC.DBF", "QZREC.CDX"}) EXPECT_TRUE(fs::exists(home.File(f))) << f;
  // Read by the independent reader: the tables and their tags.
  EXPECT_NE(Shell("dbf_dump --info '" + home.File("QZOUT.DBF") + "' 2>&1").find("RECIPIENT"), std::string::npos);
  EXPECT_EQ(Lines(home.File("Out.gco")).size(), 11u);
  EXPECT_EQ(Lines(home.File("Out.gcs")).size(), 9u);  // the indicator and the eight shown columns
  EXPECT_EQ(Lines(home.File("Out.gco"))[0], "DATESENT\r");
  fs::copy_file(home.File("main.png"), "/tmp/velbrook-main-offscreen.png", fs::copy_options::overwrite_existing);
}

TEST_F(MainWindow, ButtonsFollowTheListsAndTheMode) {
  TMainScreen w;
  Activate(w);
  // An empty outgoing list: only New (and the never-disabled ones).
  for (const char* b : {"SendButton", "DeleteButton", "EditButton", "ButtonviewPrint", "CloneButton", "Archivebutton", "AddCoverButton"})
    EXPECT_FALSE(Enabled(w, b)) << b;
  EXPECT_TRUE(Enabled(w, "Newbutton"));
  EXPECT_TRUE(Enabled(w, "ReceiveButton"));
  EXPECT_FALSE(w.FaxGrid()->isEnabled());
  EXPECT_EQ(xbase::sx_IndexOrd(w.FaxXBase), 0);
  // A first row: ordered by date sent, that item checked.
  AddOutRow(w, "Smith", "Offer", "19980305", false, "");
  w.SetButtons();
  EXPECT_TRUE(Enabled(w, "SendButton"));
  EXPECT_TRUE(Enabled(w, "AddCoverButton"));
  EXPECT_TRUE(w.FaxGrid()->isEnabled());
  EXPECT_EQ(xbase::sx_IndexOrd(w.FaxXBase), xbase::sx_TagArea(w.FaxXBase, "DATESENT"));
  EXPECT_TRUE(w.MenuItem("mnuDateSent")->isChecked());
  // Receive mode: Send, Add Cover, Rebuild and Preferences off, New on.
  w.ReceiveMode = true;
  w.SetButtons();
  EXPECT_FALSE(Enabled(w, "SendButton"));
  EXPECT_FALSE(Enabled(w, "AddCoverButton"));
  EXPECT_FALSE(w.MenuItem("mnuRebuildIndexes")->isEnabled());
  EXPECT_FALSE(w.MenuItem("mnuPreferences")->isEnabled());
  EXPECT_TRUE(Enabled(w, "Newbutton"));
  w.ReceiveMode = false;
  // The incoming tab: Clone hidden, Forward shown in its place; New, Send, Add Cover off.
  w.TabSet1Click(1);
  EXPECT_TRUE(w.Button("CloneButton")->isHidden());
  EXPECT_FALSE(w.Button("ForwardButton")->isHidden());
  EXPECT_EQ(w.Button("ForwardButton")->geometry(), w.Button("CloneButton")->geometry());
  for (const char* b : {"Newbutton", "SendButton", "AddCoverButton", "ForwardButton"}) EXPECT_FALSE(Enabled(w, b)) << b;
  w.TabSet1Click(0);
  EXPECT_FALSE(w.Button("CloneButton")->isHidden());
  w.close();
}

TEST_F(MainWindow, SortsAndTheArchiveFilter) {
  TMainScreen w;
  Activate(w);
  AddOutRow(w, "b-rec", "zeta", "19980301");
  AddOutRow(w, "A-rec", "alpha", "19980310");
  AddOutRow(w, "c-rec", "Mid", "19980305", true);  // archived
  w.SetButtons();
  const auto column = [&](const char* field) {
    std::vector<std::string> out;
    auto* m = w.FaxModel();
    int c = 0;
    while (m->columns()[static_cast<std::size_t>(c)].field != field) ++c;
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, c).data().toString().toStdString());
    return out;
  };
  // Archived rows hidden; newest first.
  EXPECT_EQ(column("RECIPIENT"), (std::vector<std::string>{"A-rec", "b-rec"}));
  w.MenuItem("mnuSubject")->trigger();
  EXPECT_EQ(column("SUBJECT"), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_TRUE(w.MenuItem("mnuSubject")->isChecked());
  EXPECT_FALSE(w.MenuItem("mnuDateSent")->isChecked());
  w.MenuItem("mnuShowArchives")->trigger();
  EXPECT_EQ(ArchiveFilter, "");
  EXPECT_EQ(column("SUBJECT"), (std::vector<std::string>{"alpha", "Mid", "zeta"}));
  w.MenuItem("mnuRecipient")->trigger();
  EXPECT_EQ(column("RECIPIENT"), (std::vector<std::string>{"A-rec", "b-rec", "c-rec"}));
  w.MenuItem("mnuShowArchives")->trigger();
  EXPECT_EQ(ArchiveFilter, ".not. ARCHIVED");
  EXPECT_EQ(column("RECIPIENT").size(), 2u);
  w.close();
}

TEST_F(MainWindow, GridLayoutFiles) {
  {
    std::ofstream(home.File("Out.gco"), std::ios::binary) << "SUBJECT\r\nNOSUCH\r\nDATESENT\r\n";
    std::ofstream(home.File("Out.gcs"), std::ios::binary) << "20\r\nabc\r\n150\r\n60\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n";
    TMainScreen w;
    Activate(w);
    const auto& cols = w.FaxModel()->columns();
    EXPECT_EQ(cols[0].field, "SUBJECT");
    EXPECT_EQ(cols[2].field, "DATESENT");  // the unknown name is skipped, the next line keeps its place
    EXPECT_EQ(cols[1].field, "TIMESENT");
    EXPECT_EQ(w.FaxGrid()->columnWidth(1), 150);
    w.close();
  }
  const auto gco = Lines(home.File("Out.gco"));
  ASSERT_EQ(gco.size(), 11u);
  EXPECT_EQ(gco[0], "SUBJECT\r");
}

}  // namespace
}  // namespace vel::test
