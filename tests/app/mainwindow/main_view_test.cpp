// Viewing and printing a row through the window seams: the temporary fax of an outgoing row
// (cover first, then the document redrawn onto standard pages, decoded by libtiff), of an
// incoming row, the titles as plain text in the viewer's status line and the recorded
// printout, the notices of a missing and of a damaged document, and no temporary file left.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QToolButton>
#include <filesystem>

#include "app/controls/pz_label.h"
#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "app/viewerwindow/fax_viewer_form.h"
#include "app/pagetools/page_tools.h"
#include "platform/core/errors.h"
#include "platform/print/recording_target.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "tests/faxview/printer_fixtures.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

bool Ink(const RasterPage& p, int x, int y) {
  return (p.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
}

// What the viewer saw while it was open.
struct Seen {
  std::string file, title, header, status;
  int pages = 0;
  bool fileExisted = false;
  std::vector<std::string> printed;  // texts of the recorded printout
};

class ViewRow : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    FaxSettings.ComPort = 0;
    printers.names = {"lp"};
    printers.make = [this](const std::string&) {
      auto* t = new RecordingPrintTarget(4800, 6400);
      made.push_back(t);
      return std::unique_ptr<PrintTarget>(t);
    };
    fs::create_directories(home.File("SEND"));
    fs::create_directories(home.File("Receive"));
    cover = {FramedPage(1728, 300, 1), FramedPage(1728, 320, 2)};
    WriteAPF(home, "SEND/cover.apf", cover);
    // A wide fine page and a standard-resolution one.
    std::vector<TestPage> coded;
    TestPage wide, normal;
    wide.flags = pgHighResolution | pgWide;
    wide.data = CodeWithPbmtog3(scratch, FramedPage(2048, 400, 3));
    normal.flags = 0;
    normal.data = CodeWithPbmtog3(scratch, FramedPage(1728, 250, 4));
    scratch.Write("doc.apf", MakeAPF({wide, normal}));
    fs::copy_file(scratch.File("doc.apf"), home.File("SEND/DOC.APF"));
  }
  void Activate(TMainScreen& w) {
    StartWindow(w, dialogs, prompter);
  }
  void AddOut(TMainScreen& w, const std::string& recipient, const std::string& subject, const std::string& doc,
              const std::string& coverName) {
    w.FaxTable.Append();
    w.FaxTable.SetAsString("RECIPIENT", recipient);
    w.FaxTable.SetAsString("SUBJECT", subject);
    w.FaxTable.SetAsString("FAXDOC", doc);
    w.FaxTable.SetAsString("FAXCOVER", coverName);
    w.FaxTable.Post();
    w.SetButtons();
  }
  void AddIn(TMainScreen& w, const std::string& from, const std::string& notes, const std::string& file) {
    w.RecTable.Append();
    w.RecTable.SetAsString("FROM", from);
    w.RecTable.SetAsString("NOTES", notes);
    w.RecTable.SetAsString("FAXFILE", file);
    w.RecTable.Post();
    w.SetButtons();
  }
  // Clicks View with the viewer scripted: it is read, printed and closed.
  Seen View(TMainScreen& w, bool print = true) {
    Seen seen;
    dialogs.Expect(
        [&](QDialog& d) {
          auto& v = static_cast<TFaxViewer&>(d);
          seen.file = v.FaxFileName;
          seen.fileExisted = !seen.file.empty() && fs::exists(seen.file);
          seen.title = v.FaxTitle();
          seen.header = v.FaxPrinter()->FaxHeader().Caption;
          QImage img(900, 40, QImage::Format_RGB32);
          QPainter p(&img);
          std::vector<TPZRun> runs;
          v.StatusPanel()->LayoutCaption(v.StatusPanel()->Caption(), QRect(0, 0, 900, 40), &p, &runs);
          for (const TPZRun& r : runs) seen.status += r.text.toStdString();
          if (seen.fileExisted) {
            const Bytes b = ReadFileBytes(seen.file);  // the page count of the file header
            seen.pages = b.size() >= 34 ? b[32] | b[33] << 8 : -1;
          }
          if (print && seen.fileExisted) {
            made.clear();
            static_cast<QToolButton*>(v.Control("Printbutton"))->click();
            if (!made.empty())
              for (const RecordedOp& op : made.back()->ops)
                if (op.kind == RecordedOp::Text) seen.printed.push_back(op.text.toStdString());
          }
          // The temporary file is checked here, while it still exists.
          if (seen.fileExisted && check) check(seen.file);
          d.reject();
        },
        "TFaxViewer");
    w.Button("ButtonviewPrint")->click();
    return seen;
  }
  // Entries of the program folder that a command could have left.
  std::vector<std::string> Leftovers() { return CommandLeftovers(home.File("")); }

  TempDir scratch;
  std::vector<RasterPage> cover;
  std::function<void(const std::string&)> check;
  std::vector<RecordingPrintTarget*> made;
  testing::FakePrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
  testing::FakePrinterProvider printers;
};

