// The main window offscreen on an empty program folder: what it sets up, the state of its
// commands, the sort orders and the archive filter on real tables, and the grid layout files.
#include "app/mainwindow/main_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dialogs/preferences.h"
#include "app/settings/fax_settings.h"
#include "app/tables/fax_tables.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "tests/faxsession/line_tools.h"
#include "platform/xbase/qt/table_model.h"
#include "platform/xbase/sx.h"
#include "tests/faxformat/unpack_fixtures.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class MainWindow : public ProgramFolderTest {
 protected:
  void Activate(TMainScreen& w) {
    StartWindow(w, dialogs, prompter);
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

  testing::FakePrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
};

TEST_F(MainWindow, SetsUpAnEmptyProgramFolder) {
  {
    TMainScreen w;
    EXPECT_TRUE(w.ShowPrefsAtStart);  // no ComPort was ever configured
    EXPECT_EQ(FaxSettings.ComPort, 0);
    bool firstRun = false;
    StartWindow(w, dialogs, prompter, [&](QDialog&) { firstRun = true; });  // with the first-run note
    EXPECT_TRUE(firstRun) << "the preferences open by themselves";
    EXPECT_FALSE(w.Closing());
    // Later activations leave them closed; the command opens them without the note.
    w.FormActivate();
    dialogs.Expect([](QDialog& d) { EXPECT_FALSE(static_cast<TPreferences&>(d).FirstRun); }, "TPreferences");
    w.MenuItem("mnuPreferences")->trigger();
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(home.File("QZ.INI"))) << "cancelled: nothing saved";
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

// Accepted once, the preferences are saved with the port: the next start opens nothing.
TEST_F(MainWindow, ThePreferencesOpenByThemselvesUntilTheyAreSaved) {
  {
    TMainScreen w;
    StartWindow(w, dialogs, prompter, [](QDialog& d) { d.findChild<QAbstractButton*>("Acceptbutton")->click(); });
    w.close();
  }
  EXPECT_NE(Shell("grep -a ComPort '" + home.File("QZ.INI") + "'").find("ComPort=0"), std::string::npos);
  TMainScreen again;
  EXPECT_FALSE(again.ShowPrefsAtStart);
  Activate(again);
  EXPECT_TRUE(dialogs.shown.empty());
  again.close();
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

TEST_F(MainWindow, ToolbarCaptionsAreWholeAndShowWhatIsAvailable) {
  TMainScreen w;
  Activate(w);  // an empty list: New enabled, Edit not
  QWidget* bar = w.Control("ButtonBar");
  const QImage shot = bar->grab().toImage();
  // Bright caption pixels inside a button's rectangle.
  const auto white = [&](const char* name) {
    const QRect r = w.Button(name)->geometry();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += qGray(shot.pixel(x, y)) > 230;
    return n;
  };
  EXPECT_GT(white("Newbutton"), 20);
  EXPECT_EQ(white("EditButton"), 0);  // a disabled caption is not drawn like an available one
  // Under the pointer a button keeps the bar's grey behind its white caption.
  QToolButton* newButton = w.Button("Newbutton");
  newButton->setAttribute(Qt::WA_UnderMouse);
  const QImage hovered = bar->grab().toImage();
  const QRect r = newButton->geometry();
  EXPECT_NEAR(qGray(hovered.pixel(r.left() + 4, r.top() + 4)), 128, 16);
  EXPECT_NEAR(qGray(hovered.pixel(r.center().x(), r.top() + 6)), 128, 16);
  for (QToolButton* b : bar->findChildren<QToolButton*>()) {
    // The window's font (Arial 8), and every caption fits its button.
    EXPECT_EQ(QFontInfo(b->font()).family(), QFontInfo(w.font()).family()) << b->objectName().toStdString();
    const QString caption = QString(b->text()).remove(QLatin1Char('&'));
    EXPECT_LE(b->fontMetrics().horizontalAdvance(caption), b->width() - 4) << caption.toStdString();
  }
  // Hints break their lines where the form does.
  EXPECT_EQ(w.Button("Newbutton")->toolTip().toStdString(), "Create a new stand-alone fax cover sheet for\na quick one page fax message");
  EXPECT_TRUE(w.Button("Archivebutton")->toolTip().startsWith("Archive this fax [CTRL+A]\n(This makes"));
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
  // A column title dragged elsewhere on the screen: the files keep the order shown, and the
  // next start shows it so.
  {
    TMainScreen w;
    Activate(w);
    QHeaderView& titles = *w.FaxGrid()->horizontalHeader();
    int recipient = 0;
    while (w.FaxModel()->columns()[static_cast<std::size_t>(recipient)].field != "RECIPIENT") ++recipient;
    titles.moveSection(titles.visualIndex(recipient), 0);
    w.FaxGrid()->setColumnWidth(recipient, 170);
    w.close();
  }
  const auto moved = Lines(home.File("Out.gco"));
  ASSERT_EQ(moved.size(), 11u);
  EXPECT_EQ(moved[0], "RECIPIENT\r");
  EXPECT_EQ(moved[1], "SUBJECT\r");
  EXPECT_EQ(Lines(home.File("Out.gcs"))[1], "170\r");
  {
    TMainScreen w;
    Activate(w);
    EXPECT_EQ(w.FaxModel()->columns()[0].field, "RECIPIENT");
    EXPECT_EQ(w.FaxGrid()->columnWidth(0), 170);
    w.close();
  }
}

}  // namespace
}  // namespace vel::test

