// Failures and re-entry: a failed load or page error leaves the viewer empty, and then every
// message and input answers consistently; every request that can arrive through the yield
// hook while a page decodes is refused or stored without touching the page being decoded,
// and closing the window in the middle aborts the decode (the sanitizer build checks it).
#include "faxview/viewer_window.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <memory>

#include "platform/core/yield.h"
#include "tests/faxview/viewer_fixtures.h"

namespace vel {
namespace {

using test::Bytes;

struct Fixture {
  test::TempDir dir;
  std::string three, other, noPages, noPageData, badSecond, notApf;
};

// The files are built on the first call and the Fixture is never deleted, so the paths hold for
// the whole run. Tests share them and must not change them on disk.
Fixture& Files() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    std::vector<test::RasterPage> pages;
    // Heights run 400, 410, 420, so a page can be told by its height: the decode tests expect 410
    // for page 2.
    for (int i = 0; i < 3; ++i) pages.push_back(test::OraclePage(1728, 400 + 10 * i, 10 + i));
    f->three = test::WriteOracleApf(f->dir, "three.apf", pages, {pgHighResolution, pgHighResolution, pgHighResolution}).path;
    f->other = test::WriteOracleApf(f->dir, "other.apf", {test::OraclePage(2048, 300, 7)}, {pgHighResolution | pgWide}).path;
    f->noPages = f->dir.Write("none.apf", test::MakeAPF({}, 0));
    f->noPageData = f->dir.Write("nodata.apf", test::MakeAPF({}, 1));  // one page promised, none there
    const Bytes good = test::ReadFileBytes(f->three);
    // Half the bytes still hold enough for the load and page 1, so the failure comes later, on the
    // way to page 2.
    Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));  // pages 2 and 3 missing
    f->badSecond = f->dir.Write("cut.apf", cut);
    f->notApf = f->dir.Write("plain.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    return f;
  }();
  return *f;
}

// Base classes are constructed before members, so the Qt application exists by the time Viewer
// creates its widget.
struct AppFirst {
  AppFirst() { test::App(); }
};

// Owns the window through a pointer so that a test can destroy it in the middle of a call.
struct Viewer : AppFirst {
  Viewer() : win(std::make_unique<TViewerWindow>()) {
    win->resize(300, 200);
    win->show();
    proc = [this](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
      if (m == VWM_PAGECHANGED) pageChanges.push_back(static_cast<int>(lp));
      if (m == VWM_ERROR) {
        errors.push_back(static_cast<int>(static_cast<std::intptr_t>(wp)));
        // The page count is asked for from inside the notification, which records what the viewer
        // held at that moment rather than after the call.
        pagesAtError = static_cast<int>(win->Send(VWM_GETNUMPAGES));
      }
      return 0;
    };
    win->Send(VWM_SETWNDPROC, 0, reinterpret_cast<std::intptr_t>(&proc));
    QCoreApplication::processEvents();
  }
  std::intptr_t Load(const std::string& p) { return win->Send(VWM_SETFILE, 0, reinterpret_cast<std::intptr_t>(p.c_str())); }
  std::unique_ptr<TViewerWindow> win;
  WindowProc proc;
  std::vector<int> pageChanges, errors;
  int pagesAtError = -1;
};

void Key(TViewerWindow& w, int key, bool ctrl) {
  QKeyEvent e(QEvent::KeyPress, key, ctrl ? Qt::ControlModifier : Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}

void Mouse(TViewerWindow& w, QEvent::Type type, QPoint at) {
  QMouseEvent e(type, QPointF(at), QPointF(at), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.viewport(), &e);
}

bool AllBackground(TViewerWindow& w) {
  const QImage img = test::Grab(w.viewport());
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) return false;
  return true;
}

