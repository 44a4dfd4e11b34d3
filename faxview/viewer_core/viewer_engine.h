// TViewer: the engine behind a viewer window, in plain C++.
//
// It holds one APF fax as an array of page bitmaps (decoded on demand by its own
// TUnpackerEngine, inverted: a set bit is paper), lays out the current page at the current
// scale and rotation, keeps the scroll positions and the mark, and answers the window's
// input.  Everything it needs of its window goes through TViewerHost, so the arithmetic of
// layout, turns, scrolling and marking runs and is tested without a display.
//
// Coordinates: the scaled page is the current page bitmap at the scale of its last layout.
// Client point (x, y) shows scaled-page pixel (x + HorizPos, y + VertPos); the mark is kept
// in scaled-page coordinates, right and bottom inclusive, always inside the page.
//
// Re-entry: a page decode handles window messages (the yield hook).  While it runs no page
// is shown, loads, drops, rotation, whole-fax changes and bitmap requests answer -1002,
// selection and copy -8050, page changes of every viewer are dropped (one flag for the
// process) and scale changes are only stored.  Close() during a decode aborts it; the
// owner keeps the engine alive (shared_ptr) until the decoding call returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxformat/unpack.h"
#include "faxview/viewer_core/viewer_messages.h"
#include "platform/gfx/mono_bitmap.h"

namespace vel {

// What the engine asks of its window.  Client rectangles here are half open.
class TViewerHost {
 public:
  virtual ~TViewerHost() = default;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  virtual void InvalidateAll() = 0;
  virtual void InvalidateRect(int x, int y, int w, int h) = 0;
  // Moves the client contents by (dx, dy); the band uncovered is repainted.
  virtual void ScrollClient(int dx, int dy) = 0;
  virtual void UpdateNow() = 0;
  // Ranges 0..max (0..0 hides a bar) and positions.
  virtual void SetScrollBars(int vMax, int vPos, int hMax, int hPos) = 0;
  virtual void SetThumb(bool vertical, int pos) = 0;
  virtual void ShowBusyCursor(int cursor) = 0;
  virtual void RestoreCursor() = 0;
  virtual void StartAutoScrollTimer() = 0;  // 50 ms ticks until stopped
  virtual void StopAutoScrollTimer() = 0;
  virtual void PointerClientPos(int& x, int& y) const = 0;
  // Sends VWM_PAGECHANGED / VWM_ERROR to the viewer's own window.
  virtual void Notify(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
  // Places a copy on the clipboard (set bits paper); false when it cannot.
  virtual bool PlaceOnClipboard(const MonoBitmap& bitmap) = 0;
};

// A host without a window: every request does nothing, the client has no size.  A closed
// viewer talks to one; benchmarks and tests derive from it.
class TViewerNullHost : public TViewerHost {
 public:
  int ClientWidth() const override { return 0; }
  int ClientHeight() const override { return 0; }
  void InvalidateAll() override {}
  void InvalidateRect(int, int, int, int) override {}
  void ScrollClient(int, int) override {}
  void UpdateNow() override {}
  void SetScrollBars(int, int, int, int) override {}
  void SetThumb(bool, int) override {}
  void ShowBusyCursor(int) override {}
  void RestoreCursor() override {}
  void StartAutoScrollTimer() override {}
  void StopAutoScrollTimer() override {}
  void PointerClientPos(int& x, int& y) const override { x = y = 0; }
  void Notify(std::uint32_t, std::uintptr_t, std::intptr_t) override {}
  bool PlaceOnClipboard(const MonoBitmap&) override { return false; }
};

class TViewer {
 public:
  // Makes the unpacker; throws std::bad_alloc when it cannot.
  explicit TViewer(TViewerHost* host);
  ~TViewer();
  TViewer(const TViewer&) = delete;
  TViewer& operator=(const TViewer&) = delete;

