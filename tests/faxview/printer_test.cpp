// The fax printer on the recording print target: sheet layout, fitting, margins and tags,
// states and events, aborts, failures and the print log.
#include "faxview/printer.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <fstream>
#include <sys/stat.h>

#include "faxview/printer_status.h"
#include "platform/core/errors.h"
#include "platform/print/print_status_window.h"
#include "platform/print/recording_target.h"
#include "tests/faxview/printer_fixtures.h"

namespace vel::test {
namespace {

// Each test source registers an environment of its own. SetUp makes an application only when none
// exists, and the one that made nothing deletes a null pointer, so two registrations in one
// program get along.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Binary mode keeps the CR LF pairs that the log test compares. A missing file reads as an empty
// string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat does not follow links, so even a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A fixed clock: 5 March 1998, 14:07:09 local time.
std::time_t FixedTime() {
  std::tm t{};
  // tm counts years from 1900 and months from 0, hence 98 and 2. With tm_isdst at -1, mktime works
  // out daylight saving itself, which keeps the hour at 14 in any time zone.
  t.tm_year = 98, t.tm_mon = 2, t.tm_mday = 5, t.tm_hour = 14, t.tm_min = 7, t.tm_sec = 9, t.tm_isdst = -1;
  return std::mktime(&t);
}

// Undoes the fixed clock on every way out of a test, a failed ASSERT included, so no later test
// inherits it.
struct ClockFixed {
  ClockFixed() { SetFaxPrinterClock(FixedTime); }
  ~ClockFixed() { SetFaxPrinterClock(nullptr); }
};

// ---- tags -----------------------------------------------------------------------------------

TEST(MarginTags, OnePassLeftToRight) {
  // A tag runs from the dollar sign to the next blank, and its first letter, in either case,
  // selects the value; "$Pages" is therefore just the page number. Unknown and empty tags vanish,
  // and a doubled dollar sign stands for one. The file name holds "$F" and "$P" on purpose: a
  // second pass over inserted text would expand them.
  const TMarginTagValues v{"C:/fax/a$Fb$P.apf", 5, "03/05/98", "14:07:09"};
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"PAGE: $P of $N", "PAGE: 2 of 5"},
      {"Page: $p of $n", "Page: 2 of 5"},
      {"Page $P, of $N", "Page 2 of 5"},  // the comma belongs to the tag
      {"$X gone", " gone"},
      {"a $ b", "a  b"},
      {"$", ""},
      {"no tags", "no tags"},
      {"Price $$50 $$F", "Price $50 $F"},
      {"$$", "$"},
      {"FILE: $F", "FILE: C:/fax/a$Fb$P.apf"},  // inserted text is never expanded
      {"$D $t", "03/05/98 14:07:09"},
      {"$Pages", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandMarginTags(c.text, 2, v), c.want) << c.text;
}

// ---- fitting ----------------------------------------------------------------------------------

TEST(PrinterFit, SizesInTheRemainingRectangle) {
  struct Case {
    TFaxPrintScale scale;
    // Page size, room available and expected size, in that order.
    int w, h, rw, rh, ow, oh;
  } cases[] = {
      {psFitToPage, 1728, 2200, 4800, 6500, 4800, 6111},
      {psFitToPage, 1728, 2200, 6000, 6500, 5105, 6500},
      {psNone, 1728, 2200, 4800, 1500, 1728, 1500},
      {psNone, 3000, 100, 1500, 1000, 1500, 100},  // squeezed on both sides, never past the cell
      {psFitToPage, 0, 0, 4800, 6500, 0, 0},       // a page without lines
      {psFitToPage, 1728, 2200, 0, 6500, 0, 0},    // no room
      {psFitToPage, 60000, 60000, 60000, 60000, 60000, 60000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TVelCustomFaxPrinter::FittedSize(c.scale, c.w, c.h, c.rw, c.rh), QSize(c.ow, c.oh))
        << c.w << "x" << c.h << " in " << c.rw << "x" << c.rh;
  }
}

// Halving drops the fraction, so 10 and 11 points both give 5, and 1 point stays 1 because a font
// of size 0 is not valid. A font set in pixels has no point size to read, so it is converted: 32 *
// 72 / 96 = 24.
TEST(PrinterFit, MarginFontInWholePointsHalvedForSeveralPages) {
  QFont f;
  f.setPointSize(10);
  EXPECT_EQ(MarginFontForSheet(f, true).pointSize(), 5);
  f.setPointSize(11);
  EXPECT_EQ(MarginFontForSheet(f, true).pointSize(), 5);
  EXPECT_EQ(MarginFontForSheet(f, false).pointSize(), 11);
  f.setPointSize(1);
  EXPECT_EQ(MarginFontForSheet(f, true).pointSize(), 1);
  f.setPixelSize(32);  // 32 pixels at 96 per inch are 24 points, whatever the sheet's resolution
  EXPECT_EQ(MarginFontForSheet(f, false).pointSize(), 24);
}

// ---- jobs on the recording target -------------------------------------------------------------

// A printer on a recording target with the events it raises written down.
struct Rig {
  // The display and the printer share the form as owner, which is how they find each other. The
  // handlers capture `this`, so a Rig must stay at its address while the printer lives.
  explicit Rig(int width = 4800, int height = 6500, int dpi = 600)
      : form(new QObject), target(std::make_shared<RecordingPrintTarget>(width, height, dpi)) {
    status = new TVelFaxPrinterStatus(form.get());
    printer = new TVelFaxPrinter(form.get());
    printer->SetPrintTarget(target);
    printer->OnNextPage = [this](QObject*, std::uint16_t cp, std::uint16_t tp) {
      events.push_back("next " + std::to_string(cp) + "/" + std::to_string(tp));
      // The event is written down before the throw, so a failing handler still appears in
      // `events`.
      if (throwAt == "next" && cp == throwPage) throw std::runtime_error("next");
    };
    printer->OnFaxPrintLog = [this](QObject*, TFaxPLCode c) {
      // Indexed by the log code, so the order of the words must follow the enum's values.
      static const char* names[] = {"started", "finished", "aborted", "failed"};
      events.push_back(std::string("log ") + names[c]);
      if (throwAt == "log" && c == plcStarted) throw std::runtime_error("log");
    };
    printer->OnFaxPrintStatus = [this](QObject*, TFaxPrintProgress s) {
      // PrintingPage is already set when a state is reported, which lets the handler throw for one
      // chosen page.
      events.push_back(std::string("state ") + PrintStateWord(s));
      if (throwAt == "state" && s == prgRendering && printer->PrintingPage() == throwPage)
        throw std::runtime_error("state");
    };
  }
  // Images come back in drawing order, so index i is the i-th page that had something to draw.
  // They are copies and stay valid when the target records more.
  std::vector<RecordedOp> Images() const {
    std::vector<RecordedOp> out;
    for (const RecordedOp& op : target->ops)
      if (op.kind == RecordedOp::Image) out.push_back(op);
    return out;
  }
  std::vector<RecordedOp> Texts() const {
    std::vector<RecordedOp> out;
    for (const RecordedOp& op : target->ops)
      if (op.kind == RecordedOp::Text) out.push_back(op);
    return out;
  }
  int Count(const std::string& e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }

