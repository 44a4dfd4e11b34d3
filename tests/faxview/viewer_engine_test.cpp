// The plain engine behind a recording host: layout arithmetic, scroll ranges and the
// requests it makes of its window, auto-scroll steps, whole-fax mode with turns, bitmaps
// handed out, and the process-wide layout flag.
#include "faxview/viewer_core/viewer_engine.h"

#include <gtest/gtest.h>

#include "faxview/viewer_core/viewer_turn.h"
#include "tests/faxview/viewer_fixtures.h"

namespace vel {
namespace {

struct FakeHost final : TViewerHost {
  int cw = 200, ch = 150;
  int invalidateAll = 0, scrolls = 0, timerStarts = 0, timerStops = 0;
  int vMax = -1, hMax = -1;
  int px = 0, py = 0;
  std::vector<std::pair<std::uint32_t, std::intptr_t>> notes;
  int ClientWidth() const override { return cw; }
  int ClientHeight() const override { return ch; }
  void InvalidateAll() override { ++invalidateAll; }
  void InvalidateRect(int, int, int, int) override {}
  void ScrollClient(int, int) override { ++scrolls; }
  void UpdateNow() override {}
  void SetScrollBars(int v, int, int h, int) override {
    vMax = v;
    hMax = h;
  }
  void SetThumb(bool, int) override {}
  void ShowBusyCursor(int) override {}
  void RestoreCursor() override {}
  void StartAutoScrollTimer() override { ++timerStarts; }
  void StopAutoScrollTimer() override { ++timerStops; }
  void PointerClientPos(int& x, int& y) const override {
    x = px;
    y = py;
  }
  void Notify(std::uint32_t m, std::uintptr_t w, std::intptr_t l) override {
    notes.emplace_back(m, m == VWM_ERROR ? static_cast<std::intptr_t>(w) : l);
  }
  bool PlaceOnClipboard(const MonoBitmap&) override { return true; }
};

struct Fixture {
  test::TempDir dir;
  test::OracleFile three;
};

Fixture& Files() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    f->three = test::WriteOracleApf(f->dir, "three.apf",
                                    {test::OraclePage(1728, 1100, 1), test::OraclePage(1728, 300, 2),
                                     test::OraclePage(2048, 200, 3)},
                                    {pgHighResolution, pgHighResolution, pgHighResolution | pgWide});
    return f;
  }();
  return *f;
}

TEST(TViewer, LayoutScaleAndRanges) {
  FakeHost host;
  TViewer v(&host);
  ASSERT_EQ(v.velViewSetFile(Files().three.path), 0);
  EXPECT_EQ(host.notes, (std::vector<std::pair<std::uint32_t, std::intptr_t>>{{VWM_PAGECHANGED, 1}}));
  // The scroll maximum is the scaled size less the client size (the last column shows).
  EXPECT_EQ(host.hMax, 1728 - 200);
  EXPECT_EQ(host.vMax, 1100 - 150);
  const TViewScale half{50, 100, 50, 100};
  v.velViewSetScale(&half);
  EXPECT_EQ(v.ScaledWidth(), 864);
  EXPECT_EQ(v.ScaledHeight(), 550);
  const TViewScale same{3, 3, 0, 7};  // 3/3 is kept as 1/1, a factor of 0 counts as 1
  v.velViewSetScale(&same);
  EXPECT_EQ(v.Scale().HorizMult, 1u);
  EXPECT_EQ(v.Scale().HorizDiv, 1u);
  EXPECT_EQ(v.Scale().VertMult, 1u);
  EXPECT_EQ(v.Scale().VertDiv, 7u);
  EXPECT_EQ(v.ScaledHeight(), 1100 / 7);
  const TViewScale huge{0xFFFFFFFFu, 1, 0xFFFFFFFFu, 1};  // sizes in 64 bits, kept in range
  v.velViewSetScale(&huge);
  EXPECT_EQ(v.ScaledWidth(), 1 << 30);
  EXPECT_FALSE(v.ScaledPageCached());
  EXPECT_EQ(v.RenderClient(0, 0, 16, 16).width(), 16);
  // A page narrower than the window keeps its position as the maximum.
  host.cw = 1000;
  const TViewScale small{1, 2, 1, 2};
  v.velViewSetScale(&small);
  v.wmSize();
  EXPECT_EQ(host.hMax, 0);
  EXPECT_EQ(v.velViewSetScroll(0, 16), 0);
  EXPECT_EQ(v.HorizStep(), 8);
  EXPECT_EQ(v.VertStep(), 16);
}

TEST(TViewer, ScrollRequestsOfTheWindow) {
  FakeHost host;
  TViewer v(&host);
  ASSERT_EQ(v.velViewSetFile(Files().three.path), 0);
  // A horizontal jump wider than the client repaints all instead of scrolling.
  host.invalidateAll = host.scrolls = 0;
  v.wmHScroll(SB_PAGEDOWN, 0);
  EXPECT_EQ(v.HorizPos(), 80);
  EXPECT_EQ(host.scrolls, 1);
  host.cw = 50;
  v.wmSize();
  v.wmHScroll(SB_PAGEDOWN, 0);
  EXPECT_EQ(v.HorizPos(), 160);
  EXPECT_EQ(host.scrolls, 1);
  EXPECT_GE(host.invalidateAll, 1);
  // Thumb: a move within the client scrolls, a jump beyond it repaints.
  host.scrolls = 0;
  v.wmVScroll(SB_THUMBTRACK, 100);
  EXPECT_EQ(host.scrolls, 1);
  v.wmVScroll(SB_THUMBTRACK, 900);
  EXPECT_EQ(host.scrolls, 1);
  EXPECT_EQ(v.VertPos(), 900);
  // Past the end stops at the maximum, back past 0 stops at 0.
  v.wmVScroll(SB_PAGEDOWN, 0);
  EXPECT_EQ(v.VertPos(), 950);
  v.wmVScroll(SB_ENDSCROLL, 0);
  host.vMax = -1;
  for (int i = 0; i < 20; ++i) v.wmVScroll(SB_PAGEUP, 0);
  EXPECT_EQ(v.VertPos(), 0);
  EXPECT_EQ(host.vMax, -1) << "ranges are not recomputed while the bar is tracked";
  v.wmVScroll(SB_ENDSCROLL, 0);
  EXPECT_EQ(host.vMax, 950);
}

