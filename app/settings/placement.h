// Window placement in QZ.INI: one section per window class and screen resolution
// ("TMainScreen_Placement", "TMainScreen_Placement120" above 96 dpi) with Left, Top, Right,
// Bottom of the normal rectangle and Maximized.
#pragma once

#include <cstdint>
#include <string>

#include "platform/widgets/forms.h"

class QWidget;

namespace vel {

struct TPlacement {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Maximized = false;
};

// Class name + "_Placement", + the dpi when above 96.
std::string PlacementSection(const std::string& className, int dpi);
// Moves a rectangle that reaches past the right or bottom screen edge back by the excess; a
// rectangle left of or above the screen stays as it is.
TPlacement FitToScreen(TPlacement p, const ScreenMetrics& screen);

// Writes the form's normal rectangle and whether it is maximised: 0 or the I/O result.
int SavePlacement(const QWidget& form);
// Reads the form's section, moves it onto the screen and applies it; nothing stored
// (Bottom 0): the form is centred.  Maximized makes the form maximised.
void RestorePlacement(QWidget& form);

}  // namespace vel