TEST_F(ViewRow, OutgoingIsTheCoverThenTheRedrawnDocument) {
  TMainScreen w;
  Activate(w);
  AddOut(w, "Smith", "Offer", "doc.apf", "COVER.APF");  // names in another letter case
  const auto coverBytes = ReadFileBytes(home.File("SEND/cover.apf"));
  const auto docBytes = ReadFileBytes(home.File("SEND/DOC.APF"));
  check = [&](const std::string& file) {
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(home.File("")).parent_path());
    EXPECT_EQ(fs::path(file).filename().string().substr(0, 3), "FAX");
    // The cover's pages unchanged, pixel for pixel.
    for (int p = 1; p <= 2; ++p) {
      const RasterPage& want = cover[static_cast<std::size_t>(p - 1)];
      const InkGrid g = LibtiffPage(file, p, want.height());
      int wrong = 0;
      for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < 1728; ++x) wrong += g[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] != Ink(want, x, y);
      EXPECT_EQ(wrong, 0) << "cover page " << p;
    }
    // The document's two pages redrawn onto the standard page.
    for (int p = 3; p <= 4; ++p) {
      const APFPageDecoded d = DecodeAPFPageWithLibtiff(file, p);
      ASSERT_TRUE(d.image.ok) << d.image.messages;
      EXPECT_EQ(d.width, 1728);
      EXPECT_EQ(d.lines, kNormalPageHeight);
    }
    EXPECT_EQ(Leftovers().size(), 1u) << "the two temporary files became one";
  };
  const Seen seen = View(w);
  EXPECT_TRUE(seen.fileExisted);
  EXPECT_EQ(seen.pages, 4);
  EXPECT_EQ(seen.title, "To: Smith ,   Subject: Offer");
  EXPECT_EQ(seen.printed, (std::vector<std::string>{"To: Smith ,   Subject: Offer", "Page: 1 of 4", "To: Smith ,   Subject: Offer",
                                                    "Page: 2 of 4", "To: Smith ,   Subject: Offer", "Page: 3 of 4",
                                                    "To: Smith ,   Subject: Offer", "Page: 4 of 4"}));
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  EXPECT_EQ(ReadFileBytes(home.File("SEND/cover.apf")), coverBytes);
  EXPECT_EQ(ReadFileBytes(home.File("SEND/DOC.APF")), docBytes);
  w.close();
}