  // Owns `status` and `printer`. Both raw pointers below dangle once the form is reset.
  std::unique_ptr<QObject> form;
  std::shared_ptr<RecordingPrintTarget> target;
  TVelFaxPrinterStatus* status;
  TVelFaxPrinter* printer;
  std::vector<std::string> events;
  // Names the handler that throws: "next", "log" or "state", and nothing when empty. `throwPage`
  // narrows the first and the last to one page; the log handler ignores it.
  std::string throwAt;
  int throwPage = 0;
};

class PrinterJob : public ::testing::Test {
 protected:
  // The file name carries the page count and width but not the height, so two calls in one test
  // that differ only in height would write the same file.
  std::string Fax(int pages, int width = 1728, int height = 2200) {
    std::vector<RasterPage> p;
    for (int i = 0; i < pages; ++i) p.push_back(FramedPage(width, height, i + 1));
    return WriteAPF(dir, "fax" + std::to_string(pages) + "_" + std::to_string(width) + ".apf", p);
  }
  TempDir dir;
  ScriptedYield yield;
};

// Setting the file name alone selects the whole document, with no range given. Begin opens the
// first sheet itself, so three sheets need only two "newpage" calls.
TEST_F(PrinterJob, ThreePagesThreeSheetsWithNextPageEvents) {
  Rig rig;
  rig.printer->SetFileName(Fax(3));
  EXPECT_EQ(rig.printer->FaxPageCount(), 3);
  EXPECT_EQ(rig.printer->FirstPrintPage(), 1);
  EXPECT_EQ(rig.printer->LastPrintPage(), 3);
  EXPECT_EQ(rig.printer->RangeDialog().MaxPage, 3);
  rig.printer->PrintFaxPages();
  EXPECT_EQ(rig.target->events,
            (std::vector<std::string>{"begin REri Fax Printer", "newpage", "newpage", "end"}));
  std::vector<std::string> next;
  for (const auto& e : rig.events)
    if (e.rfind("next", 0) == 0) next.push_back(e);
  EXPECT_EQ(next, (std::vector<std::string>{"next 1/3", "next 2/3", "next 3/3"}));
  const auto images = rig.Images();
  ASSERT_EQ(images.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(images[static_cast<std::size_t>(i)].sheet, i + 1);
  EXPECT_EQ(rig.printer->PrintingPage(), 0);
  EXPECT_EQ(rig.printer->PrintState(), prgIdle);
}

// The log entries lie inside the two Idle reports: a handler sees Idle before the job is logged as
// started and again after it is logged as finished.
TEST_F(PrinterJob, StatesOfAOnePageJobInOrder) {
  Rig rig;
  rig.printer->SetFileName(Fax(1));
  rig.printer->PrintFaxPages();
  std::vector<std::string> states;
  for (const auto& e : rig.events)
    if (e.rfind("state", 0) == 0 || e.rfind("log", 0) == 0) states.push_back(e);
  EXPECT_EQ(states, (std::vector<std::string>{"state Idle", "log started", "state Converting", "state Composing",
                                              "state Rendering", "state Submitting", "log finished", "state Idle"}));
}

TEST_F(PrinterJob, FitsThePageUnderTheHeaderAtTheCellsTopLeft) {
  // The odd-looking width leaves exactly 4800 pixels once the cell's inset of two is taken from
  // both sides.
  Rig rig(4804, 8000);
  rig.printer->SetFileName(Fax(1));
  rig.printer->PrintFaxPages();
  const auto images = rig.Images();
  ASSERT_EQ(images.size(), 1u);
  const int header = rig.printer->FaxHeader().LineHeight, footer = rig.printer->FaxFooter().LineHeight;
  ASSERT_GT(header, 0);
  ASSERT_GT(footer, 0);
  // From the height go the inset at top and bottom (4) and, for header and footer each, the line
  // height plus three.
  const int rw = 4800, rh = 8000 - 4 - header - 3 - footer - 3;
  const QSize want = TVelCustomFaxPrinter::FittedSize(psFitToPage, 1728, 2200, rw, rh);
  EXPECT_EQ(images[0].origin, QPointF(2, 2 + header + 3));
  EXPECT_EQ(images[0].image.size(), want);
  // The image is the page scaled ink-wins, pixel for pixel.
  const InkGrid ref = ReferenceScale(LibtiffPage(rig.printer->FileName(), 1, 2200), want.width(), want.height());
  // Reduced to one bit per pixel first, so the comparison does not depend on the format the
  // printer chose for the image.
  const QImage img = images[0].image.convertToFormat(QImage::Format_Mono);
  int wrong = 0;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      wrong += (qGray(img.pixel(x, y)) < 128) != ref[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
  EXPECT_EQ(wrong, 0);
  // Header at the top, footer at the bottom of the cell, both expanded.
  const auto texts = rig.Texts();
  // The header is drawn before the footer, and the texts are told apart by that order.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text.toStdString(), "FILE: " + rig.printer->FileName());
  EXPECT_EQ(texts[1].text, QStringLiteral("PAGE: 1 of 1"));
  EXPECT_LT(texts[0].origin.y(), images[0].origin.y());
  EXPECT_GT(texts[1].origin.y(), images[0].origin.y() + want.height());
}

// Pages fill a sheet left to right, then top to bottom. In portrait page 6 is the second cell of
// sheet 2, at (2402, 2). In landscape the target's sides are swapped, so the sheet is 6400 wide
// and the second cell starts at 6400 / 2 + 2 = 3202.
TEST_F(PrinterJob, SeveralPagesToASheetInQuadrantOrder) {
  struct Case {
    PrintOrientation orientation;
    int sheets;
    std::vector<std::pair<int, QPointF>> where;  // sheet and top left of each page's cell
  };
  const int W = 4800, H = 6400;
  const Case cases[] = {
      {PrintOrientation::Portrait, 2,
       {{1, {2, 2}}, {1, {W / 2 + 2, 2}}, {1, {2, H / 2 + 2}}, {1, {W / 2 + 2, H / 2 + 2}}, {2, {2, 2}}, {2, {W / 2 + 2, 2}}}},
      {PrintOrientation::Landscape, 3,
       {{1, {2, 2}}, {1, {H / 2 + 2, 2}}, {2, {2, 2}}, {2, {H / 2 + 2, 2}}, {3, {2, 2}}, {3, {H / 2 + 2, 2}}}},
  };
  const std::string fax = Fax(6);
  for (const Case& c : cases) {
    Rig rig(W, H);
    rig.target->SetOrientation(c.orientation);
    rig.printer->SetMultiPage(true);
    // With header and footer off, the image starts right at its cell's inset, so its origin gives
    // the cell's corner directly. Otherwise it would sit lower by the header's height plus three.
    rig.printer->FaxHeader().Enabled = false;
    rig.printer->FaxFooter().Enabled = false;
    rig.printer->SetFileName(fax);
    rig.printer->PrintFaxPages();
    EXPECT_EQ(rig.target->sheets, c.sheets);
    const auto images = rig.Images();
    ASSERT_EQ(images.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(images[i].sheet, c.where[i].first) << "page " << i + 1;
      EXPECT_EQ(images[i].origin, c.where[i].second) << "page " << i + 1;
    }
  }
}

TEST_F(PrinterJob, HeaderAndFooterTakeTheirHeightPlusThree) {
  // Fonts whose lines are exactly 40 and 80 device pixels high on some resolution.
  int dpi = 0, p40 = 0, p80 = 0;
  RecordingPrintTarget probe(100, 100, 72);
  // Font heights depend on the fonts installed, so no fixed point size can be relied on. The
  // search raises the resolution in steps of 4 until one has a size of 40 pixels and another of
  // 80.
  for (int d = 72; d <= 1200 && !dpi; d += 4) {
    RecordingPrintTarget t(100, 100, d);
    t.Begin("probe");
    int a = 0, b = 0;
    for (int p = 1; p <= 200 && (!a || !b); ++p) {
      QFont f;
      f.setPointSize(p);
      // Measured on the target's own device, since the same point size has a different pixel
      // height at each resolution. The painter is used only between Begin and End.
      const int h = QFontMetrics(f, t.Painter()->device()).height();
      if (h == 40) a = p;
      if (h == 80) b = p;
    }
    t.End();
    if (a && b) dpi = d, p40 = a, p80 = b;
  }
  ASSERT_TRUE(dpi) << "no font sizes of 40 and 80 pixels found";
  Rig rig(2000, 3000, dpi);
  QFont h, f;
  h.setPointSize(p40);
  f.setPointSize(p80);
  rig.printer->FaxHeader().SetFont(h);
  rig.printer->FaxFooter().SetFont(f);
  rig.printer->SetFileName(Fax(1));
  rig.printer->PrintFaxPages();
  EXPECT_EQ(rig.printer->FaxHeader().LineHeight, 40);
  EXPECT_EQ(rig.printer->FaxFooter().LineHeight, 80);
  // Lower edge of the only cell, 2998. With lines of 40 and 80 pixels the header's rule lies at 44
  // and the footer's at 2916, and the image must stay between them, from 45 up to 2915 at most.
  const int bottom = 3000 - 2;
  std::vector<double> rules;
  for (const RecordedOp& op : rig.target->ops)
    if (op.kind == RecordedOp::Line) rules.push_back(op.line.y1());
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], 2 + 40 + 2);
  EXPECT_EQ(rules[1], bottom - 82);
  const auto texts = rig.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // The footer's text box ends exactly at the cell's lower edge, and its width is the 2000 of the
  // sheet less the inset on both sides.
  EXPECT_EQ(texts[1].rect.toRect(), QRect(2, bottom - 80, 1996, 80));  // the footer's box
  const auto images = rig.Images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].origin.y(), 2 + 43);
  EXPECT_LE(images[0].origin.y() + images[0].image.height(), bottom - 83);
}

