// The program folder and its sub-folders, each ending in "/".  A sub-folder that exists in
// another letter case (send/, RECEIVE/) is the one used: there is only ever one of each.
#pragma once

#include <string>

namespace vel {

std::string GetAppDir();      // the program folder (platform/core ProgramFolder)
std::string GetSendDir();     // SEND/: outgoing faxes, cover data files, print-driver files
std::string GetCoversDir();   // Covers/: cover-sheet templates
std::string GetReceiveDir();  // Receive/: received faxes
// Creates SEND and Receive (with missing parents); a failure of either is ignored.
void MakeFaxDirs();

}  // namespace vel
