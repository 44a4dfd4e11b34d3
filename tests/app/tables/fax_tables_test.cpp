// The three tables: their layouts as another DBF library reads them, creation and opening
// in an empty program folder, a CDX deleted by hand, and index rebuilding in its dialog.
#include "app/tables/fax_tables.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <filesystem>

#include "app/tables/rebuild_ind.h"
#include "platform/core/text.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace vel {
namespace {

using xbase::TTable;
using xbase::TXBase;
using xbase::test::IndexDump;
using xbase::test::Quote;
using xbase::test::Shell;
namespace fs = std::filesystem;

// Exercises creation, opening and index rebuilding of the tables on real files in a scratch
// folder, checking results both through the tables and through outside tools (Python's dbf module,
// dbf_dump, index_dump). A test opens a fixture TTable together with the TXBase bound to it, adds
// records with AddOut and reads them back with Subjects. What Subjects returns depends on the
// order and filter in force, so a test selects its order first where the sequence matters. The
// rebuild tests hand the three table pairs to TRebuildInd and run it modally until it closes
// itself.
class FaxTablesTest : public xbase::test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    testing::EnsureQApplication();
    appDir_ = dir_.string() + "/";
  }
  std::string appDir_;
  TTable fax_, rec_, phone_;
  // Each TXBase is bound to its table here, so the tables must be declared first: they are then
  // built before the bindings and destroyed after them.
  TXBase faxX_{fax_}, recX_{rec_}, phoneX_{phone_};

  // Dates are YYYYMMDD text, empty for no date. The record is posted before Delete, which only
  // marks it: it still counts in sx_RecCount until a pack removes it.
  void AddOut(const std::string& subject, const std::string& date, const std::string& time, bool archived, bool del) {
    fax_.Append();
    fax_.SetAsString("SUBJECT", subject);
    fax_.SetAsDate("DATESENT", date);
    fax_.SetAsString("TIMESENT", time);
    fax_.SetAsBoolean("ARCHIVED", archived);
    fax_.Post();
    if (del) fax_.Delete();
  }
  // Moves the table's own cursor, leaving it at the end; records hidden by the filter or marked
  // deleted do not appear in the result.
  std::vector<std::string> Subjects() {
    std::vector<std::string> r;
    for (fax_.First(); !fax_.Eof(); fax_.Next()) r.push_back(fax_.AsString("SUBJECT"));
    return r;
  }
};

TEST_F(FaxTablesTest, LayoutsAsAnotherLibraryReadsThem) {
  ASSERT_TRUE(MakeOutFaxDBF(appDir_));
  ASSERT_TRUE(MakeRecFaxDBF(appDir_));
  ASSERT_TRUE(MakePhoneBookDBF(appDir_));
  EXPECT_FALSE(MakeOutFaxDBF(appDir_));  // never over an existing table
  // Opens the file with Python's dbf module and joins its field descriptions with semicolons, so
  // the layout is judged by a reader that shares no code with the tables.
  auto structure = [&](const char* file) {
    return Shell("/usr/bin/python3 -W ignore -c 'import dbf\nt = dbf.Table(\"" + appDir_ + file +
                 "\")\nt.open()\nprint(\";\".join(t.structure()))\nt.close()'");
  };
  EXPECT_EQ(structure("QZOUT.DBF"),
            "subject C(50);datesent D;timesent C(5);recipient C(35);phone C(25);lastresult C(100);faxdoc C(12);"
            "faxcover C(12);notes C(50);codes C(25);archived L\n");
  EXPECT_EQ(structure("QZREC.DBF"), "daterec D;timerec C(5);from C(20);pages N(2,0);faxfile C(12);notes C(60);archived L\n");
  EXPECT_EQ(structure("QZPB.DBF"), "name C(35);phone C(25)\n");
}

