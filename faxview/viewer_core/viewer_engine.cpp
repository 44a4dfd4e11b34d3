/*
 * Holds the pages of one fax and does the viewing work behind the window: loading, turning,
 * scaling, scrolling, marking and painting. A file is checked, its pages are decoded, and
 * vInitPage then lays out the current page, resets the scroll position and notifies the host; page
 * changes, turns and scale changes also end in vInitPage. Scroll positions and the mark count in
 * pixels of the scaled page, and painting reads rows through ScaledRow. Calls can arrive while a
 * page is being decoded, so many methods first test decoding_, closed_ or the process-wide busy
 * flag.
 */
#include "faxview/viewer_core/viewer_engine.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "faxformat/apf.h"
#include "faxformat/converter.h"  // FileHasAPFSignature
#include "faxformat/pagebitmap.h"
#include "faxview/viewer_core/viewer_turn.h"
#include "platform/core/yield.h"
#include "platform/gfx/scale.h"

namespace vel {
namespace {

// One flag for the process: while any viewer lays out or decodes a page, page changes of
// every viewer are dropped.
bool gInitPageBusy = false;

// Stands in when a viewer has no host or has been closed, so host_ is never null and its calls
// need no test.
TViewerNullHost gNullHost;

// Shown size of `size` pixels at mult / div: truncated, at least 1, a factor of 0 counts
// as 1; kept small enough that positions plus client extents never overflow.
int ScaledExtent(int size, std::uint32_t mult, std::uint32_t div) {
  if (size <= 0) return 0;
  const std::int64_t m = mult ? mult : 1, d = div ? div : 1;
  // In 64 bits the product cannot overflow: size is below 2^31 and mult below 2^32. 1728 at 1/3
  // gives 576, and 5 at 1/10 gives 0, which the clamp raises to 1.
  const std::int64_t r = static_cast<std::int64_t>(size) * m / d;
  return static_cast<int>(std::clamp<std::int64_t>(r, 1, std::int64_t{1} << 30));
}

// Source range [first, last) of shown pixel d when s pixels are shown as n (as ScaleInkWins).
inline void Span(std::int64_t d, std::int64_t s, std::int64_t n, int& first, int& last) {
  first = static_cast<int>(d * s / n);
  last = static_cast<int>((d + 1) * s / n);
  // When enlarging, several shown pixels fall on one source pixel and the range would be empty:
  // with 2 pixels shown as 4, d = 0 gives 0 to 0, which becomes 0 to 1. When shrinking 3 to 2, the
  // ranges are 0 to 1 and 1 to 3, so no source pixel is skipped.
  if (last <= first) last = first + 1;
}

// `w` pixels of a row of `rowWidth` pixels from column x (which may lie outside) into out,
// first pixel in the top bit; pixels outside the row are set (paper).
void ExtractBits(const std::uint8_t* row, int rowWidth, std::int64_t x, int w, std::uint8_t* out) {
  const int bytes = (w + 7) / 8;
  for (int k = 0; k < bytes; ++k) {
    const std::int64_t X = x + 8 * static_cast<std::int64_t>(k);
    std::uint8_t v = 0;
    if (X >= 0 && X + 8 <= rowWidth) {
      const std::size_t b = static_cast<std::size_t>(X >> 3);
      const int s = static_cast<int>(X & 7);
      // From x = 10 the first byte is row[1] << 2 joined with row[2] >> 6. With a shift, byte b +
      // 1 holds pixel X + 7, which the test above has placed inside the row; without one it is not
      // read, as it may lie past the end.
      v = s ? static_cast<std::uint8_t>((row[b] << s) | (row[b + 1] >> (8 - s))) : row[b];
    } else {
      // A group that crosses or lies beyond an edge of the row is put together bit by bit.
      for (int t = 0; t < 8; ++t) {
        const std::int64_t p = X + t;
        const bool bit = p < 0 || p >= rowWidth || ((row[static_cast<std::size_t>(p >> 3)] >> (7 - (p & 7))) & 1);
        if (bit) v = static_cast<std::uint8_t>(v | (0x80 >> t));
      }
    }
    out[k] = v;
  }
  // Makes the unused bits of the last byte paper: for w = 10 the second byte is joined with 0x3F.
  if (w % 8) out[bytes - 1] = static_cast<std::uint8_t>(out[bytes - 1] | (0xFF >> (w % 8)));
}

}  // namespace

bool TViewer::InitPageBusy() noexcept { return gInitPageBusy; }

TViewer::TViewer(TViewerHost* host) : host_(host ? host : &gNullHost) {
  // Any failure to make the unpacker is reported as bad_alloc, so a constructed viewer has an
  // unpacker.
  if (NewUnpackerEngine(unpacker_, nullptr, {}) != 0 || !unpacker_) throw std::bad_alloc();
}

TViewer::~TViewer() { DisposeUnpackerEngine(unpacker_); }

void TViewer::Close() {
  // Must come before the host is replaced, since the real host has to stop its timer.
  EndDrag();
  host_ = &gNullHost;
  closed_ = true;
  // A decode may still be running further up the call stack. The flag asks it to stop, and its
  // callers test closed_ when it returns, before they touch pages or report anything.
  if (decoding_ && unpacker_) SetUnpackerFlags(*unpacker_, unpAbort);
}

// ---------------------------------------------------------------- pages and layout

const TPageImage* TViewer::StoredPage(int page) const noexcept {
  // Pages are numbered from 1 and stored from index 0. The result is null both for a number out of
  // range and for a page not decoded yet.
  if (page < 1 || page > pageCount_ || !pages_[static_cast<std::size_t>(page - 1)].loaded) return nullptr;
  return &pages_[static_cast<std::size_t>(page - 1)].image;
}

const MonoBitmap* TViewer::CurrentBitmap() const noexcept {
  const TPageImage* p = StoredPage(currentPage_);
  return p && p->HasBitmap() ? &p->Bitmap : nullptr;
}

// False during a decode, which keeps scrolling, marking and painting off the page meanwhile.
bool TViewer::PageShown() const noexcept { return !decoding_ && StoredPage(currentPage_) != nullptr; }

void TViewer::vDisposeFax() {
  pages_.clear();
  pageCount_ = 0;
  currentPage_ = 0;
  vertPos_ = horizPos_ = 0;
  fileName_.clear();
  // Tells a decode still under way that its result belongs to a fax no longer held.
  ++generation_;
  scaledWidth_ = scaledHeight_ = 0;
  scaledCache_ = MonoBitmap();
  markShown_ = false;
  EndDrag();
}

// The view of an empty or changed fax: bars hidden or reset, everything repainted.
void TViewer::ResetView() {
  vInitScrollbars();
  host_->InvalidateAll();
}

int TViewer::DecodePage(int page, TPageImage& out) {
  // The generation and a copy of the name are taken first, because the viewer may be called, and
  // even closed, before the decode returns.
  const std::uint64_t gen = generation_;
  const std::string name = fileName_;
  BusyGuard layout(gInitPageBusy);
  decoding_ = true;
  host_->ShowBusyCursor(busyCursor_);
  // Decoded into a local image, so `out` is untouched unless the whole page succeeds.
  TPageImage local;
  int rc;
  try {
    rc = RenderAPFPageBitmap(*unpacker_, name.c_str(), page, local, true);
  } catch (const std::bad_alloc&) {
    rc = kViewerNoMemory;
  }
  decoding_ = false;
  host_->RestoreCursor();
  // Tested before rc: once the fax has changed or the viewer is closed, even a good page must not
  // be used.
  if (closed_ || gen != generation_) return kViewerBadArg;
  if (rc < 0) return rc;
  out = std::move(local);
  return 0;
}

int TViewer::TurnImage(TPageImage& img, int turns) {
  if (turns == 0 || !img.HasBitmap()) return 0;
  try {
    img.Bitmap = TurnBitmap(img.Bitmap, turns);
  } catch (const std::bad_alloc&) {
    return kViewerNoMemory;
  }
  // A quarter turn swaps the sides, so the sizes are read back from the turned bitmap. If turning
  // runs out of memory, the image is still as it was.
  img.Width = img.Bitmap.width();
  img.Height = img.Bitmap.height();
  return 0;
}

void TViewer::LayoutScaled() {
  const MonoBitmap* bmp = CurrentBitmap();
  // The old scaled copy is released before a new one is made, so the two never take memory
  // together.
  scaledCache_ = MonoBitmap();
  if (!bmp) {
    scaledWidth_ = scaledHeight_ = 0;
    return;
  }
  scaledWidth_ = ScaledExtent(bmp->width(), hMult_, hDiv_);
  scaledHeight_ = ScaledExtent(bmp->height(), vMult_, vDiv_);
  // At natural size ScaledRow reads the page bitmap directly and no copy is needed.
  if (scaledWidth_ == bmp->width() && scaledHeight_ == bmp->height()) return;
  const std::size_t bytes = static_cast<std::size_t>((scaledWidth_ + 7) / 8) * static_cast<std::size_t>(scaledHeight_);
  // Rows are rounded up to whole bytes: 864 by 1100 pixels take 108 * 1100 = 118800 bytes. Above
  // the limit the cache stays empty and ScaledRow computes the pixels on demand.
  if (bytes > cacheLimit_) return;
  try {
    scaledCache_ = ScaleInkWins(*bmp, scaledWidth_, scaledHeight_, InkBit::Clear);
  } catch (const std::bad_alloc&) {
    scaledCache_ = MonoBitmap();  // painted band by band instead
  }
}

// Lays out the current page, decoding it first if necessary. currentPage_ must already be a valid
// number from 1. Does nothing without a fax, after Close, or while any viewer is busy, so callers
// that change the page number test the busy flag before doing so.
void TViewer::vInitPage() {
  if (pages_.empty() || gInitPageBusy || closed_) return;
  std::uint32_t note = VWM_PAGECHANGED;
  int code = 0;
  {
    BusyGuard busy(gInitPageBusy);
    Page& cur = pages_[static_cast<std::size_t>(currentPage_ - 1)];
    if (!wholeFax_ && !cur.loaded) {
      // Without whole-fax loading only one page is held; the others are dropped before the new one
      // is decoded.
      for (Page& p : pages_) p = Page{};
      TPageImage img;
      code = DecodePage(currentPage_, img);
      if (closed_) return;
      // Pages come out of the file unturned, so a newly decoded one gets the rotation in force.
      if (code == 0) code = TurnImage(img, rotation_);
      if (code < 0) {
        note = VWM_ERROR;
      } else {
        pages_[static_cast<std::size_t>(currentPage_ - 1)] = Page{std::move(img), true};
      }
    }
    if (note == VWM_ERROR) {
      // A page that cannot be decoded or turned takes the whole fax with it; the host then learns
      // the code.
      vDisposeFax();
      ResetView();
    } else {
      vertPos_ = horizPos_ = 0;
      LayoutScaled();
      markShown_ = false;
      EndDrag();
      vInitScrollbars();
      host_->InvalidateAll();
    }
  }
  // Sent once the layout is over, so that a handler may load or turn pages again.
  if (note == VWM_ERROR) {
    host_->Notify(VWM_ERROR, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(code)), 0);
  } else {
    host_->Notify(VWM_PAGECHANGED, 0, currentPage_);
  }
}