// The empty viewer answers every message and input the same way.
void ExpectEmpty(Viewer& vw) {
  TViewerWindow& w = *vw.win;
  const TViewer& v = w.Engine();
  EXPECT_EQ(w.Send(VWM_GETNUMPAGES), 0);
  EXPECT_EQ(w.Send(VWM_GETCURPAGE), 0);
  // dim starts with nonzero fields so that the comparison proves the message clears it instead of
  // leaving it alone.
  TViewRect dim{1, 2, 3, 4};
  EXPECT_EQ(w.Send(VWM_GETPAGEDIM, 0, reinterpret_cast<std::intptr_t>(&dim)), 0);
  EXPECT_EQ(dim, TViewRect{});
  EXPECT_EQ(v.ScaledWidth(), 0);
  EXPECT_EQ(v.ScaledHeight(), 0);
  EXPECT_FALSE(v.MarkShown());
  const TViewRect sel{0, 0, 10, 10};
  const TViewScale half{1, 2, 1, 2};
  TPageImage img;
  // The messages run in table order on one viewer. Settings are accepted although no page is
  // there, but their arguments are still checked: rotation 7 is refused, and so is white space 2,
  // 5, while 5, 2 is accepted.
  struct Msg {
    std::uint32_t m;
    std::uintptr_t w;
    std::intptr_t l;
    std::intptr_t answer;
  } msgs[] = {
      {VWM_SELECTALL, 0, 0, kViewerNoImage},
      {VWM_SELECT, 0, reinterpret_cast<std::intptr_t>(&sel), kViewerNoImage},
      {VWM_COPY, 0, 0, kViewerNoImage},
      {VWM_GOTOPAGE, 1, 0, kViewerBadArg},
      {VWM_SETROTATION, 1, 0, 0},
      {VWM_SETROTATION, 7, 0, kViewerBadArg},
      {VWM_SETSCALE, 0, reinterpret_cast<std::intptr_t>(&half), 0},
      {VWM_STARTUPDATE, 0, 0, 0},
      {VWM_ENDUPDATE, 0, 0, 0},
      {VWM_GETBITMAP, 1, reinterpret_cast<std::intptr_t>(&img), 0},
      {VWM_SETLOADWHOLEFAX, 1, 0, 0},
      {VWM_SETLOADWHOLEFAX, 0, 0, 0},
      {VWM_SETWHITESPACE, 5, 2, 0},
      {VWM_SETWHITESPACE, 2, 5, kViewerBadArg},
      {VWM_SETSCROLL, 0, 16, 0},
      {0x1234, 0, 0, 0},
  };
  for (const Msg& m : msgs) EXPECT_EQ(w.Send(m.m, m.w, m.l), m.answer) << std::hex << m.m;
  // VWM_SETSCROLL with 0 and 16 sets the vertical step to 16, while the 0 leaves the horizontal
  // step at 8.
  EXPECT_EQ(v.VertStep(), 16);
  EXPECT_EQ(v.HorizStep(), 8);
  for (int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End, Qt::Key_Right})
    for (bool ctrl : {false, true}) Key(w, key, ctrl);
  Mouse(w, QEvent::MouseButtonPress, {5, 5});
  Mouse(w, QEvent::MouseMove, {-40, 500});
  w.Engine().wmTimer();
  Mouse(w, QEvent::MouseButtonRelease, {50, 50});
  for (int code = 0; code <= 9; ++code) {
    w.Engine().wmVScroll(code, 100);
    w.Engine().wmHScroll(code, 100);
  }
  EXPECT_FALSE(v.Dragging());
  EXPECT_EQ(v.VertPos(), 0);
  EXPECT_EQ(v.HorizPos(), 0);
  EXPECT_EQ(w.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(w.horizontalScrollBar()->maximum(), 0);
  EXPECT_TRUE(AllBackground(w));
}

