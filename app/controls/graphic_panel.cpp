#include "app/controls/graphic_panel.h"

#include <QPainter>

namespace vel {

namespace {

// A frame W pixels wide inside `r` (right and bottom exclusive): top and left in `top`, bottom
// and right in `bottom`, as the line drawing of the panel leaves it: the top-right and
// bottom-left corner pixels belong to the bottom colour.  `r` ends W pixels smaller.
void Frame(QPainter& p, QRect& r, int w, const QColor& top, const QColor& bottom) {
  int left = r.left(), t = r.top(), right = r.left() + r.width() - 1, b = r.top() + r.height() - 1;
  for (int i = 0; i < w; ++i) {
    if (right >= left && b >= t) {
      p.fillRect(QRect(left, t, right - left, 1), top);         // top row, up to the corner
      p.fillRect(QRect(left, t + 1, 1, b - t), top);            // left column
      p.fillRect(QRect(right, t, 1, b - t), bottom);            // right column, down to the corner
      p.fillRect(QRect(left, b, right - left + 1, 1), bottom);  // bottom row, corner to corner
    }
    ++left;
    ++t;
    --right;
    --b;
  }
  r = QRect(QPoint(left, t), QPoint(right, b));
}

}  // namespace

TGraphicPanel::TGraphicPanel(QWidget* parent) : QWidget(parent) {
  resize(185, 41);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGraphicPanel::SetAlignment(TAlignment v) { alignment_ = v; update(); }
void TGraphicPanel::SetBevelOuter(TPanelBevel v) { bevelOuter_ = v; update(); }
void TGraphicPanel::SetBevelInner(TPanelBevel v) { bevelInner_ = v; update(); }
void TGraphicPanel::SetBevelWidth(int v) { bevelWidth_ = v; update(); }
void TGraphicPanel::SetBorderWidth(int v) { borderWidth_ = v; update(); }
void TGraphicPanel::SetBorderStyle(TBorderStyle v) {
  if (v == borderStyle_) return;
  borderStyle_ = v;
  update();
}
QColor TGraphicPanel::Color() const { return color_.isValid() ? color_ : palette().color(QPalette::Button); }
void TGraphicPanel::SetColor(const QColor& c) { color_ = c; update(); }
void TGraphicPanel::SetCaption(const QString& c) {
  caption_ = c;
  update();
}

void TGraphicPanel::PaintPanel(QPainter& p) const {
  QRect r(0, 0, width(), height());
  const QColor highlight = palette().color(QPalette::Light);
  const QColor shadow = palette().color(QPalette::Dark);
  const QColor fill = Color();
  if (borderStyle_ == bsSingle) Frame(p, r, 1, Qt::black, Qt::black);
  if (bevelOuter_ != bvNone)
    Frame(p, r, bevelWidth_, bevelOuter_ == bvRaised ? highlight : shadow, bevelOuter_ == bvRaised ? shadow : highlight);
  Frame(p, r, borderWidth_, fill, fill);
  if (bevelInner_ != bvNone)
    Frame(p, r, bevelWidth_, bevelInner_ == bvRaised ? highlight : shadow, bevelInner_ == bvRaised ? shadow : highlight);
  if (r.width() > 0 && r.height() > 0) p.fillRect(r, fill);
  if (caption_.isEmpty()) return;

  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  const int h = p.fontMetrics().height();
  // The text band is one line high, centred in what the bevels left; rounded down.
  const int sum = r.top() + r.top() + r.height() - h;
  const int top = sum >= 0 ? sum / 2 : (sum - 1) / 2;
  const QRect band(r.left(), top, r.width(), h);
  const int align = alignment_ == taLeftJustify ? Qt::AlignLeft : alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignHCenter;
  p.save();
  p.setClipRect(band);
  p.drawText(band, align | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextSingleLine, caption_);
  p.restore();
}

void TGraphicPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintPanel(p);
}

}  // namespace vel
