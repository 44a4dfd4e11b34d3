#include "app/settings/folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/core/program_folder.h"

namespace vel {

namespace {

std::string SubFolder(const char* name) { return WithSlash(ResolveName(GetAppDir(), name)); }

void MakeFolder(const std::string& path) {
  std::string part;
  for (std::size_t pos = path.find('/', 1); ; pos = path.find('/', pos + 1)) {
    part = path.substr(0, pos);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return;
    if (pos == std::string::npos) return;
  }
}

}  // namespace

std::string GetAppDir() { return ProgramFolder(); }
std::string GetSendDir() { return SubFolder("SEND"); }
std::string GetCoversDir() { return SubFolder("Covers"); }
std::string GetReceiveDir() { return SubFolder("Receive"); }

void MakeFaxDirs() {
  MakeFolder(GetSendDir());
  MakeFolder(GetReceiveDir());
}

}  // namespace vel
