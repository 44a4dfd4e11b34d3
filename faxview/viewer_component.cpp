/*
 * Wraps the viewer window in a Qt control. Each property setter stores its value and sends it to
 * the window as a message, mostly skipping values that are already set; results that matter go
 * through Raise, which turns negative codes into exceptions unless settings are being loaded. In
 * the other direction the window calls back through a stored procedure and a drop callback, and
 * these become the control's events. Page number and page count are not kept here but asked from
 * the window each time.
 */
#include "faxview/viewer_component.h"

#include <QVBoxLayout>

#include "platform/core/errors.h"

namespace vel {

Qt::CursorShape CursorShapeOf(TCursor cursor) {
  switch (cursor) {
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crNo: return Qt::ForbiddenCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    // crDefault and crArrow also end here.
    default: return Qt::ArrowCursor;
  }
}

namespace {
std::uint32_t ColorRef(const QColor& c) { return ColorRefFromRgb(c.red(), c.green(), c.blue()); }
}  // namespace

TVelCustomFaxViewer::TVelCustomFaxViewer(QWidget* parent) : QWidget(parent) {
  resize(100, 50);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Window_ = new TViewerWindow(this, AcceptDragged_);
  layout->addWidget(Window_);
  setFocusProxy(Window_);
  proc_ = [this](WindowHandle h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return HandleMessage(h, m, w, l); };
  // The window receives the address of proc_, not a copy, so proc_ has to be a member that is
  // filled before this message and stays in place until the destructor takes it back.
  Send(VWM_SETWNDPROC, 0, reinterpret_cast<std::intptr_t>(&proc_));
  Window_->OnFileDropped = [this](const std::string& name, int rc) { HandleFileDropped(name, rc); };
  // What the window creation pushes: colours, scroll steps, auto-scaling, busy cursor.
  Send(VWM_SETFG, 0, ColorRef(FGColor_));
  Send(VWM_SETBG, 0, ColorRef(BGColor_));
  Send(VWM_SETSCROLL, HorizScroll_, VertScroll_);
  Send(VWM_SETAUTOSCALE, AutoScaleFlags());
  Send(VWM_SETLOADWHOLEFAX, LoadWholeFax_ ? 1 : 0);
  Send(VWM_SETBUSYCURSOR, static_cast<std::uintptr_t>(CursorShapeOf(BusyCursor_)));
}

TVelCustomFaxViewer::~TVelCustomFaxViewer() {
  // The window outlives this part of the object for a moment: no more events.
  Send(VWM_SETWNDPROC, 0, 0);
  // The child window is deleted by the QWidget destructor, after the members of this class are
  // gone, so neither callback may still lead here.
  Window_->OnFileDropped = nullptr;
}

std::intptr_t TVelCustomFaxViewer::Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) const {
  return Window_->Send(message, wParam, lParam);
}

void TVelCustomFaxViewer::Raise(std::intptr_t code) const {
  // Zero and positive results are answers, not errors. While loading, even negative ones are
  // passed over, so callers must cope with Raise returning.
  if (code < 0 && !Loading_) RaiseForCode(static_cast<int>(code));
}

std::intptr_t TVelCustomFaxViewer::HandleMessage(WindowHandle, std::uint32_t message, std::uintptr_t wParam,
                                                 std::intptr_t) {
  if (message == VWM_PAGECHANGED) {
    if (OnPageChange) OnPageChange(this);
  } else if (message == VWM_ERROR) {
    // The engine widens the signed code before it makes it unsigned; casting back in the reverse
    // order restores it, so -8001 arrives as -8001.
    if (OnViewerError) OnViewerError(this, static_cast<int>(static_cast<std::intptr_t>(wParam)));
  }
  return 0;
}

void TVelCustomFaxViewer::HandleFileDropped(const std::string& name, int rc) {
  // -2 and -8001 leave the fax shown; a drop refused while a page decodes changes nothing.
  if (rc == -2 || rc == kAPFBadFile || rc == kViewerBadArg) return;
  // Only the stored properties change and nothing is sent, since the engine resets its own
  // rotation and factors when it loads a file.
  FileName_ = name;
  PageRotation_ = 0;
  HorizMult_ = HorizDiv_ = VertMult_ = VertDiv_ = 1;
  DispatchFileDrop();
}

