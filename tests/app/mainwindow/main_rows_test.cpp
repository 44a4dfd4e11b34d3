// The row commands on the real tables, read back with dbf_dump and index_dump (a deleted row is
// in no tag), the files of SEND and Receive compared byte for byte: the commands' cases as one
// table; the same commands with a print-driver job and a received fax arriving inside their
// question or dialog; copies that fail under a file-size limit.
#include "app/mainwindow/main_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTableView>
#include <QTabBar>
#include <QToolButton>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/resource.h>

#include "app/controls/enter_edit.h"
#include "app/covers/cover_editor.h"
#include "app/dialogs/fax_editor.h"
#include "app/dialogs/small_dialogs.h"
#include "app/settings/fax_settings.h"
#include "app/settings/folders.h"
#include "faxsession/components/receive_fax.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "platform/xbase/sx.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "tests/faxview/printer_fixtures.h"
#include "tests/platform/xbase/xbase_fixture.h"
#include "ui_TDeleteWhat.h"
#include "ui_TEditReceiveNotes.h"
#include "ui_TFaxEditor.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;
using xbase::test::IndexDump;
using xbase::test::Shell;

using Files = std::map<std::string, std::string>;  // name -> bytes
using Rows = std::vector<std::string>;

// The values add up as 4 + 32 + 256. MB_DEFBUTTON2 makes No the preselected button, so a stray
// Enter does not confirm. StepPrompter compares the whole flag word, so a question that loses its
// icon or its default button fails too.
constexpr unsigned kQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;  // 292

// Bytes that any change, cut or text conversion would show: binary, with NULs and CR LF.
std::string Blob(char seed, std::size_t n) {
  // The length must be at least 4: with less, the CR LF pair in the middle meets the NUL at index
  // 1 or runs past the end.
  std::string s(n, '\0');
  // i * 7 alone repeats every 256 bytes. The i >> 5 term adds 8 more per 256 bytes, so
  // neighbouring blocks differ and a lost or doubled block shows; the pattern repeats only after
  // 8192 bytes. For seed 'd' (100) the first byte is 13100 & 0xFF = 44.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed * 131 + i * 7 + (i >> 5)) & 0xFF);
  s[n / 2] = '\r', s[n / 2 + 1] = '\n', s[1] = '\0';
  return s;
}
// Different seeds and lengths, so that a document copied in place of a cover, or the other way
// round, cannot compare equal. These must stay above kOfferFiles and the other sets built from
// them, because globals of one file are initialised in the order of their definition.
const std::string kDoc = Blob('d', 3000), kDoc2 = Blob('e', 2000), kCov = Blob('c', 4000), kCov2 = Blob('k', 1000);
// The first line names a cover form; the case that opens the cover editor expects to find exactly
// this name in CurrentQFile.
const std::string kFcd = "qz0002.fct\r\nX  X \r\nHello\r\n", kFcd2 = "qz0001.fct\r\n     \r\n";

// One step of the user's part: a box answered, or a dialog run by a script.  With `race`, a
// print-driver job comes, the window is activated and a fax is received first.
struct Step {
  std::string box;  // the box's text; empty: a dialog
  std::string caption;
  int answer = IDYES;
  std::string dialog;  // the dialog's class
  std::function<void(QDialog&)> script;
  // Several steps of one case may carry this; Run still lets the interruption happen once, at the
  // first of them reached.
  bool race = false;
};
// The caption and text are compared exactly, including whether a line ends in CR LF or in CR
// alone, which differs between the commands' questions.
Step Box(std::string text, std::string caption, int answer, bool race = false) {
  return {std::move(text), std::move(caption), answer, {}, {}, race};
}
Step Dialog(std::string cls, std::function<void(QDialog&)> script, bool race = false) {
  return {{}, {}, 0, std::move(cls), std::move(script), race};
}

// Boxes answered from the steps; a box nobody announced fails the test.
class StepPrompter : public Prompter {
 public:
  // The previous prompter is kept and put back by the destructor, so prompters must be destroyed
  // in the reverse order of their creation. While this one is installed, a test's `act` reaches it
  // through CurrentPrompter().
  StepPrompter() : previous_(SetPrompter(this)) {}
  ~StepPrompter() override { SetPrompter(previous_); }
  int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    shown.push_back(text);
    // An unannounced box is answered No after the failure is recorded, so that the command gives
    // up its change and the rest of the case can still run and report.
    if (steps.empty()) {
      ADD_FAILURE() << "unexpected box \"" << text << "\"";
      return IDNO;
    }
    // The step is copied and removed before anything else happens: the race below may raise
    // further boxes, and those must find the next step at the front, not this one.
    Step s = steps.front();
    steps.pop_front();
    EXPECT_EQ(s.box, text);
    EXPECT_EQ(s.caption, caption) << text;
    // The flags are compared for Yes/No questions alone; notices answered with IDOK have other
    // flags, which are not checked.
    if (s.answer == IDYES || s.answer == IDNO) {
      EXPECT_EQ(flags, kQuestion) << text;
    }
    // The interruption runs while the command is still waiting for its answer: it has chosen its
    // row and asked, but has not acted yet. That is the moment in which a command relying on the
    // list's current row would go wrong.
    if (s.race && race) race();
    return s.answer;
  }
  void Beep() override { ++beeps; }
  std::string AskOpenFileName(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::deque<Step> steps;
  std::vector<std::string> shown;
  std::function<void()> race;
  int beeps = 0;

 private:
  Prompter* previous_;
};

