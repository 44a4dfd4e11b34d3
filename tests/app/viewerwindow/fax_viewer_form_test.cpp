// The fax viewer window offscreen through the window seams: first zoom, zoom and rotation
// commands, page buttons, the status line, a file that cannot be opened, printing into a
// recording and into a PDF file, and the saved placement.
#include "app/viewerwindow/fax_viewer_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QToolButton>
#include <filesystem>

#include "app/controls/pz_label.h"
#include "faxview/viewer_component.h"
#include "platform/print/print_target.h"
#include "platform/print/recording_target.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/faxview/printer_fixtures.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

// Drives the real viewer window without a screen: the fixture writes small fax files, and fakes
// stand in for message boxes, printers, help and dialogs and record what the window asks of them.
// A test sets the printer names before it constructs the window, then calls Open, which shows it
// and lets the first activation load the file. After that it clicks buttons or triggers menu items
// and reads back the zoom, checked items, status text, beeps or print record. Settings go to a
// home folder separate from the one holding the fax files.
class ViewerWindow : public ::testing::Test {
 protected:
  // The home folder is set before any window exists, because a window takes its saved size from
  // there while it is being constructed.
  void SetUp() override {
    testing::EnsureQApplication();
    ::setenv("VELBROOK_HOME", home.File("").c_str(), 1);
  }
  // Writes a fax of framed pages, 300 rows each, and returns its path. The name depends on the
  // page count alone, so a second call with the same count in one test replaces the earlier file.
  std::string Fax(int pages, int width = 1728, bool fine = true) {
    std::vector<TestPage> coded;
    for (int i = 0; i < pages; ++i) {
      TestPage t;
      t.flags = static_cast<std::uint16_t>((fine ? pgHighResolution : 0) | (width == 2048 ? pgWide : 0));
      t.data = CodeWithPbmtog3(dir, FramedPage(width, 300, i + 1));
      coded.push_back(std::move(t));
    }
    return dir.Write("fax" + std::to_string(pages) + ".apf", MakeAPF(coded));
  }
  // Shows the window as the creator does and lets its first activation run.
  void Open(TFaxViewer& w, const std::string& file, const std::string& title = {}) {
    // File name and title must be in place before show, since the first activation is what loads
    // the file. The event rounds below let that activation and what it queues finish.
    w.FaxFileName = file;
    w.SetFaxTitle(title);
    w.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // What the status line shows, read from its layout.
  static QString Shown(TFaxViewer& w) {
    // The image is never looked at; it only gives the layout a painter to measure with. It is 600
    // wide so that the caption has room.
    QImage img(600, 40, QImage::Format_RGB32);
    QPainter p(&img);
    std::vector<TPZRun> runs;
    // The caption is markup that LayoutCaption splits into runs. Joining the runs gives the text a
    // user would see, without the escapes in the raw caption.
    w.StatusPanel()->LayoutCaption(w.StatusPanel()->Caption(), QRect(0, 0, 600, 40), &p, &runs);
    QString text;
    for (const TPZRun& r : runs) text += r.text;
    return text;
  }
  bool Checked(TFaxViewer& w, const char* item) { return w.MenuItem(item)->isChecked(); }

  TempDir dir, home;
  testing::FakePrompter prompter;
  testing::FakePrinterProvider printers;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
};

TEST_F(ViewerWindow, FirstZoomAsATable) {
  // Viewer width / page width x 150 decides. 2400 gives 37.1 and still gets 50, while 2420 gives
  // 36.8 and drops to 25. Larger results stop at 50 (864 gives 103), and a page width of 0 also
  // yields 50.
  struct Case {
    int page, viewer, zoom;
  } cases[] = {{864, 594, 50}, {2600, 594, 25}, {594, 594, 50}, {2400, 594, 50}, {2420, 594, 25}, {0, 594, 50}, {100, 594, 50}};
  for (const Case& c : cases) EXPECT_EQ(TFaxViewer::FirstZoom(c.page, c.viewer), c.zoom) << c.page;
  // A standard page (halved to 864) in the window as made: 50, "100%" checked.
  printers.names = {"lp"};
  TFaxViewer w;
  Open(w, Fax(1, 1728, false));
  EXPECT_EQ(w.FaxViewer()->PageImageWidth(), 864);
  EXPECT_EQ(w.Zoom(), 50);
  EXPECT_TRUE(Checked(w, "N50PercentItem"));
  EXPECT_FALSE(Checked(w, "N100PercentItem"));
}

TEST_F(ViewerWindow, ZoomRotationAndPageButtons) {
  printers.names = {"lp"};
  TFaxViewer w;
  Open(w, Fax(2));
  EXPECT_TRUE(w.Control("FirstButton")->isVisible());
  EXPECT_TRUE(w.Control("LastButton")->isVisible());
  // 1728 in the window's viewer of 594: 594 / 1728 x 150 = 51, so 50 ("100%").
  ASSERT_EQ(w.Zoom(), 50);
  static_cast<QToolButton*>(w.Control("ZoomOutButton"))->click();
  EXPECT_EQ(w.Zoom(), 25);
  EXPECT_TRUE(Checked(w, "N25PercentItem"));
  EXPECT_EQ(prompter.beeps, 0);
  // 25 is the lowest step, so the click changes nothing and beeps. The beep count adds up over the
  // test, which is why the click beyond 100 later expects 2.
  static_cast<QToolButton*>(w.Control("ZoomOutButton"))->click();
  EXPECT_EQ(prompter.beeps, 1);
  EXPECT_EQ(w.Zoom(), 25);
  for (int want : {50, 75, 100}) {
    static_cast<QToolButton*>(w.Control("ZoomInButton"))->click();
    EXPECT_EQ(w.Zoom(), want);
  }
  EXPECT_TRUE(Checked(w, "N100PercentItem"));
  // At 100 the page is shown pixel for pixel, so scaling is switched off and not run with a factor
  // of 100.
  EXPECT_FALSE(w.FaxViewer()->Scaling());
  static_cast<QToolButton*>(w.Control("ZoomInButton"))->click();
  EXPECT_EQ(prompter.beeps, 2);
  w.MenuItem("N75PercentItem")->trigger();
  EXPECT_EQ(w.Zoom(), 75);
  EXPECT_EQ(w.FaxViewer()->HorizMult(), 75u);
  EXPECT_TRUE(Checked(w, "N75PercentItem"));
  EXPECT_FALSE(Checked(w, "N100PercentItem"));
  // Rotation twice: turned once, the item checked.
  w.MenuItem("Rotate90Item")->trigger();
  w.MenuItem("Rotate90Item")->trigger();
  EXPECT_EQ(w.FaxViewer()->PageRotation(), 1);
  EXPECT_TRUE(Checked(w, "Rotate90Item"));
  EXPECT_FALSE(Checked(w, "NoRotateItem"));
  // Paging by the buttons moves the status line.
  static_cast<QToolButton*>(w.Control("NextButton"))->click();
  EXPECT_EQ(Shown(w), "Page 2 of 2");
  // Help.
  static_cast<QToolButton*>(w.Control("Helpbutton"))->click();
  ASSERT_EQ(help.shown.size(), 1u);
  EXPECT_EQ(help.shown[0].second, 1021);
  // With a single page there is nothing to page through, so the window hides the buttons that a
  // fax of two pages shows.
  TFaxViewer one;
  Open(one, Fax(1));
  EXPECT_FALSE(one.Control("FirstButton")->isVisible());
  EXPECT_FALSE(one.Control("PrevButton")->isVisible());
}

TEST_F(ViewerWindow, StatusLineShowsTheTitleAsWritten) {
  printers.names = {"lp"};
  const std::string fax = Fax(1);
  // Backslash sequences are markup in a caption and %1 is a placeholder in Qt strings, so a title
  // holding them must be protected to come out as typed.
  for (const std::string title : {"", "Offer", "\\B x", "a\\\\b", "x\\lby", "%1 off", "two\r\nlines"}) {
    TFaxViewer w;
    Open(w, fax, title);
    std::string want = title;
    // Each line-break character becomes one space, so "\r\n" turns into two.
    for (auto& c : want)
      if (c == '\r' || c == '\n') c = ' ';
    // The ": " belongs to the title: an empty one gives just "Page 1 of 1", while "Offer" gives
    // "Offer: Page 1 of 1".
    EXPECT_EQ(Shown(w).toStdString(), (title.empty() ? "" : want + ": ") + "Page 1 of 1") << title;
  }
}

TEST_F(ViewerWindow, AFileThatIsNotAPF) {
  printers.names = {"lp"};
  const std::string bad = dir.Write("notes.txt", Bytes(100, 'x'));
  prompter.Expect("Error opening fax file", IDOK);
  TFaxViewer w;
  Open(w, bad);
  EXPECT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(w.StatusPanel()->Caption(), "No file loaded");
  EXPECT_FALSE(w.Control("FirstButton")->isVisible());
  // Without a page there is no first zoom to work out, so the value stays at 100, yet no zoom item
  // is checked, not even the one for 100.
  EXPECT_EQ(w.Zoom(), 100);
  for (const char* item : {"N25PercentItem", "N50PercentItem", "N75PercentItem", "N100PercentItem"}) EXPECT_FALSE(Checked(w, item));
  // Activated again: no second box, no second load.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&w, &activate);
  // Activation is repeated both as an event and as a direct call, as the failed first load must
  // count as done on either path.
  w.FormActivate();
  EXPECT_EQ(prompter.shown.size(), 1u);
  // Print with nothing loaded does nothing.
  static_cast<QToolButton*>(w.Control("Printbutton"))->click();
  EXPECT_TRUE(printers.opened.empty());
}

TEST_F(ViewerWindow, PrintsTheFileFittedWithTheTitleAsWritten) {
  printers.names = {"lp"};
  std::vector<RecordingPrintTarget*> made;
  // Called for each print job the window opens, so the size of `made` counts the jobs. The
  // returned unique_ptr owns the target; the raw pointer is kept to read the record afterwards.
  printers.make = [&](const std::string&) {
    auto* t = new RecordingPrintTarget(4800, 6400);
    made.push_back(t);
    return std::unique_ptr<PrintTarget>(t);
  };
  TFaxViewer w;
  Open(w, Fax(2), "Price $50 $F");
  // Screen zoom and rotation are changed first to show that the printed size still comes from the
  // page's own 1728 x 300.
  w.MenuItem("N100PercentItem")->trigger();
  w.MenuItem("Rotate180Item")->trigger();
  // A second Print and Close during the print only beep.
  int tries = 0;
  ScriptedYield yield;
  PumpScript() = [&] {
    // True only on the fourth call, when printing is under way. The three attempts inside, Print,
    // Close and reject, account for the three beeps expected below.
    if (tries++ == 3) {
      static_cast<QToolButton*>(w.Control("Printbutton"))->click();
      static_cast<QToolButton*>(w.Control("CloseButton"))->click();
      w.reject();
    }
  };
  static_cast<QToolButton*>(w.Control("Printbutton"))->click();
  // The script refers to local variables of this test, so it must be removed before they go out of
  // scope.
  PumpScript() = nullptr;
  EXPECT_EQ(prompter.beeps, 3);
  EXPECT_TRUE(w.isVisible());
  ASSERT_EQ(made.size(), 1u);
  const RecordingPrintTarget& t = *made[0];
  EXPECT_EQ(t.events.back(), "end");
  std::vector<std::string> texts;
  int images = 0;
  for (const RecordedOp& op : t.ops) {
    if (op.kind == RecordedOp::Text) texts.push_back(op.text.toStdString());
    if (op.kind == RecordedOp::Image) {
      ++images;
      // The expected box is the 4800 x 6400 target less 4 each way, with a further 200 off the
      // height. Only the width is compared.
      EXPECT_EQ(op.image.width(), TVelCustomFaxPrinter::FittedSize(psFitToPage, 1728, 300, 4796, 6396 - 200).width());
    }
  }
  EXPECT_EQ(images, 2);
  // "$50" and "$F" must print as typed, although header lines elsewhere use $ tags such as $P for
  // the page number.
  EXPECT_EQ(texts, (std::vector<std::string>{"Price $50 $F", "Page: 1 of 2", "Price $50 $F", "Page: 2 of 2"}));
}

TEST_F(ViewerWindow, PrintsIntoAPdfFile) {
  printers.names = {"pdf"};
  const std::string pdf = dir.File("out.pdf");
  printers.make = [&](const std::string&) { return MakePdfPrintTarget(pdf, 150); };
  TFaxViewer w;
  Open(w, Fax(2), "Offer");
  static_cast<QToolButton*>(w.Control("Printbutton"))->click();
  const std::string info = Shell("pdfinfo '" + pdf + "'");
  // pdfinfo pads its labels to a fixed column, so the blanks are part of the text searched for.
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  const std::string text = Shell("pdftotext '" + pdf + "' -");
  EXPECT_NE(text.find("Offer"), std::string::npos) << text;
  EXPECT_NE(text.find("Page: 2 of 2"), std::string::npos) << text;
}

TEST_F(ViewerWindow, NoPrinterDisablesPrinting) {
  TFaxViewer w;  // printers.names empty
  Open(w, Fax(1));
  // Printing depends on the list of printer names, which is why the other tests fill it before
  // making their window.
  EXPECT_FALSE(w.Control("Printbutton")->isEnabled());
  EXPECT_FALSE(w.Control("PrinterSetupButton")->isEnabled());
}

TEST_F(ViewerWindow, PlacementSavedAtCloseAndRestored) {
  printers.names = {"lp"};
  const std::string fax = Fax(1);
  {
    TFaxViewer w;
    Open(w, fax);
    w.setGeometry(120, 80, 700, 500);
    // Closing by the button is what writes the placement; it also has to work on a window that was
    // resized by code and not by hand.
    static_cast<QToolButton*>(w.Control("CloseButton"))->click();
    EXPECT_FALSE(w.isVisible());
  }
  EXPECT_TRUE(fs::exists(home.File("QZ.INI")));
  TFaxViewer again;
  // The size is compared before show, so it must have been restored by the constructor.
  EXPECT_EQ(again.size(), QSize(700, 500));
}

}  // namespace
}  // namespace vel::test