int TViewer::velViewSetFile(const std::string& name) {
  // A load during a decode would replace the pages being filled, so it is refused.
  if (decoding_) return kViewerBadArg;
  if (name.empty()) {
    vDisposeFax();
    ResetView();
    return 0;
  }
  std::error_code ec;
  // This test and the next come before vDisposeFax, so a missing or foreign file leaves the fax
  // shown as it is. Any later failure leaves the viewer empty.
  if (!std::filesystem::is_regular_file(name, ec)) return -2;
  if (!FileHasAPFSignature(name)) return kAPFBadFile;
  vDisposeFax();
  // Has to follow vDisposeFax, which clears the name; DecodePage reads it.
  fileName_ = name;
  host_->InvalidateAll();
  // Paints the empty view now, since decoding may take a while.
  host_->UpdateNow();
  auto fail = [this](int rc) {
    vDisposeFax();
    ResetView();
    return rc;
  };
  TAPFFileHeader header;
  if (const int rc = ReadAPFFileHeader(unpacker_.get(), name.c_str(), header); rc < 0) return fail(rc);
  if (header.PageCount == 0) return fail(kViewerNoMemory);
  pages_.assign(header.PageCount, Page{});
  pageCount_ = header.PageCount;
  // No page is current while the file loads, so nothing half loaded can be shown.
  currentPage_ = 0;
  // Otherwise only page 1 is decoded here; vInitPage finds it loaded and does not decode it again.
  const int last = wholeFax_ ? pageCount_ : 1;
  for (int p = 1; p <= last; ++p) {
    TPageImage img;
    const int rc = DecodePage(p, img);
    if (closed_) return kViewerBadArg;
    if (rc < 0) return fail(rc);
    pages_[static_cast<std::size_t>(p - 1)] = Page{std::move(img), true};
  }
  // The new fax starts unturned at natural size. These values must be set before vInitPage, which
  // uses them for the layout.
  currentPage_ = 1;
  rotation_ = 0;
  hMult_ = hDiv_ = vMult_ = vDiv_ = 1;
  vInitPage();
  return 0;
}