TEST_F(FaxTablesTest, FirstStartCreatesTablesAndTagsAndTheOrdersHold) {
  ASSERT_TRUE(OpenOutFaxDBF(fax_, faxX_, appDir_, ".not. archived"));
  ASSERT_TRUE(OpenRecFaxDBF(rec_, recX_, appDir_));
  for (const char* f : {"QZOUT.DBF", "QZOUT.CDX", "QZREC.DBF", "QZREC.CDX"}) EXPECT_TRUE(fs::exists(appDir_ + f)) << f;
  // Opening the other two tables must not create the phone book; its files appear only when it is
  // opened further down.
  EXPECT_FALSE(fs::exists(appDir_ + "QZPB.DBF"));
  EXPECT_EQ(Shell("index_dump -type=char " + Quote(appDir_ + "QZOUT.CDX")), "ARCHIVED\nCODES\nDATESENT\nRECIPIENT\nSUBJECT\n");
  EXPECT_EQ(Shell("index_dump -type=char " + Quote(appDir_ + "QZREC.CDX")), "ARCHIVED\nDATETIME\nFROM\n");
  // Tag numbers count from 1 in the sequence of OutFaxTags, hence i + 1. The numbers matter
  // because sx_SetOrder selects an order by number.
  for (std::size_t i = 0; i < OutFaxTags().size(); ++i)
    EXPECT_EQ(xbase::sx_TagArea(faxX_, OutFaxTags()[i].name), static_cast<int>(i) + 1);
  EXPECT_EQ(xbase::sx_TagArea(recX_, "FROM"), 2);

  AddOut("old", "20230101", "10:00", false, false);
  AddOut("archived", "20240101", "10:00", true, false);
  AddOut("never", "", "", false, false);
  AddOut("same day later", "20230101", "11:00", false, false);
  AddOut("deleted", "20250101", "10:00", false, true);
  xbase::sx_SetOrder(faxX_, 1);
  // Order 1 runs by date and time, newest first: 11:00 comes before 10:00 on the same day, and the
  // record with no date comes last.
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"same day later", "old", "never"}));
  // Of the five records the filter hides "archived" and the deletion mark hides "deleted", leaving
  // 3; sx_RecCount ignores both and gives 5.
  EXPECT_EQ(xbase::sx_QueryRecCount(faxX_), 3u);
  EXPECT_EQ(xbase::sx_RecCount(faxX_), 5u);
  fax_.Close();

  // QZOUT.CDX deleted by hand: all five tags come back; order 1 newest first.
  fs::remove(appDir_ + "QZOUT.CDX");
  ASSERT_TRUE(OpenOutFaxDBF(fax_, faxX_, appDir_, ".not. archived"));
  EXPECT_EQ(Shell("index_dump -type=char " + Quote(appDir_ + "QZOUT.CDX")), "ARCHIVED\nCODES\nDATESENT\nRECIPIENT\nSUBJECT\n");
  xbase::sx_SetOrder(faxX_, 1);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"same day later", "old", "never"}));
  // An empty query lifts the filter, so "archived" of 2024 now leads. The deleted record stays
  // hidden although its 2025 date is newer.
  xbase::sx_Query(faxX_, "");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"archived", "same day later", "old", "never"}));

  // QZREC order 2 runs from Z to A; PAGES too wide is refused.
  for (const char* from : {"mike", "Alpha", "zulu"}) {
    rec_.Append();
    rec_.SetAsString("FROM", from);
    rec_.SetAsInteger("PAGES", 12);
    rec_.Post();
  }
  rec_.Append();
  // PAGES is N(2,0), so 99 is the largest value that fits. The refusal must come as an exception
  // and not as a shortened number.
  EXPECT_THROW(rec_.SetAsInteger("PAGES", 100), xbase::XbaseError);
  // Drops the unfinished record, so that only the three posted names are in the list below.
  rec_.Cancel();
  xbase::sx_SetOrder(recX_, 2);
  std::vector<std::string> froms;
  for (rec_.First(); !rec_.Eof(); rec_.Next()) froms.push_back(rec_.AsString("FROM"));
  EXPECT_EQ(froms, (std::vector<std::string>{"zulu", "mike", "Alpha"}));

  ASSERT_TRUE(OpenPhoneBookDBF(phone_, phoneX_, appDir_));
  EXPECT_TRUE(fs::exists(appDir_ + "QZPB.CDX"));
  EXPECT_EQ(xbase::sx_IndexOrd(phoneX_), 1);
}

TEST_F(FaxTablesTest, ATableInAnotherLetterCaseIsUsedNeverDoubled) {
  ASSERT_TRUE(MakeOutFaxDBF(appDir_));
  // On a file system that tells letter case apart, this name no longer matches the one the program
  // builds, so opening has to search for it regardless of case.
  fs::rename(appDir_ + "QZOUT.DBF", appDir_ + "qzout.dbf");
  ASSERT_TRUE(OpenOutFaxDBF(fax_, faxX_, appDir_, ".not. archived"));
  AddOut("kept", "20230101", "10:00", false, false);
  fax_.Close();
  EXPECT_FALSE(fs::exists(appDir_ + "QZOUT.DBF"));
  // The index takes the letter case of the table found, not that of the built-in name.
  EXPECT_TRUE(fs::exists(appDir_ + "qzout.cdx"));
  // After the time come seven empty fields, recipient to codes, and then ARCHIVED as 0. One record
  // also shows that it went into the renamed file.
  EXPECT_EQ(Shell("dbf_dump " + Quote(appDir_ + "qzout.dbf")), "kept:20230101:10:00::::::::0\n");
}

