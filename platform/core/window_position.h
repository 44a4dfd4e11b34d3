// Where a window is placed when it is shown; the values of the form settings that status
// displays and dialogs keep.
#pragma once

#include <cstdint>

namespace vel {

enum TPosition : std::uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter,
};

}  // namespace vel