void TViewer::vPageUp() {
  // The busy test has to come before the number changes; vInitPage would return without a layout
  // and leave the number and the view apart.
  if (pages_.empty() || gInitPageBusy || currentPage_ <= 1) return;
  --currentPage_;
  vInitPage();
}

void TViewer::vPageDown() {
  if (pages_.empty() || gInitPageBusy || currentPage_ >= pageCount_) return;
  ++currentPage_;
  vInitPage();
}

void TViewer::vFirstPage() {
  if (pages_.empty() || gInitPageBusy) return;
  // Already on this page: it only scrolls to the top left corner, without a new layout or a page
  // notification.
  if (currentPage_ == 1) {
    vHomeVertical();
    vHomeHorizontal();
    return;
  }
  currentPage_ = 1;
  vInitPage();
}

void TViewer::vLastPage() {
  if (pages_.empty() || gInitPageBusy) return;
  if (pageCount_ == 1 || currentPage_ == pageCount_) {
    vHomeVertical();
    vHomeHorizontal();
    return;
  }
  currentPage_ = pageCount_;
  vInitPage();
}

int TViewer::velViewGotoPage(int page) {
  // A request during a layout or decode is dropped without an error.
  if (gInitPageBusy) return 0;
  if (page < 1 || page > pageCount_) return kViewerBadArg;
  currentPage_ = page;
  vInitPage();
  return 0;
}

