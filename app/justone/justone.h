// Keeps a second copy of the program from running.  Before any window exists, the program
// takes an exclusive flock on ".<executable name>.lock" in the program folder.  The lock goes
// with the process however it ends (a SIGKILL included) and is not inherited by programs it
// starts (O_CLOEXEC); the file itself is never deleted, so two copies can never lock two
// different files of one name.  A copy that finds the lock taken ends at once with exit code
// 0, having written nothing.
#pragma once

#include <string>

namespace vel {

class TPreviousInstance {
 public:
  // The executable's name without its last four characters when it holds ".EXE" (in
  // capitals), else empty.  Never used for a window search here: the window is the lock's.
  std::string Title;
  // Descriptor of the lock file while this copy holds the lock, else -1.
  int LockFd = -1;
  // Another copy held the lock when this one started.
  bool AlreadyRunning = false;

  // Takes the lock for the running executable's name in the program folder.
  void CheckRunning();
  // The same for a given executable name and folder (tests).
  void CheckRunning(const std::string& exeName, const std::string& folder);
  void SetTitle(const std::string& fileName);
  const std::string& GetTitle() const noexcept { return Title; }
  // Gives the lock back (at program end; closing the descriptor does it).
  void Release() noexcept;
};

extern TPreviousInstance PreviousInstance;

// Start-up step: checks whether another copy runs (first thing in main()).
void InitJustone();

// The guard on the main window: ends this copy with exit code 0 when another one runs.
class TJustOne {
 public:
  TJustOne();
  std::string About;
};

// The lock file's name for an executable: ".<name>.lock".
std::string JustoneLockName(const std::string& exeName);

}  // namespace vel