TEST(TViewer, AutoScrollSteps) {
  FakeHost host;
  TViewer v(&host);
  ASSERT_EQ(v.velViewSetFile(Files().three.path), 0);
  v.wmHScroll(SB_THUMBPOSITION, 400);
  v.wmHScroll(SB_ENDSCROLL, 0);
  v.wmLButtonDown(100, 100);
  struct Tick {
    int px, py, h;
  } ticks[] = {{-30, 50, 384}, {-10, 50, 376}, {-21, 50, 360}, {-20, 50, 352}};
  host.px = -30;
  host.py = 50;
  v.wmMouseMove(-30, 50);  // leaving: one tick at once, then the timer
  EXPECT_EQ(host.timerStarts, 1);
  EXPECT_EQ(v.HorizPos(), 384);
  for (std::size_t i = 1; i < std::size(ticks); ++i) {
    host.px = ticks[i].px;
    host.py = ticks[i].py;
    v.wmTimer();
    EXPECT_EQ(v.HorizPos(), ticks[i].h) << i;
  }
  EXPECT_EQ(v.Mark(), (TViewRect{352, 50, 500, 100}));
  v.wmMouseMove(60, 60);  // back inside: timer off, the mark follows
  EXPECT_FALSE(v.AutoScrollRunning());
  EXPECT_EQ(host.timerStops, 1);
  EXPECT_EQ(v.Mark(), (TViewRect{412, 60, 500, 100}));
  v.wmMouseMove(-5, 60);  // out again: it starts again
  EXPECT_EQ(host.timerStarts, 2);
  v.wmLButtonUp();
  EXPECT_EQ(host.timerStops, 2);
}

TEST(TViewer, WholeFaxModeTurnsAndBitmaps) {
  const Fixture& f = Files();
  const test::Pix p2 = test::LibtiffPage(f.three, 2);
  FakeHost host;
  TViewer v(&host);
  ASSERT_EQ(v.velViewSetFile(f.three.path), 0);
  ASSERT_EQ(v.velViewSetRotation(1), 0);
  TViewRect dim;
  v.velViewGetPageDim(&dim);
  EXPECT_EQ(dim, (TViewRect{0, 0, 1099, 1727}));
  // Another page than the current one comes upright, a copy for the caller.
  TPageImage img;
  ASSERT_EQ(v.velViewGetBitmap(2, &img), 1);
  EXPECT_EQ(test::FromPaperBits(img.Bitmap), p2);
  EXPECT_EQ(v.StoredPage(2), nullptr);
  ASSERT_EQ(v.velViewSetLoadWholeFax(true), 0);
  for (int p = 1; p <= 3; ++p) ASSERT_NE(v.StoredPage(p), nullptr) << p;
  EXPECT_EQ(test::FromPaperBits(v.StoredPage(2)->Bitmap), test::FromPaperBits(TurnBitmap(img.Bitmap, 1)));
  host.notes.clear();
  ASSERT_EQ(v.velViewSetRotation(3), 0);  // every page turns; the page shown is laid out again
  EXPECT_EQ(host.notes, (std::vector<std::pair<std::uint32_t, std::intptr_t>>{{VWM_PAGECHANGED, 1}}));
  EXPECT_EQ(test::FromPaperBits(v.StoredPage(2)->Bitmap), test::FromPaperBits(TurnBitmap(img.Bitmap, 3)));
  EXPECT_EQ(v.StoredPage(3)->Width, 200);
  ASSERT_EQ(v.velViewGotoPage(2), 0);
  ASSERT_EQ(v.velViewSetLoadWholeFax(false), 0);
  EXPECT_EQ(v.StoredPage(1), nullptr);
  EXPECT_NE(v.StoredPage(2), nullptr);
  EXPECT_EQ(v.StoredPage(3), nullptr);
  EXPECT_EQ(v.velViewSetRotation(4), kViewerBadArg);
  EXPECT_EQ(v.velViewGotoPage(4), kViewerBadArg);
  EXPECT_EQ(v.velViewGotoPage(0), kViewerBadArg);
  // A page turned from the stored rotation on the way in.
  ASSERT_EQ(v.velViewGotoPage(3), 0);
  EXPECT_EQ(v.ScaledWidth(), 200);
  EXPECT_EQ(v.ScaledHeight(), 2048);
}

TEST(TViewer, NoRotationStoredBeforeAFax) {
  FakeHost host;
  TViewer v(&host);
  EXPECT_EQ(v.velViewSetRotation(2), 0);
  EXPECT_EQ(v.Rotation(), 0);
  EXPECT_EQ(v.velViewGetCurPage(), 0);
  EXPECT_EQ(v.velViewGetNumPages(), 0);
}

}  // namespace
}  // namespace vel