int TViewer::velViewSetScale(const TViewScale* s) {
  if (!s) return 0;
  const TViewScale old = Scale();
  auto pair = [](std::uint32_t m, std::uint32_t d, std::uint32_t& om, std::uint32_t& od) {
    m = m ? m : 1;
    d = d ? d : 1;
    // 3/3 is stored as 1/1, so switching between equal pairs does not count as a change. Other
    // fractions are not reduced: going from 1/2 to 2/4 lays the page out again.
    if (m == d) m = d = 1;
    om = m;
    od = d;
  };
  pair(s->HorizMult, s->HorizDiv, hMult_, hDiv_);
  pair(s->VertMult, s->VertDiv, vMult_, vDiv_);
  const bool changed = old.HorizMult != hMult_ || old.HorizDiv != hDiv_ || old.VertMult != vMult_ || old.VertDiv != vDiv_;
  // Under the update lock the factors are only stored, and velViewEndUpdate does the layout.
  if (!pages_.empty() && changed && !updateLock_) vInitPage();
  return 0;
}

int TViewer::velViewStartUpdate() {
  updateLock_ = true;
  return 0;
}

int TViewer::velViewEndUpdate() {
  // The lock is a flag, not a count, so the first end releases it however many starts came before.
  // The layout that follows runs even if nothing changed, and scrolls back to the top left corner.
  updateLock_ = false;
  vInitPage();
  return 0;
}

int TViewer::velViewSetAutoScale(std::uint32_t flags) {
  // Both bits are cleared first, so a mode set earlier does not stay on beside the new one. Bits
  // outside these two are ignored.
  ClearUnpackerFlags(*unpacker_, unpDoubleHeight | unpHalfWidth);
  SetUnpackerFlags(*unpacker_, static_cast<std::uint16_t>(flags & (unpDoubleHeight | unpHalfWidth)));
  return 0;
}

int TViewer::velViewSetWhitespace(std::uint32_t from, std::uint32_t to) {
  return SetUnpackerWhitespace(*unpacker_, from, to);
}

int TViewer::velViewSetLoadWholeFax(bool on) {
  if (decoding_) return kViewerBadArg;
  const bool was = wholeFax_;
  wholeFax_ = on;
  if (pages_.empty() || was == on) return 0;
  // Switching off frees all pages but the current one, which stays on view without a new decode.
  if (!on) {
    for (int p = 1; p <= pageCount_; ++p)
      if (p != currentPage_) pages_[static_cast<std::size_t>(p - 1)] = Page{};
    return 0;
  }
  for (int p = 1; p <= pageCount_; ++p) {
    if (pages_[static_cast<std::size_t>(p - 1)].loaded) continue;
    TPageImage img;
    int rc = DecodePage(p, img);
    if (closed_) return kViewerBadArg;
    // Pages added later are turned like those already loaded, so the whole fax keeps one rotation.
    if (rc == 0) rc = TurnImage(img, rotation_);
    if (rc < 0) {
      vDisposeFax();
      ResetView();
      return rc;
    }
    pages_[static_cast<std::size_t>(p - 1)] = Page{std::move(img), true};
  }
  return 0;
}

int TViewer::velViewSetBusyCursor(int cursor) {
  busyCursor_ = cursor;
  return 0;
}

int TViewer::velViewSetRotation(int r) {
  if (decoding_ || r < 0 || r > 3) return kViewerBadArg;
  if (pages_.empty() || r == rotation_) return 0;
  // The stored bitmaps are already turned, so only the difference is applied: from 3 to 1 it is (1
  // - 3 + 4) % 4 = 2 turns, from 1 to 0 it is 3.
  const int step = (r - rotation_ + 4) % 4;
  // All pages turn or none does.
  std::vector<std::pair<std::size_t, MonoBitmap>> turned;
  try {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      const bool wanted = wholeFax_ || static_cast<int>(i) + 1 == currentPage_;
      if (wanted && pages_[i].loaded && pages_[i].image.HasBitmap())
        turned.emplace_back(i, TurnBitmap(pages_[i].image.Bitmap, step));
    }
  } catch (const std::bad_alloc&) {
    return kViewerNoMemory;
  }
  // Reached only when every turn has succeeded. Pages not loaded need no work here, since
  // vInitPage turns them when they are decoded.
  for (auto& [i, b] : turned) {
    TPageImage& img = pages_[i].image;
    img.Width = b.width();
    img.Height = b.height();
    img.Bitmap = std::move(b);
  }
  rotation_ = r;
  vInitPage();
  return 0;
}

int TViewer::velViewSetFG(std::uint32_t rgb) {
  fg_ = rgb & 0xFFFFFF;
  return 0;
}

int TViewer::velViewSetBG(std::uint32_t rgb) {
  bg_ = rgb & 0xFFFFFF;
  return 0;
}