// Run writes each field given here and leaves NOTES and CODES alone, which is why the expected
// dumps have three bars in a row after the phone number.
struct OutRow {
  std::string recipient, subject, phone, doc, cover;
  bool archived = false;
};
struct InRow {
  std::string from, file, notes;
  bool archived = false;
};

// The cases fill this by position, so a field added or moved in the middle shifts every
// initialiser after it. Fields left off the end keep their defaults: no beeps and no hooks.
struct RowCase {
  const char* what;
  std::vector<OutRow> out;
  std::vector<InRow> in;
  Files send, receive;
  // 0 is the outgoing list and 1 the received one; it also decides which table `row` refers to.
  int tab = 0;             // the list shown
  // A record number, counted from 1 in the order of `out` or `in`, not a position in the sorted
  // list. In {kOffer, kPlain}, row 2 is Bob's fax.
  std::uint32_t row = 1;   // its current record
  // It has no default: cases that use `act` pass nullptr here.
  const char* button;      // clicked; empty: `act`
  std::vector<Step> steps;
  Rows outAfter, inAfter;  // dbf_dump: RECIPIENT|SUBJECT|PHONE|NOTES|CODES|FAXDOC|FAXCOVER|ARCHIVED, FROM|FAXFILE|NOTES|ARCHIVED
  // The complete contents of both folders, so a leftover temporary file or a wrongly deleted one
  // fails the case as much as wrong bytes do.
  Files sendAfter, receiveAfter;
  int beeps = 0;
  std::function<void(TMainScreen&)> before;  // after the rows, before the command
  std::function<void(TMainScreen&)> act;
  // Runs after the rows and files were compared, and in a race before the waiting print job is
  // picked up, so it sees the current row just as the command left it.
  std::function<void(TMainScreen&)> check;
};

