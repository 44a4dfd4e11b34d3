/*
 * Creates a pseudo-terminal, publishes its slave through a symbolic link and moves bytes over the
 * non-blocking master. Open is the way to get a port; reading and writing then depend on dteOpen_,
 * which PollOpenState derives from the hang-up flag. Output waits in out_, and Flush has to be
 * called again while bytes remain there.
 */
#include "tools/faxline/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace faxline {

std::unique_ptr<PtyPort> PtyPort::Open(const std::string& link, std::string& error) {
  std::unique_ptr<PtyPort> port(new PtyPort);
  port->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (port->master_ < 0) {
    error = std::string("posix_openpt: ") + std::strerror(errno);
    return nullptr;
  }
  char name[128];
  if (grantpt(port->master_) != 0 || unlockpt(port->master_) != 0 ||
      ptsname_r(port->master_, name, sizeof name) != 0) {
    error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
    return nullptr;
  }
  port->slave_ = name;

  // Raw from the start: a cooked slave would echo the modem's own responses back into the
  // AT interpreter before the program under test has set its terminal mode.
  int slave = ::open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    error = std::string("open ") + name + ": " + std::strerror(errno);
    return nullptr;
  }
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    tcsetattr(slave, TCSANOW, &t);
  }
  ::close(slave);

  struct stat st {};
  // lstat looks at the link itself; stat would follow an old link to its device and could refuse
  // to replace it.
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = "'" + link + "' exists and is not a symbolic link";
    return nullptr;
  }
  std::error_code ec;
  auto parent = std::filesystem::path(link).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // Link under a temporary name and rename, so that a program waiting for the link never
  // sees a half-made one.
  std::string tmp = link + ".faxline-" + std::to_string(getpid());
  ::unlink(tmp.c_str());
  if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
    error = "cannot link '" + link + "': " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return nullptr;
  }
  // Set only once the link exists, so the destructor of a port that failed earlier touches no
  // link.
  port->link_ = link;
  port->PollOpenState();
  return port;
}

PtyPort::~PtyPort() {
  // The target is compared first, so a link that another run has since pointed elsewhere stays.
  if (!link_.empty()) {
    char target[256];
    ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      if (slave_ == target) ::unlink(link_.c_str());
    }
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyPort::PollOpenState() {
  pollfd p{master_, POLLIN, 0};
  bool open = dteOpen_;
  // On Linux the master shows POLLHUP once no process holds the slave any more. A failed poll
  // keeps the previous state.
  if (::poll(&p, 1, 0) >= 0) open = (p.revents & POLLHUP) == 0;
  if (open == dteOpen_) return false;
  dteOpen_ = open;
  if (open) everOpened_ = true;
  else out_.clear();
  return true;
}

size_t PtyPort::Read(std::uint8_t* buf, size_t max) {
  if (!dteOpen_ || max == 0) return 0;
  ssize_t n = ::read(master_, buf, max);
  if (n > 0) return static_cast<size_t>(n);
  // EIO on the master means the slave side is closed, so the state is updated at once.
  if (n < 0 && errno == EIO) PollOpenState();
  return 0;
}

void PtyPort::Write(const std::uint8_t* buf, size_t len) {
  if (!dteOpen_) return;
  out_.insert(out_.end(), buf, buf + len);
  Flush();
}

void PtyPort::Flush() {
  while (!out_.empty() && dteOpen_) {
    std::uint8_t chunk[1024];
    size_t n = 0;
    // A deque is not contiguous, hence the copy: 2500 queued bytes leave as 1024, 1024 and 452
    // when the pty takes them all.
    for (auto it = out_.begin(); it != out_.end() && n < sizeof chunk; ++it) chunk[n++] = *it;
    ssize_t w = ::write(master_, chunk, n);
    if (w <= 0) {
      if (w < 0 && errno == EIO) PollOpenState();
      return;  // the pty is full: the rest waits for the next turn
    }
    out_.erase(out_.begin(), out_.begin() + w);
  }
}

}  // namespace faxline