// A page without lines fits to 0 x 0, so nothing is drawn for it, yet it still takes its sheet.
// Four texts are a header and a footer for each of the two pages.
TEST_F(PrinterJob, EmptyPageGetsMarginsButNoImage) {
  std::vector<TestPage> pages(2);
  pages[0].data = {};  // no lines at all
  pages[1].data = CodeWithPbmtog3(dir, FramedPage(1728, 100));
  Rig rig;
  rig.printer->SetFileName(dir.Write("empty.apf", MakeAPF(pages)));
  rig.printer->PrintFaxPages();
  EXPECT_EQ(rig.Images().size(), 1u);
  EXPECT_EQ(rig.Texts().size(), 4u);
  EXPECT_EQ(rig.target->events.back(), "end");
}

// Two kinds of nothing to print behave differently. Without a file the call returns before the
// target or any handler hears of it; an empty range is a real job that begins, ends and is logged.
TEST_F(PrinterJob, RangesWithoutPages) {
  {
    Rig rig;  // no file: nothing at all
    rig.printer->PrintFaxPages();
    EXPECT_TRUE(rig.target->events.empty());
    EXPECT_TRUE(rig.events.empty());
  }
  {
    Rig rig;  // first page after the last: a job without sheets' contents
    rig.printer->SetFileName(Fax(3));
    rig.printer->SetFirstPrintPage(3);
    rig.printer->SetLastPrintPage(2);
    rig.printer->PrintFaxPages();
    EXPECT_EQ(rig.target->events, (std::vector<std::string>{"begin REri Fax Printer", "end"}));
    EXPECT_EQ(rig.Count("log started"), 1);
    EXPECT_EQ(rig.Count("log finished"), 1);
    EXPECT_TRUE(rig.Images().empty());
  }
}

