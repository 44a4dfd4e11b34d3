/*
 * Lets code draw through a real QPainter while texts, lines and images become entries in the
 * target's ops. Begin opens a painter on Device, which hands out a RecordingEngine; QPainter calls
 * the engine's draw methods, and these append to ops with the current sheet number. Device takes
 * its metrics from the target, so font sizes follow the given dpi. Job calls are kept apart from
 * the drawing, in events, through Note.
 */
#include "platform/print/recording_target.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPixmap>
#include <QTextItem>

namespace vel {

namespace {

// Records what a painter draws instead of rasterising it.
class RecordingEngine final : public QPaintEngine {
 public:
  // AllFeatures makes QPainter leave transforms to the engine, which is why the draw methods map
  // coordinates themselves.
  explicit RecordingEngine(RecordingPrintTarget& target) : QPaintEngine(AllFeatures), target_(target) {}

  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& s) override {
    // QPainter flags just what changed, so the last clip and transform are kept for the drawing
    // calls that follow.
    if (s.state() & (DirtyClipRegion | DirtyClipPath | DirtyClipEnabled)) {
      clip_ = s.isClipEnabled() && s.clipOperation() != Qt::NoClip ? s.clipRegion().boundingRect() : QRectF();
    }
    if (s.state() & DirtyTransform) transform_ = s.transform();
  }
  Type type() const override { return QPaintEngine::User; }

  void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override {
    drawImage(r, pm.toImage(), sr, Qt::AutoColor);
  }
  void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override {
    RecordedOp op;
    op.kind = RecordedOp::Image;
    op.sheet = target_.sheets;
    op.rect = transform_.mapRect(r);
    op.origin = op.rect.topLeft();
    // When only a part of the image is drawn, that part is cut out, so the entry holds no pixels
    // from outside it.
    op.image = sr == QRectF(image.rect()) ? image : image.copy(sr.toAlignedRect());
    target_.ops.push_back(std::move(op));
  }
  void drawTextItem(const QPointF& p, const QTextItem& ti) override {
    RecordedOp op;
    op.kind = RecordedOp::Text;
    op.sheet = target_.sheets;
    op.origin = transform_.map(p);
    op.rect = clip_;
    op.text = ti.text();
    op.fontPoints = ti.font().pointSizeF();
    // Measured on the recording device, hence at its dpi. Adding 0.5 before the cast rounds: 99.6
    // gives 100, 99.4 gives 99.
    op.fontPixels = static_cast<int>(QFontMetricsF(ti.font(), paintDevice()).height() + 0.5);
    target_.ops.push_back(std::move(op));
  }
  void drawLines(const QLineF* lines, int n) override {
    for (int i = 0; i < n; ++i) {
      RecordedOp op;
      op.kind = RecordedOp::Line;
      op.sheet = target_.sheets;
      op.line = transform_.map(lines[i]);
      target_.ops.push_back(std::move(op));
    }
  }
  void drawLines(const QLine* lines, int n) override {
    for (int i = 0; i < n; ++i) {
      const QLineF l(lines[i]);
      // Goes through the QLineF overload, so whole-number lines are transformed and recorded one
      // entry per line too.
      drawLines(&l, 1);
    }
  }
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawRects(const QRectF*, int) override {}

 private:
  RecordingPrintTarget& target_;
  QRectF clip_;
  QTransform transform_;
};

}  // namespace

class RecordingPrintTarget::Device final : public QPaintDevice {
 public:
  explicit Device(RecordingPrintTarget& t) : target_(t), engine_(t) {}
  ~Device() override = default;
  // The base class declares this method const but wants a mutable engine, hence the cast.
  QPaintEngine* paintEngine() const override { return const_cast<RecordingEngine*>(&engine_); }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return target_.PageWidth();
      case PdmHeight: return target_.PageHeight();
      // Inches times 25.4 in whole numbers: 4800 pixels at 600 dpi give 4800 * 254 / 6000 = 203
      // mm, rounded down.
      case PdmWidthMM: return target_.PageWidth() * 254 / (10 * target_.Resolution());
      case PdmHeightMM: return target_.PageHeight() * 254 / (10 * target_.Resolution());
      case PdmNumColors: return 2;
      case PdmDepth: return 1;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return target_.Resolution();
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  RecordingPrintTarget& target_;
  RecordingEngine engine_;
};

RecordingPrintTarget::RecordingPrintTarget(int width, int height, int dpi)
    : width_(width), height_(height), dpi_(dpi), device_(std::make_unique<Device>(*this)) {}

RecordingPrintTarget::~RecordingPrintTarget() {
  // A job still open ends here without an event.
  if (painter_ && painter_->isActive()) painter_->end();
}

// Landscape swaps the given sizes: 4800 by 6800 becomes 6800 wide and 4800 high.
int RecordingPrintTarget::PageWidth() const { return orientation_ == PrintOrientation::Portrait ? width_ : height_; }
int RecordingPrintTarget::PageHeight() const { return orientation_ == PrintOrientation::Portrait ? height_ : width_; }

void RecordingPrintTarget::Note(const std::string& e) {
  // Stored before the callback, so onEvent finds the event already in the list. Callers update
  // their state before Note, so the callback may call Abort.
  events.push_back(e);
  if (onEvent) onEvent(e);
}

int RecordingPrintTarget::Begin(const std::string& title) {
  if (printing_) return -1002;
  // exchange clears the code while returning it, so one setting fails one call. The failed call
  // opens no job and notes no event.
  if (failBegin) return std::exchange(failBegin, 0);
  printing_ = true;
  // The sheet count restarts with each job, while ops and events keep the entries of earlier jobs.
  sheets = 1;
  painter_ = std::make_unique<QPainter>(device_.get());
  Note("begin " + title);
  return 0;
}

int RecordingPrintTarget::NewPage() {
  if (!printing_) return 103;
  if (failNewPage) return std::exchange(failNewPage, 0);
  ++sheets;
  Note("newpage");
  return 0;
}

int RecordingPrintTarget::End() {
  if (!printing_) return 103;
  // The job ends even when failEnd is set; that failure, unlike those of Begin and NewPage, is
  // noted as an event.
  printing_ = false;
  painter_.reset();
  if (failEnd) {
    Note("end failed");
    return std::exchange(failEnd, 0);
  }
  Note("end");
  return 0;
}

// What was drawn before the abort stays in ops.
void RecordingPrintTarget::Abort() {
  if (!printing_) return;
  printing_ = false;
  painter_.reset();
  Note("abort");
}

QPainter* RecordingPrintTarget::Painter() { return printing_ ? painter_.get() : nullptr; }

}  // namespace vel
