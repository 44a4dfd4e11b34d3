// The viewer window's message interface: the VWM_ numbers, their records and error codes.
// Pointers travel in lParam: a zero-terminated file name, a TViewScale, a TViewRect, a
// TPageImage, a WindowProc.
#pragma once

#include <cstdint>

namespace vel {

enum : std::uint32_t {
  VWM_SETFILE = 0x7E64,
  VWM_SETFG = 0x7E65,
  VWM_SETBG = 0x7E66,
  VWM_SETSCALE = 0x7E67,
  VWM_SETSCROLL = 0x7E68,
  VWM_SELECTALL = 0x7E69,
  VWM_SELECT = 0x7E6A,
  VWM_COPY = 0x7E6B,
  VWM_SETWNDPROC = 0x7E6C,
  VWM_SETWHITESPACE = 0x7E6D,
  VWM_GETBITMAP = 0x7E6E,
  VWM_GETNUMPAGES = 0x7E6F,
  VWM_STARTUPDATE = 0x7E70,
  VWM_ENDUPDATE = 0x7E71,
  VWM_GOTOPAGE = 0x7E72,
  VWM_GETCURPAGE = 0x7E73,
  VWM_SETDESIGNMODE = 0x7E74,
  VWM_SETROTATION = 0x7E75,
  VWM_SETAUTOSCALE = 0x7E76,
  VWM_PAGECHANGED = 0x7E77,
  VWM_GETPAGEDIM = 0x7E78,
  VWM_SETLOADWHOLEFAX = 0x7E79,
  VWM_SETBUSYCURSOR = 0x7E7A,
  VWM_ERROR = 0x7E7B,
  VWM_GETPAGEFLAGS = 0x7E7C,
};

// Scale of the shown page: shown size = bitmap size x Mult / Div.
struct TViewScale {
  std::uint32_t HorizMult = 1;
  std::uint32_t HorizDiv = 1;
  std::uint32_t VertMult = 1;
  std::uint32_t VertDiv = 1;
};

// A rectangle as the messages carry it; right and bottom are the last column and row.
struct TViewRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const TViewRect&, const TViewRect&) = default;
};

// Result codes of the viewer beyond the unpacker's.
inline constexpr int kViewerNoImage = -8050;   // "no image loaded into viewer"
inline constexpr int kViewerNoMark = -8051;    // "no block of image marked"
inline constexpr int kViewerBadArg = -1002;    // "Bad argument passed to function"; also busy decoding
inline constexpr int kViewerNoMemory = -8;

// Scroll-bar request codes.
enum : int {
  SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8,
};

// Key codes the viewer acts on.
enum : int {
  VK_CONTROL = 0x11, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
};

}  // namespace vel
