#include "app/justone/justone.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/core/program_folder.h"

namespace vel {

TPreviousInstance PreviousInstance;

namespace {

std::string ExecutableName() {
  const std::string exe = ExecutablePath();
  if (exe.empty()) return "velbrook";
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

}  // namespace

std::string JustoneLockName(const std::string& exeName) { return "." + exeName + ".lock"; }

void TPreviousInstance::SetTitle(const std::string& fileName) {
  Title = fileName.find(".EXE") != std::string::npos && fileName.size() >= 4 ? fileName.substr(0, fileName.size() - 4)
                                                                            : std::string();
}

void TPreviousInstance::CheckRunning() { CheckRunning(ExecutableName(), ProgramFolder()); }

void TPreviousInstance::CheckRunning(const std::string& exeName, const std::string& folder) {
  Release();
  SetTitle(exeName);
  AlreadyRunning = false;
  const std::string path = WithSlash(folder) + JustoneLockName(exeName);
  // Opening an existing file changes nothing in the folder; only the very first start
  // creates it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // no lock to be had: run, as when the check cannot be made at all
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r == 0) {
    LockFd = fd;
    return;
  }
  if (errno == EWOULDBLOCK) AlreadyRunning = true;
  ::close(fd);
}

void TPreviousInstance::Release() noexcept {
  if (LockFd >= 0) ::close(LockFd);
  LockFd = -1;
}

void InitJustone() { PreviousInstance.CheckRunning(); }

TJustOne::TJustOne() {
  // The title of a copy here is never a window's caption, so no window is searched for.
  if (PreviousInstance.AlreadyRunning) std::exit(0);
}

}  // namespace vel
