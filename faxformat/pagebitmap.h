// Page bitmaps: one page of an APF file as a monochrome bitmap.
//
// RenderAPFPageBitmap runs the page decoder with a row collector of its own in place of
// the engine's line callback, gathers the lines as rows (growing 1024 rows at a time),
// cuts the rows to the widest inked extent of the page (rounded up to an even number of
// bytes), makes the bitmap and scales it by the engine's factors with the ink-wins scaler.
// Rows shorter than the widest row are filled with paper.
#pragma once

#include "faxformat/g3_decode.h"
#include "faxformat/unpack.h"

namespace vel {

// Renders page `Page` (1-based) of `FileName`.  0 with `Image` filled (the caller owns the
// bitmap), or a negative code with `Image` untouched: those of ReadAPFPageHeader and
// DecodeAPFPage, -8 when the rows cannot be stored, -8005 when the bitmap cannot be made,
// kUnpackBusy when the engine is already decoding.  With `Invert` (what every caller asks)
// a set bit of the bitmap is white paper and a clear bit black ink; without it the reverse.
// The engine's flags, blank-line compression, scaling factors and status callback apply;
// its own line callback is not called and is in place again afterwards.  An aborted decode
// (unpAbort) gives 0 and a bitmap of the rows gathered so far; a page without lines gives
// width 0, height 0 and no bitmap.
int RenderAPFPageBitmap(TUnpackerEngine& Engine, const char* FileName, int Page, TPageImage& Image, bool Invert);

// The same over any source of file bytes.
int RenderAPFPageBitmapFrom(TUnpackerEngine& Engine, const TUnpackReadUpTo& Read, const char* FileName, int Page,
                            TPageImage& Image, bool Invert);

}  // namespace vel