// A step of 0 leaves the present one in force.
int TViewer::velViewSetScroll(std::uint32_t horizontal, std::uint32_t vertical) {
  // Steps stay within what ten-step jumps can add up without overflow.
  if (horizontal) horizStep_ = static_cast<int>(std::min<std::uint32_t>(horizontal, 1u << 20));
  if (vertical) vertStep_ = static_cast<int>(std::min<std::uint32_t>(vertical, 1u << 20));
  return 0;
}

// Returns 1 when `out` has a bitmap and 0 when there is none. A page not held is decoded for this
// call alone and not kept; a decoding error goes to the host as VWM_ERROR, and the result is 0.
int TViewer::velViewGetBitmap(int page, TPageImage* out) {
  if (decoding_) return kViewerBadArg;
  if (!out || page < 1 || page > pageCount_) return 0;
  if (const TPageImage* stored = StoredPage(page)) {
    out->Width = stored->Width;
    out->Height = stored->Height;
    out->Bitmap = stored->Bitmap;
    return out->HasBitmap() ? 1 : 0;
  }
  TPageImage img;
  const int rc = DecodePage(page, img);
  if (closed_) return 0;
  if (rc < 0) {
    host_->Notify(VWM_ERROR, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(rc)), 0);
    return 0;
  }
  *out = std::move(img);
  return out->HasBitmap() ? 1 : 0;
}

int TViewer::velViewGetPageDim(TViewRect* rect) const {
  if (!rect) return 0;
  *rect = TViewRect{};
  const MonoBitmap* b = fileName_.empty() ? nullptr : CurrentBitmap();
  // The size is that of the page as turned but not scaled, with inclusive edges: 1728 by 2200
  // pixels give right = 1727 and bottom = 2199.
  if (b && !decoding_) *rect = TViewRect{0, 0, b->width() - 1, b->height() - 1};
  return 0;
}

// The flags are those of the page header the unpacker holds at the moment, which need not belong
// to the current page.
int TViewer::velViewGetPageFlags() const { return unpacker_->PageHeader.Flags; }

int TViewer::velViewSetDesignMode(const std::string& text) {
  designMode_ = true;
  designText_ = text;
  host_->InvalidateAll();
  return 0;
}

// ---------------------------------------------------------------- scrolling

void TViewer::vCalcMaxScrollPos() {
  if (!PageShown()) {
    vertMax_ = horizMax_ = 0;
    return;
  }
  const int cw = host_->ClientWidth(), ch = host_->ClientHeight();
  // 1000 pixels in a client of 800 can scroll by 200. When the page fits, the limit is the present
  // position rather than 0, so a view scrolled before the window grew can still be scrolled back.
  horizMax_ = cw < scaledWidth_ ? scaledWidth_ - cw : horizPos_;
  vertMax_ = ch < scaledHeight_ ? scaledHeight_ - ch : vertPos_;
}

void TViewer::vInitScrollbars() {
  vCalcMaxScrollPos();
  host_->SetScrollBars(vertMax_, vertPos_, horizMax_, horizPos_);
}

void TViewer::vScrollUpPrim(int n) {
  if (!PageShown()) return;
  // Cut to the distance left, so the position never goes below 0; at the edge nothing is left and
  // the call ends.
  n = std::min(n, vertPos_);
  if (n <= 0) return;
  vertPos_ -= n;
  host_->ScrollClient(0, n);
  host_->UpdateNow();
  // At 0 the limits are worked out again, so a bar kept only for scrolling back can go. During a
  // thumb drag this waits for SB_ENDSCROLL.
  if (vertPos_ == 0 && !vertTracking_) vInitScrollbars();
  else host_->SetThumb(true, vertPos_);
}

void TViewer::vScrollDownPrim(int n) {
  if (!PageShown()) return;
  n = std::min(n, vertMax_ - vertPos_);
  if (n <= 0) return;
  vertPos_ += n;
  host_->ScrollClient(0, -n);
  host_->UpdateNow();
  host_->SetThumb(true, vertPos_);
}

void TViewer::vScrollLeftPrim(int n) {
  if (!PageShown()) return;
  n = std::min(n, horizPos_);
  if (n <= 0) return;
  horizPos_ -= n;
  // A jump wider than the client leaves no pixels worth moving, so everything is repainted.
  if (n > host_->ClientWidth()) host_->InvalidateAll();
  else host_->ScrollClient(n, 0);
  host_->UpdateNow();
  if (horizPos_ == 0 && !horizTracking_) vInitScrollbars();
  else host_->SetThumb(false, horizPos_);
}

void TViewer::vScrollRightPrim(int n) {
  if (!PageShown()) return;
  n = std::min(n, horizMax_ - horizPos_);
  if (n <= 0) return;
  horizPos_ += n;
  if (n > host_->ClientWidth()) host_->InvalidateAll();
  else host_->ScrollClient(-n, 0);
  host_->UpdateNow();
  host_->SetThumb(false, horizPos_);
}

