/*
 * Couples Qt with the viewer engine in both directions. Qt events become the engine's wm calls,
 * and the engine acts on the widget through Host: it scrolls, repaints, sets the bars and changes
 * the cursor. A message window is the second way in, with a procedure that maps VWM_ numbers to
 * engine calls. Engine, default procedure and handle live in a shared State, and input handlers
 * take their own reference to it first, because a call into the engine may handle events that
 * destroy the window. Code that touches the window after such a call, as in dropEvent and
 * BarAction, checks a QPointer first.
 */
#include "faxview/viewer_window.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QScrollBar>
#include <QUrl>

#include <vector>

#include "platform/gfx/qt/qimage_mono.h"

namespace vel {

namespace {

// Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor FromColorRef(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Answers 0 for a key the engine has no use for; the key handlers then pass the event on to
// QWidget.
int VirtualKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    default: return 0;
  }
}

}  // namespace

// Inverse of FromColorRef: (255, 128, 0) gives 0x000080FF. Components are masked, not clamped, so
// 256 becomes 0.
std::uint32_t ColorRefFromRgb(int r, int g, int b) {
  return static_cast<std::uint32_t>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// What outlives the window while a call into the engine is still running (a decode that
// handles events may see the window destroyed): the engine and the default procedure.
struct TViewerWindow::State {
  std::unique_ptr<TViewer> engine;
  // Empty until VWM_SETWNDPROC sets it; while it is empty, messages without a case are answered
  // with 0.
  WindowProc defaultProc;
  WindowHandle handle = 0;
  bool mdiChild = false;
};

// The engine's way back to the widget. All coordinates are those of the viewport, without frame
// and scroll bars. The window owns this object, so the plain pointer back to it is enough.
class TViewerWindow::Host final : public TViewerHost {
 public:
  explicit Host(TViewerWindow* w) : w_(w) {}
  int ClientWidth() const override { return w_->viewport()->width(); }
  int ClientHeight() const override { return w_->viewport()->height(); }
  void InvalidateAll() override { w_->viewport()->update(); }
  void InvalidateRect(int x, int y, int w, int h) override { w_->viewport()->update(x, y, w, h); }
  // Moves the pixels already shown; Qt then asks paintEvent for the uncovered strip only.
  void ScrollClient(int dx, int dy) override { w_->viewport()->scroll(dx, dy); }
  // Nothing is painted at once: areas marked by update() wait for Qt's next paint event.
  void UpdateNow() override {}
  // Ranges go before values because setValue clamps to the current range: with an old maximum of
  // 100, a new position of 250 would end at 100. A bar that appears or vanishes here resizes the
  // viewport, and settingBars_ tells resizeEvent to put that off.
  void SetScrollBars(int vMax, int vPos, int hMax, int hPos) override {
    w_->settingBars_ = true;
    w_->verticalScrollBar()->setRange(0, vMax);
    w_->horizontalScrollBar()->setRange(0, hMax);
    w_->verticalScrollBar()->setValue(vPos);
    w_->horizontalScrollBar()->setValue(hPos);
    w_->settingBars_ = false;
  }
  void SetThumb(bool vertical, int pos) override {
    w_->settingBars_ = true;
    (vertical ? w_->verticalScrollBar() : w_->horizontalScrollBar())->setValue(pos);
    w_->settingBars_ = false;
  }
  // Takes a Qt::CursorShape number. There is one slot for the old cursor, so each call needs its
  // RestoreCursor before the next; a second call in a row would save the busy cursor itself.
  void ShowBusyCursor(int cursor) override {
    saved_ = w_->viewport()->cursor();
    w_->viewport()->setCursor(QCursor(static_cast<Qt::CursorShape>(cursor)));
  }
  void RestoreCursor() override { w_->viewport()->setCursor(saved_); }
  void StartAutoScrollTimer() override { w_->autoScroll_.start(); }
  void StopAutoScrollTimer() override { w_->autoScroll_.stop(); }
  // Gives the position of the last mouse event, not the live cursor, so the mouse handlers store
  // pointer_ before they call the engine.
  void PointerClientPos(int& x, int& y) const override {
    x = w_->pointer_.x();
    y = w_->pointer_.y();
  }
  void Notify(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
    SendMessageTimeout(w_->st_->handle, message, wParam, lParam, std::chrono::milliseconds(0), LatePolicy::Abandon);
  }
  // False means that Qt offers no clipboard; setImage itself reports no result.
  bool PlaceOnClipboard(const MonoBitmap& bitmap) override {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return false;
    cb->setImage(QImageFromMonoBitmap(bitmap, true));
    return true;
  }

 private:
  TViewerWindow* w_;
  QCursor saved_;
};

namespace {

// The message procedure of a viewer window; `st` keeps the engine alive for the call.
std::intptr_t ViewerWndProc(const std::shared_ptr<void>& keep, TViewer& v, WindowProc& def, bool& mdi,
                            WindowHandle h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
  (void)keep;
  // The message number decides how lParam is read, so sender and number must agree on the pointer
  // type. Here w and l are wParam and lParam, not sizes.
  switch (msg) {
    // A null name becomes an empty string, so the engine is always given a valid pointer.
    case VWM_SETFILE: return v.velViewSetFile(l ? reinterpret_cast<const char*>(l) : "");
    case VWM_SETFG: return v.velViewSetFG(static_cast<std::uint32_t>(l));
    case VWM_SETBG: return v.velViewSetBG(static_cast<std::uint32_t>(l));
    case VWM_SETSCALE: return v.velViewSetScale(reinterpret_cast<const TViewScale*>(l));
    case VWM_SETSCROLL: return v.velViewSetScroll(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l));
    case VWM_SELECTALL: return v.velViewSelectAll();
    case VWM_SELECT: return v.velViewSelect(reinterpret_cast<const TViewRect*>(l));
    case VWM_COPY: return v.velViewCopy();
    case VWM_SETWNDPROC:
      mdi = w == 1;
      // The procedure is copied out of the sender's object, which may go away after the call.
      def = l ? *reinterpret_cast<const WindowProc*>(l) : WindowProc{};
      return 0;
    case VWM_SETWHITESPACE:
      return v.velViewSetWhitespace(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l & 0xFFFF));
    case VWM_GETBITMAP:
      // wParam is unsigned: values beyond the int range turn into 0 instead of a negative page
      // number.
      return v.velViewGetBitmap(w > 0x7FFFFFFF ? 0 : static_cast<int>(w), reinterpret_cast<TPageImage*>(l));
    case VWM_GETNUMPAGES: return v.velViewGetNumPages();
    case VWM_STARTUPDATE: return v.velViewStartUpdate();
    case VWM_ENDUPDATE: return v.velViewEndUpdate();
    case VWM_GOTOPAGE: return v.velViewGotoPage(w > 0x7FFFFFFF ? 0 : static_cast<int>(w));
    case VWM_GETCURPAGE: return v.velViewGetCurPage();
    case VWM_SETDESIGNMODE: return v.velViewSetDesignMode(l ? reinterpret_cast<const char*>(l) : "");
    // Values above 3 become -1 before the cast; otherwise a 64-bit wParam such as 0x100000001
    // would narrow to 1 and look like a valid rotation.
    case VWM_SETROTATION: return v.velViewSetRotation(w > 3 ? -1 : static_cast<int>(w));
    case VWM_SETAUTOSCALE: return v.velViewSetAutoScale(static_cast<std::uint32_t>(w & 0xFFFF));
    case VWM_GETPAGEDIM: return v.velViewGetPageDim(reinterpret_cast<TViewRect*>(l));
    case VWM_SETLOADWHOLEFAX: return v.velViewSetLoadWholeFax(w != 0);
    case VWM_SETBUSYCURSOR: return v.velViewSetBusyCursor(static_cast<int>(w));
    case VWM_GETPAGEFLAGS: return v.velViewGetPageFlags();
    default: break;
  }
  // The plain default procedure answers 0, for a top-level and an MDI child window alike.
  if (def) {
    const WindowProc d = def;  // the procedure may replace itself
    return d(h, msg, w, l);
  }
  return 0;
}

}  // namespace

