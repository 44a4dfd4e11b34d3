// Sending from the main window for real: the send dialog's port on tools/faxline's Class 1
// modem, spandsp's T.30 terminal answering and writing what it received, which libtiff reads
// back.  A row with a cover made by the converter and a document of a wide fine and a narrow
// normal page; a busy number; a damaged document; a print-driver job given a cover sheet from
// a template of every item kind, then sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/controls/enter_edit.h"
#include "app/covers/cover_editor.h"
#include "app/covers/cover_render.h"
#include "app/dialogs/send_fax_form.h"
#include "app/mainwindow/main_screen.h"
#include "app/pagetools/page_tools.h"
#include "app/settings/fax_settings.h"
#include "faxformat/components/fax_converter.h"
#include "faxsession/engine_errors.h"
#include "platform/comm/port.h"
#include "platform/core/wall_clock.h"
#include "platform/msg/qt/qt_message_pump.h"
#include "platform/widgets/clock.h"
#include "platform/widgets/testing/fake_seams.h"
#include "platform/widgets/testing/qt_app.h"
#include "tests/app/dialogs/modem_rigs.h"
#include "tests/app/mainwindow/main_fixtures.h"
#include "tests/faxformat/tiff_oracle.h"
#include "tests/faxsession/faxline_rig.h"
#include "tests/faxsession/tiff_pages.h"
#include "tests/faxview/printer_fixtures.h"
#include "tools/covergen/cover_designs.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

// A decoded page as rows of 1728 pixels (a set bit black).
std::vector<Row> RowsOf(const G3Decoded& img, int lines) {
  std::vector<Row> rows;
  for (int y = 0; y < lines; ++y) rows.emplace_back(img.row(y), img.row(y) + kRowBytes);
  return rows;
}