void TViewer::vHomeVertical() {
  if (vertPos_ != 0) vScrollUpPrim(vertPos_);
}

void TViewer::vHomeHorizontal() {
  if (!pages_.empty() && horizPos_ != 0) vScrollLeftPrim(horizPos_);
}

void TViewer::vEndVertical() {
  if (pages_.empty()) return;
  // A page lower than the client has no end to scroll to, so it goes back to the top.
  if (host_->ClientHeight() > scaledHeight_) vHomeVertical();
  else if (vertMax_ != vertPos_) vScrollDownPrim(vertMax_ - vertPos_);
}

void TViewer::vEndHorizontal() {
  if (pages_.empty()) return;
  if (host_->ClientWidth() > scaledWidth_) vHomeHorizontal();
  else if (horizMax_ != horizPos_) vScrollRightPrim(horizMax_ - horizPos_);
}

void TViewer::wmSize() {
  // Setting the scroll bars can change the client size and bring another size event; the flag
  // stops that from recursing.
  if (inSize_) return;
  inSize_ = true;
  vInitScrollbars();
  inSize_ = false;
}

void TViewer::Scroll(bool vertical, int code, int pos) {
  if (!PageShown()) return;
  bool& tracking = vertical ? vertTracking_ : horizTracking_;
  // Set before any movement, so the scroll methods do not rebuild the bars while the user still
  // holds one.
  if (code != SB_ENDSCROLL) tracking = true;
  const int step = vertical ? vertStep_ : horizStep_;
  auto back = [&](int n) { vertical ? vScrollUpPrim(n) : vScrollLeftPrim(n); };
  auto fwd = [&](int n) { vertical ? vScrollDownPrim(n) : vScrollRightPrim(n); };
  switch (code) {
    case SB_LINEUP: back(step); break;
    case SB_LINEDOWN: fwd(step); break;
    case SB_PAGEUP: back(10 * step); break;
    case SB_PAGEDOWN: fwd(10 * step); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      int& cur = vertical ? vertPos_ : horizPos_;
      const int max = vertical ? vertMax_ : horizMax_;
      // The inner max keeps the upper bound at 0 or more, as std::clamp needs.
      const int p = std::clamp(pos, 0, std::max(max, 0));
      const int d = p - cur;
      const int extent = vertical ? host_->ClientHeight() : host_->ClientWidth();
      // In a client 400 high, a jump of 403 is repainted whole, while one of 402 still moves the
      // existing pixels.
      if (std::abs(d) > extent + 2) {
        cur = p;
        host_->InvalidateAll();
        host_->UpdateNow();
        host_->SetThumb(vertical, cur);
      } else if (d < 0) {
        back(-d);
      } else {
        fwd(d);
      }
      break;
    }
    case SB_TOP: vertical ? vHomeVertical() : vHomeHorizontal(); break;
    case SB_BOTTOM: vertical ? vEndVertical() : vEndHorizontal(); break;
    case SB_ENDSCROLL:
      tracking = false;
      // Makes up for the recalculation that the scroll methods put off during tracking.
      if ((vertical ? vertPos_ : horizPos_) == 0) vInitScrollbars();
      break;
    default: break;
  }
}

void TViewer::wmVScroll(int code, int pos) { Scroll(true, code, pos); }
void TViewer::wmHScroll(int code, int pos) { Scroll(false, code, pos); }

bool TViewer::wmKeyDown(int vk, bool ctrl) {
  // Keys are swallowed during a drag, so they cannot scroll or change the page under the mark
  // being drawn.
  if (dragging_) return true;
  ctrlDown_ = ctrl;
  switch (vk) {
    case VK_CONTROL: ctrlDown_ = true; return true;
    case VK_UP: ctrl ? vScrollUpPrim(10 * vertStep_) : vScrollUpPrim(vertStep_); return true;
    case VK_DOWN: ctrl ? vScrollDownPrim(10 * vertStep_) : vScrollDownPrim(vertStep_); return true;
    case VK_LEFT: ctrl ? vScrollLeftPrim(10 * horizStep_) : vScrollLeftPrim(horizStep_); return true;
    case VK_RIGHT: ctrl ? vScrollRightPrim(10 * horizStep_) : vScrollRightPrim(horizStep_); return true;
    // Control swaps the reach of these keys: Page Up and Page Down change the page alone and stay
    // on it with Control, while Home and End do the opposite.
    case VK_PRIOR: ctrl ? vHomeVertical() : vPageUp(); return true;
    case VK_NEXT: ctrl ? vEndVertical() : vPageDown(); return true;
    case VK_HOME: ctrl ? vFirstPage() : vHomeHorizontal(); return true;
    case VK_END: ctrl ? vLastPage() : vEndHorizontal(); return true;
    default: return false;
  }
}

bool TViewer::wmKeyUp(int vk) {
  if (vk != VK_CONTROL) return false;
  ctrlDown_ = false;
  return true;
}