TViewerWindow::TViewerWindow(QWidget* parent, bool acceptDrops)
    : QAbstractScrollArea(parent), host_(std::make_unique<Host>(this)), st_(std::make_shared<State>()) {
  setObjectName("velViewer");
  st_->engine = std::make_unique<TViewer>(host_.get());
  // The procedure holds State weakly, so the message window does not prolong the engine's life.
  // lock() then pins it for one message: if the window is destroyed meanwhile, engine and default
  // procedure last until the call returns.
  std::weak_ptr<State> weak = st_;
  msg_ = std::make_unique<MessageWindow>([weak](WindowHandle h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    const std::shared_ptr<State> st = weak.lock();
    if (!st) return std::intptr_t{0};
    return ViewerWndProc(st, *st->engine, st->defaultProc, st->mdiChild, h, m, w, l);
  });
  st_->handle = msg_->handle();
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::Box);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Qt no longer erases the viewport before a paint, so what appears there comes from paintEvent
  // alone.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events arrive only while a button is held, which is why mouseMoveEvent
  // tests no button.
  viewport()->setMouseTracking(false);
  autoScroll_.setInterval(50);
  connect(&autoScroll_, &QTimer::timeout, this, [this] {
    auto st = st_;
    st->engine->wmTimer();
  });
  // actionTriggered is emitted for user actions but not for setValue, so positions set by the
  // engine through Host do not come back as scroll requests.
  for (bool vertical : {true, false}) {
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, vertical](int action) { BarAction(vertical, action); });
    connect(bar, &QAbstractSlider::sliderReleased, this, [this, vertical] { BarReleased(vertical); });
  }
  SetAcceptDroppedFiles(acceptDrops);
  // wmSize carries no size; the engine can ask Host for it. It comes last, when bars and
  // connections are ready.
  st_->engine->wmSize();
}