// The new name stays even though opening failed, but the page count and range of the previous file
// must not survive beside it, or a print would ask for pages the new file does not have. Printing
// afterwards does nothing.
TEST_F(PrinterJob, UnreadableFileLeavesNoCountUnderTheNewName) {
  Rig rig;
  rig.printer->SetFileName(Fax(3));
  const std::string bad = dir.Write("bad.apf", Bytes{'n', 'o', 't', ' ', 'a', 'p', 'f'});
  EXPECT_THROW(rig.printer->SetFileName(bad), VelError);
  EXPECT_EQ(rig.printer->FileName(), bad);
  EXPECT_EQ(rig.printer->FaxPageCount(), 0);
  EXPECT_EQ(rig.printer->FirstPrintPage(), 0);
  EXPECT_EQ(rig.printer->LastPrintPage(), 0);
  rig.printer->PrintFaxPages();
  EXPECT_TRUE(rig.target->events.empty());
  try {
    rig.printer->SetFileName(dir.File("missing.apf"));
    ADD_FAILURE() << "no exception";
  } catch (const VelIOError& e) {
    EXPECT_EQ(e.ioResult(), 2);  // the unpacker's "file not found"
  }
}

// ---- aborts -----------------------------------------------------------------------------------

// Where an abort comes: the page and the state the printer is in when Abort is pressed.
struct AbortAt {
  int page;
  TFaxPrintProgress state;
  const char* name;
};

