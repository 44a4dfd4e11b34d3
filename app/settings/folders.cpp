/*
 * Works out each folder's path anew on every call, keeping nothing between calls, and creates the
 * send and receive folders but not the one for covers.
 */
#include "app/settings/folders.h"

#include "platform/core/program_folder.h"

namespace vel {

namespace {

std::string SubFolder(const char* name) { return WithSlash(ResolveName(GetAppDir(), name)); }

}  // namespace

std::string GetAppDir() { return ProgramFolder(); }
std::string GetSendDir() { return SubFolder("SEND"); }
std::string GetCoversDir() { return SubFolder("Covers"); }
std::string GetReceiveDir() { return SubFolder("Receive"); }

void MakeFaxDirs() {
  MakeFolders(GetSendDir(), 0777);
  MakeFolders(GetReceiveDir(), 0777);
}

}  // namespace vel