// The timer stops first so that no tick reaches a closed engine. st_ is declared after host_ and
// is therefore released before it, which lets the engine go while its host still exists; keep that
// member order.
TViewerWindow::~TViewerWindow() {
  autoScroll_.stop();
  // A decode still running (inside the yield hook) is aborted; the engine goes when the
  // call that runs it returns.
  st_->engine->Close();
  msg_.reset();
}

WindowHandle TViewerWindow::Handle() const noexcept { return st_->handle; }

std::intptr_t TViewerWindow::Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) const {
  std::intptr_t answer = 0;
  SendMessageTimeout(Handle(), message, wParam, lParam, std::chrono::milliseconds(0), LatePolicy::Abandon, &answer);
  return answer;
}

TViewer& TViewerWindow::Engine() noexcept { return *st_->engine; }
const TViewer& TViewerWindow::Engine() const noexcept { return *st_->engine; }

// Qt's flags decide whether drag events arrive at all; the engine's flag is asked again in each
// drag handler, so the two are switched together.
void TViewerWindow::SetAcceptDroppedFiles(bool on) {
  st_->engine->vInitDragDrop(on);
  setAcceptDrops(on);
  viewport()->setAcceptDrops(on);
}

void TViewerWindow::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  const TViewer& v = *st_->engine;
  const QColor bg = FromColorRef(v.BG()), fg = FromColorRef(v.FG());
  if (v.DesignMode()) {
    p.fillRect(event->rect(), bg);
    p.setPen(fg);
    // drawText takes the baseline, so the ascent is added: with an ascent of 12 the baseline is at
    // 15 and the text starts 3 pixels from the top.
    p.drawText(QPoint(3, 3 + p.fontMetrics().ascent()), QString::fromStdString(v.DesignText()));
    return;
  }
  // Clear bits are ink (index 0, foreground), set bits paper (index 1, background).
  const QList<QRgb> colours{fg.rgb(), bg.rgb()};
  // Going through the region's rectangles instead of its bounding box avoids rendering everything
  // between two distant strips.
  for (const QRect& r : event->region()) {
    MonoBitmap bits = v.RenderClient(r.x(), r.y(), r.width(), r.height());
    if (bits.empty()) continue;
    // The QImage uses the bitmap's memory without copying, so bits must stay alive until drawImage
    // is done.
    QImage img(bits.bits(), bits.width(), bits.height(), bits.stride(), QImage::Format_Mono);
    img.setColorTable(colours);
    p.drawImage(r.topLeft(), img);
  }
}

void TViewerWindow::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Calling wmSize here would enter the engine again in the middle of its own SetScrollBars call.
  if (settingBars_) {
    // Showing or hiding a bar resizes the viewport: handled again once the bars are set.
    if (!sizePending_) {
      // Several resizes during one bar update lead to a single wmSize, run from the event loop.
      // With this as the timer's context, the call is dropped if the window is gone by then.
      sizePending_ = true;
      QTimer::singleShot(0, this, [this] {
        sizePending_ = false;
        auto st = st_;
        st->engine->wmSize();
      });
    }
    return;
  }
  auto st = st_;
  st->engine->wmSize();
}