// One test runs many cases, so the program folder belongs to each Run and not to the fixture's
// SetUp: rows or files of one case would otherwise turn up in the next one's dump.
class RowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQApplication();
    FaxSettings = TFaxSettings{};
  }

  std::string Home() const { return home_->File(""); }
  std::string File(const std::string& n) const { return home_->File(n); }

  static Files Folder(const std::string& dir) {
    Files files;
    // A missing folder counts as an empty one. Names keep their case, so cov00007.fcd and
    // COV00007.FCD are different entries in a comparison.
    if (!fs::exists(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  Rows Dump(const std::string& table, const std::string& fields) const {
    // Error output is merged into the rows, so a dump that fails gives unexpected lines with the
    // reason in them instead of looking like an empty table.
    const std::string out = Shell("dbf_dump --fs '|' --fields " + fields + " '" + File(table) + "' 2>&1");
    Rows rows;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    // Sorted because the cases state which rows exist, not their physical order; Run sorts the
    // expected rows in the same way before comparing.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  Rows OutRows() const { return Dump("QZOUT.DBF", "RECIPIENT,SUBJECT,PHONE,NOTES,CODES,FAXDOC,FAXCOVER,ARCHIVED"); }
  Rows InRows() const { return Dump("QZREC.DBF", "FROM,FAXFILE,NOTES,ARCHIVED"); }
  // Every tag of the table holds the same records, as many as dbf_dump shows rows (which
  // leaves the deleted ones out): a deleted row is in no tag.
  void ExpectTags(const std::string& cdx, const std::vector<std::string>& tags, std::size_t rows) const {
    // The first tag's records serve as the reference for the other tags. Equal counts alone would
    // not do: one tag could hold records 1 and 2 and another 1 and 3.
    std::set<std::uint32_t> first;
    for (const std::string& tag : tags) {
      std::set<std::uint32_t> recnos;
      for (const std::string& line : IndexDump(File(cdx), tag)) {
        if (line.empty()) continue;
        // The record number follows the last space, since the key before it may contain spaces
        // itself: a line ending in "Offer 12" gives record 12.
        const std::size_t sp = line.find_last_of(' ');
        ASSERT_NE(sp, std::string::npos) << cdx << " " << tag << ": " << line;
        recnos.insert(static_cast<std::uint32_t>(std::stoul(line.substr(sp + 1))));
      }
      EXPECT_EQ(recnos.size(), rows) << cdx << " " << tag;
      if (tag == tags.front()) first = recnos;
      EXPECT_EQ(recnos, first) << cdx << " " << tag;
    }
  }

  // Several passes, because handling one event can queue another that only a later pass delivers.
  static void Pump() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }

  // A print-driver job comes and the window is activated; a fax is received and stored.
  void Race(TMainScreen& w, std::uint32_t commandRow) {
    // A job is a pair: the fax itself and a text file with the number, recipient and subject on
    // its three lines. The pick-up turns them into the row "Job|Printed|777", keeps JOB.APF as its
    // document and removes JOB.WQN.
    std::ofstream(File("SEND/JOB.APF"), std::ios::binary) << "APF10 job";
    std::ofstream(File("SEND/JOB.WQN"), std::ios::binary) << "777\r\nJob\r\nPrinted\r\n";
    // Activation is what normally picks up waiting jobs. Inside a command it must leave this one
    // alone, which Run verifies by finding JOB.WQN still in the folder afterwards.
    w.FormActivate();
    TVelReceiveFax& rx = w.VelReceiveFax1();
    bool accept = false;
    w.VelReceiveFax1FaxAccept(&rx, accept);
    rx.SetFaxFile(WriteAPF(*home_, "Receive/FAX0009.APF", {FramedPage(1728, 40, 3)}));
    w.VelReceiveFax1FaxLog(&rx, lcReceiveFinished);
    // The lists' current rows are elsewhere now: the incoming list's on the new row, the
    // outgoing list's on another one.
    xbase::sx_Go(w.FaxXBase, commandRow == 1 ? w.FaxTable.Engine().RecCount() : 1);
  }

  // Plays one case from an empty folder to a closed window: files, window, rows, current row,
  // command, comparison, and last the index tags. The ASSERTs leave only this function, so the
  // caller goes on with its next case.
  void Run(const RowCase& c, bool race) {
    SCOPED_TRACE(std::string(c.what) + (race ? " (race)" : ""));
    home_ = std::make_unique<TempDir>();
    ::setenv("VELBROOK_HOME", Home().c_str(), 1);
    fs::create_directories(File("SEND"));
    fs::create_directories(File("Receive"));
    // A folder whose port was set up: the preferences do not open by themselves.
    FaxSettings.ComPort = 0;
    // It must follow the setting of VELBROOK_HOME, which decides where the settings go, and
    // precede the window, which loads its settings at start.
    ASSERT_EQ(SaveSettings(), 0);
    for (const auto& [n, b] : c.send) std::ofstream(File("SEND/" + n), std::ios::binary) << b;
    for (const auto& [n, b] : c.receive) std::ofstream(File("Receive/" + n), std::ios::binary) << b;
    // The fakes are created before the window's block and so outlive the window; whatever it asks
    // while closing still reaches them.
    StepPrompter prompter;
    testing::FakeHelpViewer help;
    testing::FakeDialogRunner dialogs;
    testing::FakeSoundPlayer sound;
    {
      TMainScreen w;
      StartWindow(w, dialogs, prompter);
      // The rows go in through the window's own tables, so the index tags checked at the end are
      // kept up by the same code the commands use.
      for (const OutRow& r : c.out) {
        w.FaxTable.Append();
        w.FaxTable.SetAsString("RECIPIENT", r.recipient);
        w.FaxTable.SetAsString("SUBJECT", r.subject);
        w.FaxTable.SetAsString("PHONE", r.phone);
        w.FaxTable.SetAsString("FAXDOC", r.doc);
        w.FaxTable.SetAsString("FAXCOVER", r.cover);
        // Written even when false, so that the dump shows 0; a field left unset would be dumped as
        // a blank.
        w.FaxTable.SetAsBoolean("ARCHIVED", r.archived);
        w.FaxTable.Post();
      }
      for (const InRow& r : c.in) {
        w.RecTable.Append();
        w.RecTable.SetAsString("FROM", r.from);
        w.RecTable.SetAsString("FAXFILE", r.file);
        w.RecTable.SetAsString("NOTES", r.notes);
        w.RecTable.SetAsBoolean("ARCHIVED", r.archived);
        w.RecTable.Post();
      }
      w.findChild<QTabBar*>("TabSet1")->setCurrentIndex(c.tab);
      w.SetButtons();
      // It comes before the record is chosen, because a hook such as the one triggering
      // mnuShowArchives changes which rows are shown and may move the current one.
      if (c.before) c.before(w);
      xbase::sx_Go(c.tab == 0 ? w.FaxXBase : w.RecXBase, c.row);
      // The record was moved directly in the table engine, so the data-change handler is called by
      // hand to let the window catch up with the new current row before the command starts.
      w.FaxDataSourceDataChange();

      bool raced = false;
      // Shared by boxes and dialogs, so the job and the received fax come once per case however
      // many steps are marked. It refers to locals of this block and must not be called after it.
      const auto raceOnce = [&] {
        if (race && !raced) {
          raced = true;
          Race(w, c.row);
        }
      };
      prompter.race = raceOnce;
      // Boxes and dialogs go into two separate queues, each in the order of the steps.
      for (const Step& s : c.steps) {
        if (!s.box.empty()) {
          prompter.steps.push_back(s);
        } else {
          dialogs.Expect(
              [&raceOnce, s](QDialog& d) {
                // The interruption comes before the script, so the dialog is filled in and closed
                // when the lists have already moved.
                if (s.race) raceOnce();
                s.script(d);
              },
              s.dialog);
        }
      }
      if (c.act)
        c.act(w);
      else
        w.Button(c.button)->click();
      // The message reads front() only when the check fails, and then there is a step left to
      // read.
      EXPECT_TRUE(prompter.steps.empty()) << "a box never came: " << prompter.steps.front().box;
      EXPECT_EQ(prompter.beeps, c.beeps);
      // Without this, a command that stopped asking would pass the race run without having been
      // interrupted at all.
      if (race) {
        EXPECT_TRUE(raced) << "the command asked nothing to race";
      }

      Rows out = c.outAfter, in = c.inAfter;
      Files send = c.sendAfter, receive = c.receiveAfter;
      if (raced) {
        in.push_back("|FAX0009.APF||0");  // the fax received meanwhile, once
        // The received file's bytes are taken from the folder itself, so this checks its presence
        // and not its contents. If it is missing, the expected set still gains the name and the
        // comparison fails.
        receive["FAX0009.APF"] = Folder(File("Receive"))["FAX0009.APF"];
        send["JOB.APF"] = "APF10 job";  // waiting for its pick-up
        send["JOB.WQN"] = "777\r\nJob\r\nPrinted\r\n";
      }
      std::sort(out.begin(), out.end());
      std::sort(in.begin(), in.end());
      EXPECT_EQ(OutRows(), out);
      EXPECT_EQ(InRows(), in);
      EXPECT_EQ(Folder(File("SEND")), send);
      EXPECT_EQ(Folder(File("Receive")), receive);
      if (c.check) c.check(w);

      if (raced) {
        // The job that came meanwhile arrives once, now that the command is done.
        Pump();
        out.push_back("Job|Printed|777|||JOB.APF||");  // the pick-up leaves ARCHIVED blank
        std::sort(out.begin(), out.end());
        EXPECT_EQ(OutRows(), out);
        send.erase("JOB.WQN");
        EXPECT_EQ(Folder(File("SEND")), send);
        // A second activation must not add the job again: its JOB.WQN is gone, and the row from
        // the first pick-up stays the only one.
        w.FormActivate();
        Pump();
        EXPECT_EQ(OutRows(), out);
      }
      // The cases that test the beep set this flag in `before`, and StepPrompter has no answer
      // ready for a question at closing.
      w.ReceivingFax = false;  // closing would ask
      w.close();
    }
    // Closed: index_dump reads the tags as written.
    ExpectTags("QZOUT.CDX", {"DATESENT", "SUBJECT", "RECIPIENT", "CODES", "ARCHIVED"}, OutRows().size());
    ExpectTags("QZREC.CDX", {"DATETIME", "FROM", "ARCHIVED"}, InRows().size());
  }

  // A pointer, so that each Run can put a new folder in place of the last. File() and Home() need
  // it set, so paths can be built only once Run has started.
  std::unique_ptr<TempDir> home_;
};

// Dialog scripts.
std::function<void(QDialog&)> DeleteWhat(int choice) {
  // 0 deletes the cover, 1 the document and 2 both with the row; a negative choice cancels. The
  // static_cast relies on the step naming the class "TDeleteWhat", as it does in the other scripts
  // with their own classes.
  return [choice](QDialog& d) {
    auto& dw = static_cast<TDeleteWhat&>(d);
    EXPECT_EQ(dw.WhatToDelete(), 2);  // preselected
    if (choice < 0) {
      dw.ui().Cancelbutton->click();
      return;
    }
    (choice == 0 ? dw.ui().WhatToDeleteItem0 : choice == 1 ? dw.ui().WhatToDeleteItem1 : dw.ui().WhatToDeleteItem2)
        ->setChecked(true);
    dw.ui().OkButton->click();
  };
}
// `shown` needs five entries, and so does `typed` unless it is empty, which means Cancel. Both
// follow the order of `edits`: recipient, subject, number, notes, codes. An empty caption leaves
// the title unchecked.
std::function<void(QDialog&)> FaxEditor(std::vector<QString> shown, std::vector<QString> typed, QString caption = {}) {
  // The values are captured by copy, because the script runs long after this function has
  // returned.
  return [shown, typed, caption](QDialog& d) {
    auto& e = static_cast<TFaxEditor&>(d);
    TEnterEdit* edits[] = {e.ui().Recipient, e.ui().Subject, e.ui().FaxNumber, e.ui().Notes, e.ui().Codes};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(edits[i]->text(), shown[static_cast<std::size_t>(i)]) << i;
    if (!caption.isEmpty()) {
      EXPECT_EQ(e.windowTitle(), caption);
    }
    if (typed.empty()) {
      e.ui().CancelButton->click();
      return;
    }
    for (int i = 0; i < 5; ++i) edits[i]->setText(typed[static_cast<std::size_t>(i)]);
    e.ui().OKButton->click();
  };
}
std::function<void(QDialog&)> ReceiveNotes(QString descript, QString shown, QString typed) {
  return [=](QDialog& d) {
    auto& n = static_cast<TEditReceiveNotes&>(d);
    EXPECT_EQ(n.ui().Descript->text(), descript);
    EXPECT_EQ(n.Notes(), shown);
    n.SetNotes(typed);
    n.ui().OKButton->click();
  };
}

const OutRow kOffer{"Ann", "Offer", "555", "DOC1.APF", "COV00007.APF"};
const OutRow kPlain{"Bob", "Plain", "666", "DOC2.APF", ""};
const InRow kAcme{"ACME", "FAX0001.APF", "first"};
const InRow kBeta{"BETA", "FAX0002.APF", ""};
// The cover's data file is in lower case while the row names its cover in capitals, so on a
// case-sensitive file system the commands find it only by a search that ignores case.
const Files kOfferFiles{{"DOC1.APF", kDoc}, {"COV00007.APF", kCov}, {"cov00007.fcd", kFcd}};
const Files kPlainFiles{{"DOC2.APF", kDoc2}};
const Files kReceived{{"FAX0001.APF", kDoc}, {"FAX0002.APF", kDoc2}};
const std::string kOfferRow = "Ann|Offer|555|||DOC1.APF|COV00007.APF|0";
const std::string kPlainRow = "Bob|Plain|666|||DOC2.APF||0";
const std::string kAcmeRow = "ACME|FAX0001.APF|first|0", kBetaRow = "BETA|FAX0002.APF||0";

// On a name both sets contain, the bytes from `more` win.
Files With(Files f, const Files& more) {
  for (const auto& [n, b] : more) f[n] = b;
  return f;
}
// Names must match in case; one that is not in the set is passed over silently.
Files Without(Files f, std::initializer_list<const char*> names) {
  for (const char* n : names) f.erase(n);
  return f;
}

std::vector<RowCase> Cases() {
  const std::string cloneOffer = "Clone the current fax?\r\n(subject: \"Offer\")";
  // New names count up from 00000 and ignore case: with fax00000.apf present, the clone gets
  // FAX00001.APF. A cloned subject is limited to 50 characters: "[clone]" takes 7, so of 48
  // letters 43 remain.
  std::vector<RowCase> cases = {
      {"clone: document, cover and its data file found in any case",
       {kOffer, kPlain}, {}, With(kOfferFiles, kPlainFiles), {}, 0, 1, "CloneButton",
       {Box(cloneOffer, "Clone", IDYES, true)},
       {kOfferRow, kPlainRow, "Ann|[clone]Offer|555|||FAX00000.APF|COV00000.APF|0"},
       {},
       With(With(kOfferFiles, kPlainFiles), {{"FAX00000.APF", kDoc}, {"COV00000.APF", kCov}, {"COV00000.FCD", kFcd}}),
       {}},
      {"clone: a cover without its data file is not cloned",
       {{"Ann", "Offer", "555", "DOC1.APF", "COV00008.APF"}}, {}, {{"DOC1.APF", kDoc}, {"COV00008.APF", kCov}}, {},
        0, 1, "CloneButton", {Box(cloneOffer, "Clone", IDYES)},
       {"Ann|Offer|555|||DOC1.APF|COV00008.APF|0", "Ann|[clone]Offer|555|||FAX00000.APF||0"}, {},
       {{"DOC1.APF", kDoc}, {"COV00008.APF", kCov}, {"FAX00000.APF", kDoc}}, {}},
      {"clone: neither document nor cover adds nothing",
       {{"Cy", "Empty", "", "", ""}}, {}, {}, {}, 0, 1, "CloneButton",
       {Box("Clone the current fax?\r\n(subject: \"Empty\")", "Clone", IDYES)}, {"Cy|Empty||||||0"}, {}, {}, {}},
      {"clone: No changes nothing",
       {kOffer}, {}, kOfferFiles, {}, 0, 1, "CloneButton", {Box(cloneOffer, "Clone", IDNO)}, {kOfferRow}, {},
       kOfferFiles, {}},
      {"clone: a long subject is cut to the column; a free name is taken past a used one",
       {{"Di", std::string(48, 's'), "1", "DOC2.APF", ""}}, {}, With(kPlainFiles, {{"fax00000.apf", "x"}}), {}, 0,
       1, "CloneButton", {Box("Clone the current fax?\r\n(subject: \"" + std::string(48, 's') + "\")", "Clone", IDYES)},
       {"Di|" + std::string(48, 's') + "|1|||DOC2.APF||0", "Di|[clone]" + std::string(43, 's') + "|1|||FAX00001.APF||0"},
       {}, With(kPlainFiles, {{"fax00000.apf", "x"}, {"FAX00001.APF", kDoc2}}), {}},
      {"delete body of a fax with both: the row keeps its cover, Add Cover stays off",
       {kOffer, kPlain}, {}, With(kOfferFiles, kPlainFiles), {}, 0, 1, "DeleteButton",
       {Dialog("TDeleteWhat", DeleteWhat(1), true)},
       {"Ann|Offer|555||||COV00007.APF|0", kPlainRow}, {}, Without(With(kOfferFiles, kPlainFiles), {"DOC1.APF"}), {},
       0, nullptr, nullptr,
       [](TMainScreen& w) {
         // The race left the list on Bob's row, so this holds only if the command brought the list
         // back to the row it was given.
         EXPECT_EQ(w.FaxTable.AsString("RECIPIENT"), "Ann");
         EXPECT_FALSE(w.Button("AddCoverButton")->isEnabled());
       }},
      {"delete cover only: the cover and its data file go",
       {kOffer}, {}, kOfferFiles, {}, 0, 1, "DeleteButton", {Dialog("TDeleteWhat", DeleteWhat(0))},
       {"Ann|Offer|555|||DOC1.APF||0"}, {}, {{"DOC1.APF", kDoc}}, {}},
      {"delete both: the row and its three files go, the other row stays",
       {kOffer, kPlain}, {}, With(kOfferFiles, kPlainFiles), {}, 0, 1, "DeleteButton",
       {Dialog("TDeleteWhat", DeleteWhat(2), true)}, {kPlainRow}, {}, kPlainFiles, {}},
      {"delete: a row's file name with a folder in it names no file",
       {{"Mal", "x", "", "../victim.APF", ""}}, {}, {}, {}, 0, 1, "DeleteButton",
       {Box("Delete the current fax?\r\n(subject: \"x\")", "Delete", IDYES)}, {}, {}, {}, {}, 0,
       [](TMainScreen&) { std::ofstream(GetAppDir() + "victim.APF") << "v"; }, nullptr,
       [](TMainScreen&) { EXPECT_TRUE(fs::exists(GetAppDir() + "victim.APF")); }},
      {"delete: the choice cancelled changes nothing",
       {kOffer}, {}, kOfferFiles, {}, 0, 1, "DeleteButton", {Dialog("TDeleteWhat", DeleteWhat(-1))}, {kOfferRow},
       {}, kOfferFiles, {}},
      {"delete a fax with only a document: the question, Yes deletes row and file",
       {kOffer, kPlain}, {}, With(kOfferFiles, kPlainFiles), {}, 0, 2, "DeleteButton",
       {Box("Delete the current fax?\r\n(subject: \"Plain\")", "Delete", IDYES, true)}, {kOfferRow}, {}, kOfferFiles,
       {}},
      {"delete a fax with only a document: No keeps it",
       {kPlain}, {}, kPlainFiles, {}, 0, 1, "DeleteButton",
       {Box("Delete the current fax?\r\n(subject: \"Plain\")", "Delete", IDNO)}, {kPlainRow}, {}, kPlainFiles, {}},
      {"delete a received fax: its row and file go, the other stays",
       {}, {kAcme, kBeta}, {}, kReceived, 1, 2, "DeleteButton",
       {Box("Delete the current fax?\r\n(from: \"BETA\")", "Delete", IDYES, true)}, {}, {kAcmeRow}, {},
       {{"FAX0001.APF", kDoc}}},
      {"delete a received fax while a fax is being received: a beep",
       {}, {kAcme}, {}, kReceived, 1, 1, "DeleteButton", {}, {}, {kAcmeRow}, {}, kReceived, 1,
       [](TMainScreen& w) { w.ReceivingFax = true; }},
      {"archive an outgoing fax without a subject",
       {{"Eve", "", "9", "DOC2.APF", ""}, kPlain}, {}, kPlainFiles, {}, 0, 1, "Archivebutton",
       {Box("Archive the current fax?\r(no subject)", "Archive", IDYES, true)},
       {"Eve||9|||DOC2.APF||1", kPlainRow}, {}, kPlainFiles, {}, 0, nullptr, nullptr,
       [](TMainScreen& w) {
         // The row the filter now hides is not the list's row any more.
         EXPECT_EQ(w.FaxTable.AsString("RECIPIENT"), "Bob");
         // The caption follows the current row: an archived one would offer to unarchive.
         EXPECT_EQ(w.Button("Archivebutton")->text(), "&Archive");
       }},
      {"unarchive an outgoing fax shown with the archived ones",
       {{"Eve", "Old", "9", "", "", true}}, {}, {}, {}, 0, 1, "Archivebutton",
       {Box("UnArchive the current fax?\r(subject: Old)", "Archive", IDYES)}, {"Eve|Old|9|||||0"}, {}, {}, {}, 0,
       [](TMainScreen& w) { w.MenuItem("mnuShowArchives")->trigger(); }},
      {"archive: No keeps the row as it is",
       {kPlain}, {}, kPlainFiles, {}, 0, 1, "Archivebutton",
       {Box("Archive the current fax?\r(subject: Plain)", "Archive", IDNO)}, {kPlainRow}, {}, kPlainFiles, {}},
      {"archive a received fax",
       {}, {kAcme, kBeta}, {}, kReceived, 1, 2, "Archivebutton",
       {Box("Archive the current fax?\r(from: BETA)", "Archive", IDYES, true)}, {}, {kAcmeRow, "BETA|FAX0002.APF||1"},
       {}, kReceived, 0, nullptr, nullptr, [](TMainScreen& w) {
         // It rules out BETA instead of naming ACME, because in the race run the newly received
         // fax may be the current row.
         EXPECT_NE(w.RecTable.AsString("FROM"), "BETA");
         EXPECT_FALSE(w.RecTable.AsBoolean("ARCHIVED"));
       }},
      {"archive a received fax without a sender",
       {}, {{"", "FAX0001.APF", ""}}, {}, kReceived, 1, 1, "Archivebutton",
       {Box("Archive the current fax?\r", "Archive", IDYES)}, {}, {"|FAX0001.APF||1"}, {}, kReceived},
      {"forward: a new outgoing row with a copy, shown on the outgoing tab; the received row stays",
       {kPlain}, {kAcme, kBeta}, kPlainFiles, kReceived, 1, 1, "ForwardButton",
       {Box("Forward the current fax to be sent?\r\n(from: ACME)", "Forward", IDYES),
        Dialog("TFaxEditor",
               FaxEditor({"", "", "", "", ""}, {"Fay", "Fwd", "321", "n", "c"}, "Forward fax from: ACME"), true)},
       {kPlainRow, "Fay|Fwd|321|n|c|FWD00000.APF||0"}, {kAcmeRow, kBetaRow}, With(kPlainFiles, {{"FWD00000.APF", kDoc}}),
       kReceived, 0, nullptr, nullptr, [](TMainScreen& w) { EXPECT_EQ(w.CurrentTab(), 0); }},
      {"forward: Cancel in the editor adds nothing",
       {}, {kAcme}, {}, kReceived, 1, 1, "ForwardButton",
       {Box("Forward the current fax to be sent?\r\n(from: ACME)", "Forward", IDYES),
        Dialog("TFaxEditor", FaxEditor({"", "", "", "", ""}, {}))},
       {}, {kAcmeRow}, {}, kReceived},
      {"forward a received fax whose file was deleted: nothing, no beep",
       {}, {kAcme, kBeta}, {}, {{"FAX0002.APF", kDoc2}}, 1, 1, "ForwardButton", {}, {}, {kAcmeRow, kBetaRow}, {},
       {{"FAX0002.APF", kDoc2}}},
      {"edit an outgoing fax's details",
       {kPlain, kOffer}, {}, With(kOfferFiles, kPlainFiles), {}, 0, 1, "EditButton",
       {Dialog("TFaxEditor", FaxEditor({"Bob", "Plain", "666", "", ""}, {"Rob", "New", "777", "nn", "cc"}), true)},
       {"Rob|New|777|nn|cc|DOC2.APF||0", kOfferRow}, {}, With(kOfferFiles, kPlainFiles), {}},
      {"edit an outgoing fax with a cover opens the cover editor",
       {kOffer}, {}, kOfferFiles, {}, 0, 1, "EditButton",
       {Dialog("TCreateEditQuickFax",
               [](QDialog& d) {
                 auto& e = static_cast<TCreateEditQuickFax&>(d);
                 // The row names COV00007.APF; the form's name is the first line of the data file
                 // beside it.
                 EXPECT_EQ(e.CurrentQFile, "qz0002.fct");  // from cov00007.fcd
                 static_cast<QPushButton*>(e.Control("Cancelbutton"))->click();
               })},
       {kOfferRow}, {}, kOfferFiles, {}},
      {"edit a received fax's notes",
       {}, {kAcme, kBeta}, {}, kReceived, 1, 1, "EditButton",
       {Dialog("TEditReceiveNotes", ReceiveNotes("From: ACME", "first", "checked"), true)}, {},
       {"ACME|FAX0001.APF|checked|0", kBetaRow}, {}, kReceived},
      {"edit received notes while a fax is being received: a beep",
       {}, {kAcme}, {}, kReceived, 1, 1, "EditButton", {}, {}, {kAcmeRow}, {}, kReceived, 1,
       [](TMainScreen& w) { w.ReceivingFax = true; }},
      {"an empty outgoing list: clone, delete and archive beep",
       {}, {}, {}, {}, 0, 1, nullptr, {}, {}, {}, {}, {}, 3, nullptr,
       [](TMainScreen& w) {
         // The handlers are called directly, since click() on a disabled button does nothing and
         // the buttons are off when the list is empty. Each call must beep once, which makes the 3
         // expected above.
         w.CloneButtonClick();
         w.DeleteButtonClick();
         w.ArchivebuttonClick();
       }},
  };
  return cases;
}

TEST_F(RowCommands, CasesOnTheRealTables) {
  for (const RowCase& c : Cases()) Run(c, false);
}

// Inside each command's question or dialog a job waits while the window is activated, and a
// fax is received: the command acts on its own row, the rest stays, the job comes once after.
TEST_F(RowCommands, AJobAndAReceivedFaxInsideTheDialogChangeNothingOfTheCommand) {
  int raced = 0;
  for (const RowCase& c : Cases()) {
    bool race = false;
    // Only cases with a marked step take part; the others have no moment at which the interruption
    // could happen.
    for (const Step& s : c.steps) race = race || s.race;
    if (!race) continue;
    ++raced;
    Run(c, true);
  }
  // A lower bound that keeps the loop from passing without work if the marks are lost from the
  // cases.
  EXPECT_GE(raced, 9);  // every command with a question or dialog
}

// A row that goes while the question is open: nothing is written or deleted.
TEST_F(RowCommands, ARowGoneMeanwhileIsNotTouched) {
  const char* gone = "The fax this command was for is no longer in the list. Nothing was changed.";
  // DOC2.APF is expected to stay although its row is gone: the row was deleted directly in the
  // table, and the command must then leave the files alone too. The steps are empty because `act`
  // announces its own boxes.
  RowCase c{"delete: the row deleted by someone else meanwhile", {kOffer, kPlain}, {}, With(kOfferFiles, kPlainFiles),
            {}, 0, 2, nullptr, {}, {kOfferRow}, {}, With(kOfferFiles, kPlainFiles), {}};
  c.act = [&](TMainScreen& w) {
    // The prompter is a local of Run, so it can be looked up only while the case is running.
    StepPrompter& p = static_cast<StepPrompter&>(CurrentPrompter());
    p.steps.push_back(Box("Delete the current fax?\r\n(subject: \"Plain\")", "Delete", IDYES));
    p.steps.push_back(Box(gone, "Information", IDOK));
    // This replaces the interruption Run had installed, so `raced` stays false there and no print
    // job or received fax is expected.
    p.race = [&w] {
      xbase::sx_Go(w.FaxXBase, 2);
      w.FaxTable.Delete();
    };
    p.steps.front().race = true;
    w.Button("DeleteButton")->click();
  };
  Run(c, false);
}

// Enter in the window runs Archive (its default button) while the button is enabled; a double
// click in the outgoing grid runs Edit.  With no row neither does anything.
TEST_F(RowCommands, EnterArchivesAndADoubleClickEdits) {
  // The row is deleted at the end (by the test): the files stay.
  RowCase c{"enter and double click", {kPlain}, {}, kPlainFiles, {}, 0, 1, nullptr, {}, {}, {}, kPlainFiles, {}};
  c.act = [&](TMainScreen& w) {
    auto& p = static_cast<StepPrompter&>(CurrentPrompter());
    auto& d = static_cast<testing::FakeDialogRunner&>(CurrentDialogRunner());
    // Emitting the signal needs no keyboard focus, and it also passes over the shortcut's own
    // enabled state. The silence without a row must therefore come from the command behind it.
    const auto enter = [&w] {
      for (QShortcut* s : w.findChildren<QShortcut*>())
        if (s->key() == QKeySequence(Qt::Key_Return)) emit s->activated();
    };
    // Answered No so that the row stays in the list for the double click that follows.
    p.steps.push_back(Box("Archive the current fax?\r(subject: Plain)", "Archive", IDNO));
    enter();
    d.Expect(FaxEditor({"Bob", "Plain", "666", "", ""}, {}), "TFaxEditor");
    emit w.FaxGrid()->doubleClicked(w.FaxGrid()->model()->index(0, 0));
    // Checked before the row is deleted: a box left over here would otherwise be used up by the
    // second Enter and hide a question that should not come.
    EXPECT_TRUE(p.steps.empty());
    // Without a row: the buttons are off, nothing is asked.
    w.MenuItem("mnuShowArchives")->trigger();  // all rows shown ...
    w.FaxTable.Delete();                        // ... and the only one gone
    // The deletion went straight to the table, so the buttons are brought up to date by hand. From
    // here on no step is left and no beep is expected, so a box or a beep fails the case.
    w.SetButtons();
    enter();
    emit w.FaxGrid()->doubleClicked(w.FaxGrid()->model()->index(0, 0));
  };
  Run(c, false);
}

// A copy that the file-size limit cuts: no file, no row, a notice.
TEST_F(RowCommands, ACopyCutByTheFileSizeLimitLeavesNoFileAndNoRow) {
  // Four times the limit of 64 KiB set below, so the copy is cut partway and not refused at its
  // first byte.
  const std::string big = Blob('b', 256 * 1024);
  struct sigaction ignore {}, old {};
  // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
  // with an error instead, which the command can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto limit = [&] {
    rlimit l = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again without privileges.
    l.rlim_cur = 64 * 1024;  // the tables stay far below it
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &l), 0);
  };
  const auto unlimit = [&] { ::setrlimit(RLIMIT_FSIZE, &saved); };
  // It builds the path from the current program folder, so it has to be called from inside `act`,
  // when Run has made that folder.
  const auto notice = [&](const std::string& source) {
    return Box("The file " + File(source) +
                   " could not be copied (the disk may be full, or every name is taken).\r\nNo fax was added.",
               "Information", IDOK);
  };
  RowCase clone{"clone", {{"Ann", "Big", "5", "BIG.APF", ""}}, {}, {{"BIG.APF", big}}, {}, 0, 1, nullptr, {},
                {"Ann|Big|5|||BIG.APF||0"}, {}, {{"BIG.APF", big}}, {}};
  clone.act = [&](TMainScreen& w) {
    auto& p = static_cast<StepPrompter&>(CurrentPrompter());
    p.steps.push_back(Box("Clone the current fax?\r\n(subject: \"Big\")", "Clone", IDYES));
    p.steps.front().race = true;
    // The limit starts inside the question, because Run has by then written the 256 KiB source
    // file, which the limit would have cut as well.
    p.race = limit;
    // This `act` serves two cases. With a cover in the row, the 2000-byte document fits under the
    // limit and the cover does not, so the notice names the cover; the expected folder then shows
    // that no copy of the document stayed behind either.
    p.steps.push_back(notice(w.FaxTable.AsString("FAXCOVER").empty() ? "SEND/BIG.APF" : "SEND/COV00001.APF"));
    w.Button("CloneButton")->click();
    // Lifted before Run compares, since the dump programs it starts would inherit the limit.
    unlimit();
  };
  RowCase cover{"clone of a big cover", {{"Ann", "Big", "5", "DOC2.APF", "COV00001.APF"}}, {},
                {{"DOC2.APF", kDoc2}, {"COV00001.APF", big}, {"COV00001.FCD", kFcd2}}, {}, 0, 1, nullptr, {},
                {"Ann|Big|5|||DOC2.APF|COV00001.APF|0"}, {},
                {{"DOC2.APF", kDoc2}, {"COV00001.APF", big}, {"COV00001.FCD", kFcd2}}, {}};
  cover.act = clone.act;
  RowCase forward{"forward", {}, {{"ACME", "FAX0001.APF", ""}}, {}, {{"FAX0001.APF", big}}, 1, 1, nullptr, {}, {},
                  {"ACME|FAX0001.APF||0"}, {}, {{"FAX0001.APF", big}}};
  forward.act = [&](TMainScreen& w) {
    auto& p = static_cast<StepPrompter&>(CurrentPrompter());
    p.steps.push_back(Box("Forward the current fax to be sent?\r\n(from: ACME)", "Forward", IDYES));
    testing::FakeDialogRunner& d = static_cast<testing::FakeDialogRunner&>(CurrentDialogRunner());
    d.Expect(
        [&](QDialog& q) {
          // The forward command copies after its editor is accepted, so the limit is set at the
          // start of the script, just before the fields are typed and OK is clicked.
          limit();
          FaxEditor({"", "", "", "", ""}, {"Fay", "Fwd", "321", "", ""})(q);
        },
        "TFaxEditor");
    p.steps.push_back(notice("Receive/FAX0001.APF"));
    w.Button("ForwardButton")->click();
    unlimit();
  };
  for (const RowCase* c : {&clone, &cover, &forward}) {
    Run(*c, false);
    // Repeated so that each case starts with the saved limit, whatever happened in the one before;
    // setting it twice changes nothing.
    unlimit();
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
}

}  // namespace
}  // namespace vel::test
