// Quarter and half turns of a page bitmap, exact for every width and height.
//
// A page is turned in place whenever the viewer's rotation changes, so that painting,
// scrolling and marking always work on an upright bitmap.  A clockwise quarter turn maps
// pixel (x, y) of a W x H page to (H - 1 - y, x) of an H x W page; a half turn to
// (W - 1 - x, H - 1 - y); three quarter turns to (y, W - 1 - x).  No pixel is lost and no
// padding becomes page, so any sequence of turns equals the one turn from upright.
#pragma once

#include "platform/gfx/mono_bitmap.h"

namespace vel {

// `src` turned clockwise by `turns` quarter turns (taken mod 4); the bits are copied as they
// are (whatever a set bit means), the result's row padding is set.  Throws std::bad_alloc
// when the new bitmap cannot be had.
MonoBitmap TurnBitmap(const MonoBitmap& src, int turns);

}  // namespace vel