class PrinterAbort : public PrinterJob, public ::testing::WithParamInterface<AbortAt> {};

// The script waits for the given page and state, then presses the button once; `pressed` also
// proves that the step was reached at all. An abort is no error for the caller: PrintFaxPages
// returns normally, and the log says aborted in place of finished.
TEST_P(PrinterAbort, AbortButtonEndsTheJobOnce) {
  const AbortAt at = GetParam();
  Rig rig;
  rig.printer->SetFileName(Fax(5));
  bool pressed = false;
  PumpScript() = [&] {
    if (!pressed && rig.printer->PrintingPage() == at.page && rig.printer->PrintState() == at.state) {
      pressed = true;
      // Inside a lambda a failed ASSERT leaves only the lambda, so the job itself runs on to its
      // end.
      ASSERT_TRUE(rig.status->Window()->isVisible());
      rig.status->Window()->AbortButton()->click();
    }
  };
  rig.printer->PrintFaxPages();
  PumpScript() = nullptr;
  ASSERT_TRUE(pressed);
  EXPECT_EQ(rig.target->events.back(), "abort");
  EXPECT_EQ(std::count(rig.target->events.begin(), rig.target->events.end(), "end"), 0);
  EXPECT_EQ(rig.Count("log aborted"), 1);
  EXPECT_EQ(rig.Count("log finished"), 0);
  EXPECT_EQ(rig.events.back(), "state Idle");
  EXPECT_EQ(rig.printer->PrintState(), prgIdle);
  EXPECT_EQ(rig.printer->PrintingPage(), 0);
  EXPECT_FALSE(rig.status->Window()->isVisible());
  // Nothing drawn after the abort.
  for (const RecordedOp& op : rig.target->ops) EXPECT_LE(op.sheet, at.page);
  // The next job starts afresh.
  rig.printer->PrintFaxPages();
  EXPECT_EQ(rig.target->events.back(), "end");
  // The target keeps the operations of both jobs: at least page 1 from the aborted one, plus five
  // from the complete one.
  EXPECT_EQ(rig.Images().size() > 5u, true);
}