// What the page tools make of a source page: its top left 1664 x 2156 pixels on white (a
// normal page at double height), the right end of the top and bottom rows black.
std::vector<Row> Normalised(const RasterPage& src, bool fine) {
  std::vector<Row> rows(kNormalPageHeight, Row(kRowBytes, 0));
  for (int y = 0; y < kNormalPageHeight; ++y) {
    const int sy = fine ? y : y / 2;
    for (int x = 0; x < kNormalPageWidth && x < src.width && sy < src.height(); ++x)
      if ((src.rows[static_cast<std::size_t>(sy)][static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1)
        SetBlack(rows[static_cast<std::size_t>(y)], x);
  }
  SetBlack(rows.front(), kNormalPageWidth - 1);
  SetBlack(rows.back(), kNormalPageWidth - 1);
  return rows;
}

// The rows of the sender's header line in fine resolution.
int HeaderRows() { return static_cast<int>(TextRows("x", 16, true).size()); }

// The header line of page `page` of `pages` as the dialog builds it from the settings of
// these tests and the fixed clock.
std::string Header(int page, int pages) {
  return "Page " + std::to_string(page) + " of " + std::to_string(pages) + " Sent by Ann, VEL TEST  on 5 Mar 1998 at 09:07am";
}

// A far-end page: 8 white rows, the header line, then `body` pixel for pixel.
void ExpectPage(const std::vector<Row>& got, const std::string& header, const std::vector<Row>& body,
                const std::string& what) {
  SCOPED_TRACE(what);
  const std::size_t top = 8 + static_cast<std::size_t>(HeaderRows());
  ASSERT_EQ(got.size(), top + body.size());
  const Row white(kRowBytes, 0);
  std::vector<Row> head = WhiteRows(8);
  for (Row& r : TextRows(header, 16, true)) head.push_back(r);
  EXPECT_EQ(FirstDifferentRow(std::vector<Row>(got.begin(), got.begin() + static_cast<long>(top)), head), -1) << header;
  const std::vector<Row> below(got.begin() + static_cast<long>(top), got.end());
  EXPECT_EQ(FirstDifferentRow(below, body), -1);
  EXPECT_NE(std::count(body.begin(), body.end(), white), static_cast<long>(body.size())) << "a blank page proves nothing";
}

class SendLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FaxlineBuilt()) GTEST_SKIP() << "tools/faxline is not built";
    testing::EnsureQApplication();
    static const bool pump = (InstallQtMessagePump(), true);
    (void)pump;
    ::setenv("VELBROOK_HOME", home.File("").c_str(), 1);
    FaxSettings = TFaxSettings{};
    SetWallClock([] { return March5At(9, 7); });
    fs::create_directories(home.File("SEND"));
    // The document: a wide fine page and a narrow normal one, coded by netpbm.
    wide = FramedPage(2048, 300, 3);
    narrow = FramedPage(1728, 180, 4);
    TestPage w, n;
    w.flags = pgHighResolution | pgWide;
    w.data = CodeWithPbmtog3(scratch, wide);
    n.flags = 0;
    n.data = CodeWithPbmtog3(scratch, narrow);
    document = MakeAPF({w, n});
  }
  void TearDown() override { SetWallClock(nullptr); }

  void Open(TMainScreen& win) {
    StartWindow(win, dialogs, prompter);
    // After the window loaded its own settings: what the send dialog shows.
    FaxSettings.ComPort = 0;
    FaxSettings.FaxClass = 1;  // Class 1
    FaxSettings.ToneOrPulse = 0;
    FaxSettings.MaximumBPS = 14400;
    FaxSettings.Name = "Ann";
    FaxSettings.Fax = "VEL TEST";
    FaxSettings.Company = "Velbrook Ltd";
    FaxSettings.Voice = "555 0101";
    FaxSettings.DialAttempts = 1;
    FaxSettings.RetryWait = 5;
    FaxSettings.Timeout = 60;
  }
  // The send dialog as the user drives it: Send Fax Now, the call to its end, Close. `inside`
  // sees the dialog (and its file) first.
  void SendForReal(const std::function<void(TSendFaxForm&)>& inside = {}) {
    dialogs.Expect(
        [inside](QDialog& d) {
          auto& f = static_cast<TSendFaxForm&>(d);
          if (inside) inside(f);
          f.findChild<QPushButton*>("SendFaxButton")->click();
          EXPECT_TRUE(RunEventsUntil(150, [&] { return !f.Sending; })) << "the call did not end";
          f.findChild<QPushButton*>("CloseButton")->click();
        },
        "TSendFaxForm");
  }
  // RECIPIENT|PHONE|LASTRESULT|DATESENT|TIMESENT|FAXDOC|FAXCOVER of every outgoing row.
  std::vector<std::string> Rows() {
    const std::string out =
        Shell("dbf_dump --fs '|' --fields RECIPIENT,PHONE,LASTRESULT,DATESENT,TIMESENT,FAXDOC,FAXCOVER '" +
              home.File("QZOUT.DBF") + "' 2>&1");
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    return rows;
  }
  // Entries of the program folder a command could have left: temporary faxes, page folders.
  std::vector<std::string> Leftovers() { return CommandLeftovers(home.File("")); }
  void AddRow(TMainScreen& win, const std::string& doc, const std::string& cover) {
    win.FaxTable.Append();
    win.FaxTable.SetAsString("RECIPIENT", "Smith");
    win.FaxTable.SetAsString("SUBJECT", "Offer");
    win.FaxTable.SetAsString("PHONE", "5551234");
    win.FaxTable.SetAsString("FAXDOC", doc);
    win.FaxTable.SetAsString("FAXCOVER", cover);
    win.FaxTable.SetAsDate("DATESENT", "19970101");
    win.FaxTable.SetAsString("TIMESENT", "01:01");
    win.FaxTable.Post();
    win.SetButtons();
  }
  // The document's pages as the far end must get them.
  std::vector<std::vector<Row>> DocumentBodies() const { return {Normalised(wide, true), Normalised(narrow, false)}; }

  TempDir home, scratch;
  RasterPage wide, narrow;
  Bytes document;
  RecordingPrompter prompter;
  testing::FakeHelpViewer help;
  testing::FakeDialogRunner dialogs;
};

