/*
 * Opens a pseudo-terminal pair, sets it up for raw bytes and can publish the slave under a
 * symlink. When Open fails halfway, the descriptors it got stay in the object and the destructor
 * closes them.
 */
#include "tools/class2modem/pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace c2m {

Pty::~Pty() {
  // The link name is stored once the rename has succeeded, so a failed Open removes nothing here.
  if (!link_.empty()) ::unlink(link_.c_str());
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool Pty::Open(const std::string& linkPath, std::string& error) {
  // The slave cannot be opened until grantpt and unlockpt have run. O_NOCTTY keeps the terminal
  // from becoming this process's controlling one.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    error = std::string("ptsname: ") + std::strerror(errno);
    return false;
  }
  slaveName_ = name;
  // Holding the slave open keeps the master readable when the DTE closes and reopens the port.
  slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    return false;
  }
  termios t{};
  if (::tcgetattr(slave_, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B19200);
    ::cfsetospeed(&t, B19200);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  if (!linkPath.empty()) {
    // Only an old link is replaced; anything else at that path is not ours to touch.
    struct stat st {};
    // lstat looks at the link itself; stat would follow an old link to its device and refuse it.
    if (::lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      error = linkPath + " exists and is not a symbolic link";
      return false;
    }
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(linkPath).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::string tmp = linkPath + ".new" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), linkPath.c_str()) != 0) {
      // The message is built before the unlink, which could change errno.
      error = "cannot link " + linkPath + ": " + std::strerror(errno);
      ::unlink(tmp.c_str());
      return false;
    }
    link_ = linkPath;
  }
  return true;
}

}  // namespace c2m
