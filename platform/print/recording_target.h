// A print target for tests: sheets of a given size in device pixels whose drawing is recorded
// as a list of operations (texts with their position and font, lines, images with their target
// rectangle) instead of being rendered, with the job's calls in order.
#pragma once

#include <QImage>
#include <QLineF>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/print/print_target.h"

namespace vel {

struct RecordedOp {
  enum Kind { Text, Line, Image };
  Kind kind = Text;
  int sheet = 0;           // 1 for the sheet Begin opened
  QPointF origin;          // text: baseline start; image: top left
  QRectF rect;             // image: target rectangle; text: clip box in force (null when none)
  QString text;
  double fontPoints = 0;   // text: the font's point size
  int fontPixels = 0;      // text: its height in device pixels (ascent + descent)
  QLineF line;
  QImage image;            // image: what was drawn
};

class RecordingPrintTarget final : public PrintTarget {
 public:
  RecordingPrintTarget(int width, int height, int dpi = 600);
  ~RecordingPrintTarget() override;

  int Begin(const std::string& title) override;
  int NewPage() override;
  int End() override;
  void Abort() override;
  bool Printing() const override { return printing_; }
  int PageWidth() const override;
  int PageHeight() const override;
  int Resolution() const override { return dpi_; }
  PrintOrientation Orientation() const override { return orientation_; }
  void SetOrientation(PrintOrientation o) override { orientation_ = o; }
  QPainter* Painter() override;

  // "begin <title>", "newpage", "end", "abort", in order.
  std::vector<std::string> events;
  std::vector<RecordedOp> ops;
  int sheets = 0;
  // Results the next Begin, NewPage or End give instead of 0 (0: succeed).
  int failBegin = 0, failNewPage = 0, failEnd = 0;
  // Heard after each job call has been recorded (a test may abort from here).
  std::function<void(const std::string& event)> onEvent;

  class Device;

 private:
  void Note(const std::string& e);

  int width_, height_, dpi_;
  PrintOrientation orientation_ = PrintOrientation::Portrait;
  bool printing_ = false;
  std::unique_ptr<Device> device_;
  std::unique_ptr<QPainter> painter_;
};

}  // namespace vel