  // The window goes: no more host calls; a running decode is aborted.
  void Close();
  bool Decoding() const noexcept { return decoding_; }

  // ---- loading, pages, scale (message handlers) ----
  int velViewSetFile(const std::string& name);
  int velViewGotoPage(int page);
  int velViewSetScale(const TViewScale* scale);
  int velViewStartUpdate();
  int velViewEndUpdate();
  int velViewSetAutoScale(std::uint32_t flags);
  int velViewSetWhitespace(std::uint32_t from, std::uint32_t to);
  int velViewSetLoadWholeFax(bool on);
  int velViewSetBusyCursor(int cursor);
  int velViewSetRotation(int rotation);
  int velViewSetFG(std::uint32_t rgb);
  int velViewSetBG(std::uint32_t rgb);
  int velViewSetScroll(std::uint32_t horizontal, std::uint32_t vertical);
  int velViewSelectAll();
  int velViewSelect(const TViewRect* rect);
  int velViewCopy();
  // A copy of the page (turned when it is stored, upright otherwise) into `out`: 1, or 0
  // for no such page or a failed decode (then VWM_ERROR), -1002 during a decode.
  int velViewGetBitmap(int page, TPageImage* out);
  int velViewGetNumPages() const noexcept { return pageCount_; }
  int velViewGetCurPage() const noexcept { return fileName_.empty() ? 0 : currentPage_; }
  int velViewGetPageDim(TViewRect* rect) const;
  int velViewGetPageFlags() const;
  int velViewSetDesignMode(const std::string& text);

  // Page navigation (keyboard).
  void vPageUp();
  void vPageDown();
  void vFirstPage();
  void vLastPage();

  // ---- window input ----
  void wmSize();
  // Scroll-bar request `code` (SB_ codes) with the thumb position for 4 and 5.
  void wmVScroll(int code, int pos);
  void wmHScroll(int code, int pos);
  // True when the key was used.
  bool wmKeyDown(int vk, bool ctrl);
  bool wmKeyUp(int vk);
  void wmLButtonDown(int x, int y);
  void wmMouseMove(int x, int y);
  void wmLButtonUp();
  void wmTimer();
  // Loads the first of the dropped files; its load result (or -1002 when nothing was
  // dropped or drops are refused).
  int wmDropFiles(const std::vector<std::string>& files);

  // ---- painting ----
  // The client area (x, y, w, h) as it shows: scaled page pixels (set bit paper), the mark
  // inverted, paper beyond the page and when no page is shown.
  MonoBitmap RenderClient(int x, int y, int w, int h) const;
  // A page is laid out and shown (not during a decode).
  bool PageShown() const noexcept;

  // ---- state ----
  const std::string& FileName() const noexcept { return fileName_; }
  int Rotation() const noexcept { return rotation_; }
  int ScaledWidth() const noexcept { return scaledWidth_; }
  int ScaledHeight() const noexcept { return scaledHeight_; }
  int HorizPos() const noexcept { return horizPos_; }
  int VertPos() const noexcept { return vertPos_; }
  int HorizMax() const noexcept { return horizMax_; }
  int VertMax() const noexcept { return vertMax_; }
  int HorizStep() const noexcept { return horizStep_; }
  int VertStep() const noexcept { return vertStep_; }
  bool MarkShown() const noexcept { return markShown_; }
  TViewRect Mark() const noexcept { return mark_; }
  bool Dragging() const noexcept { return dragging_; }
  int DraggedCorner() const noexcept { return corner_; }
  bool AutoScrollRunning() const noexcept { return timerRunning_; }
  bool CtrlDown() const noexcept { return ctrlDown_; }
  std::uint32_t FG() const noexcept { return fg_; }
  std::uint32_t BG() const noexcept { return bg_; }
  bool DesignMode() const noexcept { return designMode_; }
  const std::string& DesignText() const noexcept { return designText_; }
  bool AcceptsDroppedFiles() const noexcept { return acceptsDrops_; }
  void vInitDragDrop(bool on) noexcept { acceptsDrops_ = on; }
  bool LoadWholeFax() const noexcept { return wholeFax_; }
  TViewScale Scale() const noexcept { return {hMult_, hDiv_, vMult_, vDiv_}; }
  // The stored bitmap of a page (1-based), or null.
  const TPageImage* StoredPage(int page) const noexcept;
  TUnpackerEngine& Unpacker() noexcept { return *unpacker_; }
  // A scaled page up to this many bytes is kept whole for painting; larger ones are scaled
  // band by band as they are painted.  For tests.
  void SetScaledCacheLimit(std::size_t bytes) noexcept { cacheLimit_ = bytes; }
  bool ScaledPageCached() const noexcept { return !scaledCache_.empty(); }

