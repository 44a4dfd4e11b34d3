// TGraphicPanel painted into an image: the bevel rings pixel by pixel, the fill, the caption
// band (clipped, one line, "&" as written) and an empty caption.
#include "app/controls/graphic_panel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "platform/widgets/testing/qt_app.h"

namespace vel {
namespace {

QImage Render(const TGraphicPanel& panel) {
  QImage img(panel.width(), panel.height(), QImage::Format_RGB32);
  img.fill(Qt::magenta);  // anything left unpainted shows
  QPainter p(&img);
  panel.PaintPanel(p);
  return img;
}

class GraphicPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel.resize(100, 40);
    panel.SetColor(QColor(0x33, 0x66, 0x99));
    QFont f("Liberation Sans");
    f.setPixelSize(12);
    panel.setFont(f);
  }
  struct AppFirst {
    AppFirst() { testing::EnsureQApplication(); }
  } appFirst_;
  TGraphicPanel panel;
};

// The colour of a pixel by the ring it lies on: ring d is the d-th frame from the outside.
// On a ring, the top row (but its right-most pixel) and the left column (but its bottom-most
// pixel) have the top colour, the rest the bottom colour.
QRgb Expected(int x, int y, int w, int h, QRgb fill, QRgb light, QRgb dark) {
  const int d = std::min({x, y, w - 1 - x, h - 1 - y});
  struct Ring { int from, to; QRgb top, bottom; };
  const Ring rings[] = {{0, 2, light, dark}, {2, 5, fill, fill}, {5, 7, dark, light}};  // raised 2, border 3, lowered 2
  for (const Ring& r : rings) {
    if (d >= r.from && d < r.to) {
      const bool top = (y == d && x < w - 1 - d) || (x == d && y < h - 1 - d);
      return top ? r.top : r.bottom;
    }
  }
  return fill;
}

TEST_F(GraphicPanelTest, BevelsBorderAndFillPixelByPixel) {
  panel.SetBevelOuter(bvRaised);
  panel.SetBevelWidth(2);
  panel.SetBorderWidth(3);
  panel.SetBevelInner(bvLowered);
  const QImage img = Render(panel);
  const QRgb fill = panel.Color().rgb();
  const QRgb light = panel.palette().color(QPalette::Light).rgb();
  const QRgb dark = panel.palette().color(QPalette::Dark).rgb();
  ASSERT_NE(light, dark);
  ASSERT_NE(fill, light);
  int wrong = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x)
      if (img.pixel(x, y) != Expected(x, y, 100, 40, fill, light, dark) && ++wrong < 10)
        ADD_FAILURE() << "pixel " << x << "," << y;
  EXPECT_EQ(0, wrong);
  // The fill rectangle is (7, 7) - (93, 33): its corners are fill, one step out is not.
  EXPECT_EQ(fill, img.pixel(7, 7));
  EXPECT_EQ(fill, img.pixel(92, 32));
  EXPECT_NE(fill, img.pixel(6, 6));
  EXPECT_NE(fill, img.pixel(93, 33));
}

TEST_F(GraphicPanelTest, SingleBorderStyleIsABlackFrameOutside) {
  panel.SetBorderStyle(bsSingle);
  panel.SetBevelOuter(bvLowered);
  const QImage img = Render(panel);
  for (int x = 0; x < 100; ++x) {
    EXPECT_EQ(qRgb(0, 0, 0), img.pixel(x, 0));
    EXPECT_EQ(qRgb(0, 0, 0), img.pixel(x, 39));
  }
  EXPECT_EQ(panel.palette().color(QPalette::Dark).rgb(), img.pixel(1, 1));   // lowered: shadow top-left
  EXPECT_EQ(panel.palette().color(QPalette::Light).rgb(), img.pixel(98, 38));
  EXPECT_EQ(panel.Color().rgb(), img.pixel(2, 2));
}

TEST_F(GraphicPanelTest, EmptyCaptionPaintsOnlyBevelsAndFill) {
  panel.SetCaption("");
  const QImage empty = Render(panel);
  const QRgb fill = panel.Color().rgb();
  for (int y = 1; y < 39; ++y)
    for (int x = 1; x < 99; ++x) ASSERT_EQ(fill, empty.pixel(x, y)) << x << "," << y;
  panel.SetCaption("Sending");
  EXPECT_NE(empty, Render(panel)) << "a caption shows";
}

TEST_F(GraphicPanelTest, ALongCaptionIsClippedToOneLineBand) {
  panel.SetBevelOuter(bvNone);
  panel.SetCaption("Receiving page 3 of a very long fax from a far station that never ends");
  const QImage img = Render(panel);
  const int h = QFontMetrics(panel.font()).height();
  const int top = (40 - h) / 2;
  const QRgb fill = panel.Color().rgb();
  int inkLeft = 100, inkRight = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x)
      if (img.pixel(x, y) != fill) {
        EXPECT_GE(y, top) << "not wrapped: no ink above the band";
        EXPECT_LT(y, top + h) << "not wrapped: no ink below the band";
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
      }
  EXPECT_LE(inkLeft, 2) << "centred text wider than the panel starts before it";
  EXPECT_GE(inkRight, 97) << "and runs to the edge";
}

TEST_F(GraphicPanelTest, AmpersandIsDrawnAsWritten) {
  panel.SetBevelOuter(bvNone);
  panel.SetAlignment(taLeftJustify);
  auto inkWidth = [&](const QString& caption) {
    panel.SetCaption(caption);
    const QImage img = Render(panel);
    int right = -1;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 100; ++x)
        if (img.pixel(x, y) != panel.Color().rgb()) right = std::max(right, x);
    return right;
  };
  EXPECT_GT(inkWidth("A&B"), inkWidth("AB")) << "the & takes its place";
  EXPECT_EQ(inkWidth("A&B"), inkWidth("A+B") + (QFontMetrics(panel.font()).horizontalAdvance("&") -
                                                  QFontMetrics(panel.font()).horizontalAdvance("+")));
}

TEST_F(GraphicPanelTest, NewPanelDefaults) {
  TGraphicPanel fresh;
  EXPECT_EQ(QSize(185, 41), fresh.size());
  EXPECT_EQ(taCenter, fresh.Alignment());
  EXPECT_EQ(bvRaised, fresh.BevelOuter());
  EXPECT_EQ(bvNone, fresh.BevelInner());
  EXPECT_EQ(1, fresh.BevelWidth());
  EXPECT_EQ(0, fresh.BorderWidth());
  EXPECT_EQ(bsNone, fresh.BorderStyle());
  EXPECT_EQ(fresh.palette().color(QPalette::Button), fresh.Color());
}

}  // namespace
}  // namespace vel