// ---------------------------------------------------------------- marking

void TViewer::EndDrag() {
  // Ends the drag and its timer but keeps the mark. Calling it without a drag does no harm, so
  // methods that replace the page or the mark call it freely.
  if (timerRunning_) host_->StopAutoScrollTimer();
  timerRunning_ = false;
  dragging_ = false;
}

void TViewer::SetMarkFrom(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
  // The corners may come in any order and lie off the page. Anchor (50, 40) and pointer (10, 90)
  // give left 10, top 40, right 50, bottom 90, all edges inclusive; each is then cut to the scaled
  // page.
  const std::int64_t l = std::max<std::int64_t>(std::min(ax, bx), 0);
  const std::int64_t t = std::max<std::int64_t>(std::min(ay, by), 0);
  const std::int64_t r = std::min<std::int64_t>(std::max(ax, bx), scaledWidth_ - 1);
  const std::int64_t b = std::min<std::int64_t>(std::max(ay, by), scaledHeight_ - 1);
  // The rectangle lies wholly outside the page, so there is no mark.
  if (l > r || t > b) {
    markShown_ = false;
    mark_ = TViewRect{};
  } else {
    markShown_ = true;
    mark_ = TViewRect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(r),
                      static_cast<std::int32_t>(b)};
  }
  host_->InvalidateAll();
  host_->UpdateNow();
}

void TViewer::vUpdateMarkRect(int x, int y) {
  if (!PageShown()) return;
  // Where the pointer is from the anchor: 1 right and below, 2 left and below, 3 left and above, 4
  // right and above.
  corner_ = x >= anchorX_ ? (y >= anchorY_ ? 1 : 4) : (y >= anchorY_ ? 2 : 3);
  SetMarkFrom(anchorX_, anchorY_, x, y);
}

void TViewer::wmLButtonDown(int x, int y) {
  if (dragging_ || !PageShown()) return;
  timerRunning_ = false;
  corner_ = 1;
  // Kept in page coordinates, so the anchor stays on its pixel when the view scrolls during the
  // drag.
  anchorX_ = static_cast<std::int64_t>(x) + horizPos_;
  anchorY_ = static_cast<std::int64_t>(y) + vertPos_;
  dragging_ = true;
  SetMarkFrom(anchorX_, anchorY_, anchorX_, anchorY_);
}

void TViewer::wmMouseMove(int x, int y) {
  if (!dragging_ || !PageShown()) return;
  const bool outside = x < 0 || y < 0 || x >= host_->ClientWidth() || y >= host_->ClientHeight();
  if (timerRunning_ && !outside) {
    // Back inside: the timer stops and the mark follows the pointer again.
    host_->StopAutoScrollTimer();
    timerRunning_ = false;
    vUpdateMarkRect(x + horizPos_, y + vertPos_);
  } else if (!timerRunning_ && outside) {
    timerRunning_ = true;
    host_->StartAutoScrollTimer();
    // Scrolls at once instead of waiting for the first tick. While the timer runs, moves outside
    // are ignored, because wmTimer asks for the pointer position itself.
    wmTimer();
  } else if (!timerRunning_) {
    vUpdateMarkRect(x + horizPos_, y + vertPos_);
  }
}

void TViewer::wmTimer() {
  if (!dragging_ || !PageShown()) {
    if (timerRunning_) host_->StopAutoScrollTimer();
    timerRunning_ = false;
    return;
  }
  int x, y;
  host_->PointerClientPos(x, y);
  const int right = host_->ClientWidth() - 1, bottom = host_->ClientHeight() - 1;
  if (x < 0) {
    vScrollLeftPrim(x < -20 ? 2 * horizStep_ : horizStep_);
    x = 0;
  } else if (x > right) {
    // In a client 800 wide, right is 799: a pointer at 810 scrolls one step and one at 820 two
    // steps. The position is then pulled to the edge, so the mark ends at the last visible pixel.
    vScrollRightPrim(x > right + 20 ? 2 * horizStep_ : horizStep_);
    x = right;
  }
  if (y < 0) {
    vScrollUpPrim(y < -20 ? 2 * vertStep_ : vertStep_);
    y = 0;
  } else if (y > bottom) {
    vScrollDownPrim(y > bottom + 20 ? 2 * vertStep_ : vertStep_);
    y = bottom;
  }
  // Added after scrolling, so the mark grows with the positions just reached.
  vUpdateMarkRect(x + horizPos_, y + vertPos_);
}

void TViewer::wmLButtonUp() {
  if (!dragging_) return;
  EndDrag();
  if (markShown_ && mark_.left == mark_.right && mark_.top == mark_.bottom) {
    markShown_ = false;  // a click without movement leaves no mark
    host_->InvalidateAll();
  }
}

int TViewer::velViewSelectAll() {
  if (!PageShown()) return kViewerNoImage;
  EndDrag();
  SetMarkFrom(0, 0, static_cast<std::int64_t>(scaledWidth_) - 1, static_cast<std::int64_t>(scaledHeight_) - 1);
  return 0;
}

