// Help by context number.  When the program folder holds the help file, the desktop's viewer
// opens it; otherwise a notice says that help is not installed.
#pragma once

#include <string>

namespace vel {

inline constexpr const char* kHelpNotInstalled = "Help is not installed.";

class HelpViewer {
 public:
  virtual ~HelpViewer() = default;
  // Shows `context` of the help file `file` (a name in the program folder, any case).
  virtual void ShowHelp(const std::string& file, int context) = 0;
};
HelpViewer& CurrentHelpViewer();
HelpViewer* SetHelpViewer(HelpViewer* viewer) noexcept;

// QDesktopServices for an existing file, else the notice through the current Prompter.
class DesktopHelpViewer : public HelpViewer {
 public:
  void ShowHelp(const std::string& file, int context) override;
};

}  // namespace vel