  // True while any viewer of the process lays out a page.
  static bool InitPageBusy() noexcept;

 private:
  struct Page {
    TPageImage image;
    bool loaded = false;
  };

  void vDisposeFax();
  void vInitPage();
  // Decodes page `page` upright into `out`; 0 or the unpacker's code, kViewerBadArg when the
  // viewer closed or changed fax meanwhile (nothing may then be stored).
  int DecodePage(int page, TPageImage& out);
  // Turns a page just decoded by `turns` quarter turns: 0, or -8 (the page as it was).
  static int TurnImage(TPageImage& img, int turns);
  void LayoutScaled();
  void ResetView();

  void vInitScrollbars();
  void vCalcMaxScrollPos();
  void vScrollUpPrim(int n);
  void vScrollDownPrim(int n);
  void vScrollLeftPrim(int n);
  void vScrollRightPrim(int n);
  void vHomeVertical();
  void vEndVertical();
  void vHomeHorizontal();
  void vEndHorizontal();
  void Scroll(bool vertical, int code, int pos);

  void EndDrag();
  void vUpdateMarkRect(int x, int y);
  void SetMarkFrom(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by);
  // Scaled-page pixel bits of row `y` from column `x` for `w` pixels into `out` (bit 0 of
  // out is column x); columns beyond the page are paper.
  void ScaledRow(int y, int x, int w, std::uint8_t* out) const;
  const MonoBitmap* CurrentBitmap() const noexcept;

  TViewerHost* host_;
  UnpackerEnginePtr unpacker_;
  std::vector<Page> pages_;
  bool wholeFax_ = false;
  int busyCursor_ = 0;
  bool acceptsDrops_ = false;
  std::uint32_t fg_ = 0;
  std::uint32_t bg_ = 0xFFFFFF;
  int scaledWidth_ = 0, scaledHeight_ = 0;
  int vertStep_ = 8, horizStep_ = 8;
  bool inSize_ = false;
  bool vertTracking_ = false, horizTracking_ = false;
  int pageCount_ = 0;
  int currentPage_ = 0;
  int vertPos_ = 0, horizPos_ = 0;
  int vertMax_ = 0, horizMax_ = 0;
  std::uint32_t hMult_ = 1, hDiv_ = 1, vMult_ = 1, vDiv_ = 1;
  int rotation_ = 0;
  bool markShown_ = false;
  bool dragging_ = false;
  int corner_ = 1;
  bool timerRunning_ = false;
  TViewRect mark_;
  std::int64_t anchorX_ = 0, anchorY_ = 0;  // the drag's fixed corner, unclipped
  bool ctrlDown_ = false;
  std::string fileName_;
  std::string designText_;
  bool updateLock_ = false;
  bool designMode_ = false;

  bool decoding_ = false;
  bool closed_ = false;
  std::uint64_t generation_ = 0;  // changes with every fax loaded or disposed of
  MonoBitmap scaledCache_;        // the scaled page of the last layout, when it fits
  std::size_t cacheLimit_ = std::size_t{64} << 20;
};

}  // namespace vel