void TViewerWindow::keyPressEvent(QKeyEvent* event) {
  auto st = st_;
  const int vk = VirtualKey(event->key());
  if (vk && st->engine->wmKeyDown(vk, event->modifiers().testFlag(Qt::ControlModifier))) {
    event->accept();
    return;
  }
  // Goes to QWidget, not QAbstractScrollArea, whose handler would scroll the bars itself for arrow
  // and page keys.
  QWidget::keyPressEvent(event);
}

void TViewerWindow::keyReleaseEvent(QKeyEvent* event) {
  auto st = st_;
  const int vk = VirtualKey(event->key());
  if (vk && st->engine->wmKeyUp(vk)) {
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void TViewerWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  auto st = st_;
  pointer_ = event->position().toPoint();
  st->engine->wmLButtonDown(pointer_.x(), pointer_.y());
}

void TViewerWindow::mouseMoveEvent(QMouseEvent* event) {
  auto st = st_;
  pointer_ = event->position().toPoint();
  st->engine->wmMouseMove(pointer_.x(), pointer_.y());
}

void TViewerWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  auto st = st_;
  // wmLButtonUp takes no position, so the release point is stored where PointerClientPos finds it.
  pointer_ = event->position().toPoint();
  st->engine->wmLButtonUp();
}

namespace {
// Keeps the order of the drop and skips URLs that are not local files; an empty result makes the
// drag handlers refuse.
std::vector<std::string> LocalFiles(const QMimeData* mime) {
  std::vector<std::string> files;
  if (!mime || !mime->hasUrls()) return files;
  for (const QUrl& u : mime->urls())
    if (u.isLocalFile()) files.push_back(u.toLocalFile().toStdString());
  return files;
}
}  // namespace

void TViewerWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (st_->engine->AcceptsDroppedFiles() && !LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
  else event->ignore();
}

void TViewerWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (st_->engine->AcceptsDroppedFiles() && !LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
  else event->ignore();
}

void TViewerWindow::dropEvent(QDropEvent* event) {
  const std::vector<std::string> files = LocalFiles(event->mimeData());
  if (files.empty() || !st_->engine->AcceptsDroppedFiles()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  auto st = st_;
  QPointer<TViewerWindow> self(this);
  const int rc = st->engine->wmDropFiles(files);
  // The engine gets the whole list, the callback only the first name. Loading may have destroyed
  // the window, and OnFileDropped with it, hence the check before the member is read.
  if (self && OnFileDropped) OnFileDropped(files.front(), rc);
}

// Qt calls this whenever a bar's value changes; the default would repaint the whole viewport each
// time.
void TViewerWindow::scrollContentsBy(int, int) {
  // The engine moves the contents itself (ScrollClient); the bars only report requests.
}

// Turns one slider action into an SB_ request, lets the engine decide, then sets the bar to the
// engine's answer.
void TViewerWindow::BarAction(bool vertical, int action) {
  QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
  int code = -1;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
    default: return;
  }
  auto st = st_;
  QPointer<TViewerWindow> self(this);
  TViewer& v = *st->engine;
  // During actionTriggered, value() is still the old position and sliderPosition() the proposed
  // one: a page step of 50 from 100 shows 100 and 150.
  if (vertical) v.wmVScroll(code, bar->sliderPosition());
  else v.wmHScroll(code, bar->sliderPosition());
  if (!self) return;
  // A click or key is a whole request sequence; a held slider tracks until released.
  if (!bar->isSliderDown()) {
    if (vertical) v.wmVScroll(SB_ENDSCROLL, 0);
    else v.wmHScroll(SB_ENDSCROLL, 0);
  }
  // Qt copies the slider position into the value after this slot returns, so the correction below
  // decides where the bar ends up.
  if (!self) return;
  // The bar shows the engine's position, not the one the action proposed.
  bar->setSliderPosition(vertical ? v.VertPos() : v.HorizPos());
}

// Sends the SB_ENDSCROLL that BarAction holds back while the slider is down.
void TViewerWindow::BarReleased(bool vertical) {
  auto st = st_;
  if (vertical) st->engine->wmVScroll(SB_ENDSCROLL, 0);
  else st->engine->wmHScroll(SB_ENDSCROLL, 0);
}

}  // namespace vel