TEST(ViewerFailures, FailedLoadsAndPageErrorsLeaveTheViewerEmpty) {
  Fixture& f = Files();
  struct Case {
    const char* name;
    std::string file;
    int load;        // result of the load
    int gotoPage;    // then asked for this page (0: none)
    int error;       // VWM_ERROR code expected (0: none)
  } cases[] = {
      {"page count 0", f.noPages, -8, 0, 0},
      {"no page data", f.noPageData, kAPFBadFile, 0, 0},
      {"page error on the way", f.badSecond, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer vw;
    // A fax is loaded first, so the viewer has a page to lose when the next load fails.
    ASSERT_EQ(vw.Load(f.other), 0);
    const std::intptr_t rc = vw.Load(c.file);
    if (c.load == kAPFBadFile) {
      EXPECT_LT(rc, 0);
    }
    else EXPECT_EQ(rc, c.load);
    // Going to the page answers 0 even though it fails; the failure is reported once, through
    // VWM_ERROR.
    if (c.gotoPage) {
      EXPECT_EQ(vw.win->Send(VWM_GOTOPAGE, static_cast<std::uintptr_t>(c.gotoPage)), 0);
      ASSERT_EQ(vw.errors.size(), 1u);
      EXPECT_LT(vw.errors[0], 0);
      EXPECT_EQ(vw.pagesAtError, 0) << "VWM_ERROR comes after the fax is disposed of";
    }
    ExpectEmpty(vw);
    // The next load works as on a fresh viewer.
    ASSERT_EQ(vw.Load(f.three), 0);
    EXPECT_EQ(vw.win->Send(VWM_GETNUMPAGES), 3);
    // ExpectEmpty has just sent rotation 1 and scale 1/2; the full width of 1728 shows that
    // neither carries over to the next load.
    EXPECT_EQ(vw.win->Engine().ScaledWidth(), 1728);
  }
  // A missing file and a file without the signature keep the fax shown.
  Viewer vw;
  ASSERT_EQ(vw.Load(f.three), 0);
  EXPECT_EQ(vw.Load(f.dir.File("missing.apf")), -2);
  EXPECT_EQ(vw.Load(f.notApf), kAPFBadFile);
  EXPECT_EQ(vw.win->Send(VWM_GETNUMPAGES), 3);
  EXPECT_EQ(vw.win->Engine().FileName(), f.three);
  EXPECT_EQ(vw.Load(""), 0);
  ExpectEmpty(vw);
}

// A handler of VWM_ERROR may load another fax at once: the layout is over when it runs.
TEST(ViewerFailures, ErrorHandlerMayLoadAgain) {
  Fixture& f = Files();
  Viewer vw;
  ASSERT_EQ(vw.Load(f.badSecond), 0);
  // This handler replaces the recording one, so errors stays empty in this test. It loads from
  // inside the notification, while the VWM_GOTOPAGE call is still on the stack.
  vw.proc = [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (m == VWM_ERROR) vw.Load(f.other);
    return 0;
  };
  vw.win->Send(VWM_SETWNDPROC, 0, reinterpret_cast<std::intptr_t>(&vw.proc));
  vw.win->Send(VWM_GOTOPAGE, 2);
  EXPECT_EQ(vw.win->Send(VWM_GETNUMPAGES), 1);
  EXPECT_EQ(vw.win->Engine().ScaledWidth(), 2048);
}

// The tests' hooks capture locals by reference, so the hook has to be cleared before those go. The
// destructor sets none rather than the earlier hook, so scopes must not be nested.
class HookScope {
 public:
  explicit HookScope(YieldHook h) { SetYieldHook(std::move(h)); }
  ~HookScope() { SetYieldHook(nullptr); }
};

TEST(ViewerReentry, RequestsFromTheYieldHookDuringADecode) {
  Fixture& f = Files();
  // act runs inside the decode, and answer is what it gets there. The two After fields are
  // compared when the outer page change has returned.
  struct Case {
    const char* name;
    std::function<std::intptr_t(Viewer& vw, Viewer& other)> act;
    std::intptr_t answer;
    int pageAfter;
    int scaledWidthAfter;
  };
  const TViewScale half{1, 2, 1, 2};
  const TViewRect sel{0, 0, 5, 5};
  const std::vector<Case> cases = {
      {"load", [&](Viewer& vw, Viewer&) { return vw.Load(f.other); }, kViewerBadArg, 2, 1728},
      {"unload", [&](Viewer& vw, Viewer&) { return vw.Load(""); }, kViewerBadArg, 2, 1728},
      {"drop", [&](Viewer& vw, Viewer&) { return std::intptr_t{vw.win->Engine().wmDropFiles({f.other})}; }, kViewerBadArg, 2, 1728},
      {"whole fax", [](Viewer& vw, Viewer&) { return vw.win->Send(VWM_SETLOADWHOLEFAX, 1); }, kViewerBadArg, 2, 1728},
      {"rotation", [](Viewer& vw, Viewer&) { return vw.win->Send(VWM_SETROTATION, 1); }, kViewerBadArg, 2, 1728},
      {"bitmap", [](Viewer& vw, Viewer&) {
         TPageImage img;
         return vw.win->Send(VWM_GETBITMAP, 1, reinterpret_cast<std::intptr_t>(&img));
       }, kViewerBadArg, 2, 1728},
      {"select all", [](Viewer& vw, Viewer&) { return vw.win->Send(VWM_SELECTALL); }, kViewerNoImage, 2, 1728},
      {"select", [&](Viewer& vw, Viewer&) { return vw.win->Send(VWM_SELECT, 0, reinterpret_cast<std::intptr_t>(&sel)); }, kViewerNoImage, 2, 1728},
      {"copy", [](Viewer& vw, Viewer&) { return vw.win->Send(VWM_COPY); }, kViewerNoImage, 2, 1728},
      {"page change", [](Viewer& vw, Viewer&) { return vw.win->Send(VWM_GOTOPAGE, 3); }, 0, 2, 1728},
      {"page change elsewhere", [](Viewer&, Viewer& other) { return other.win->Send(VWM_GOTOPAGE, 2); }, 0, 2, 1728},
      {"scale (used by the layout)", [&](Viewer& vw, Viewer&) { return vw.win->Send(VWM_SETSCALE, 0, reinterpret_cast<std::intptr_t>(&half)); }, 0, 2, 864},
      {"input and paint", [](Viewer& vw, Viewer&) {
         Key(*vw.win, Qt::Key_Down, false);
         Key(*vw.win, Qt::Key_End, true);
         Mouse(*vw.win, QEvent::MouseButtonPress, {5, 5});
         Mouse(*vw.win, QEvent::MouseMove, {50, 50});
         // A page still being decoded must paint as plain background; one pixel of another colour
         // turns the answer into 1.
         return std::intptr_t{AllBackground(*vw.win) ? 0 : 1};
       }, 0, 2, 1728},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer vw, other;
    ASSERT_EQ(vw.Load(f.three), 0);
    ASSERT_EQ(other.Load(f.three), 0);
    // No case expects 12345, so an act that was never run fails the comparison.
    std::intptr_t answer = 12345;
    int calls = 0;
    HookScope hook([&] {
      // Acting on the first call alone keeps a request that yields itself from starting again.
      // Later calls just return 0 and let the decode go on.
      if (calls++ == 0) answer = c.act(vw, other);
      return 0;
    });
    EXPECT_EQ(vw.win->Send(VWM_GOTOPAGE, 2), 0);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(answer, c.answer);
    // Even the request for page 3, which was answered 0, leaves page 2 current here.
    EXPECT_EQ(vw.win->Send(VWM_GETCURPAGE), c.pageAfter);
    EXPECT_EQ(vw.win->Engine().FileName(), f.three);
    EXPECT_EQ(vw.win->Engine().ScaledWidth(), c.scaledWidthAfter);
    // Page 2 is 410 high; the scale set in mid-decode halves it to 205, along with 1728 to 864.
    EXPECT_EQ(vw.win->Engine().ScaledHeight(), c.scaledWidthAfter == 864 ? 205 : 410);
    EXPECT_EQ(vw.win->Engine().Rotation(), 0);
    EXPECT_FALSE(vw.win->Engine().Dragging() && !vw.win->Engine().PageShown());
    // The second viewer answered 0 to the request for page 2 but is still on page 1 at this point.
    EXPECT_EQ(other.win->Send(VWM_GETCURPAGE), 1);
    EXPECT_TRUE(vw.errors.empty());
  }
}

// Closing the window while it decodes aborts the decode; the engine goes when the decoding
// call returns, and nothing is stored into it.
TEST(ViewerReentry, CloseDuringADecode) {
  Fixture& f = Files();
  // Way 0 changes the page of a loaded fax, way 1 loads into an empty viewer, and way 2 replaces a
  // fax with whole-fax loading switched on.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    Viewer vw;
    if (how == 2) vw.win->Send(VWM_SETLOADWHOLEFAX, 1);
    if (how != 1) {
      ASSERT_EQ(vw.Load(f.three), 0);
    }
    int calls = 0;
    HookScope hook([&] {
      // The window is destroyed inside its own message call. A later yield would raise calls to 2,
      // so the count of 1 below proves that decoding stopped.
      if (calls++ == 0) vw.win.reset();
      return 0;
    });
    TViewerWindow* w = vw.win.get();
    std::intptr_t rc = 0;
    // The message goes by handle because the window object is gone before the call returns.
    SendMessageTimeout(w->Handle(), how == 0 ? VWM_GOTOPAGE : VWM_SETFILE, 2,
                       how == 0 ? 0 : reinterpret_cast<std::intptr_t>(f.other.c_str()), std::chrono::milliseconds(0),
                       LatePolicy::Abandon, &rc);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(vw.win);
    if (how != 0) {
      EXPECT_EQ(rc, kViewerBadArg);
    }
  }
}

}  // namespace
}  // namespace vel