TEST_F(ViewRow, TitlesAreShownAndPrintedAsWritten) {
  struct Case {
    bool outgoing;
    std::string a, b, title;
  } cases[] = {
      {true, "Smith", "Offer", "To: Smith ,   Subject: Offer"},
      {true, "", "Offer", "Subject: Offer"},
      {true, "Smith", "", "To: Smith "},
      {true, "", "", "Fax printout"},
      {true, "$P & Co", "100% \\B [*] %1 $F", "To: $P & Co ,   Subject: 100% \\B [*] %1 $F"},
      {false, "555", "call back", "555 - call back"},
      {false, "", "", "Fax printout"},
      {false, "", "only notes", " - only notes"},
      {false, "$F\\B", "", "$F\\B"},
  };
  // A one-page received fax for the incoming rows.
  WriteAPF(home, "Receive/FAX0001.APF", {FramedPage(1728, 200, 5)});
  TMainScreen w;
  Activate(w);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.outgoing) {
      w.TabSet1Click(0);
      AddOut(w, c.a, c.b, "", "cover.apf");
      // The row just added is the current one whatever the order.
      for (w.FaxTable.First(); !w.FaxTable.Eof() && !(w.FaxTable.AsString("RECIPIENT") == c.a && w.FaxTable.AsString("SUBJECT") == c.b);)
        w.FaxTable.Next();
    } else {
      w.TabSet1Click(1);
      AddIn(w, c.a, c.b, "fax0001.apf");
      for (w.RecTable.First(); !w.RecTable.Eof() && !(w.RecTable.AsString("FROM") == c.a && w.RecTable.AsString("NOTES") == c.b);)
        w.RecTable.Next();
    }
    const Seen seen = View(w);
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.status.substr(0, c.title.size()), c.title) << seen.status;
    ASSERT_FALSE(seen.printed.empty());
    EXPECT_EQ(seen.printed[0], c.title);
    EXPECT_EQ(seen.pages, c.outgoing ? 2 : 1);
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  }
  EXPECT_TRUE(fs::exists(home.File("Receive/FAX0001.APF")));
  w.close();
}

TEST_F(ViewRow, AMissingOrDamagedDocument) {
  TMainScreen w;
  Activate(w);
  // Missing document, cover present: the notice, then the cover alone.
  AddOut(w, "Smith", "", "GONE.APF", "cover.apf");
  prompter.Expect("Unable to read the fax document:\r\rGONE.APF", IDOK);
  Seen seen = View(w, false);
  EXPECT_EQ(seen.pages, 2);
  EXPECT_TRUE(Leftovers().empty());
  // A document that is no APF file: the error, no viewer, nothing left, the files as they were.
  std::ofstream(home.File("SEND/BAD.APF"), std::ios::binary) << std::string(300, 'x');
  w.FaxTable.Edit();
  w.FaxTable.SetAsString("FAXDOC", "BAD.APF");
  w.FaxTable.Post();
  const std::size_t boxes = prompter.shown.size();
  prompter.Expect(ErrorText(-8001), IDOK);
  w.Button("ButtonviewPrint")->click();
  EXPECT_EQ(prompter.shown.size(), boxes + 1);
  EXPECT_EQ(dialogs.shown.size(), 1u);  // only the first view
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  EXPECT_EQ(fs::file_size(home.File("SEND/BAD.APF")), 300u);
  w.close();
}

TEST_F(ViewRow, AFileOfATemporaryNameIsLeftAlone) {
  // FAX00000.APF belongs to someone else: the command takes the next name.
  std::ofstream(home.File("FAX00000.APF")) << "not ours";
  TMainScreen w;
  Activate(w);
  AddOut(w, "", "", "DOC.APF", "");
  const Seen seen = View(w, false);
  EXPECT_EQ(fs::path(seen.file).filename(), "FAX00001.APF");
  EXPECT_EQ(seen.pages, 2);
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"FAX00000.APF"}));
  EXPECT_EQ(ReadFileBytes(home.File("FAX00000.APF")).size(), 8u);
  w.close();
}

TEST_F(ViewRow, NoRowOnlyBeeps) {
  TMainScreen w;
  Activate(w);
  w.mnuViewPrintClick();
  EXPECT_EQ(prompter.beeps, 1);
  EXPECT_TRUE(dialogs.shown.empty());
  w.close();
}

}  // namespace
}  // namespace vel::test