TEST_F(SendLine, CoverAndRedrawnDocumentArriveAndTheRowSaysSent) {
  // The cover sheet, a bitmap turned into APF by the converter.
  {
    const RasterPage page = FramedPage(1728, 500, 5);
    QImage img(1728, page.height(), QImage::Format_Mono);
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    img.fill(1);
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < 1728; ++x)
        if ((page.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1)
          img.setPixel(x, y, 0);
    TVelFaxConverter cvt;
    cvt.SetResolution(frHigh);
    cvt.SetOutFileName(home.File("SEND/COVER.APF"));
    cvt.ConvertBitmapToAPF(img);
  }
  const APFPageDecoded cover = DecodeAPFPageWithLibtiff(home.File("SEND/COVER.APF"), 1);
  ASSERT_TRUE(cover.image.ok) << cover.image.messages;
  home.Write("SEND/DOC.APF", document);
  const Bytes coverBytes = ReadFileBytes(home.File("SEND/COVER.APF"));

  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  ASSERT_TRUE(line.WaitForLink());
  testing::LinkPort(home.File(""), 1, line.link());
  TMainScreen win;
  Open(win);
  AddRow(win, "doc.apf", "cover.apf");  // names in another letter case
  std::string sentFile;
  SendForReal([&](TSendFaxForm& f) {
    sentFile = f.FaxFileName;
    EXPECT_TRUE(fs::exists(sentFile));
    EXPECT_EQ(Leftovers().size(), 1u) << "the two temporary files became one";
  });
  win.Button("SendButton")->click();
  const std::string report = line.Report();
  EXPECT_EQ(ReportValue(report, "call"), "connected") << report;
  EXPECT_EQ(ReportValue(report, "number"), "5551234");
  EXPECT_EQ(ReportValue(report, "resolution"), "fine");
  EXPECT_NE(std::find(prompter.shown.begin(), prompter.shown.end(), "Fax sent successfully"), prompter.shown.end())
      << ::testing::PrintToString(prompter.shown);

  const auto pages = ReadTiffPages((line.dir() / "rx.tif").string());
  ASSERT_EQ(pages.size(), 3u) << report;
  ExpectPage(pages[0], Header(1, 3), RowsOf(cover.image, cover.lines), "cover");
  const auto bodies = DocumentBodies();
  ExpectPage(pages[1], Header(2, 3), bodies[0], "wide fine page");
  ExpectPage(pages[2], Header(3, 3), bodies[1], "narrow normal page");

  EXPECT_EQ(Rows(), std::vector<std::string>{"Smith|5551234|Sent|19980305|09:07|doc.apf|cover.apf"});
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  EXPECT_FALSE(fs::exists(sentFile));
  EXPECT_EQ(ReadFileBytes(home.File("SEND/COVER.APF")), coverBytes);
  EXPECT_EQ(ReadFileBytes(home.File("SEND/DOC.APF")), document);
  win.close();
}

