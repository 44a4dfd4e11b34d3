// Sending a row through the window seams (the send dialog scripted, no line): the file it gets
// and its caption, the result written into the row it was started for with the date and time
// sent from the fixed clock, Cancelled keeping the dates, a row gone meanwhile left alone, a
// missing document refused before any dialog, no temporary file left.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <filesystem>

#include "app/dialogs/send_fax_form.h"
#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "platform/core/wall_clock.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "tests/faxview/printer_fixtures.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

class SendRow : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    SetWallClock([] { return March5At(9, 7); });
    fs::create_directories(home.File("SEND"));
    WriteAPF(home, "SEND/cover.apf", {FramedPage(1728, 200, 1)});
    WriteAPF(home, "SEND/doc.apf", {FramedPage(1728, 200, 2), FramedPage(1728, 200, 3)});
  }
  void Start(TMainScreen& w) {
    StartWindow(w, dialogs, prompter);
  }
  void Add(TMainScreen& w, const std::string& recipient, const std::string& doc) {
    w.FaxTable.Append();
    w.FaxTable.SetAsString("RECIPIENT", recipient);
    w.FaxTable.SetAsString("SUBJECT", "[*] $P");
    w.FaxTable.SetAsString("PHONE", "555");
    w.FaxTable.SetAsString("FAXDOC", doc);
    w.FaxTable.SetAsString("FAXCOVER", "cover.apf");
    w.FaxTable.SetAsDate("DATESENT", "19970101");
    w.FaxTable.SetAsString("TIMESENT", "01:01");
    w.FaxTable.Post();
    w.SetButtons();
  }
  void GoTo(TMainScreen& w, const std::string& recipient) {
    for (w.FaxTable.First(); !w.FaxTable.Eof() && w.FaxTable.AsString("RECIPIENT") != recipient;) w.FaxTable.Next();
  }
  std::string Field(TMainScreen& w, const std::string& recipient, const char* field) {
    GoTo(w, recipient);
    return w.FaxTable.AsString(field);
  }
  bool NoTemporary() {
    for (const auto& e : fs::directory_iterator(home.File("")))
      if (e.path().filename().string().rfind("FAX", 0) == 0) return false;
    return true;
  }

  testing::FakePrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
};

TEST_F(SendRow, TheResultGoesIntoTheRowItWasStartedFor) {
  TMainScreen w;
  Start(w);
  Add(w, "Smith", "doc.apf");
  Add(w, "Jones", "doc.apf");
  struct Case {
    std::string result, date, time;
  } cases[] = {{"Sent", "19980305", "09:07"}, {"Cancelled", "19970101", "01:01"}, {"ok", "19980305", "09:07"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // Reset the dates of the row.
    GoTo(w, "Smith");
    w.FaxTable.Edit();
    w.FaxTable.SetAsDate("DATESENT", "19970101");
    w.FaxTable.SetAsString("TIMESENT", "01:01");
    w.FaxTable.Post();
    GoTo(w, "Smith");
    int pages = 0;
    dialogs.Expect(
        [&](QDialog& d) {
          auto& f = static_cast<TSendFaxForm&>(d);
          EXPECT_EQ(f.windowTitle().toStdString(), "Send Fax: [To: Smith ,   Subject: [*][*] $P]");
          EXPECT_EQ(f.FaxPhone, "555");
          EXPECT_TRUE(f.CoverFileName.empty());
          const Bytes b = ReadFileBytes(f.FaxFileName);
          pages = b.size() >= 34 ? b[32] | b[33] << 8 : -1;
          f.SendResult = c.result;
          // Another row is current when the dialog closes.
          GoTo(w, "Jones");
          d.reject();
        },
        "TSendFaxForm");
    w.Button("SendButton")->click();
    EXPECT_EQ(pages, 3);  // the cover and the two document pages
    EXPECT_EQ(Field(w, "Smith", "LASTRESULT"), c.result);
    EXPECT_EQ(Field(w, "Smith", "DATESENT"), c.date);
    EXPECT_EQ(Field(w, "Smith", "TIMESENT"), c.time);
    EXPECT_EQ(Field(w, "Jones", "LASTRESULT"), "");
    EXPECT_TRUE(NoTemporary());
  }
  w.close();
}

TEST_F(SendRow, ARowGoneMeanwhileAndAMissingDocument) {
  TMainScreen w;
  Start(w);
  Add(w, "Smith", "doc.apf");
  Add(w, "Jones", "doc.apf");
  GoTo(w, "Smith");
  dialogs.Expect(
      [&](QDialog& d) {
        static_cast<TSendFaxForm&>(d).SendResult = "Sent";
        GoTo(w, "Smith");
        w.FaxTable.Delete();
        d.reject();
      },
      "TSendFaxForm");
  w.Button("SendButton")->click();
  EXPECT_EQ(Field(w, "Jones", "LASTRESULT"), "");
  EXPECT_EQ(Field(w, "Jones", "DATESENT"), "19970101");
  // A document that is gone: the notice, no dialog, the row unchanged.
  Add(w, "Brown", "GONE.APF");
  GoTo(w, "Brown");
  prompter.Expect("Unable to read the fax document:\r\rGONE.APF", IDOK);
  w.Button("SendButton")->click();
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(Field(w, "Brown", "LASTRESULT"), "");
  EXPECT_TRUE(NoTemporary());
  w.close();
}

}  // namespace
}  // namespace vel::test
