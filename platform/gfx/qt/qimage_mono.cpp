/*
 * Copies one-bit images between QImage and MonoBitmap row by row. On the way in, the colour table
 * decides which bit value is white and the bits are normalised to that; on the way out, the bits
 * are copied unchanged and the colour table gives them their meaning.
 */
#include "platform/gfx/qt/qimage_mono.h"

#include <QColor>
#include <cstring>

namespace vel {
namespace {
// Whether colour-table entry `index` is white paper; a missing table is black on white
// (index 0 black, index 1 white), Qt's default for mono images.
bool EntryIsWhite(const QImage& image, int index) {
  const QList<QRgb> table = image.colorTable();
  if (index < table.size()) return qGray(table[index]) >= 128;
  return index == 1;
}
}  // namespace

int MonoBitmapFromQImage(const QImage& image, MonoBitmap& out) {
  if (image.isNull() || image.depth() != 1) return kNotMonochrome;
  if (image.format() != QImage::Format_Mono && image.format() != QImage::Format_MonoLSB) return kNotMonochrome;
  // Format_MonoLSB keeps the leftmost pixel in the lowest bit, so it is converted to the bit order
  // of MonoBitmap first.
  const QImage mono = image.format() == QImage::Format_Mono ? image : image.convertToFormat(QImage::Format_Mono);
  const int w = mono.width(), h = mono.height();
  const bool zeroWhite = EntryIsWhite(mono, 0);
  const bool oneWhite = EntryIsWhite(mono, 1);
  MonoBitmap bm(w, h);
  const int bytes = (w + 7) / 8;
  const int tail = w % 8;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = mono.constScanLine(y);
    std::uint8_t* dst = bm.row(y);
    for (int i = 0; i < bytes; ++i) {
      const std::uint8_t b = src[i];
      // Bit value v stands for white when entry v is white.
      std::uint8_t white = 0;
      // The two tests are independent: if both entries are white the byte becomes 0xFF, if neither
      // is it stays 0.
      if (oneWhite) white |= b;
      if (zeroWhite) white |= static_cast<std::uint8_t>(~b);
      dst[i] = white;
    }
    // With a width of 10, tail is 2 and 0xFF >> 2 = 0x3F whitens the six unused bits of the second
    // byte.
    if (tail != 0) dst[bytes - 1] |= static_cast<std::uint8_t>(0xFF >> tail);
    for (int i = bytes; i < bm.stride(); ++i) dst[i] = 0xFF;
  }
  // Assigned last, so a refused image leaves the caller's bitmap untouched.
  out = std::move(bm);
  return 0;
}

QImage QImageFromMonoBitmap(const MonoBitmap& bitmap, bool setBitIsWhite) {
  if (bitmap.empty()) return QImage();
  QImage image(bitmap.width(), bitmap.height(), QImage::Format_Mono);
  if (image.isNull()) return image;
  const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
  image.setColorTable(setBitIsWhite ? QList<QRgb>{black, white} : QList<QRgb>{white, black});
  const int bytes = (bitmap.width() + 7) / 8;
  // Copied by row because QImage aligns its scan lines to four bytes, so the two strides can
  // differ.
  for (int y = 0; y < bitmap.height(); ++y) std::memcpy(image.scanLine(y), bitmap.row(y), static_cast<std::size_t>(bytes));
  return image;
}

}  // namespace vel
