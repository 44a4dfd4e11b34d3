/*
 * Runs a serial device or pseudo-terminal with two threads for each opening. The I/O thread polls
 * the device, moves bytes between it and the buffers, follows the modem lines and checks status
 * triggers; the dispatch thread takes due notifications from core_ and calls the registered
 * procedures. Both share the port's state under m_, which they release around system calls that
 * move data and around handlers; methods ending in Locked expect the caller to hold it. OpenPort
 * builds all state before it starts the threads, and ClosePort stops them before it takes that
 * state down.
 */
#include "platform/comm/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/core/ticks.h"
#include "platform/core/yield.h"

namespace vel {
namespace {

constexpr int kTickMs = 55;  // one tick, as the line-poll and yield interval

// The dispatcher runs on the steady clock whatever clock a test gave the engine.
std::uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
// Rounded up: a deadline counted from it never falls before the exact moment plus its ticks
// (deadlines are compared with the rounded-down time).
std::uint64_t SteadyMsCeil() {
  using namespace std::chrono;
  // For example, arming one tick at 100.4 ms counts from 101 and is due at 156, after the exact
  // 155.4; counting from 100 would give 155, which is too early.
  return static_cast<std::uint64_t>(ceil<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& WaitHook() {
  static std::function<void()> h;
  return h;
}
// Callers release the port's lock first, because the hook may run code that calls the port. The
// hook is copied and called outside HookMutex, so it may take its time or even install another
// hook.
void CallWaitHook() {
  std::function<void()> h;
  {
    std::lock_guard l(HookMutex());
    h = WaitHook();
  }
  if (h) h();
}

// Devices this program holds, by their resolved path: a second open is "already open".
std::mutex& OpenSetMutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& OpenSet() {
  static std::set<std::string> s;
  return s;
}

// A rate outside the table is refused, not rounded to a neighbour; s is then left untouched.
bool SpeedOf(std::uint32_t bps, speed_t& s) {
  static const std::pair<std::uint32_t, speed_t> table[] = {
      {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
      {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
      {460800, B460800}, {921600, B921600}};
  for (const auto& [b, sp] : table)
    if (b == bps) {
      s = sp;
      return true;
    }
  return false;
}

// ioctls on the modem lines that a pseudo-terminal does not have fail with these.
bool RefusedByPty(int err) { return err == ENOTTY || err == EINVAL || err == EIO; }

}  // namespace

// One hook serves all ports of the process, and an empty function removes it. It is called
// repeatedly while a thread waits for a handler in flight or for another thread's close.
void SetPortWaitHook(std::function<void()> hook) {
  std::lock_guard l(HookMutex());
  WaitHook() = std::move(hook);
}

PosixSerialPort::PosixSerialPort() : core_(kDefaultBufferSize) {}

PosixSerialPort::~PosixSerialPort() {
  ClosePort();
  // A port that was closed by one of its own handlers still has its dispatch thread to join here,
  // since destroying a joinable std::thread would terminate the program.
  if (dispatchThread_.joinable() && dispatchThread_.get_id() != std::this_thread::get_id()) dispatchThread_.join();
}

// ---- open and close ----

int PosixSerialPort::OpenPort() {
  Lock lock(m_);
  if (state_ == State::open && ioFailed_) {
    // A dead opening is closed first, so that opening again (AutoOpen too) brings it back.
    lock.unlock();
    ClosePort();
    lock.lock();
  }
  if (state_ == State::closing || reaping_) return kErrPortClosing;
  if (state_ == State::open) return kErrAlreadyOpen;
  // A handler that closed its own port leaves its dispatch thread to end by itself.
  if (dispatchThread_.joinable()) {
    // A handler that closed its port cannot open it again: its own thread must end first.
    if (dispatchThread_.get_id() == std::this_thread::get_id()) return kErrOpenFailed;
    std::thread old = std::move(dispatchThread_);
    // The lock is given up during the wait and the join, so this flag makes another open fail with
    // kErrPortClosing meanwhile. The thread was moved to a local for the same reason: nobody else
    // can join it.
    reaping_ = true;
    // Its last handler may still be sending to this thread: keep answering until it returns.
    while (inFlight_) {
      lock.unlock();
      CallWaitHook();
      lock.lock();
      if (!inFlight_) break;
      stateCv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    lock.unlock();
    old.join();  // it ends on its own opening's flag, which stays down
    lock.lock();
    reaping_ = false;
    if (state_ != State::closed) return state_ == State::open ? kErrAlreadyOpen : kErrPortClosing;
  }
  const std::string path = device_.empty() ? ResolveComDevice(comNumber_) : device_;
  std::error_code ec;
  // Links are resolved so that two names of one device give one key: COM1 linked to a USB adapter
  // and the adapter's own path collide in OpenSet as they should.
  std::string key = std::filesystem::weakly_canonical(path, ec).string();
  if (ec || key.empty()) key = path;
  {
    std::lock_guard l(OpenSetMutex());
    if (OpenSet().count(key)) return kErrAlreadyOpen;
  }
  // O_NONBLOCK keeps the open from waiting for carrier and later keeps reads and writes from
  // blocking the I/O thread. O_NOCTTY stops the line from becoming the controlling terminal, where
  // a hang-up would signal the process.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    switch (errno) {
      case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: return kErrNoSuchPort;
      case EACCES: case EPERM: return kErrAccessDenied;
      case EBUSY: return kErrPortInUse;
      default: return kErrOpenFailed;
    }
  }
  // The lock belongs to the open descriptor, so closing fd_ gives it back without a separate
  // unlock. It holds off other programs that use flock on the device.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? kErrPortInUse : kErrOpenFailed;
  if (::isatty(fd.get()) != 1) return kErrNoSuchPort;  // not a serial device
  ::ioctl(fd.get(), TIOCEXCL);
  // ApplyTermiosLocked works on fd_, so the descriptor must be in place first. Every failure from
  // here on has to reset fd_ again, because the setters take a valid fd_ as the sign that settings
  // can go to the device at once.
  fd_ = std::move(fd);
  if (const int rc = ApplyTermiosLocked(); rc != 0) {
    fd_.reset();
    return rc;
  }
  // Other threads write to this eventfd to get the I/O thread out of poll when there is output to
  // send or a condition to look at again.
  wakeFd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wakeFd_) {
    fd_.reset();
    return kErrOpenFailed;
  }
  {
    std::lock_guard l(OpenSetMutex());
    // The key is entered after the last step that returns an error, so the failure paths above
    // have nothing to take out of the set.
    OpenSet().insert(key);
  }
  lockKey_ = key;
  openedPath_ = path;
  ioFailed_ = false;

  // The modem-line hook: named by VEL_COMM_LINES, else "<ports/COMn>.lines".
  hookPath_.clear();
  // The COM link ports/COM2 gives ports/COM2.lines, while a number that resolved to /dev/ttyS1
  // gets no hook file unless the variable names one.
  if (const char* env = std::getenv("VEL_COMM_LINES"); env && *env) hookPath_ = env;
  else if (device_.empty() && path.rfind("/dev/", 0) != 0) hookPath_ = path + ".lines";
  hookMask_ = hookValues_ = 0;
  if (!hookPath_.empty()) {
    const std::filesystem::path hp(hookPath_);
    hookName_ = hp.filename().string();
    const std::string dir = hp.has_parent_path() ? hp.parent_path().string() : ".";
    inotifyFd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // The folder is watched because a watch on the file itself needs the file to exist and would
    // stay with the old inode after a rename. Deletion and moving away are watched too, so that
    // removing the file lifts its overrides.
    if (inotifyFd_ &&
        ::inotify_add_watch(inotifyFd_.get(), dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0)
      inotifyFd_.reset();
    // The file may have been written before the watch existed, so it is read once now; reading
    // after the watch is set leaves no gap in between.
    ReadHookFileLocked();
  }

  core_.ResizeInput(inSize_);
  core_.ResetTriggers();
  out_.clear();
  priority_.clear();
  writeFailed_ = xoffReceived_ = xoffSent_ = false;
  // A suspension does not outlive the opening in which it was set; the new opening starts with
  // dispatching on.
  suspended_ = inFlight_ = false;
  dtr_ = rts_ = true;
  int bits = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_.get(), TIOCMBIS, &bits);  // a pty refuses it: nothing to raise there
  WriteOutLinesLocked();
  RefreshLinesLocked();
  trace_.SetOrigin(SteadyMs());
  {
    std::ostringstream s;
    // The parity value indexes the letters, so no parity at 9600 baud with 8 data bits and 1 stop
    // bit is logged as "9600 8N1". The order of the letters must follow the enum.
    s << "open " << path << " " << baud_ << " " << dataBits_ << "NOEMS"[static_cast<int>(parity_)] << stopBits_;
    EventLocked(s.str());
  }
  state_ = State::open;
  // Each opening has its own run flag, held by shared pointer. A dispatch thread left over from a
  // handler that closed the port thus sees its own flag down and cannot be revived by a later
  // opening.
  run_ = std::make_shared<Run>();
  ioThread_ = std::thread([this, run = run_] { IoLoop(run); });
  dispatchThread_ = std::thread([this, run = run_] { DispatchLoop(run); });
  // Both new threads first wait for the lock held here, so dispatchId_ is set before any handler
  // can run and be compared with it.
  dispatchId_ = dispatchThread_.get_id();
  return 0;
}

// Enters and leaves with the lock held but releases it in between, because both threads need it to
// finish. The caller must have set State::closing before, which keeps opens and second closes out
// during that gap.
void PosixSerialPort::StopThreads(Lock& lock) {
  if (run_) run_->running = false;
  dispatchCv_.notify_all();
  stateCv_.notify_all();
  WakeIo();
  std::thread io = std::move(ioThread_);
  std::thread dispatch;
  const bool onDispatch = std::this_thread::get_id() == dispatchId_;
  // A handler that closes its own port cannot join the thread it runs on, so the thread object
  // stays in the member and the next open or the destructor joins it.
  if (!onDispatch) dispatch = std::move(dispatchThread_);
  lock.unlock();
  // After this join nobody uses the raw descriptors that IoLoop copied, and the caller may close
  // them.
  if (io.joinable()) io.join();
  if (dispatch.joinable()) {
    // The notification in flight may be sending to this thread: keep answering.
    while (true) {
      Lock l(m_);
      if (!inFlight_) break;
      l.unlock();
      CallWaitHook();
      l.lock();
      stateCv_.wait_for(l, std::chrono::milliseconds(5));
    }
    dispatch.join();
  }
  lock.lock();
}

void PosixSerialPort::ClosePort() {
  Lock lock(m_);
  if (state_ == State::closing) {
    // The first close waits for the handler in flight: from that handler, waiting for the
    // first close would wait for ever.
    if (std::this_thread::get_id() == dispatchId_) return;
    while (state_ == State::closing) {
      lock.unlock();
      CallWaitHook();
      lock.lock();
      if (state_ != State::closing) break;
      // The short wait is a polling interval: the hook has to run again and again, so sleeping
      // until the state changes would leave a handler that sends to this thread without an answer.
      stateCv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return;
  }
  if (state_ != State::open) return;
  state_ = State::closing;
  StopThreads(lock);
  EventLocked("close");
  if (fd_) {
    // Let what was written reach the line before the descriptor goes (bounded: a
    // flow-controlled line must not hang the close).
    for (int i = 0; i < 20 && !ioFailed_ && KernelOutQueueLocked() > 0; ++i) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
    }
    // A pseudo-terminal whose far end stays open keeps the flag after our close: clear it, or
    // nobody but the superuser could open the line again.
    ::ioctl(fd_.get(), TIOCNXCL);
  }
  fd_.reset();
  dtr_ = rts_ = false;  // closing drops the lines, as a serial device does
  WriteOutLinesLocked();
  wakeFd_.reset();
  inotifyFd_.reset();
  {
    std::lock_guard l(OpenSetMutex());
    // The key goes after the descriptor is closed, so another port object of this program that
    // finds the name free also finds the device released.
    OpenSet().erase(lockKey_);
  }
  core_.ResetTriggers();
  core_.FlushInput();
  out_.clear();
  priority_.clear();
  // The log is written after "close" was recorded, so that the event is part of it.
  trace_.DumpOnClose();
  run_.reset();
  // Waiting closers and the check in OpenPort go by this state, so it changes last, when nothing
  // of the old opening is left in the members.
  state_ = State::closed;
  stateCv_.notify_all();
}

bool PosixSerialPort::IsOpen() const {
  std::lock_guard l(m_);
  // This can be false while state_ is still open: after an I/O failure the descriptors and the
  // dispatch thread remain until ClosePort cleans up.
  return state_ == State::open && !ioFailed_;
}

// Builds the whole setting from the members each time, so a setter changes its member and calls
// this. The call needs a valid fd_ and reports an unsupported baud rate before it changes the
// device.
int PosixSerialPort::ApplyTermiosLocked() {
  termios t{};
  if (::tcgetattr(fd_.get(), &t) != 0) return kErrOpenFailed;
  ::cfmakeraw(&t);
  // CLOCAL makes the driver ignore carrier, so a call that drops does not hang up the descriptor;
  // carrier is followed through the modem lines instead.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
  t.c_cflag &= ~CMSPAR;
#endif
  switch (dataBits_) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (parity_) {
    case Parity::pNone: break;
    case Parity::pOdd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::pEven: t.c_cflag |= PARENB; break;
#ifdef CMSPAR
    case Parity::pMark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::pSpace: t.c_cflag |= PARENB | CMSPAR; break;
#else
    default: break;
#endif
  }
  if (stopBits_ == 2) t.c_cflag |= CSTOPB;
  // The driver has one flag for both directions of RTS/CTS, so either option turns on both. DTR
  // and DSR have no such flag; the DSR condition is checked in CanTransmitLocked.
  if (hwFlow_ & (hwfUseRTS | hwfRequireCTS)) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);  // XON/XOFF are handled by the I/O thread
  // With at least one byte asked for, a non-blocking read on an idle line fails with EAGAIN
  // instead of returning 0. IoLoop relies on this when it takes 0 as a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t sp;
  if (!SpeedOf(baud_, sp)) return kErrBadArgument;
  ::cfsetispeed(&t, sp);
  ::cfsetospeed(&t, sp);
  if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) return kErrOpenFailed;
  return 0;
}

// ---- the I/O thread ----

void PosixSerialPort::WakeIo() {
  // Calls add up in the eventfd's counter and one read clears it, so many wake-ups before the next
  // poll cost one round. The result is ignored because a full counter already means that a wake-up
  // is pending.
  if (wakeFd_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_.get(), &one, sizeof one);
  }
}