void TVelCustomFaxViewer::DispatchFileDrop() {
  if (OnDropFile) OnDropFile(this, FileName_);
}

void TVelCustomFaxViewer::SetBorderStyle(TBorderStyle v) {
  if (v == BorderStyle_) return;
  BorderStyle_ = v;
  Window_->setFrameShape(v == bsSingle ? QFrame::Box : QFrame::NoFrame);
}

void TVelCustomFaxViewer::SetFGColor(const QColor& v) {
  if (v == FGColor_) return;
  FGColor_ = v;
  Send(VWM_SETFG, 0, ColorRef(v));
  // The engine only stores a new colour, so the repaint has to be asked for here.
  Window_->viewport()->update();
}

void TVelCustomFaxViewer::SetBGColor(const QColor& v) {
  if (v == BGColor_) return;
  BGColor_ = v;
  Send(VWM_SETBG, 0, ColorRef(v));
  Window_->viewport()->update();
}

void TVelCustomFaxViewer::SendScale() {
  // With Scaling off a default scale goes out, while the factors stay stored and are sent again
  // when it is switched on.
  const TViewScale s = Scaling_ ? TViewScale{HorizMult_, HorizDiv_, VertMult_, VertDiv_} : TViewScale{};
  Raise(Send(VWM_SETSCALE, 0, reinterpret_cast<std::intptr_t>(&s)));
}

void TVelCustomFaxViewer::SetScaling(bool v) {
  if (v == Scaling_) return;
  Scaling_ = v;
  SendScale();
}

void TVelCustomFaxViewer::SetFactor(std::uint32_t& field, std::uint32_t v) {
  if (v == 0 || v == field) return;
  field = v;
  // With Scaling on, each changed factor is sent at once and may lay the page out anew.
  // StartViewUpdate and EndViewUpdate around several setters reduce that to one layout.
  if (Scaling_) SendScale();
}

std::uint32_t TVelCustomFaxViewer::AutoScaleFlags() const noexcept {
  return AutoScaleMode_ == asDoubleHeight ? unpDoubleHeight : AutoScaleMode_ == asHalfWidth ? unpHalfWidth : 0;
}

void TVelCustomFaxViewer::SetAutoScaleMode(TAutoScaleMode v) {
  if (v == AutoScaleMode_) return;
  AutoScaleMode_ = v;
  // This changes how pages are decoded from now on; pages already decoded keep their form.
  Send(VWM_SETAUTOSCALE, AutoScaleFlags());
}

void TVelCustomFaxViewer::SendWhitespace() {
  // The limits are stored even while compression is off and go out when it is switched on.
  // Switching it off sends 0 and 0.
  if (WhitespaceCompression_) Raise(Send(VWM_SETWHITESPACE, WhitespaceFrom_, WhitespaceTo_));
  else Raise(Send(VWM_SETWHITESPACE, 0, 0));
}

void TVelCustomFaxViewer::SetWhitespaceCompression(bool v) {
  if (v == WhitespaceCompression_) return;
  WhitespaceCompression_ = v;
  SendWhitespace();
}

void TVelCustomFaxViewer::SetWhitespaceFrom(std::uint32_t v) {
  if (v == WhitespaceFrom_) return;
  WhitespaceFrom_ = v;
  if (WhitespaceCompression_) SendWhitespace();
}

void TVelCustomFaxViewer::SetWhitespaceTo(std::uint32_t v) {
  if (v == WhitespaceTo_) return;
  WhitespaceTo_ = v;
  if (WhitespaceCompression_) SendWhitespace();
}

void TVelCustomFaxViewer::SetHorizScroll(std::uint32_t v) {
  if (v == HorizScroll_) return;
  HorizScroll_ = v;
  Send(VWM_SETSCROLL, HorizScroll_, VertScroll_);
}

void TVelCustomFaxViewer::SetVertScroll(std::uint32_t v) {
  if (v == VertScroll_) return;
  VertScroll_ = v;
  Send(VWM_SETSCROLL, HorizScroll_, VertScroll_);
}