namespace vel::test {
namespace {

class PickUp : public MainWindow {
 protected:
  void Job(const std::string& apf, const std::string& wqn, const std::string& text) {
    fs::create_directories(home.File("SEND"));
    if (!apf.empty()) std::ofstream(home.File("SEND/" + apf), std::ios::binary) << "APF10 page";
    if (!wqn.empty()) std::ofstream(home.File("SEND/" + wqn), std::ios::binary) << text;
  }
  // Every row of QZOUT as dbf_dump reads it: FAXDOC|PHONE|RECIPIENT|SUBJECT.
  std::vector<std::string> Rows() {
    const std::string out = Shell("dbf_dump --fs '|' --fields FAXDOC,PHONE,RECIPIENT,SUBJECT '" + home.File("QZOUT.DBF") + "' 2>&1");
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(PickUp, JobsOfThePrintDriverBecomeRows) {
  Job("A.APF", "A.WQN", "555\r\nSmith\r\nOffer\r\nignored\r\n");
  Job("b.apf", "b.wqn", "556\nJones\nMemo\n");          // LF line ends, lower case
  Job("", "C.WQN", "557\r\nNobody\r\nNothing\r\n");    // no fax beside it: stays pending
  Job("D.APF", "D.wqn", "558");                        // one line only
  Job("E.APF", "E.WQN", "559\r\nM\xFCller\r\n\x80 price\r\n");  // Windows-1252
  Job("LONGNAME1234.APF", "LONGNAME1234.WQN", "560\r\nLong\r\nName\r\n");  // 16 characters
  fs::create_directories(home.File("SEND/F.wqn"));       // a folder is no job
  std::ofstream(home.File("SEND/F.APF")) << "x";
  {
    TMainScreen w;
    Activate(w);
    w.FormActivate();  // a second activation finds nothing more
    w.close();
  }
  const std::vector<std::string> rows = Rows();
  const auto has = [&](const std::string& r) { return std::find(rows.begin(), rows.end(), r) != rows.end(); };
  EXPECT_TRUE(has("A.APF|555|Smith|Offer")) << ::testing::PrintToString(rows);
  EXPECT_TRUE(has("b.apf|556|Jones|Memo"));
  EXPECT_TRUE(has("D.APF|558||"));
  EXPECT_TRUE(has("FAX00000.APF|560|Long|Name"));
  EXPECT_EQ(rows.size(), 5u) << ::testing::PrintToString(rows);
  EXPECT_FALSE(fs::exists(home.File("SEND/A.WQN")));
  EXPECT_TRUE(fs::exists(home.File("SEND/A.APF")));
  EXPECT_TRUE(fs::exists(home.File("SEND/C.WQN")));
  EXPECT_TRUE(fs::exists(home.File("SEND/FAX00000.APF")));
  EXPECT_TRUE(fs::is_directory(home.File("SEND/F.wqn")));
  // QZPD.INI for the driver: the SEND folder and the executable.
  const std::vector<std::string> ini = Lines(home.File("QZPD.INI"));
  ASSERT_EQ(ini.size(), 3u);
  EXPECT_EQ(ini[1], "QZOutPath=" + home.File("SEND/"));
  // The Windows-1252 row reads back as written.
  TMainScreen again;
  bool found = false;
  xbase::Table& t = again.FaxTable.Engine();
  for (std::uint32_t r = 1; r <= t.RecCount(); ++r) {
    t.Go(r);
    if (t.GetString(t.FieldIndex("FAXDOC")) == "E.APF") {
      found = true;
      EXPECT_EQ(t.GetString(t.FieldIndex("RECIPIENT")), "M\xC3\xBCller");
      EXPECT_EQ(t.GetString(t.FieldIndex("SUBJECT")), "\xE2\x82\xAC price");
    }
  }
  EXPECT_TRUE(found);
  again.close();
}

TEST_F(PickUp, AJobAlreadyARowIsNotAddedTwiceAndABusyWindowWaits) {
  {
    TMainScreen w;
    Activate(w);
    Job("A.APF", "A.WQN", "555\r\nSmith\r\nOffer\r\n");
    {
      TMainScreen::CommandScope dialog(w);  // a modal dialog is open
      w.FormActivate();
      EXPECT_TRUE(fs::exists(home.File("SEND/A.WQN")));
    }
    for (int i = 0; i < 5; ++i) QApplication::processEvents();  // the deferred pick-up
    EXPECT_FALSE(fs::exists(home.File("SEND/A.WQN")));
    Job("", "A.WQN", "555\r\nSmith\r\nOffer\r\n");  // the same fax announced again
    w.FormActivate();
    EXPECT_FALSE(fs::exists(home.File("SEND/A.WQN")));
    w.close();
  }
  EXPECT_EQ(Rows().size(), 1u);
}

}  // namespace
}  // namespace vel::test
