/*
 * Sizes and fills the pixel storage: negative dimensions become 0, and a stride too small for a
 * row is raised to the minimum.
 */
#include "platform/gfx/mono_bitmap.h"

namespace vel {

MonoBitmap::MonoBitmap(int width, int height, bool fill, int stride)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0) {
  const int minStride = (width_ + 7) / 8;
  stride_ = stride > minStride ? stride : minStride;
  bits_.assign(static_cast<std::size_t>(stride_) * height_, fill ? 0xFF : 0x00);
}

}  // namespace vel
