// The "ink wins" scaler shared by the page renderer, the viewer and the printer.
//
// A monochrome page is resized so that thin lines survive: where several source pixels
// merge into one (shrinking), the result is ink when any of them is ink; where one source
// pixel covers several (enlarging), it is repeated.  Which bit value means ink is given by
// the caller, since page bitmaps are kept with set bits as paper (the normal reading of a
// monochrome bitmap) while decoded raster lines have set bits as ink.
#pragma once

#include "platform/gfx/mono_bitmap.h"

namespace vel {

enum class InkBit {
  Clear,  // a clear bit is ink, a set bit paper (page bitmaps, rendered inverted)
  Set,    // a set bit is ink, a clear bit paper (raster lines as decoded)
};

// Returns `src` resized to width x height pixels (each at least 1; smaller values count as 1).
// Along each axis destination pixel d covers the source pixels from floor(d * s / n) up to,
// but not including, floor((d + 1) * s / n), and at least that first pixel (s = source size,
// n = new size).  The pixel is ink when any covered pixel is ink.  Row padding bits of the
// result are paper.  An empty source gives an empty bitmap.
MonoBitmap ScaleInkWins(const MonoBitmap& src, int width, int height, InkBit ink);

// Size after scaling by mult / div, truncated, as used for the engines' scaling factors:
// a factor of 0 counts as 1 and the result is at least 1 (for a size of at least 1).
int ScaledSize(int size, int mult, int div);

}  // namespace vel