// The last page is covered separately because no further page follows at which a late abort could
// still be noticed. The names become part of the test names, so they hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Steps, PrinterAbort,
    ::testing::Values(AbortAt{2, prgConverting, "Unpacking2"}, AbortAt{2, prgComposing, "Composing2"},
                      AbortAt{2, prgRendering, "Rendering2"}, AbortAt{2, prgSubmitting, "Submitting2"},
                      AbortAt{5, prgComposing, "Composing5"}, AbortAt{5, prgSubmitting, "Submitting5"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failures ---------------------------------------------------------------------------------

TEST_F(PrinterJob, EveryFailureEndsTheJob) {
  struct Case {
    const char* name;
    std::string throwAt;
    int page;
    int failBegin, failNewPage, failEnd;
  } cases[] = {
      {"next page handler", "next", 2, 0, 0, 0},
      {"status handler", "state", 1, 0, 0, 0},
      {"log handler", "log", 0, 0, 0, 0},
      {"target cannot begin", "", 0, 3, 0, 0},
      {"target cannot start a sheet", "", 0, 0, kPrintJobFailed, 0},
      {"target cannot end", "", 0, 0, 0, 101},
  };
  const std::string fax = Fax(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Rig for each case, so the counts of events below concern one job only.
    Rig rig;
    rig.printer->SetFileName(fax);
    rig.throwAt = c.throwAt;
    rig.throwPage = c.page;
    rig.target->failBegin = c.failBegin;
    rig.target->failNewPage = c.failNewPage;
    rig.target->failEnd = c.failEnd;
    EXPECT_ANY_THROW(rig.printer->PrintFaxPages());
    EXPECT_FALSE(rig.target->Printing());
    EXPECT_EQ(std::count(rig.target->events.begin(), rig.target->events.end(), "end"), 0);
    EXPECT_EQ(rig.Count("log failed"), 1);
    EXPECT_EQ(rig.Count("log finished"), 0);
    EXPECT_EQ(rig.events.back(), "state Idle");
    EXPECT_EQ(rig.printer->PrintState(), prgIdle);
    EXPECT_EQ(rig.printer->PrintingPage(), 0);
    EXPECT_FALSE(rig.status->Window()->isVisible());
  }
}

// A printer without a target fails like any other job, with a code and a log entry, and does not
// quietly print nothing.
TEST_F(PrinterJob, NoTargetIsAFailure) {
  Rig rig;
  rig.printer->SetPrintTarget(nullptr);
  rig.printer->SetFileName(Fax(1));
  try {
    rig.printer->PrintFaxPages();
    ADD_FAILURE() << "no exception";
  } catch (const VelError& e) {
    EXPECT_EQ(e.code(), kPrintJobFailed);
  }
  EXPECT_EQ(rig.Count("log failed"), 1);
}

// Messages pumped during a job can reach the print command again. The inner call must be refused
// with an exception while the outer job goes on undisturbed and delivers both pages. `code`
// doubles as the guard against a second try; 1 would mean that the inner job ran.
TEST_F(PrinterJob, SecondJobFromAPumpedMessageIsRefused) {
  Rig rig;
  rig.printer->SetFileName(Fax(2));
  int code = 0;
  PumpScript() = [&] {
    if (code) return;
    try {
      rig.printer->PrintFaxPages();
      code = 1;
    } catch (const VelError& e) {
      code = e.code();
    }
  };
  rig.printer->PrintFaxPages();
  PumpScript() = nullptr;
  EXPECT_EQ(code, -1002);
  EXPECT_EQ(rig.target->events.back(), "end");
  EXPECT_EQ(rig.Images().size(), 2u);
}

// The printer is deleted while its own PrintFaxPages is still on the stack. That call must notice,
// abort the target's job and return without touching its members.
TEST_F(PrinterJob, DestroyedDuringAJob) {
  for (TFaxPrintProgress when : {prgConverting, prgComposing, prgRendering}) {
    auto rig = std::make_unique<Rig>();
    rig->printer->SetFileName(Fax(3));
    // Holds the target independently of the printer, so its record can be read after the printer
    // is gone.
    auto target = rig->target;
    TVelFaxPrinter* printer = rig->printer;
    bool gone = false;
    PumpScript() = [&] {
      // `gone` is tested first because `printer` dangles after the reset; it is also set before
      // the reset, so messages pumped later do not repeat it.
      if (!gone && printer->PrintingPage() == 2 && printer->PrintState() == when) {
        gone = true;
        rig->form.reset();  // the form and every component on it
      }
    };
    printer->PrintFaxPages();
    PumpScript() = nullptr;
    EXPECT_TRUE(gone);
    EXPECT_EQ(target->events.back(), "abort");
    EXPECT_FALSE(target->Printing());
  }
}

// ---- links and the print log ------------------------------------------------------------------

TEST_F(PrinterJob, FindsDisplayAndLogAmongTheOwnersObjects) {
  QObject form;
  QObject panel(&form);
  auto* log = new TVelFaxPrinterLog(&panel);
  auto* display = new TVelFaxPrinterStatus(&panel);
  TVelFaxPrinter printer(&form);
  EXPECT_EQ(printer.StatusDisplay(), display);
  EXPECT_EQ(printer.FaxPrinterLog(), log);
  EXPECT_EQ(display->OwnerPrinter(), &printer);
  delete display;
  EXPECT_EQ(printer.StatusDisplay(), nullptr);  // owned by the panel: a pointer that forgets
  auto* later = new TVelFaxPrinterStatus(&form);  // a sibling made afterwards is taken
  EXPECT_EQ(printer.StatusDisplay(), later);
  EXPECT_EQ(LocateStatusComponent(nullptr), nullptr);
  // A display with neither owner nor printer must still be able to show and hide its window.
  TVelFaxPrinterStatus loose;
  loose.SetVisible(true);  // a window exists: shown
  EXPECT_TRUE(loose.Window()->isVisible());
  loose.SetVisible(false);
}

TEST_F(PrinterJob, PrintLogEntries) {
  // Declared before the rig, so it outlives the printer and every entry of the test carries the
  // same time.
  ClockFixed clock;
  Rig rig;
  auto* log = new TVelFaxPrinterLog(rig.form.get());
  ASSERT_EQ(rig.printer->FaxPrinterLog(), log);
  log->LogFileName = dir.File("FAXPRINT.LOG");
  // The tab in the name would upset the log's layout, so the entry shows a question mark in its
  // place; the file itself is opened under its real name.
  const std::string fax = dir.Write("a\tb.apf", ReadFileBytes(Fax(1)));
  rig.printer->SetFileName(fax);
  rig.printer->PrintFaxPages();
  // Built with the printer's own formatting functions, so the expected text follows whatever date
  // format they use.
  const std::string when = FaxPrinterDateText(FixedTime()) + " " + FaxPrinterTimeText(FixedTime());
  const std::string name = dir.File("a?b.apf");
  EXPECT_EQ(Slurp(log->LogFileName),
            "Printing " + name + " started at " + when + "\r\nPrinting " + name + " finished at " + when + "\r\n\r\n");
  // Empty name: nothing is touched; a missing folder raises, and the job fails once.
  log->LogFileName.clear();
  // This second job must go through without an exception: having no log file is no reason to fail.
  rig.printer->PrintFaxPages();
  log->LogFileName = dir.File("no/such/FAXPRINT.LOG");
  try {
    rig.printer->PrintFaxPages();
    ADD_FAILURE() << "no exception";
  } catch (const VelIOError& e) {
    EXPECT_EQ(e.ioResult(), 3);
  }
  EXPECT_FALSE(Exists(dir.File("no")));
  // Counts over all three jobs of this rig, so it also shows that the first two did not fail.
  EXPECT_EQ(rig.Count("log failed"), 1);
}

}  // namespace
}  // namespace vel::test