TEST_F(SendLine, ABusyNumberAndADamagedDocument) {
  home.Write("SEND/DOC.APF", document);
  TMainScreen win;
  Open(win);
  AddRow(win, "DOC.APF", "");
  {
    Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif", "--dial-result", "busy"});
    ASSERT_TRUE(line.WaitForLink());
    testing::LinkPort(home.File(""), 1, line.link());
    // Settings typed in the dialog are kept although nothing was sent; a wait that is not a
    // whole number keeps its old value.
    SendForReal([](TSendFaxForm& f) {
      f.findChild<QLineEdit*>("sfusername")->setText("Bea");
      f.findChild<QLineEdit*>("sfRetryWait")->setText("x");
      f.findChild<QLineEdit*>("sfTimeOut")->setText("45");
    });
    win.Button("SendButton")->click();
    const std::string report = line.Report();
    EXPECT_EQ(ReportValue(report, "call"), "busy") << report;
    const Bytes ini = ReadFileBytes(home.File("QZ.INI"));
    const std::string text(ini.begin(), ini.end());
    for (const std::string line : {"\nName=Bea", "\nRetryWait=5", "\nTimeout=45"}) {
      const std::size_t at = text.find(line);
      EXPECT_TRUE(at != std::string::npos && std::string("\r\n").find(text[at + line.size()]) != std::string::npos)
          << line.substr(1) << " in\n" << text;
    }
    EXPECT_EQ(ReportValue(report, "port.dials"), "1") << "no second attempt";
  }
  const std::string busy = PortErrorText(kErrBusy);
  EXPECT_NE(std::find(prompter.shown.begin(), prompter.shown.end(), "Fax was not sent. " + busy), prompter.shown.end())
      << ::testing::PrintToString(prompter.shown);
  EXPECT_EQ(Rows(), std::vector<std::string>{"Smith|5551234|" + busy + "|19970101|01:01|DOC.APF|"});
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());

  // Page 2 cut off in its header: the notice, no dialog, no call, the row as it was.
  Bytes damaged = MakeAPF({[&] {
                            TestPage w;
                            w.flags = pgHighResolution | pgWide;
                            w.data = CodeWithPbmtog3(scratch, wide);
                            return w;
                          }()},
                          2);
  damaged.insert(damaged.end(), 8, 0);
  home.Write("SEND/DOC.APF", damaged);
  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  ASSERT_TRUE(line.WaitForLink());
  testing::LinkPort(home.File(""), 1, line.link());
  const std::size_t boxes = prompter.shown.size();
  win.Button("SendButton")->click();
  ASSERT_EQ(prompter.shown.size(), boxes + 1);
  EXPECT_EQ(prompter.shown.back(), "Unable to read the fax document:\r\rDOC.APF");
  EXPECT_EQ(dialogs.shown.size(), 1u) << "only the busy call's dialog";
  const std::string report = line.Stop();
  EXPECT_EQ(ReportValue(report, "call"), "none") << report;
  EXPECT_EQ(Rows(), std::vector<std::string>{"Smith|5551234|" + busy + "|19970101|01:01|DOC.APF|"});
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  win.close();
}

// A cover template of every item kind, one that is read and not drawn included.
std::vector<CoverItem> EveryKind() {
  auto item = [](int kind, int x, int y, int w, int h) {
    CoverItem it;
    it.Kind = kind, it.X = x, it.Y = y, it.W = w, it.H = h;
    it.FontName = "Arial", it.FontSize = 14, it.PenWidth = 2;
    return it;
  };
  std::vector<CoverItem> items;
  CoverItem title = item(0, 0, 0, 0, 0);
  title.Text = "FAX & cover";
  title.FontSize = 36, title.Bold = true;
  items.push_back(title);
  CoverItem serif = item(1, 0, 80, 0, 0);
  serif.Text = "Times, italic, underlined";
  serif.FontName = "Times New Roman", serif.Italic = true, serif.Underline = true;
  items.push_back(serif);
  for (int shape : {0, 2, 4}) {
    CoverItem s = item(2, 40 + shape * 120, 160, 200, 100);
    s.Shape = shape, s.Fill = shape == 4 ? 2 : 0, s.RoundPct = 25;
    items.push_back(s);
  }
  for (int dir = 0; dir < 4; ++dir) {
    CoverItem l = item(3, 40 + dir * 140, 320, 120, 60);
    l.LineDir = dir, l.PenWidth = dir + 1;
    items.push_back(l);
  }
  CoverItem flags = item(4, 0, 420, 0, 0);
  items.push_back(flags);
  int y = 480;
  for (int field : {0, 1, 2, 3, 4, 5, 6, 7, 8, 300}) {
    CoverItem f = item(5, 0, y, 0, 0);
    f.FieldIndex = field;
    f.Text = "own text";
    f.FontName = field % 2 ? "Courier New" : "Arial";
    items.push_back(f);
    y += 30;
  }
  CoverItem message = item(6, 0, 800, 700, 120);
  items.push_back(message);
  CoverItem unknown = item(7, 0, 1000, 0, 0);
  unknown.Text = "never drawn";
  items.push_back(unknown);
  return items;
}