TEST_F(FaxTablesTest, RebuildPacksEveryTableKeepsOrdersAndFiltersAndCloses) {
  ASSERT_TRUE(OpenOutFaxDBF(fax_, faxX_, appDir_, ".not. archived"));
  ASSERT_TRUE(OpenRecFaxDBF(rec_, recX_, appDir_));
  // One record for each outcome: a visible one that stays, a deleted one the pack removes, and one
  // the filter hides but the pack must keep.
  AddOut("kept", "20230101", "10:00", false, false);
  AddOut("gone", "20230102", "10:00", false, true);
  AddOut("hidden", "20230103", "10:00", true, false);
  xbase::sx_SetOrder(faxX_, 1);
  rec_.Append();
  rec_.SetAsString("FROM", "x");
  rec_.Post();
  rec_.Delete();
  // No phone book yet: it is created empty, packed and indexed.
  std::vector<std::string> statuses;
  std::vector<std::string> notices;
  {
    TRebuildInd dlg({&fax_, &faxX_, &rec_, &recX_, &phone_, &phoneX_}, appDir_,
                    [&](const std::string& n) { notices.push_back(n); });
    EXPECT_EQ(dlg.windowTitle(), "Rebuild Indexes");
    // The gauge holds its value within 0 to 100, so 150 reads back as 100 and -3 as 0.
    dlg.FormKeyDown(150);
    EXPECT_EQ(dlg.GaugeValue(), 100);
    dlg.FormKeyDown(-3);
    EXPECT_EQ(dlg.GaugeValue(), 0);
    // Esc and the close box do nothing; the dialog ends only by itself.
    QTimer::singleShot(0, &dlg, [&] {
      // This runs inside exec's event loop, once the dialog is up; before exec there would be
      // nothing to dismiss.
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&dlg, &esc);
      dlg.close();
      dlg.reject();
      EXPECT_TRUE(dlg.isVisible());
    });
    // The statuses as the work shows them (the dialog repaints while it works).
    QTimer watch;
    // A zero-interval timer fires whenever the dialog processes events. Many ticks see the same
    // text, so a status is stored only when it differs from the last one.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      const std::string st = dlg.StatusText().toStdString();
      if (!st.empty() && (statuses.empty() || statuses.back() != st)) statuses.push_back(st);
    });
    watch.start(0);
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Removing FAX file records marked for deletion", "Rebuilding FAX file indexes",
                                                "Removing RECEIVE file records marked for deletion",
                                                "Rebuilding RECEIVE file indexes",
                                                "Removing PHONE file records marked for deletion",
                                                "Rebuilding PHONE file indexes"}));
  EXPECT_TRUE(notices.empty());
  // "kept" and "hidden" survive. Had the pack copied only what the filter shows, this would be 1.
  EXPECT_EQ(xbase::sx_RecCount(faxX_), 2u);
  EXPECT_EQ(xbase::sx_RecCount(recX_), 0u);
  EXPECT_EQ(xbase::sx_IndexOrd(faxX_), 1);
  EXPECT_EQ(fax_.Filter, ".not. archived");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"kept"}));
  // The key is the date followed by the time, then the record number. "hidden" was record 3 and is
  // now 2, because the pack closed the gap left by "gone". It is in the index although the filter
  // hides it.
  EXPECT_EQ(IndexDump(appDir_ + "QZOUT.CDX", "DATESENT"), (std::vector<std::string>{"2023010110:00 1", "2023010310:00 2"}));
  EXPECT_TRUE(fs::exists(appDir_ + "QZPB.DBF"));
  EXPECT_EQ(Shell("index_dump -type=char " + Quote(appDir_ + "QZPB.CDX")), "NAME\n");
  // The phone book was closed when the dialog began, so it is left closed; the two open tables
  // stay open and are read above.
  EXPECT_FALSE(phone_.Active());
}

TEST_F(FaxTablesTest, AFailingStepGivesANoticeAndTheDialogStillCloses) {
  ASSERT_TRUE(OpenOutFaxDBF(fax_, faxX_, appDir_, ".not. archived"));
  ASSERT_TRUE(OpenRecFaxDBF(rec_, recX_, appDir_));
  AddOut("kept", "20230101", "10:00", false, false);
  // The pack's new file cannot be made: a folder holds its name.
  fs::create_directory(appDir_ + "QZREC.DBF.new");
  // The notice is the program's information box.
  testing::FakePrompter boxes;
  boxes.Expect("Rebuilding the indexes of QZREC.DBF failed: QZREC.DBF.new: cannot be created: File exists", IDOK,
               "Information", MB_ICONINFORMATION);
  // With no notice callback given, the dialog reports through the message box that the prompter
  // expects.
  TRebuildInd dlg({&fax_, &faxX_, &rec_, &recX_, &phone_, &phoneX_}, appDir_);
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_EQ(boxes.shown.size(), 1u);
  // The tables stay usable, with their tags.
  EXPECT_EQ(xbase::sx_TagArea(recX_, "FROM"), 2);
  rec_.Append();
  rec_.SetAsString("FROM", "after");
  rec_.Post();
  // The receive table was empty, so a count of 1 shows that writing and querying still work after
  // the failed pack.
  EXPECT_EQ(xbase::sx_QueryRecCount(recX_), 1u);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace vel

