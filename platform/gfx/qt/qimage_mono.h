// QImage <-> MonoBitmap.  The converter takes monochrome bitmaps; the program renders cover
// sheets and document pages into QImages of Format_Mono.
//
// In a MonoBitmap made here a set bit is white paper (as the converter's bitmap reader
// expects), whatever the image's colour table says: each of the two table entries counts as
// white when its grey value is at least 128.  Bits past the width in each row (the stride
// padding) are set, that is white, so they never print as ink.
#pragma once

#include <QImage>

#include "platform/gfx/mono_bitmap.h"

namespace vel {

// Result codes of the adapter.
inline constexpr int kNotMonochrome = -1002;  // null image, or not one bit per pixel

// Fills `out` from a 1-bit image (Format_Mono or Format_MonoLSB): 0, or kNotMonochrome for
// a null image or any other format (nothing is converted: a colour image is refused, not
// dithered).
int MonoBitmapFromQImage(const QImage& image, MonoBitmap& out);

// A Format_Mono image of the bitmap, colour table {black, white}, so that a set bit shows
// white (setBitIsWhite) or black.
QImage QImageFromMonoBitmap(const MonoBitmap& bitmap, bool setBitIsWhite = true);

}  // namespace vel
