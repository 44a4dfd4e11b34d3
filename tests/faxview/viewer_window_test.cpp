// The viewer window offscreen against an oracle no one here wrote: pages coded by netpbm's
// pbmtog3, decoded by libtiff, turned by pamflip and scaled by a plain per-pixel ink-wins
// reference.  What the window paints (grab) and what the copy puts on the clipboard must be
// that page exactly, in the foreground and background colours, wherever it is scrolled.
#include "faxview/viewer_window.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>

#include "platform/gfx/qt/qimage_mono.h"
#include "platform/gfx/scale.h"
#include "tests/faxview/viewer_fixtures.h"

namespace vel {
namespace {

using test::Pix;

// Neither colour is black or white, and red and blue differ in both, so a fixed colour or swapped
// channels would show as mismatches.
const QColor kInk(200, 30, 40);
const QColor kPaper(10, 220, 250);

struct Files {
  test::TempDir dir;
  test::OracleFile a, b;
  std::vector<Pix> aPages, bPages;
};

// Built on the first call and never deleted; Reference also passes dir to pamflip, so the
// directory has to outlast the tests.
Files& Oracle() {
  static Files* f = [] {
    auto* f = new Files;
    // Between them the two files hold each width, 1728 and 2048, once in high and once in normal
    // resolution.
    f->a = test::WriteOracleApf(f->dir, "a.apf", {test::OraclePage(1728, 1100, 1), test::OraclePage(2048, 1101, 2)},
                                {pgHighResolution, pgWide});
    f->b = test::WriteOracleApf(f->dir, "b.apf", {test::OraclePage(1728, 1101, 3), test::OraclePage(2048, 1100, 4)},
                                {0, static_cast<std::uint16_t>(pgHighResolution | pgWide)});
    for (int p = 1; p <= 2; ++p) {
      f->aPages.push_back(test::LibtiffPage(f->a, p));
      f->bPages.push_back(test::LibtiffPage(f->b, p));
    }
    return f;
  }();
  return *f;
}

struct AppFirst {
  AppFirst() { test::App(); }
};

// A shown window with the test colours; notifications are counted.
struct Viewer : AppFirst {
  explicit Viewer(int w = 347, int h = 263) {
    win.resize(w, h);
    win.show();
    proc = [this](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
      if (m == VWM_PAGECHANGED) pageChanges.push_back(static_cast<int>(lp));
      if (m == VWM_ERROR) errors.push_back(static_cast<int>(static_cast<std::intptr_t>(wp)));
      return 0;
    };
    // The handler is installed before any file is loaded, so the notification of the first page is
    // recorded too.
    win.Send(VWM_SETWNDPROC, 0, reinterpret_cast<std::intptr_t>(&proc));
    win.Send(VWM_SETFG, 0, ColorRefFromRgb(kInk.red(), kInk.green(), kInk.blue()));
    win.Send(VWM_SETBG, 0, ColorRefFromRgb(kPaper.red(), kPaper.green(), kPaper.blue()));
    Settle();
  }
  // Handling one event can post another, such as a repaint after a scroll, so the queue is run
  // three times.
  static void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  std::intptr_t Load(const std::string& path) { return win.Send(VWM_SETFILE, 0, reinterpret_cast<std::intptr_t>(path.c_str())); }
  void Scale(std::uint32_t hm, std::uint32_t hd, std::uint32_t vm, std::uint32_t vd) {
    const TViewScale s{hm, hd, vm, vd};
    win.Send(VWM_SETSCALE, 0, reinterpret_cast<std::intptr_t>(&s));
  }
  void Key(int key, bool ctrl = false) {
    QKeyEvent press(QEvent::KeyPress, key, ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(&win, &press);
    QKeyEvent release(QEvent::KeyRelease, key, ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(&win, &release);
    Settle();
  }
  // Unlike Key this does not run the event loop, so a test sees the state right after the event,
  // in the middle of a drag.
  void Mouse(QEvent::Type type, QPoint at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(win.viewport()->mapToGlobal(at)), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(win.viewport(), &e);
  }
  const TViewer& v() const { return win.Engine(); }

  TViewerWindow win;
  WindowProc proc;
  std::vector<int> pageChanges;
  std::vector<int> errors;
};

// Mismatching pixels of a grab of the viewport against `page` scrolled to (h, v), with the
// mark (scaled-page coordinates, inclusive) inverted; the first one is described.
int Mismatches(const QImage& img, const Pix& page, int h, int v, const TViewRect* mark, std::string* first) {
  int bad = 0;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      // Client pixel (0, 0) shows page pixel (h, v): scrolled to 88, 8, the client's left column
      // is page column 88.
      const int X = x + h, Y = y + v;
      // The size tests come first, so page.at is not called beyond the right or bottom edge; what
      // lies there counts as paper.
      bool ink = X < page.w && Y < page.h && page.at(X, Y);
      // Inversion comes after the ink is known and covers paper too, so marked paper is expected
      // in the ink colour.
      if (mark && X >= mark->left && X <= mark->right && Y >= mark->top && Y <= mark->bottom) ink = !ink;
      const QRgb want = (ink ? kInk : kPaper).rgb();
      if ((line[x] & 0xFFFFFF) != (want & 0xFFFFFF)) {
        // bad is zero only at the first mismatch, so later ones are counted without overwriting
        // the description. first may be null.
        if (!bad++ && first)
          *first = "client (" + std::to_string(x) + "," + std::to_string(y) + ") page (" + std::to_string(X) + "," +
                   std::to_string(Y) + ") want " + (ink ? "ink" : "paper");
      }
    }
  }
  return bad;
}

// Sizes are compared before pixels, because with a page of another size the pixel mismatches would
// mean little. ASSERT leaves this function only; the calling test goes on.
void ExpectShows(Viewer& vw, const Pix& page, const TViewRect* mark = nullptr) {
  Viewer::Settle();
  ASSERT_EQ(vw.v().ScaledWidth(), page.w);
  ASSERT_EQ(vw.v().ScaledHeight(), page.h);
  std::string first;
  EXPECT_EQ(Mismatches(test::Grab(vw.win.viewport()), page, vw.v().HorizPos(), vw.v().VertPos(), mark, &first), 0)
      << first << " at scroll " << vw.v().HorizPos() << "," << vw.v().VertPos();
}

// The page as the viewer should show it.
Pix Reference(const Pix& decoded, std::uint16_t autoFlags, bool highRes, int rotation, const TViewScale& s) {
  // The order matters: automatic scaling belongs to the decoded page, the turn comes next, and the
  // viewer's scale applies to the turned sides. After a quarter turn 1100 is the width, so a
  // horizontal 1/2 makes 550 of it.
  const Pix turned = test::Pamflip(Oracle().dir, test::AutoScaled(decoded, autoFlags, highRes), test::FlipFor(rotation));
  return test::InkWins(turned, ScaledSize(turned.w, static_cast<int>(s.HorizMult), static_cast<int>(s.HorizDiv)),
                       ScaledSize(turned.h, static_cast<int>(s.VertMult), static_cast<int>(s.VertDiv)));
}

TEST(ViewerWindow, ShowsTheOraclePageAtEveryScaleRotationAndScroll) {
  Files& f = Oracle();
  struct Case {
    const char* name;
    bool fileA;
    int page;
    std::uint16_t autoFlags;
    std::vector<int> rotations;  // set one after another
    TViewScale scale;
    bool bandByBand;             // scaled page not kept whole
  } cases[] = {
      {"1728x1100 fine, 1/1", true, 1, unpDoubleHeight, {0}, {1, 1, 1, 1}, false},
      {"1728x1100 fine, quarter turn, 1/2", true, 1, unpDoubleHeight, {1}, {1, 2, 1, 2}, false},
      {"2048x1101 normal doubled, half turn, 2/3", true, 2, unpDoubleHeight, {2}, {2, 3, 2, 3}, false},
      {"2048x1101 normal halved, ccw, 2/1", true, 2, unpHalfWidth, {3}, {2, 1, 2, 1}, false},
      {"2048x1101 normal, no flag (halved), 0-1-2-3-0, 1/2 by 2/3", true, 2, 0, {0, 1, 2, 3, 0}, {1, 2, 2, 3}, false},
      {"1728x1101 normal doubled, 1 then 3", false, 1, unpDoubleHeight, {1, 3}, {1, 1, 1, 1}, false},
      {"2048x1100 fine wide, half turn, 1/2", false, 2, 0, {2}, {1, 2, 1, 2}, false},
      {"1728x1101 normal halved, quarter, 2/3", false, 1, unpHalfWidth, {1}, {2, 3, 2, 3}, false},
      {"1728x1101 doubled, 2/3, band by band", false, 1, unpDoubleHeight, {3, 2}, {2, 3, 3, 2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer vw;
    // A limit of 0 keeps the scaled page from being stored whole, so painting has to scale as it
    // goes. It is set before loading so that it holds from the first layout.
    if (c.bandByBand) vw.win.Engine().SetScaledCacheLimit(0);
    vw.win.Send(VWM_SETAUTOSCALE, c.autoFlags);
    ASSERT_EQ(vw.Load(c.fileA ? f.a.path : f.b.path), 0);
    ASSERT_EQ(vw.win.Send(VWM_GOTOPAGE, static_cast<std::uintptr_t>(c.page)), 0);
    // Each value is a position counted from upright, not a further turn: 0, 1, 2, 3, 0 must end
    // upright, where adding them up would give six quarter turns, a half turn. The reference
    // therefore uses the last value alone.
    for (int r : c.rotations) ASSERT_EQ(vw.win.Send(VWM_SETROTATION, static_cast<std::uintptr_t>(r)), 0);
    vw.Scale(c.scale.HorizMult, c.scale.HorizDiv, c.scale.VertMult, c.scale.VertDiv);
    // No scaled copy is expected when both directions are 1/1, as no scaling is needed then, nor
    // with the limit at 0.
    EXPECT_EQ(vw.v().ScaledPageCached(), !c.bandByBand && !(c.scale.HorizMult == 1 && c.scale.HorizDiv == 1 &&
                                                             c.scale.VertMult == 1 && c.scale.VertDiv == 1));
    const bool highRes = (c.fileA ? f.a.flags : f.b.flags)[static_cast<std::size_t>(c.page - 1)] & pgHighResolution;
    const Pix& decoded = (c.fileA ? f.aPages : f.bPages)[static_cast<std::size_t>(c.page - 1)];
    const Pix want = Reference(decoded, c.autoFlags, highRes, c.rotations.back(), c.scale);
    ExpectShows(vw, want);
    // To the end: the last column and row show at the client's right and bottom edge.
    vw.Key(Qt::Key_End);
    // End reaches the right edge and leaves the vertical position alone, so Ctrl+Page Down is
    // needed for the bottom.
    vw.Key(Qt::Key_PageDown, true);
    const int cw = vw.win.viewport()->width(), ch = vw.win.viewport()->height();
    // A page smaller than the client has no range, so max keeps the expected position at 0 instead
    // of negative.
    EXPECT_EQ(vw.v().HorizPos(), std::max(want.w - cw, 0));
    EXPECT_EQ(vw.v().VertPos(), std::max(want.h - ch, 0));
    EXPECT_EQ(vw.win.horizontalScrollBar()->maximum(), std::max(want.w - cw, 0));
    ExpectShows(vw, want);
  }
}

// What the screen holds after scrolling (the moved contents plus the band painted) is what a
// fresh paint at that position gives, for steps, jumps, keys with Ctrl and thumb moves.
TEST(ViewerWindow, ScrollingShowsWhatAFreshPaintShows) {
  Files& f = Oracle();
  Viewer vw(300, 220);
  vw.win.Send(VWM_SETAUTOSCALE, unpDoubleHeight);
  ASSERT_EQ(vw.Load(f.a.path), 0);
  vw.Scale(1, 2, 1, 2);
  const Pix want = Reference(f.aPages[0], unpDoubleHeight, true, 0, {1, 2, 1, 2});
  QScreen* screen = QGuiApplication::primaryScreen();
  // Takes the pixels as they stand on the screen. grabWindow counts from the top-level window, so
  // the viewport's origin is mapped into it first.
  auto screenShows = [&] {
    Viewer::Settle();
    const QPoint at = vw.win.viewport()->mapTo(vw.win.window(), QPoint(0, 0));
    return screen->grabWindow(vw.win.window()->winId(), at.x(), at.y(), vw.win.viewport()->width(),
                              vw.win.viewport()->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    int h, v;  // expected scroll position after it
  };
  QScrollBar* vbar = vw.win.verticalScrollBar();
  QScrollBar* hbar = vw.win.horizontalScrollBar();
  // triggerAction(SliderMove) does not choose a position itself, so the position is set first.
  auto thumb = [](QScrollBar* bar, int to) {
    bar->setSliderPosition(to);
    bar->triggerAction(QAbstractSlider::SliderMove);
  };
  // Each step starts where the one before ended, so the expected positions hold only in this
  // order. A plain arrow key moves 8, and with Ctrl 80: 8 becomes 88. The bar's page step is 80
  // too: 328 becomes 248.
  const std::vector<Step> steps = {
      {"down", [&] { vw.Key(Qt::Key_Down); }, 0, 8},
      {"ctrl down", [&] { vw.Key(Qt::Key_Down, true); }, 0, 88},
      {"right", [&] { vw.Key(Qt::Key_Right); }, 8, 88},
      {"ctrl right", [&] { vw.Key(Qt::Key_Right, true); }, 88, 88},
      {"ctrl up", [&] { vw.Key(Qt::Key_Up, true); }, 88, 8},
      {"left", [&] { vw.Key(Qt::Key_Left); }, 80, 8},
      {"thumb small", [&] { thumb(vbar, 50); }, 80, 50},
      {"thumb jump", [&] { thumb(vbar, 320); }, 80, 320},
      {"thumb back", [&] { thumb(hbar, 3); }, 3, 320},
      {"bar line", [&] { vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 3, 328},
      {"bar page", [&] { vbar->triggerAction(QAbstractSlider::SliderPageStepSub); }, 3, 248},
      {"home", [&] { vw.Key(Qt::Key_Home); }, 0, 248},
      {"ctrl page up", [&] { vw.Key(Qt::Key_PageUp, true); }, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(vw.v().HorizPos(), s.h);
    EXPECT_EQ(vw.v().VertPos(), s.v);
    EXPECT_EQ(vbar->value(), s.v);
    std::string first;
    // A band left wrong by moving the old contents shows in the screen picture, an error in
    // painting itself in the grab, so both are compared.
    EXPECT_EQ(Mismatches(screenShows(), want, s.h, s.v, nullptr, &first), 0) << first;
    EXPECT_EQ(Mismatches(test::Grab(vw.win.viewport()), want, s.h, s.v, nullptr, &first), 0) << first;
  }
}

TEST(ViewerWindow, PageKeysChangePagesAndKeysWaitWhileDragging) {
  Files& f = Oracle();
  Viewer vw;
  ASSERT_EQ(vw.Load(f.a.path), 0);
  // Loading itself reports page 1, so the list is not empty when the keys start.
  EXPECT_EQ(vw.pageChanges, (std::vector<int>{1}));
  vw.Key(Qt::Key_PageUp);  // page 1: nothing
  vw.Key(Qt::Key_PageDown);
  vw.Key(Qt::Key_PageDown);  // last page: nothing
  vw.Key(Qt::Key_Home, true);
  vw.Key(Qt::Key_End, true);
  vw.Key(Qt::Key_Home, true);
  vw.Key(Qt::Key_Home, true);  // on page 1 only scrolls home: no notification
  // Of the seven keys four change the page: Page Down to 2, Ctrl+Home to 1, Ctrl+End to 2 and
  // Ctrl+Home to 1.
  EXPECT_EQ(vw.pageChanges, (std::vector<int>{1, 2, 1, 2, 1}));
  EXPECT_EQ(vw.win.Send(VWM_GETCURPAGE), 1);
  vw.Mouse(QEvent::MouseButtonPress, {20, 20});
  ASSERT_TRUE(vw.v().Dragging());
  vw.Key(Qt::Key_PageDown);
  vw.Key(Qt::Key_Down);
  EXPECT_EQ(vw.win.Send(VWM_GETCURPAGE), 1);
  EXPECT_EQ(vw.v().VertPos(), 0);
  vw.Mouse(QEvent::MouseButtonRelease, {20, 20});
  // The same key that did nothing during the drag scrolls by 8 once the button is up.
  vw.Key(Qt::Key_Down);
  EXPECT_EQ(vw.v().VertPos(), 8);
}

// Drags on scrolled, scaled views: the inverted area and the clipboard copy are the
// reference region exactly.
TEST(ViewerWindow, DraggedMarksShowInvertedAndCopyExactly) {
  Files& f = Oracle();
  QClipboard* clip = QGuiApplication::clipboard();
  struct Case {
    const char* name;
    TViewScale scale;
    int scrollH, scrollV;       // thumb positions before the drag
    QPoint from, to;            // client points
    bool outAndBack;            // leave the window to the bottom right, tick, come back
  } cases[] = {
      {"forward at 1/2", {1, 2, 1, 2}, 100, 60, {10, 12}, {140, 90}, false},
      {"reversed at 2/3", {2, 3, 2, 3}, 33, 5, {200, 150}, {20, 30}, false},
      {"begun beyond the page at 1/6, reversed", {1, 6, 1, 6}, 0, 0, {300, 220}, {100, 50}, false},
      {"out with auto-scroll and back", {1, 2, 1, 2}, 0, 0, {50, 50}, {60, 70}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer vw(330, 250);
    vw.win.Send(VWM_SETAUTOSCALE, unpDoubleHeight);
    ASSERT_EQ(vw.Load(f.a.path), 0);
    vw.Scale(c.scale.HorizMult, c.scale.HorizDiv, c.scale.VertMult, c.scale.VertDiv);
    Viewer::Settle();
    vw.win.Engine().wmHScroll(SB_THUMBPOSITION, c.scrollH);
    vw.win.Engine().wmHScroll(SB_ENDSCROLL, 0);
    vw.win.Engine().wmVScroll(SB_THUMBPOSITION, c.scrollV);
    vw.win.Engine().wmVScroll(SB_ENDSCROLL, 0);
    ASSERT_EQ(vw.v().HorizPos(), c.scrollH);
    ASSERT_EQ(vw.v().VertPos(), c.scrollV);
    const Pix page = Reference(f.aPages[0], unpDoubleHeight, true, 0, c.scale);
    // The mark runs between the two page points under the pointer, cut to the page.
    const QPoint a = c.from + QPoint(c.scrollH, c.scrollV), b = c.to + QPoint(c.scrollH, c.scrollV);
    // min and max put the corners in order whichever way the drag ran. At 1/6 the page is 288
    // wide, so a drag begun at x 300 gives 287 as the right edge.
    const TViewRect want{std::max(std::min(a.x(), b.x()), 0), std::max(std::min(a.y(), b.y()), 0),
                         std::min(std::max(a.x(), b.x()), page.w - 1), std::min(std::max(a.y(), b.y()), page.h - 1)};
    vw.Mouse(QEvent::MouseButtonPress, c.from);
    if (c.outAndBack) {
      const int cw = vw.win.viewport()->width(), ch = vw.win.viewport()->height();
      vw.Mouse(QEvent::MouseMove, {cw + 30, ch + 5});  // 30 right: two steps; 5 below: one
      EXPECT_TRUE(vw.v().AutoScrollRunning());
      EXPECT_EQ(vw.v().HorizPos(), 16);
      EXPECT_EQ(vw.v().VertPos(), 8);
      // With the pointer still outside, a tick scrolls by the same two steps and one step again,
      // from 16, 8 to 32, 16.
      vw.win.Engine().wmTimer();
      EXPECT_EQ(vw.v().HorizPos(), 32);
      EXPECT_EQ(vw.v().VertPos(), 16);
      // The anchor keeps its page point (50, 50) while the other corner follows the last visible
      // column and row, not the pointer outside.
      EXPECT_EQ(vw.v().Mark(), (TViewRect{50, 50, 32 + cw - 1, 16 + ch - 1}));
      // Back inside: the timer stops and the mark follows the pointer again.
      const QPoint back = c.to - QPoint(32, 16);
      // back is c.to less the scroll of 32, 16: client (28, 54) lies over page point (60, 70).
      // That lets want, worked out for scroll 0, hold for this case too.
      vw.Mouse(QEvent::MouseMove, back + QPoint(5, 5));
      EXPECT_FALSE(vw.v().AutoScrollRunning());
      EXPECT_EQ(vw.v().Mark(), (TViewRect{50, 50, c.to.x() + 5, c.to.y() + 5}));
      vw.Mouse(QEvent::MouseMove, back);
      vw.Mouse(QEvent::MouseButtonRelease, back);
    } else {
      vw.Mouse(QEvent::MouseMove, (c.from + c.to) / 2);
      vw.Mouse(QEvent::MouseMove, c.to);
      vw.Mouse(QEvent::MouseButtonRelease, c.to);
    }
    ASSERT_TRUE(vw.v().MarkShown());
    EXPECT_EQ(vw.v().Mark(), want);
    ExpectShows(vw, page, &want);
    ASSERT_EQ(vw.win.Send(VWM_COPY), 0);
    MonoBitmap got;
    ASSERT_EQ(MonoBitmapFromQImage(clip->image().convertToFormat(QImage::Format_Mono), got), 0);
    // Both edges belong to the mark, hence the + 1: columns 110 to 240 and rows 72 to 150 make 131
    // x 79.
    Pix region = Pix::Blank(want.right - want.left + 1, want.bottom - want.top + 1);
    for (int y = 0; y < region.h; ++y)
      for (int x = 0; x < region.w; ++x) region.set(x, y, page.at(want.left + x, want.top + y));
    EXPECT_EQ(test::FromPaperBits(got), region);
  }
}

TEST(ViewerWindow, MarkEdgeCases) {
  Files& f = Oracle();
  Viewer vw;
  // With nothing loaded the answer is kViewerNoImage; once a page is there but no mark, VWM_COPY
  // gives kViewerNoMark instead.
  ASSERT_EQ(vw.win.Send(VWM_SELECTALL), kViewerNoImage);
  ASSERT_EQ(vw.win.Send(VWM_COPY), kViewerNoImage);
  ASSERT_EQ(vw.Load(f.a.path), 0);
  // A click without movement leaves no mark.
  vw.Mouse(QEvent::MouseButtonPress, {10, 10});
  vw.Mouse(QEvent::MouseButtonRelease, {10, 10});
  EXPECT_FALSE(vw.v().MarkShown());
  EXPECT_EQ(vw.win.Send(VWM_COPY), kViewerNoMark);
  // (10, 10) to (5, 5): the dragged corner is the top-left one.
  vw.Mouse(QEvent::MouseButtonPress, {10, 10});
  vw.Mouse(QEvent::MouseMove, {5, 5});
  EXPECT_EQ(vw.v().DraggedCorner(), 3);
  vw.Mouse(QEvent::MouseButtonRelease, {5, 5});
  // The mark is reported with left and top as the smaller values even though the drag ran up and
  // left.
  EXPECT_EQ(vw.v().Mark(), (TViewRect{5, 5, 10, 10}));
  // The selections follow one another on the same viewer, so a wholly outside one must also remove
  // the mark set before it.
  struct Sel {
    const char* name;
    TViewRect in;
    bool shown;
    TViewRect out;
  } sels[] = {
      {"reversed", {30, 40, 10, 20}, true, {10, 20, 30, 40}},
      {"beyond right and bottom", {1700, 1090, 5000, 5000}, true, {1700, 1090, 1727, 1099}},
      {"negative", {-50, -50, 3, 2}, true, {0, 0, 3, 2}},
      {"wholly outside", {2000, 10, 2100, 20}, false, {}},
      {"wholly above", {10, -30, 20, -1}, false, {}},
  };
  for (const Sel& s : sels) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(vw.win.Send(VWM_SELECT, 0, reinterpret_cast<std::intptr_t>(&s.in)), 0);
    EXPECT_EQ(vw.v().MarkShown(), s.shown);
    if (s.shown) {
      EXPECT_EQ(vw.v().Mark(), s.out);
    }
    EXPECT_EQ(vw.win.Send(VWM_COPY), s.shown ? 0 : kViewerNoMark);
  }
  EXPECT_EQ(vw.win.Send(VWM_SELECTALL), 0);
  // Both edges are inclusive, so the whole 1728 x 1100 page ends at 1727, 1099.
  EXPECT_EQ(vw.v().Mark(), (TViewRect{0, 0, 1727, 1099}));
  // A layout removes the mark.
  vw.win.Send(VWM_GOTOPAGE, 2);
  EXPECT_FALSE(vw.v().MarkShown());
}

}  // namespace
}  // namespace vel
