// The QImage adapter of the converter component (platform/gfx/qt): 1-bit images only, the
// colour table decides which bit value is paper, the stride padding is white.
#include "platform/gfx/qt/qimage_mono.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

QImage Mono(int w, int h, QList<QRgb> table, QImage::Format format = QImage::Format_Mono) {
  QImage img(w, h, format);
  img.setColorTable(table);
  img.fill(0);
  return img;
}

const QRgb kBlack = qRgb(0, 0, 0), kWhite = qRgb(255, 255, 255);

TEST(QImageMono, ColourTableDecidesThePolarity) {
  struct Case { QList<QRgb> table; bool zeroIsWhite; };
  const Case cases[] = {
      {{kBlack, kWhite}, false},
      {{kWhite, kBlack}, true},
      {{qRgb(200, 200, 200), qRgb(30, 30, 30)}, true},  // light grey is paper
      {{}, false},                                      // no table: Qt's black on white
  };
  for (const auto& c : cases) {
    QImage img = Mono(10, 2, c.table);
    img.setPixel(3, 1, 1);  // bit value 1 at (3, 1)
    MonoBitmap bm;
    ASSERT_EQ(MonoBitmapFromQImage(img, bm), 0);
    ASSERT_EQ(bm.width(), 10);
    ASSERT_EQ(bm.height(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool bitIsOne = x == 3 && y == 1;
        EXPECT_EQ(bm.pixel(x, y), bitIsOne != c.zeroIsWhite) << x << "," << y;
      }
  }
}

TEST(QImageMono, StridePaddingIsWhite) {
  // 13 pixels: Qt rows are 4 bytes, the bitmap's 2; pixels 13..15 are padding.
  QImage img = Mono(13, 3, {kWhite, kBlack});
  img.fill(1);  // all black
  // Dirty the padding bits of the image itself: they must not leak into the bitmap.
  for (int y = 0; y < 3; ++y) img.scanLine(y)[1] |= 0x07;
  MonoBitmap bm;
  ASSERT_EQ(MonoBitmapFromQImage(img, bm), 0);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(bm.row(y)[0], 0x00);  // black ink: clear bits
    EXPECT_EQ(bm.row(y)[1], 0x07);  // 5 black pixels, 3 padding bits white
  }
}

TEST(QImageMono, LsbFirstImagesAreTurnedAround) {
  QImage img = Mono(8, 1, {kBlack, kWhite}, QImage::Format_MonoLSB);
  img.fill(1);         // white
  img.setPixel(0, 0, 0);  // leftmost pixel black
  MonoBitmap bm;
  ASSERT_EQ(MonoBitmapFromQImage(img, bm), 0);
  EXPECT_EQ(bm.row(0)[0], 0x7F);
}

TEST(QImageMono, OtherFormatsAreRefused) {
  MonoBitmap bm(4, 4, true);
  const MonoBitmap before = bm;
  QImage rgb(16, 16, QImage::Format_RGB32);
  rgb.fill(Qt::white);
  EXPECT_EQ(MonoBitmapFromQImage(rgb, bm), kNotMonochrome);
  EXPECT_EQ(MonoBitmapFromQImage(QImage(), bm), kNotMonochrome);
  QImage indexed(8, 8, QImage::Format_Indexed8);
  EXPECT_EQ(MonoBitmapFromQImage(indexed, bm), kNotMonochrome);
  EXPECT_EQ(bm, before);  // untouched on refusal
}

TEST(QImageMono, RoundTrip) {
  MonoBitmap bm(21, 5, true);
  for (int i = 0; i < 5; ++i) bm.setPixel(i * 4, i, false);
  const QImage img = QImageFromMonoBitmap(bm);
  ASSERT_EQ(img.format(), QImage::Format_Mono);
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(1, 0), QColor(Qt::white));
  MonoBitmap back;
  ASSERT_EQ(MonoBitmapFromQImage(img, back), 0);
  EXPECT_EQ(back, bm);
  EXPECT_TRUE(QImageFromMonoBitmap(MonoBitmap()).isNull());
}

}  // namespace
}  // namespace vel
