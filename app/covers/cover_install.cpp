#include "app/covers/cover_install.h"

#include <QDir>
#include <QFile>

#include "app/settings/files.h"
#include "platform/core/program_folder.h"

// Qt's resource initialiser lives in the global namespace; the library is static, so the
// resources are registered where they are used.
static void InitCoverResources() { Q_INIT_RESOURCE(covers); }

namespace vel {

namespace {
constexpr const char* kPrefix = ":/covers/";
}

std::vector<std::string> ShippedCoverFiles() {
  InitCoverResources();
  std::vector<std::string> names;
  for (const QString& n : QDir(QString::fromLatin1(kPrefix)).entryList(QDir::Files, QDir::Name))
    names.push_back(n.toStdString());
  return names;
}

int InstallShippedCovers(const std::string& coversDir) {
  if (coversDir.empty() || !MakeFolders(coversDir, 0777)) return 0;
  int copied = 0;
  for (const std::string& name : ShippedCoverFiles()) {
    if (FindEntryNoCase(coversDir, name)) continue;  // the user's file, or one of ours, stays
    QFile in(QString::fromLatin1(kPrefix) + QString::fromStdString(name));
    if (!in.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = in.readAll();
    if (WriteNewFile(coversDir + name, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
      ++copied;
  }
  return copied;
}

}  // namespace vel