// Governs ordinary output only. XON and XOFF from priority_ go out regardless, or two ends that
// had stopped each other could never start again.
bool PosixSerialPort::CanTransmitLocked() const {
  if (xoffReceived_) return false;
  if ((hwFlow_ & hwfRequireCTS) && !(lines_ & kLineCTS)) return false;
  if ((hwFlow_ & hwfRequireDSR) && !(lines_ & kLineDSR)) return false;
  return true;
}

void PosixSerialPort::IoLoop(std::shared_ptr<Run> run) {
  std::uint8_t inBuf[4096];
  std::uint8_t outBuf[4096];
  bool hungUp = false;
  Lock lock(m_);
  // The descriptors stay open while this thread lives: a close joins it before it closes
  // them.  Taken once under the lock, they are never read from the members unlocked.
  const int fd = fd_.get(), wakeFd = wakeFd_.get(), inotifyFd = inotifyFd_.get();
  while (run->running) {
    pollfd fds[3];
    int nfds = 0;
    // With the input buffer full the thread stops reading and lets the kernel's buffer fill, which
    // is where hardware flow control begins to hold the far end. AfterInputConsumedLocked wakes it
    // once there is room.
    const bool wantIn = core_.InputFree() > 0 && !hungUp;
    const bool wantOut = !priority_.empty() || (!out_.empty() && CanTransmitLocked() && !writeFailed_);
    fds[nfds++] = {fd, static_cast<short>((wantIn ? POLLIN : 0) | (wantOut ? POLLOUT : 0)), 0};
    fds[nfds++] = {wakeFd, POLLIN, 0};
    if (inotifyFd >= 0) fds[nfds++] = {inotifyFd, POLLIN, 0};
    // Look again after a while only when something changes without an event: the kernel
    // queue draining under an armed output trigger, real modem lines, a hung-up line.
    int timeout = -1;
    if (hungUp) timeout = 100;
    if (KernelOutQueueLocked() > 0 &&
        (core_.HasStatusTriggerArmed(kStatusOutFree) || core_.HasStatusTriggerArmed(kStatusOutUsed)))
      timeout = 10;
    if (deviceHasLines_ && (core_.HasStatusTriggerArmed(kStatusModemLines) || (hwFlow_ & (hwfRequireCTS | hwfRequireDSR))))
      timeout = timeout < 0 ? kTickMs : std::min(timeout, kTickMs);
    // poll skips a negative descriptor but would report a hang-up even with no events asked for,
    // and the loop would spin. A line that failed to read is therefore left out of one poll of up
    // to 100 ms, then tried again.
    if (!fds[0].events || hungUp) fds[0].fd = -1;  // a hung-up line reports POLLHUP at once
    lock.unlock();
    const int pr = ::poll(fds, static_cast<nfds_t>(nfds), timeout);
    const int perrno = errno;
    lock.lock();
    // A close may have begun during the poll, so the flag is looked at before anything else is
    // touched.
    if (!run->running) break;
    if (pr < 0 && perrno != EINTR && perrno != EAGAIN) {
      IoFailedLocked(std::string("poll failed: ") + std::strerror(perrno));
      break;
    }
    if (pr > 0) {
      // A descriptor the kernel no longer knows: it is not ours to close any more.
      bool invalid = false;
      for (int i = 0; i < nfds; ++i) invalid = invalid || (fds[i].revents & POLLNVAL) != 0;
      if (invalid) {
        if (fds[0].revents & POLLNVAL) fd_.release();
        if (fds[1].revents & POLLNVAL) wakeFd_.release();
        if (nfds > 2 && (fds[2].revents & POLLNVAL)) inotifyFd_.release();
        IoFailedLocked("poll failed: a descriptor of the port is no longer open");
        break;
      }
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
    }
    if (nfds > 2 && (fds[2].revents & POLLIN)) {
      alignas(inotify_event) char ev[4096];
      bool ours = false;
      for (;;) {
        const ssize_t n = ::read(inotifyFd, ev, sizeof ev);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(ev + off);
          // Other files in the folder raise events as well, among them the ".out" file this port
          // writes itself; comparing the name keeps those from causing a new read.
          if (e->len > 0 && hookName_ == e->name) ours = true;
          // Records vary in length: the header is followed by len bytes of name, padded with
          // zeros, so the step must use len and not the length of the name.
          off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      if (ours) ReadHookFileLocked();
    }
    hungUp = false;  // try the line again
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Only this thread appends input, so the room measured here cannot shrink while the lock is
      // released for the read.
      const std::size_t room = std::min(core_.InputFree(), sizeof inBuf);
      if (room > 0) {
        lock.unlock();
        const ssize_t n = ::read(fd, inBuf, room);
        const int err = errno;
        lock.lock();
        if (n > 0) {
          const std::uint64_t now = SteadyMs();
          std::size_t kept = 0;
          // Flow characters are taken out in place: with transmit flow on, the bytes A, 19, B
          // leave A, B and kept = 2, and output stops. Neither the trace nor the readers see the
          // 19.
          for (ssize_t i = 0; i < n; ++i) {
            const std::uint8_t c = inBuf[i];
            if (swDirections_ & kSwFlowTransmit) {
              if (c == kXoff) { xoffReceived_ = true; EventLocked("XOFF received: output stopped"); continue; }
              if (c == kXon) { xoffReceived_ = false; EventLocked("XON received: output resumed"); continue; }
            }
            inBuf[kept++] = c;
          }
          trace_.Bytes(true, inBuf, kept, now);
          core_.AppendInput(inBuf, kept);
          // xoffSent_ lets one XOFF go out for each filling of the buffer; it is cleared when the
          // matching XON is queued or software flow is turned off.
          if ((swDirections_ & kSwFlowReceive) && !xoffSent_ && core_.UnreadTotal() >= swFull_) {
            xoffSent_ = true;
            priority_.push_back(static_cast<char>(kXoff));
            EventLocked("input buffer full: XOFF sent");
          }
          // Two kinds of waiter depend on new input: the dispatch thread for the data trigger, and
          // WaitForString and WaitForInput on stateCv_.
          dispatchCv_.notify_all();
          stateCv_.notify_all();
        } else if (n == 0 || (n < 0 && err != EAGAIN && err != EINTR)) {
          // The far end of a pseudo-terminal went away (EIO) or the device hung up:
          // wait for it to come back instead of spinning on the error.
          hungUp = true;
        }
      } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        hungUp = true;  // the same, while the input buffer is full
      }
    }
    RefreshLinesLocked();
    // Output: XON/XOFF first, then the buffer while the line lets us.
    if (!priority_.empty()) {
      // Written from a copy because other threads may append while the lock is released. They add
      // at the end, so removing the n written bytes from the front stays right.
      const std::string p = priority_;
      lock.unlock();
      const ssize_t n = ::write(fd, p.data(), p.size());
      const int perr = errno;
      lock.lock();
      if (n > 0) {
        trace_.Bytes(false, reinterpret_cast<const std::uint8_t*>(p.data()), static_cast<std::size_t>(n), SteadyMs());
        priority_.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && perr != EAGAIN && perr != EINTR) {
        hungUp = true;  // try again later, not at once
      }
    }
    // The write is tried without looking at POLLOUT: if the device is full, it fails with EAGAIN,
    // the bytes stay in out_ and the next poll waits for room.
    if (priority_.empty() && !out_.empty() && CanTransmitLocked() && !writeFailed_) {
      const std::size_t n = std::min(out_.size(), sizeof outBuf);
      std::copy(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n), outBuf);
      const std::uint64_t gen = outGeneration_;
      lock.unlock();
      const ssize_t w = ::write(fd, outBuf, n);
      const int err = errno;
      lock.lock();
      if (w > 0) {
        trace_.Bytes(false, outBuf, static_cast<std::size_t>(w), SteadyMs());
        // FlushOutput may have emptied out_ during the write and a caller may have filled it
        // again. The generation then differs, and erasing w bytes would remove new data that was
        // never sent. A partial write removes just what went out.
        if (gen == outGeneration_) out_.erase(out_.begin(), out_.begin() + w);
      } else if (w < 0 && err != EAGAIN && err != EINTR) {
        // Stays set until the next successful open, and PutLocked refuses output meanwhile.
        writeFailed_ = true;
        EventLocked(std::string("write failed: ") + std::strerror(err));
      }
    }
    // Checked in every round, since the kernel's queue drains without an event and may just have
    // reached the level of an armed trigger.
    CheckStatusLocked();
  }
}

