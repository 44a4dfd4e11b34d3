// The cover commands on the real tables (read back with dbf_dump): New, Edit of a cover, Add
// Cover, Cancel, a failed render, a row gone while the editor was open, cover data files with
// odd lines.
#include "app/mainwindow/main_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/controls/enter_edit.h"
#include "app/covers/cover_editor.h"
#include "app/settings/fax_settings.h"
#include "faxsession/components/receive_fax.h"
#include "platform/xbase/sx.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "app/covers/cover_render.h"
#include "platform/core/wall_clock.h"
#include "platform/widgets/clock.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxformat/unpack_fixtures.h"
#include "tests/faxview/printer_fixtures.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

using xbase::test::Shell;
std::string Slurp(const std::string& path) {
  const Bytes b = ReadFileBytes(path);
  return {b.begin(), b.end()};
}

class Covers : public ProgramFolderTest {
 protected:
  void Activate(TMainScreen& w) {
    StartWindow(w, dialogs, prompter);
  }
  // Every row of QZOUT as dbf_dump reads it.
  std::vector<std::string> Rows() {
    const std::string out = Shell("dbf_dump --fs '|' --fields RECIPIENT,PHONE,SUBJECT,NOTES,CODES,FAXDOC,FAXCOVER '" +
                                  home.File("QZOUT.DBF") + "' 2>&1");
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    return rows;
  }
  // An outgoing row; its record number.
  static std::uint32_t AddRow(TMainScreen& w, const std::string& recipient, const std::string& doc = "",
                              const std::string& cover = "") {
    w.FaxTable.Append();
    w.FaxTable.SetAsString("RECIPIENT", recipient);
    w.FaxTable.SetAsString("FAXDOC", doc);
    w.FaxTable.SetAsString("FAXCOVER", cover);
    w.FaxTable.Post();
    return w.FaxTable.RecNo();
  }
  std::vector<std::string> SendFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home.File("SEND"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The editor's script: checks what it shows, then fills and saves (or cancels).
  void Editor(const std::function<void(TCreateEditQuickFax&)>& script) {
    dialogs.Expect([script](QDialog& q) { script(static_cast<TCreateEditQuickFax&>(q)); }, "TCreateEditQuickFax");
  }
  static void Save(TCreateEditQuickFax& e) { static_cast<QPushButton*>(e.Control("OkButton"))->click(); }
  static void Fill(TCreateEditQuickFax& e) {
    e.Recipient()->setText("Ann");
    e.RecipientFax()->setText("555");
    e.Regarding()->setText("Offer");
    e.Notes()->setText("own note");
    e.Codes()->setText("C7");
    e.Flag(0)->setChecked(true);  // Urgent
    e.Flag(3)->setChecked(true);  // Please Reply
    e.FaxMessage()->setPlainText("First line\nSecond line");
  }

  testing::FakePrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
};

std::time_t FixedNow() { return 1797000000; }

TEST_F(Covers, NewThenEditRewritesTheSameFiles) {
  SetWallClock(&FixedNow);
  TMainScreen w;
  Activate(w);
  FaxSettings.Name = "Zed";  // after the window loaded the settings
  FaxSettings.Company = "Velbrook Ltd";
  FaxSettings.Voice = "555 0101";
  ASSERT_TRUE(fs::exists(home.File("Covers/qz0001.fct")));  // shipped at start
  Editor([&](TCreateEditQuickFax& e) {
    EXPECT_EQ(e.CurrentQFile, "qz0001.fct");
    EXPECT_TRUE(e.Recipient()->text().isEmpty());
    Fill(e);
    Save(e);
  });
  w.Button("Newbutton")->click();
  EXPECT_EQ(Rows(), std::vector<std::string>{"Ann|555|Offer|own note|C7||COV00000.APF"});
  EXPECT_EQ(Slurp(home.File("SEND/COV00000.FCD")), "qz0001.fct\r\nX  X \r\nFirst line\r\nSecond line\r\n");
  EXPECT_EQ(Slurp(home.File("SEND/COV00000.APF")).substr(0, 3), "APF");
  EXPECT_FALSE(w.Button("AddCoverButton")->isEnabled());  // the row has a cover now
  const std::string firstApf = Slurp(home.File("SEND/COV00000.APF"));
  {
    // The cover is the template drawn with the editor's values and the settings, decoded by
    // libtiff and compared with the renderer's own page for those values.
    TCoverValues v;
    v.DateText = FormatDate(ClockNow(), QLocale::LongFormat).toStdString();
    v.TimeText = FormatTime(ClockNow()).toStdString();
    v.SubjectText = "Offer", v.ToName = "Ann", v.ToFaxNumber = "555";
    v.FromName = "Zed", v.FromCompany = "Velbrook Ltd", v.FromVoice = "555 0101";
    v.IsUrgent = v.IsPleaseReply = true;
    std::string result;
    RenderCoverSheet(home.File("expected.apf"), home.File("Covers/qz0001.fct"), v, "First line\nSecond line", result,
                     home.File("SEND/"));
    const APFPageDecoded got = DecodeAPFPageWithLibtiff(home.File("SEND/COV00000.APF"), 1);
    const APFPageDecoded want = DecodeAPFPageWithLibtiff(result, 1);
    ASSERT_TRUE(got.image.ok && want.image.ok) << got.image.messages;
    EXPECT_EQ(got.lines, 2156);
    EXPECT_TRUE(got.image.rows == want.image.rows);
    v.ToName = "Bob";  // the comparison sees a changed value
    RenderCoverSheet(home.File("other.apf"), home.File("Covers/qz0001.fct"), v, "First line\nSecond line", result,
                     home.File("SEND/"));
    EXPECT_FALSE(got.image.rows == DecodeAPFPageWithLibtiff(result, 1).image.rows);
  }

  // Edit: the same values, flags and message; saving re-renders and rewrites the same names.
  Editor([&](TCreateEditQuickFax& e) {
    EXPECT_EQ(e.Recipient()->text(), "Ann");
    EXPECT_EQ(e.RecipientFax()->text(), "555");
    EXPECT_EQ(e.Regarding()->text(), "Offer");
    EXPECT_EQ(e.Notes()->text(), "own note");
    EXPECT_EQ(e.Codes()->text(), "C7");
    const bool expected[5] = {true, false, false, true, false};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(e.Flag(i)->isChecked(), expected[i]) << i;
    EXPECT_EQ(e.FaxMessage()->toPlainText(), "First line\nSecond line");
    e.Flag(0)->setChecked(false);
    e.FaxMessage()->setPlainText("Only line with a much longer text that changes the page");
    e.CurrentQFile = "qz0002.fct";
    Save(e);
  });
  w.EditAddQuickFax(false);
  EXPECT_EQ(Rows(), std::vector<std::string>{"Ann|555|Offer|own note|C7||COV00000.APF"});
  EXPECT_EQ(SendFiles(), (std::vector<std::string>{"COV00000.APF", "COV00000.FCD"}));
  EXPECT_EQ(Slurp(home.File("SEND/COV00000.FCD")),
            "qz0002.fct\r\n   X \r\nOnly line with a much longer text that changes the page\r\n");
  EXPECT_NE(Slurp(home.File("SEND/COV00000.APF")), firstApf);
  w.close();
}

TEST_F(Covers, AddCoverKeepsTheDocumentAndCancelWritesNothing) {
  TMainScreen w;
  Activate(w);
  AddRow(w, "Bob", "FAX00003.APF");
  w.SetButtons();
  ASSERT_TRUE(w.Button("AddCoverButton")->isEnabled());
  // A name whose .FCD alone exists is not free.
  fs::create_directories(home.File("SEND"));
  std::ofstream(home.File("SEND/cov00000.fcd")) << "left over";
  Editor([&](TCreateEditQuickFax& e) {
    EXPECT_EQ(e.Recipient()->text(), "Bob");
    static_cast<QPushButton*>(e.Control("Cancelbutton"))->click();
  });
  w.Button("AddCoverButton")->click();
  EXPECT_EQ(Rows(), std::vector<std::string>{"Bob|||||FAX00003.APF|"});
  EXPECT_EQ(SendFiles(), std::vector<std::string>{"cov00000.fcd"});

  Editor([&](TCreateEditQuickFax& e) {
    Fill(e);
    Save(e);
  });
  w.Button("AddCoverButton")->click();
  EXPECT_EQ(Rows(), std::vector<std::string>{"Ann|555|Offer|own note|C7|FAX00003.APF|COV00001.APF"});
  EXPECT_EQ(SendFiles(), (std::vector<std::string>{"COV00001.APF", "COV00001.FCD", "cov00000.fcd"}));
  EXPECT_EQ(Slurp(home.File("SEND/cov00000.fcd")), "left over");
  EXPECT_FALSE(w.Button("AddCoverButton")->isEnabled());
  w.close();
}

TEST_F(Covers, AFailedRenderOrAGoneRowWritesNothing) {
  TMainScreen w;
  Activate(w);
  // A template that exists but cannot be read: the renderer raises.
  fs::create_directories(home.File("Covers/broken.fct"));
  Editor([&](TCreateEditQuickFax& e) {
    Fill(e);
    e.CurrentQFile = "broken.fct";
    Save(e);
  });
  prompter.Expect("File access denied", IDOK, "Error");  // the platform's message
  const std::size_t before = prompter.shown.size();
  w.Button("Newbutton")->click();
  EXPECT_EQ(prompter.shown.size(), before + 1);
  EXPECT_TRUE(Rows().empty()) << ::testing::PrintToString(Rows());
  EXPECT_TRUE(SendFiles().empty()) << ::testing::PrintToString(SendFiles());

  // A row deleted while its editor is open: nothing is written, no other row changes.
  AddRow(w, "Carl");
  AddRow(w, "Dora");
  w.SetButtons();
  ASSERT_EQ(w.FaxTable.AsString("RECIPIENT"), "Dora");
  Editor([&](TCreateEditQuickFax& e) {
    Fill(e);
    w.FaxTable.Delete();  // Dora goes; Carl becomes current
    Save(e);
  });
  prompter.Expect("The fax this cover sheet was for is no longer in the list.", IDOK);
  w.Button("AddCoverButton")->click();
  EXPECT_EQ(Rows(), std::vector<std::string>{"Carl||||||"});  // deleted rows are not listed
  EXPECT_TRUE(SendFiles().empty()) << ::testing::PrintToString(SendFiles());
  w.close();
}

TEST_F(Covers, TheCommandActsOnItsOwnRowAndAJobMeanwhileArrivesOnceAfterwards) {
  TMainScreen w;
  Activate(w);
  const std::uint32_t carl = AddRow(w, "Carl");
  AddRow(w, "Dora", "DORA.APF");
  w.SetButtons();
  Editor([&](TCreateEditQuickFax& e) {
    EXPECT_EQ(e.Recipient()->text(), "Dora");
    // A print-driver job comes and the window is activated: its pick-up waits for the command.
    std::ofstream(home.File("SEND/JOB.APF"), std::ios::binary) << "APF10 page";
    std::ofstream(home.File("SEND/JOB.WQN"), std::ios::binary) << "777\r\nJob\r\nPrinted\r\n";
    w.FormActivate();
    // Another row becomes current meanwhile.
    xbase::sx_Go(w.FaxXBase, carl);
    Fill(e);
    Save(e);
  });
  w.Button("AddCoverButton")->click();
  std::vector<std::string> rows = Rows();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"Ann|555|Offer|own note|C7|DORA.APF|COV00000.APF", "Carl||||||"}));
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  rows = Rows();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"Ann|555|Offer|own note|C7|DORA.APF|COV00000.APF", "Carl||||||",
                                            "Job|777|Printed|||JOB.APF|"}));
  w.close();
}

