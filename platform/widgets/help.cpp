#include "platform/widgets/help.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QUrl>

#include "platform/core/program_folder.h"
#include "platform/widgets/prompter.h"
#include "platform/widgets/seam.h"

namespace vel {

namespace {
SeamSlot<HelpViewer> g_help;
}  // namespace

HelpViewer& CurrentHelpViewer() {
  static DesktopHelpViewer desktop;
  return g_help.Current(desktop);
}

HelpViewer* SetHelpViewer(HelpViewer* viewer) noexcept { return g_help.Install(viewer); }

void DesktopHelpViewer::ShowHelp(const std::string& file, int /*context*/) {
  // Desktop viewers open a file, not a topic of it: the context number is kept for the
  // callers and the fakes.
  const std::string path = ResolveName(ProgramFolder(), file);
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
    return;
  CurrentPrompter().AppMessageBox(kHelpNotInstalled, "Information", MB_ICONINFORMATION);
}

}  // namespace vel
