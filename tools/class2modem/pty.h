// The emulator's end of a pseudo-terminal: the master side, with the slave kept open and raw so
// that the line discipline neither echoes nor translates what passes, and an optional symlink
// to the slave (the program finds its port through `ports/COMn` links).
#pragma once

#include <string>

namespace c2m {

class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Opens the pair; with a link path, points a symlink there at the slave (made under a
  // temporary name and renamed, so it appears complete).  False with a message on failure.
  bool Open(const std::string& linkPath, std::string& error);
  int master() const { return master_; }
  const std::string& slaveName() const { return slaveName_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  std::string link_;
};

}  // namespace c2m