// Marks the opening as dead without closing it, as the I/O thread cannot join itself. Both callers
// leave their loop afterwards, while the dispatch thread goes on and can still deliver the
// triggers fired here.
void PosixSerialPort::IoFailedLocked(const std::string& why) {
  // Set before the lines are refreshed, because RefreshLinesLocked goes by it to report every line
  // as off.
  ioFailed_ = true;
  writeFailed_ = true;
  out_.clear();
  priority_.clear();
  EventLocked(why);
  RefreshLinesLocked();  // all lines off: armed modem-line triggers fire
  CheckStatusLocked();
  dispatchCv_.notify_all();
  stateCv_.notify_all();
}

std::size_t PosixSerialPort::KernelOutQueueLocked() const {
  if (!fd_ || ioFailed_) return 0;
  int n = 0;
  // A device that cannot tell its queue length counts as empty, so levels then go by our own
  // buffer alone.
  if (::ioctl(fd_.get(), TIOCOUTQ, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

comm_detail::LevelState PosixSerialPort::LevelsLocked() const {
  const std::size_t used = out_.size() + KernelOutQueueLocked();
  // With outSize_ 4096, 1000 bytes in out_ and 200 in the kernel, this gives 1200 used and 2896
  // free. The comparison keeps the unsigned subtraction from wrapping when more is waiting than
  // outSize_.
  return {used, outSize_ > used ? outSize_ - used : 0, lines_};
}

void PosixSerialPort::CheckStatusLocked() {
  if (core_.CheckStatus(LevelsLocked())) dispatchCv_.notify_all();
}

// To be called after every step that may have taken input. The distance between the two levels
// prevents chatter: with full 3000 and resume 1000, XOFF goes out at 3000 unread bytes and XON not
// before they are down to 1000.
void PosixSerialPort::AfterInputConsumedLocked() {
  if ((swDirections_ & kSwFlowReceive) && xoffSent_ && core_.UnreadTotal() <= swResume_) {
    xoffSent_ = false;
    priority_.push_back(static_cast<char>(kXon));
    EventLocked("input buffer drained: XON sent");
    WakeIo();
  }
  // The I/O thread stops reading while the input buffer is full.
  if (core_.InputFree() > 0) WakeIo();
}

void PosixSerialPort::ReadHookFileLocked() {
  // Starting from nothing makes the file the whole truth: a line no longer named in it goes back
  // to the device's value, and a file that cannot be opened leaves no override.
  hookMask_ = hookValues_ = 0;
  std::ifstream f(hookPath_);
  std::string word;
  while (f >> word) {
    for (auto& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    unsigned bit = 0;
    if (name == "DCD" || name == "CD" || name == "CARRIER") bit = kLineDCD;
    else if (name == "CTS") bit = kLineCTS;
    else if (name == "DSR") bit = kLineDSR;
    else if (name == "RI" || name == "RING") bit = kLineRI;
    if (!bit) continue;
    hookMask_ |= bit;
    if (value == "1" || value == "ON") hookValues_ |= bit;
  }
  RefreshLinesLocked();
}

// Layers the sources of the line state, each over the one before: the device, the hook file, the
// test's values, and finally a failed port, which turns all off. A change is logged, fires armed
// triggers and wakes the I/O thread.
void PosixSerialPort::RefreshLinesLocked() {
  unsigned dev = kLineCTS | kLineDSR;  // a pseudo-terminal: ready, no carrier
  deviceHasLines_ = false;
  if (fd_ && !ioFailed_) {
    int bits = 0;
    if (::ioctl(fd_.get(), TIOCMGET, &bits) == 0) {
      deviceHasLines_ = true;
      dev = ((bits & TIOCM_CTS) ? kLineCTS : 0) | ((bits & TIOCM_DSR) ? kLineDSR : 0) |
            ((bits & TIOCM_RI) ? kLineRI : 0) | ((bits & TIOCM_CD) ? kLineDCD : 0);
    }
  }
  deviceLines_ = dev;
  // On a pseudo-terminal dev is 0x30 (CTS and DSR). A file with "DCD=1 CTS=0" gives mask 0x90 and
  // values 0x80, so v becomes 0xA0: DCD and DSR.
  unsigned v = (dev & ~hookMask_) | (hookValues_ & hookMask_);
  v = (v & ~testMask_) | (testValues_ & testMask_);
  if (ioFailed_) v = 0;  // a dead opening has no modem: no carrier, not ready
  if (v != lines_) {
    std::ostringstream s;
    s << "modem lines:" << ((v & kLineDCD) ? " DCD" : "") << ((v & kLineCTS) ? " CTS" : "")
      << ((v & kLineDSR) ? " DSR" : "") << ((v & kLineRI) ? " RI" : "");
    lines_ = v;
    EventLocked(s.str());
    CheckStatusLocked();
    WakeIo();  // CTS may let output go on
  }
}

void PosixSerialPort::WriteOutLinesLocked() {
  if (hookPath_.empty()) return;
  // Written whole under a temporary name, so that a reader never sees half a line.
  const std::string path = hookPath_ + ".out";
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << "DTR=" << (dtr_ ? 1 : 0) << " RTS=" << (rts_ ? 1 : 0) << "\n";
    if (!f) return;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
}

void PosixSerialPort::EventLocked(const std::string& text) { trace_.Event(text, SteadyMs()); }

// ---- the dispatch thread ----

void PosixSerialPort::DispatchLoop(std::shared_ptr<Run> run) {
  // The lock is held except during waits and handler calls. Every change that matters here is made
  // under it and followed by a notify on dispatchCv_, so none can slip in between the check and
  // the wait.
  Lock lock(m_);
  const std::intptr_t lp = PortLParam(HandleNoOpen());
  while (run->running) {
    // Done even while suspended: a timer that falls due then is kept by core_ and delivered after
    // the resume.
    core_.FireDueTimers(SteadyMs());
    comm_detail::Notification n;
    if (!suspended_ && core_.TakeNext(n)) {
      // Stays set over all handlers of one notification. Closing, reopening and suspending threads
      // wait for it to fall, so it must be cleared on every way out.
      inFlight_ = true;
      const bool data = n.message == kPortDataMessage;
      if (n.message == kPortTimerMessage) EventLocked("timer trigger " + std::to_string(n.wParam));
      else if (n.message == kPortStatusMessage) EventLocked("status trigger " + std::to_string(n.wParam));
      if (data) core_.BeginDataDelivery(std::this_thread::get_id());
      for (PortProcedure p : core_.Procedures()) {
        if (!core_.IsRegistered(p)) continue;  // deregistered meanwhile: not called again
        if (data) core_.BeforeHandlerCall();
        lock.unlock();
        p(0, n.message, n.wParam, lp);
        lock.lock();
        // A handler may have closed the port; the remaining procedures are then not called, but
        // the clean-up below still runs.
        if (!run->running) break;
      }
      if (data) {
        core_.EndDataDelivery();
        AfterInputConsumedLocked();
      }
      inFlight_ = false;
      stateCv_.notify_all();
      continue;
    }
    // While suspended nothing could be delivered, so the thread sleeps without a deadline until
    // the resume notifies it; a timer missed meanwhile is caught at the top of the next round.
    if (auto next = core_.NextTimerDeadline(); next && !suspended_) {
      const auto now = SteadyMs();
      if (*next > now) dispatchCv_.wait_for(lock, std::chrono::milliseconds(*next - now));
    } else {
      dispatchCv_.wait(lock);
    }
  }
  inFlight_ = false;
  stateCv_.notify_all();
}

// Returns at once on the dispatch thread, where the notification in flight is the caller's own and
// would never end. A close also ends the wait. The lock is released during the hook, so the
// caller's view of the state may be out of date afterwards.
void PosixSerialPort::WaitNotInFlight(Lock& lock) {
  if (std::this_thread::get_id() == dispatchId_) return;
  while (inFlight_ && RunningLocked()) {
    lock.unlock();
    CallWaitHook();
    lock.lock();
    if (!inFlight_) break;
    stateCv_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

// ---- dispatcher operations ----

int PosixSerialPort::SetDataThreshold(std::size_t count) {
  Lock l(m_);
  const int rc = core_.SetDataThreshold(count);
  // Input already waiting may satisfy the new threshold, so the dispatch thread looks again.
  dispatchCv_.notify_all();
  return rc;
}

int PosixSerialPort::AddTimerTrigger() {
  Lock l(m_);
  const int h = core_.AddTimer();
  EventLocked("add timer trigger = " + std::to_string(h));
  return h;
}

int PosixSerialPort::AddStatusTrigger(int type) {
  Lock l(m_);
  const int h = core_.AddStatus(type);
  EventLocked("add status trigger " + std::to_string(type) + " = " + std::to_string(h));
  return h;
}

int PosixSerialPort::RemoveTrigger(int handle) {
  Lock l(m_);
  EventLocked("remove trigger " + std::to_string(handle));
  return core_.Remove(handle);
}

int PosixSerialPort::ArmTimerTrigger(int handle, std::uint32_t ticks, bool active) {
  Lock l(m_);
  const int rc = core_.ArmTimer(handle, ticks, active, SteadyMsCeil());
  // The thread may be asleep until a later deadline, or with none at all, and has to work out its
  // wait anew.
  dispatchCv_.notify_all();
  return rc;
}

int PosixSerialPort::ArmStatusTrigger(int handle, std::uint32_t level, bool active) {
  Lock l(m_);
  const int rc = core_.ArmStatus(handle, level, active, LevelsLocked());
  dispatchCv_.notify_all();
  WakeIo();  // it may need to watch the kernel queue
  return rc;
}

int PosixSerialPort::RegisterProcedure(PortProcedure proc) {
  Lock l(m_);
  return core_.Register(proc);
}

int PosixSerialPort::DeregisterProcedure(PortProcedure proc) {
  Lock l(m_);
  return core_.Deregister(proc);  // never waits for a call in flight
}

int PosixSerialPort::SetUserPointer(int slot, void* pointer) {
  Lock l(m_);
  return core_.SetUserPointer(slot, pointer);
}

void* PosixSerialPort::UserPointer(int slot) const {
  Lock l(m_);
  return core_.UserPointer(slot);
}

bool PosixSerialPort::CharReady() {
  Lock l(m_);
  // The thread's identity goes along so that core_ can tell a handler reading inside a data
  // notification from a reader outside it; GetChar and InputUsed do the same.
  return core_.CharReady(std::this_thread::get_id());
}

int PosixSerialPort::GetChar(std::uint8_t& c) {
  Lock l(m_);
  const int rc = core_.GetChar(c, std::this_thread::get_id());
  if (rc == 0) AfterInputConsumedLocked();
  return rc;
}

std::size_t PosixSerialPort::InputUsed() {
  Lock l(m_);
  return core_.InputUsed(std::this_thread::get_id());
}

int PosixSerialPort::PutLocked(Lock&, const std::uint8_t* data, std::size_t n) {
  if (state_ != State::open) return kErrPortNotOpen;
  if (writeFailed_) return kErrWriteFailed;
  // Room is counted in our own buffer alone, so a put may succeed with more bytes than OutputFree
  // reports while the kernel still holds some. All or nothing goes in. The min prevents wrapping
  // if outSize_ was lowered below what is queued.
  if (n > outSize_ - std::min(outSize_, out_.size())) return kErrOutputFull;  // nothing written
  out_.insert(out_.end(), data, data + n);
  WakeIo();
  CheckStatusLocked();
  return 0;
}

int PosixSerialPort::PutChar(std::uint8_t c) {
  Lock l(m_);
  return PutLocked(l, &c, 1);
}

int PosixSerialPort::PutString(std::string_view text) {
  Lock l(m_);
  return PutLocked(l, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

int PosixSerialPort::PutBlock(const void* data, std::size_t count) {
  Lock l(m_);
  return PutLocked(l, static_cast<const std::uint8_t*>(data), count);
}

std::size_t PosixSerialPort::OutputUsed() {
  Lock l(m_);
  return LevelsLocked().outUsed;
}

std::size_t PosixSerialPort::OutputFree() {
  Lock l(m_);
  return LevelsLocked().outFree;
}

int PosixSerialPort::FlushOutput() {
  Lock l(m_);
  out_.clear();
  // Tells an I/O thread that is in the middle of a write that the bytes it copied are no longer at
  // the front of out_.
  ++outGeneration_;
  if (fd_) ::tcflush(fd_.get(), TCOFLUSH);
  CheckStatusLocked();
  return 0;
}

int PosixSerialPort::FlushInput() {
  Lock l(m_);
  core_.FlushInput();
  if (fd_) ::tcflush(fd_.get(), TCIFLUSH);
  // An empty buffer may be below the resume level, so a far end stopped by XOFF has to be told to
  // go on.
  AfterInputConsumedLocked();
  return 0;
}

int PosixSerialPort::SetDtrRts(bool dtr, bool rts) {
  Lock l(m_);
  if (state_ != State::open) return kErrPortNotOpen;
  if (!fd_ || ioFailed_) return kErrWriteFailed;
  dtr_ = dtr;
  rts_ = rts;
  // Two masks, because one ioctl sets bits and another clears them, and neither touches the rest:
  // DTR on with RTS off gives on = DTR and off = RTS. A pseudo-terminal's refusal is passed over,
  // so the new state still reaches the ".out" file.
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on && ::ioctl(fd_.get(), TIOCMBIS, &on) != 0 && !RefusedByPty(errno)) return kErrWriteFailed;
  if (off && ::ioctl(fd_.get(), TIOCMBIC, &off) != 0 && !RefusedByPty(errno)) return kErrWriteFailed;
  EventLocked(std::string("DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"));
  WriteOutLinesLocked();
  return 0;
}

bool PosixSerialPort::CarrierDetect() {
  Lock l(m_);
  // Read afresh, since the I/O thread may be asleep with no reason to poll the lines. A change
  // found here also fires armed triggers, just as if that thread had seen it.
  RefreshLinesLocked();
  return (lines_ & kLineDCD) != 0;
}

unsigned PosixSerialPort::ModemLines() {
  Lock l(m_);
  RefreshLinesLocked();
  return lines_;
}

int PosixSerialPort::SetBaud(std::uint32_t bps) {
  Lock l(m_);
  speed_t sp;
  if (!SpeedOf(bps, sp)) return kErrBadArgument;
  const std::uint32_t old = baud_;
  baud_ = bps;
  if (fd_) {
    const int rc = ApplyTermiosLocked();
    if (rc != 0) {
      // ApplyTermiosLocked reads baud_, so the new rate had to be stored first; on failure the old
      // one returns, and GetLineSettings keeps matching the device.
      baud_ = old;
      return rc;
    }
    EventLocked("baud " + std::to_string(bps));
  }
  return 0;
}

int PosixSerialPort::GetLineSettings(std::uint32_t& baud, Parity& parity, int& dataBits, int& stopBits) {
  Lock l(m_);
  baud = baud_;
  parity = parity_;
  dataBits = dataBits_;
  stopBits = stopBits_;
  return 0;
}

int PosixSerialPort::SetSoftwareFlow(bool on, std::size_t bufferFull, std::size_t resume, int directions) {
  Lock l(m_);
  if (on && bufferFull < resume) return kErrBadArgument;
  if (on && (directions & ~(kSwFlowTransmit | kSwFlowReceive)) != 0) return kErrBadArgument;
  if (on) {
    swDirections_ = directions;
    swFull_ = bufferFull;
    swResume_ = resume;
    // Without transmit flow an XON would be taken as data and could no longer release the output,
    // so a stop already received is lifted here.
    if (!(directions & kSwFlowTransmit)) xoffReceived_ = false;
    EventLocked("software flow on, directions " + std::to_string(directions) + ", full " +
                std::to_string(bufferFull) + ", resume " + std::to_string(resume));
  } else {
    if (xoffSent_) priority_.push_back(static_cast<char>(kXon));  // do not leave the far end stopped
    swDirections_ = 0;
    xoffReceived_ = xoffSent_ = false;
    EventLocked("software flow off");
  }
  // Output may have been released or an XON queued, and the I/O thread must not sleep through
  // either.
  WakeIo();
  return 0;
}

int PosixSerialPort::SuspendDispatching(bool suspended, bool& previous) {
  Lock l(m_);
  previous = suspended_;
  // Set before the wait, so no new notification can start once the one in flight has ended.
  suspended_ = suspended;
  if (suspended) WaitNotInFlight(l);
  else dispatchCv_.notify_all();
  return 0;
}

// ---- component operations ----

void PosixSerialPort::SetComNumber(int n) {
  bool reopen;
  {
    Lock l(m_);
    comNumber_ = n;
    // A number replaces an explicit device name, which would otherwise keep precedence in
    // OpenPort.
    device_.clear();
    reopen = state_ == State::open;
  }
  if (reopen) {
    // Called outside the lock because ClosePort and Open take it themselves. A failure of the new
    // opening is raised to the caller, and the port then stays closed.
    ClosePort();
    Open(true);
  }
}

int PosixSerialPort::ComNumber() const {
  Lock l(m_);
  return comNumber_;
}

void PosixSerialPort::SetDeviceName(const std::string& path) {
  Lock l(m_);
  device_ = path;
}

std::string PosixSerialPort::DeviceName() const {
  Lock l(m_);
  return device_.empty() ? ResolveComDevice(comNumber_) : device_;
}

void PosixSerialPort::SetAutoOpen(bool on) {
  Lock l(m_);
  autoOpen_ = on;
}

bool PosixSerialPort::AutoOpen() const {
  Lock l(m_);
  return autoOpen_;
}

int PosixSerialPort::SetParity(Parity p) {
  Lock l(m_);
  parity_ = p;
  // On a closed port the value just waits in the member for the next open; the data and stop bit
  // setters work the same way.
  return fd_ ? ApplyTermiosLocked() : 0;
}

int PosixSerialPort::SetDataBits(int bits) {
  if (bits < 5 || bits > 8) return kErrBadArgument;
  Lock l(m_);
  dataBits_ = bits;
  return fd_ ? ApplyTermiosLocked() : 0;
}

int PosixSerialPort::SetStopBits(int bits) {
  if (bits != 1 && bits != 2) return kErrBadArgument;
  Lock l(m_);
  stopBits_ = bits;
  return fd_ ? ApplyTermiosLocked() : 0;
}

std::uint32_t PosixSerialPort::Baud() const { Lock l(m_); return baud_; }
Parity PosixSerialPort::GetParity() const { Lock l(m_); return parity_; }
int PosixSerialPort::DataBits() const { Lock l(m_); return dataBits_; }
int PosixSerialPort::StopBits() const { Lock l(m_); return stopBits_; }
// Sizes under 16 are raised to 16. The input size reaches core_ at the next open, whereas outSize_
// is read at each put and so counts at once.
void PosixSerialPort::SetInSize(std::size_t n) { Lock l(m_); inSize_ = std::max<std::size_t>(n, 16); }
void PosixSerialPort::SetOutSize(std::size_t n) { Lock l(m_); outSize_ = std::max<std::size_t>(n, 16); }
std::size_t PosixSerialPort::InSize() const { Lock l(m_); return inSize_; }
std::size_t PosixSerialPort::OutSize() const { Lock l(m_); return outSize_; }
void PosixSerialPort::SetBufferFull(std::size_t n) { Lock l(m_); bufferFull_ = n; }
void PosixSerialPort::SetBufferResume(std::size_t n) { Lock l(m_); bufferResume_ = n; }
std::size_t PosixSerialPort::BufferFull() const { Lock l(m_); return bufferFull_; }
std::size_t PosixSerialPort::BufferResume() const { Lock l(m_); return bufferResume_; }

void PosixSerialPort::SetHWFlowOptions(unsigned options) {
  Lock l(m_);
  hwFlow_ = options;
  if (fd_) ApplyTermiosLocked();
  // The new options may lift a hold on output or require the lines to be watched, both of which
  // the I/O thread decides at the top of its loop.
  WakeIo();
}

unsigned PosixSerialPort::HWFlowOptions() const { Lock l(m_); return hwFlow_; }
void PosixSerialPort::SetTraceName(const std::string& path) { Lock l(m_); trace_.SetTraceName(path); }
void PosixSerialPort::SetLogName(const std::string& path) { Lock l(m_); trace_.SetLogName(path); }
std::string PosixSerialPort::TraceName() const { Lock l(m_); return trace_.TraceName(); }
std::string PosixSerialPort::LogName() const { Lock l(m_); return trace_.LogName(); }
void PosixSerialPort::SetTraceSize(std::size_t entries) { Lock l(m_); trace_.SetTraceSize(entries); }
void PosixSerialPort::SetTracing(TraceMode mode) { Lock l(m_); trace_.SetTracing(mode); }
void PosixSerialPort::SetLogging(TraceMode mode) { Lock l(m_); trace_.SetLogging(mode); }
TraceMode PosixSerialPort::Tracing() const { Lock l(m_); return trace_.Tracing(); }
TraceMode PosixSerialPort::Logging() const { Lock l(m_); return trace_.Logging(); }

std::string PosixSerialPort::LineHookFile() const {
  Lock l(m_);
  return state_ == State::open ? hookPath_ : std::string();
}

bool PosixSerialPort::WaitForString(std::string_view text, std::uint32_t ticks, bool yield, bool ignoreCase) {
  if (text.empty()) return true;
  auto fold = [&](unsigned char c) { return ignoreCase ? static_cast<char>(std::toupper(c)) : static_cast<char>(c); };
  std::string want;
  for (unsigned char c : text) want.push_back(fold(c));
  // Holds the folded tail of the input, so a match may begin anywhere and arrive in pieces. Input
  // after the last matching byte is not read and stays for the next reader.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TicksToMs(ticks));
  const auto me = std::this_thread::get_id();
  Lock l(m_);
  for (;;) {
    if (!RunningLocked() || ioFailed_) return false;  // a close from another thread ends the wait
    std::uint8_t c;
    while (core_.GetChar(c, me) == 0) {
      AfterInputConsumedLocked();
      seen.push_back(fold(c));
      if (seen.size() >= want.size() && seen.compare(seen.size() - want.size(), want.size(), want) == 0) return true;
      // Keeps memory bounded on a long wait: for a two-byte text the tail may grow to 68 bytes,
      // and the 69th cuts it back to the last 2, enough for a match that has just begun.
      if (seen.size() > 2 * want.size() + 64) seen.erase(0, seen.size() - want.size());
    }
    const auto now = std::chrono::steady_clock::now();
    // Tested after the input was searched, so a wait of 0 ticks still finds a text that has
    // already arrived.
    if (now >= deadline) return false;
    if (yield) {
      // Message handlers may call this port, so the lock must not be held while they run.
      l.unlock();
      const int rc = PumpOneMessage();
      l.lock();
      if (rc == kErrQuit) return false;
      // The sleep is cut to one tick so that messages are pumped regularly even on a silent line;
      // new input ends it sooner.
      stateCv_.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kTickMs)));
    } else {
      stateCv_.wait_until(l, deadline);
    }
  }
}

bool PosixSerialPort::WaitForInput(std::uint32_t ms) {
  const auto me = std::this_thread::get_id();
  Lock l(m_);
  // A close or a failure also ends the wait, so the result is taken from the buffer and not from
  // the wait: after a failure, input still unread gives true.
  stateCv_.wait_for(l, std::chrono::milliseconds(ms),
                    [&] { return !RunningLocked() || ioFailed_ || core_.InputUsed(me) > 0; });
  return core_.InputUsed(me) > 0;
}

void PosixSerialPort::SetTestModemLines(unsigned mask, unsigned values) {
  Lock l(m_);
  // Masks add up over calls and are not cleared by an open, so a line once forced stays forced for
  // the object's life; a later call can change its value.
  testMask_ = (testMask_ | mask);
  testValues_ = (testValues_ & ~mask) | (values & mask);
  RefreshLinesLocked();
}

}  // namespace vel
