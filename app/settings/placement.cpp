/*
 * Stores a window's rectangle and maximised state in the INI file and applies them again later.
 * Saving and restoring build the section name from the same class name and dpi, so a window finds
 * only what was saved at a matching resolution.
 */
#include "app/settings/placement.h"

#include <QWidget>

#include "app/settings/fax_settings.h"
#include "platform/ini/profile.h"

namespace vel {

std::string PlacementSection(const std::string& className, int dpi) {
  std::string s = className + "_Placement";
  if (dpi > 96) s += std::to_string(dpi);
  return s;
}

// The opposite edge moves by the same excess, so the size is kept: on a screen 1920 wide, Left
// 1500 and Right 2100 become 1320 and 1920. Left has to be changed first, while Right still holds
// the old value.
TPlacement FitToScreen(TPlacement p, const ScreenMetrics& screen) {
  if (p.Right > screen.width) {
    p.Left -= p.Right - screen.width;
    p.Right = screen.width;
  }
  if (p.Bottom > screen.height) {
    p.Top -= p.Bottom - screen.height;
    p.Bottom = screen.height;
  }
  return p;
}

int SavePlacement(const QWidget& form) {
  const std::string section = PlacementSection(FormClassName(form), PrimaryScreenMetrics().dpi);
  // The normal rectangle, also while the window is maximised.
  const QRect r = form.isMaximized() || form.isMinimized() ? form.normalGeometry() : form.geometry();
  ProfileFile ini(SettingsFileName());
  ini.WriteInteger(section, "Left", r.left());
  ini.WriteInteger(section, "Top", r.top());
  // Left plus width is stored because QRect::right() is one less; Right minus Left then restores
  // the exact width.
  ini.WriteInteger(section, "Right", r.left() + r.width());
  ini.WriteInteger(section, "Bottom", r.top() + r.height());
  ini.WriteBool(section, "Maximized", form.isMaximized());
  return ini.Save();
}

void RestorePlacement(QWidget& form) {
  const ScreenMetrics screen = PrimaryScreenMetrics();
  const std::string section = PlacementSection(FormClassName(form), screen.dpi);
  const ProfileFile ini(SettingsFileName());
  TPlacement p;
  p.Left = ini.ReadInteger(section, "Left", 0);
  p.Top = ini.ReadInteger(section, "Top", 0);
  p.Right = ini.ReadInteger(section, "Right", 0);
  p.Bottom = ini.ReadInteger(section, "Bottom", 0);
  p.Maximized = ini.ReadBool(section, "Maximized", form.isMaximized());
  p = FitToScreen(p, screen);
  // A missing section reads as zeros, and FitToScreen leaves a zero Bottom alone.
  if (p.Bottom == 0)
    CentreForm(form);
  else
    form.setGeometry(p.Left, p.Top, p.Right - p.Left, p.Bottom - p.Top);
  if (p.Maximized) form.setWindowState(form.windowState() | Qt::WindowMaximized);
}

}  // namespace vel