void TVelCustomFaxViewer::SetFileName(const std::string& v) {
  if (v == FileName_) return;
  FileName_ = v;
  // The whole name goes to the window: a name cut short would open another file.
  const std::intptr_t rc = Send(VWM_SETFILE, 0, reinterpret_cast<std::intptr_t>(FileName_.c_str()));
  Raise(rc);
  // The name is stored before the load and stays after a failure, but rotation and factors go back
  // to their defaults only on success, as they do in the engine.
  if (rc == 0) {
    PageRotation_ = 0;
    HorizMult_ = HorizDiv_ = VertMult_ = VertDiv_ = 1;
  }
}

void TVelCustomFaxViewer::SetAcceptDragged(bool v) {
  AcceptDragged_ = v;
  Window_->SetAcceptDroppedFiles(v);
}

void TVelCustomFaxViewer::SetLoadWholeFax(bool v) {
  if (v == LoadWholeFax_) return;
  Send(VWM_SETLOADWHOLEFAX, v ? 1 : 0);
  LoadWholeFax_ = v;
}

void TVelCustomFaxViewer::SetPageRotation(std::uint8_t v) {
  if (v == PageRotation_) return;
  // Raised before the value is stored, so a refused rotation leaves the property as it was. The
  // engine takes 0 to 3.
  Raise(Send(VWM_SETROTATION, v));
  PageRotation_ = v;
}

void TVelCustomFaxViewer::SetBusyCursor(TCursor v) {
  if (v == BusyCursor_) return;
  Send(VWM_SETBUSYCURSOR, static_cast<std::uintptr_t>(CursorShapeOf(v)));
  BusyCursor_ = v;
}

int TVelCustomFaxViewer::PageCount() const { return static_cast<int>(Send(VWM_GETNUMPAGES)); }
int TVelCustomFaxViewer::CurrentPage() const { return static_cast<int>(Send(VWM_GETCURPAGE)); }

void TVelCustomFaxViewer::SetCurrentPage(int n) {
  if (n == CurrentPage() || FileName_.empty()) return;
  // While loading, Raise returns and the request still goes out; the engine then refuses it by its
  // own range check.
  if (n <= 0 || n > PageCount()) Raise(kViewerBadArg);
  // A negative number would become a huge unsigned one, so it is sent as 0, which is no page
  // either.
  Raise(Send(VWM_GOTOPAGE, static_cast<std::uintptr_t>(n < 0 ? 0 : n)));
}

int TVelCustomFaxViewer::PageImageWidth() const {
  TViewRect r;
  Send(VWM_GETPAGEDIM, 0, reinterpret_cast<std::intptr_t>(&r));
  // The rectangle has inclusive edges: a page 1728 pixels wide reports right = 1727.
  return r.right + 1;
}

void TVelCustomFaxViewer::StartViewUpdate() { Send(VWM_STARTUPDATE); }
void TVelCustomFaxViewer::EndViewUpdate() { Send(VWM_ENDUPDATE); }

void TVelCustomFaxViewer::GoFirstPage() {
  if (!FileName_.empty()) SetCurrentPage(1);
}

void TVelCustomFaxViewer::GoLastPage() {
  if (!FileName_.empty()) SetCurrentPage(PageCount());
}

void TVelCustomFaxViewer::GoNextPage() {
  // After a failed load both numbers are 0, so the comparison also stops this case.
  if (!FileName_.empty() && CurrentPage() != PageCount()) SetCurrentPage(CurrentPage() + 1);
}

void TVelCustomFaxViewer::GoPreviousPage() {
  // After a failed load no page is current (0): there is no previous page then.
  if (!FileName_.empty() && CurrentPage() > 1) SetCurrentPage(CurrentPage() - 1);
}

void TVelCustomFaxViewer::GetViewScale(TViewScale& scale) const {
  // Gives the stored factors even when Scaling is off and they are not in use.
  scale = TViewScale{HorizMult_, HorizDiv_, VertMult_, VertDiv_};
}

}  // namespace vel
