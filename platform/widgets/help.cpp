#include "platform/widgets/help.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QUrl>

#include "platform/core/program_folder.h"
#include "platform/widgets/prompter.h"

namespace vel {

namespace {
HelpViewer* g_help = nullptr;
}  // namespace

HelpViewer& CurrentHelpViewer() {
  static DesktopHelpViewer desktop;
  return g_help ? *g_help : desktop;
}

HelpViewer* SetHelpViewer(HelpViewer* viewer) noexcept {
  HelpViewer* old = g_help;
  g_help = viewer;
  return old;
}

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