TEST_F(Covers, AFaxReceivedInsideTheEditorLeavesTheCommandOnItsOwnRow) {
  TMainScreen w;
  Activate(w);
  fs::create_directories(home.File("Receive"));
  TestPage page;
  page.data = CodeWithPbmtog3(home, FramedPage(1728, 60, 1));
  AddRow(w, "Carl");
  AddRow(w, "Dora", "DORA.APF");
  w.SetButtons();
  int received = 0;
  // The receive component's handlers store a call, as they do while the modal editor is open.
  auto receive = [&] {
    const std::string file = home.Write("Receive/FAX000" + std::to_string(++received) + ".APF", MakeAPF({page, page}));
    TVelReceiveFax& rx = w.VelReceiveFax1();
    bool accept = false;
    w.VelReceiveFax1FaxAccept(&rx, accept);
    rx.SetFaxFile(file);
    w.VelReceiveFax1FaxLog(&rx, lcReceiveFinished);
  };
  struct Case {
    const char* command;
    std::vector<std::string> rows;  // sorted
  } cases[] = {
      {"Add Cover", {"Ann|555|Offer|own note|C7|DORA.APF|COV00000.APF", "Carl||||||"}},
      {"Edit", {"Ann|555|Offer|own note|C7|DORA.APF|COV00000.APF", "Carl||||||"}},
      {"New", {"Ann|555|Offer|own note|C7|DORA.APF|COV00000.APF", "Ann|555|Offer|own note|C7||COV00001.APF", "Carl||||||"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string command = c.command;
    Editor([&](TCreateEditQuickFax& e) {
      receive();
      // The incoming list shows the new fax; the tab stays as it was.
      EXPECT_EQ(w.RecTable.AsString("FAXFILE"), "FAX000" + std::to_string(received) + ".APF");
      Fill(e);
      if (command == "Edit") e.FaxMessage()->setPlainText("Edited");
      Save(e);
    });
    if (command == "Add Cover") w.Button("AddCoverButton")->click();
    else if (command == "Edit") w.EditAddQuickFax(false);
    else w.Button("Newbutton")->click();
    std::vector<std::string> rows = Rows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
    // Dora's row stays current for the next command.
    for (w.FaxTable.First(); !w.FaxTable.Eof() && w.FaxTable.AsString("FAXDOC") != "DORA.APF";) w.FaxTable.Next();
  }
  EXPECT_EQ(Slurp(home.File("SEND/COV00000.FCD")), "qz0001.fct\r\nX  X \r\nEdited\r\n");
  EXPECT_EQ(SendFiles(), (std::vector<std::string>{"COV00000.APF", "COV00000.FCD", "COV00001.APF", "COV00001.FCD"}));
  // Every fax received is a row of its own, its file where it was.
  const std::string in = Shell("dbf_dump --fs '|' --fields PAGES,FAXFILE '" + home.File("QZREC.DBF") + "' 2>&1");
  EXPECT_EQ(in, "2|FAX0001.APF\n2|FAX0002.APF\n2|FAX0003.APF\n");
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists(home.File("Receive/FAX000" + std::to_string(i) + ".APF")));
  w.close();
}

TEST_F(Covers, CoverDataLinesAsTheEditorReadsThem) {
  struct Case {
    const char* what;
    std::string fcd;
    std::string templ;
    bool flags[5];
    QString message;
  };
  const std::vector<Case> cases = {
      {"three-character flags", "qz0002.fct\r\nX X\r\nm\r\n", "qz0002.fct", {0, 0, 0, 0, 0}, "m"},
      {"folder in line 1", "C:\\T\\abc.fct\r\nXXXXX\r\n", "abc.fct", {1, 1, 1, 1, 1}, ""},
      {"no first line", "", "qz0001.fct", {0, 0, 0, 0, 0}, ""},
  };
  TMainScreen w;
  Activate(w);
  fs::create_directories(home.File("SEND"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(home.File("SEND/COV00009.FCD"), std::ios::binary | std::ios::trunc) << c.fcd;
    AddRow(w, "Eve", "", "cov00009.apf");  // found in any case
    Editor([&](TCreateEditQuickFax& e) {
      EXPECT_EQ(e.CurrentQFile, c.templ);
      for (int i = 0; i < 5; ++i) EXPECT_EQ(e.Flag(i)->isChecked(), c.flags[i]) << i;
      EXPECT_EQ(e.FaxMessage()->toPlainText(), c.message);
      static_cast<QPushButton*>(e.Control("Cancelbutton"))->click();
    });
    w.EditAddQuickFax(false);
  }
  w.close();
}

}  // namespace
}  // namespace vel::test
