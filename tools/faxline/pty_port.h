// The modem end of a pseudo-terminal: the program under test opens the slave side (found
// through a symbolic link) as its serial port; faxline reads and writes the master side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace faxline {

class PtyPort {
 public:
  // Creates a pseudo-terminal in raw mode and links `link` to its slave. An existing symbolic
  // link at `link` is replaced; any other file there is an error. Returns null and sets
  // `error` on failure.
  static std::unique_ptr<PtyPort> Open(const std::string& link, std::string& error);
  ~PtyPort();  // removes the link (when it still points at our slave) and closes the master

  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  int fd() const { return master_; }
  const std::string& slaveName() const { return slave_; }
  const std::string& link() const { return link_; }

  // Looks (without waiting) whether a program holds the slave open. Returns true when that
  // changed since the last look.
  bool PollOpenState();
  bool dteOpen() const { return dteOpen_; }
  // True once a program has opened the slave at least once.
  bool everOpened() const { return everOpened_; }

  // Reads what the program wrote, up to `max` bytes; 0 when nothing is there.
  size_t Read(std::uint8_t* buf, size_t max);

  // Queues bytes for the program; they are written as the pty takes them. Bytes for a
  // closed port are dropped, as a modem's output is lost when nothing listens.
  void Write(const std::uint8_t* buf, size_t len);
  void Flush();
  bool pendingOutput() const { return !out_.empty(); }

 private:
  PtyPort() = default;
  int master_ = -1;
  std::string slave_;
  std::string link_;
  bool dteOpen_ = false;
  bool everOpened_ = false;
  std::deque<std::uint8_t> out_;
};

}  // namespace faxline