TEST_F(SendLine, AddCoverOnAPrintDriverJobThenSend) {
  // The print driver leaves a job: its APF (one normal page) and the job file.
  TestPage n;
  n.flags = 0;
  n.data = CodeWithPbmtog3(scratch, narrow);
  home.Write("SEND/JOB.APF", MakeAPF({n}));
  std::ofstream(home.File("SEND/JOB.WQN"), std::ios::binary) << "5551234\r\nJones\r\nPrinted\r\n";
  fs::create_directories(home.File("Covers"));
  std::ofstream(home.File("Covers/every.fct"), std::ios::binary) << covergen::EncodeCoverTemplate(EveryKind());

  Faxline line({"--far", "answer", "--rx-tiff", "@DIR/rx.tif"});
  ASSERT_TRUE(line.WaitForLink());
  testing::LinkPort(home.File(""), 1, line.link());
  TMainScreen win;
  Open(win);
  ASSERT_EQ(Rows(), std::vector<std::string>{"Jones|5551234||||JOB.APF|"});
  const QString message = QStringLiteral("Please find the offer attached & signed.\nThe second line of the message.");
  dialogs.Expect(
      [&](QDialog& d) {
        auto& e = static_cast<TCreateEditQuickFax&>(d);
        EXPECT_EQ(e.Recipient()->text(), "Jones");
        e.Regarding()->setText("Offer 7");
        e.Flag(1)->setChecked(true);  // For Review
        e.Flag(4)->setChecked(true);  // Please Recycle
        e.FaxMessage()->setPlainText(message);
        e.CurrentQFile = "EVERY.FCT";  // found in any case
        static_cast<QPushButton*>(e.Control("OkButton"))->click();
      },
      "TCreateEditQuickFax");
  win.Button("AddCoverButton")->click();
  ASSERT_EQ(Rows(), std::vector<std::string>{"Jones|5551234||||JOB.APF|COV00000.APF"});

  // A second job comes while the dialog is open and the window is activated: it waits for
  // the command and then arrives once.
  SendForReal([&](TSendFaxForm&) {
    home.Write("SEND/JOB2.APF", MakeAPF({n}));
    std::ofstream(home.File("SEND/JOB2.WQN"), std::ios::binary) << "777\r\nLee\r\nSecond\r\n";
    win.FormActivate();
    EXPECT_EQ(Rows().size(), 1u);
  });
  win.Button("SendButton")->click();
  const std::string report = line.Report();
  EXPECT_EQ(ReportValue(report, "number"), "5551234") << report;
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  win.FormActivate();  // a later activation finds nothing new

  // The cover as the renderer draws it for those values, decoded by libtiff.
  TCoverValues v;
  v.DateText = FormatDate(ClockNow(), QLocale::LongFormat).toStdString();
  v.TimeText = FormatTime(ClockNow()).toStdString();
  v.SubjectText = "Offer 7", v.ToName = "Jones", v.ToFaxNumber = "5551234";
  v.FromName = "Ann", v.FromCompany = "Velbrook Ltd", v.FromFax = "VEL TEST", v.FromVoice = "555 0101";
  v.IsForReview = v.IsPleaseRecycle = true;
  std::string result;
  RenderCoverSheet(scratch.File("expected.apf"), home.File("Covers/every.fct"), v, message, result, scratch.File(""));
  const APFPageDecoded want = DecodeAPFPageWithLibtiff(result, 1);
  ASSERT_TRUE(want.image.ok) << want.image.messages;

  const auto pages = ReadTiffPages((line.dir() / "rx.tif").string());
  ASSERT_EQ(pages.size(), 2u) << report;
  ExpectPage(pages[0], Header(1, 2), RowsOf(want.image, want.lines), "rendered cover");
  ExpectPage(pages[1], Header(2, 2), Normalised(narrow, false), "the document's page");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Jones|5551234|Sent|19980305|09:07|JOB.APF|COV00000.APF",
                                               "Lee|777||||JOB2.APF|"}));
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  win.close();
}

}  // namespace
}  // namespace vel::test