int TViewer::velViewSelect(const TViewRect* rect) {
  if (!PageShown()) return kViewerNoImage;
  if (!rect) return 0;
  EndDrag();
  SetMarkFrom(rect->left, rect->top, rect->right, rect->bottom);
  return 0;
}

int TViewer::velViewCopy() {
  if (!PageShown()) return kViewerNoImage;
  if (!markShown_) return kViewerNoMark;
  // The mark has inclusive edges, hence the + 1. It counts scaled pixels, so the copy has the size
  // seen on screen.
  const int w = mark_.right - mark_.left + 1, h = mark_.bottom - mark_.top + 1;
  MonoBitmap copy;
  try {
    copy = MonoBitmap(w, h, true);
  } catch (const std::bad_alloc&) {
    return kViewerNoMemory;
  }
  for (int j = 0; j < h; ++j) ScaledRow(mark_.top + j, mark_.left, w, copy.row(j));
  host_->PlaceOnClipboard(copy);
  return 0;
}

int TViewer::wmDropFiles(const std::vector<std::string>& files) {
  if (!acceptsDrops_ || files.empty()) return kViewerBadArg;
  // Only the first of several dropped files is opened.
  return velViewSetFile(files.front());
}

// ---------------------------------------------------------------- painting

void TViewer::ScaledRow(int y, int x, int w, std::uint8_t* out) const {
  const MonoBitmap* bmp = CurrentBitmap();
  const int bytes = (w + 7) / 8;
  // Rows off the page, and all rows without a page, are paper, so callers may ask beyond the
  // edges.
  if (!bmp || y < 0 || y >= scaledHeight_) {
    std::fill(out, out + bytes, std::uint8_t{0xFF});
    return;
  }
  if (scaledWidth_ == bmp->width() && scaledHeight_ == bmp->height()) {
    ExtractBits(bmp->row(y), bmp->width(), x, w, out);
    return;
  }
  if (!scaledCache_.empty()) {
    ExtractBits(scaledCache_.row(y), scaledCache_.width(), x, w, out);
    return;
  }
  // Too large to keep whole: the same mapping as ScaleInkWins, for the pixels asked for.
  int r0, r1;
  // The source rows are the same for the whole line, so they are worked out once.
  Span(y, bmp->height(), scaledHeight_, r0, r1);
  std::fill(out, out + bytes, std::uint8_t{0xFF});
  for (int i = 0; i < w; ++i) {
    const std::int64_t X = static_cast<std::int64_t>(x) + i;
    if (X < 0 || X >= scaledWidth_) continue;
    int c0, c1;
    Span(X, bmp->width(), scaledWidth_, c0, c1);
    bool ink = false;
    // One black source pixel is enough to make the shown pixel black, which keeps thin lines when
    // shrinking. A clear bit is ink, and the search stops at the first.
    for (int r = r0; r < r1 && !ink; ++r)
      for (int c = c0; c < c1 && !ink; ++c) ink = !bmp->pixel(c, r);
    // Pixel 10 is in byte 1 with mask 0x20.
    if (ink) out[i >> 3] = static_cast<std::uint8_t>(out[i >> 3] & ~(0x80 >> (i & 7)));
  }
}

MonoBitmap TViewer::RenderClient(int x, int y, int w, int h) const {
  if (w <= 0 || h <= 0) return {};
  MonoBitmap out(w, h, true);
  // A blank area is returned while no page can be shown and in design mode.
  if (!PageShown() || designMode_) return out;
  for (int j = 0; j < h; ++j) ScaledRow(y + j + vertPos_, x + horizPos_, w, out.row(j));
  if (markShown_) {
    // The mark in client coordinates, cut to the area painted.
    const std::int64_t l = std::max<std::int64_t>(mark_.left - static_cast<std::int64_t>(horizPos_), x);
    const std::int64_t r = std::min<std::int64_t>(mark_.right - static_cast<std::int64_t>(horizPos_), x + w - 1);
    const std::int64_t t = std::max<std::int64_t>(mark_.top - static_cast<std::int64_t>(vertPos_), y);
    const std::int64_t b = std::min<std::int64_t>(mark_.bottom - static_cast<std::int64_t>(vertPos_), y + h - 1);
    // If the mark does not meet the painted area, a lower bound exceeds its upper one and the
    // loops do not run.
    for (std::int64_t cy = t; cy <= b; ++cy) {
      std::uint8_t* row = out.row(static_cast<int>(cy - y));
      for (std::int64_t cx = l; cx <= r; ++cx) {
        const std::int64_t i = cx - x;
        // Inverts the pixel, so marked ink shows as paper and marked paper as ink. Only the output
        // changes, not the page.
        row[i >> 3] = static_cast<std::uint8_t>(row[i >> 3] ^ (0x80 >> (i & 7)));
      }
    }
  }
  return out;
}

}  // namespace vel
