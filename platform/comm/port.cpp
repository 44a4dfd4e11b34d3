/*
 * Gives every serial port object a 16-bit handle and keeps one process-wide map from handle to
 * object, so that code holding just the number can find the port again. The base constructor
 * enters the object and the base destructor removes it, both under one mutex. Open and SendString
 * call the virtual OpenPort and PutString and turn a nonzero code into an exception through
 * RaisePortError. COM numbers become device paths by way of a program folder taken from the
 * environment or the executable's place.
 */
#include "platform/comm/port.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace vel {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::uint16_t, SerialPort*>& Registry() {
  static std::map<std::uint16_t, SerialPort*> r;
  return r;
}

// The search goes on from the last handle given out, so a freed number stays unused until the
// counter has gone round: with 1, 2 and 3 given out and 2 freed, the next port gets 4.
std::uint16_t Allocate(SerialPort* port) {
  std::lock_guard lock(RegistryMutex());
  static std::uint16_t next = 0;
  auto& r = Registry();
  // That many steps visit each 16-bit value once, so the throw below means that all 65535 usable
  // handles are taken.
  for (int tries = 0; tries < 0x10000; ++tries) {
    next = static_cast<std::uint16_t>(next + 1);
    if (next == 0) continue;  // 0 is no port
    if (!r.count(next)) {
      r[next] = port;
      return next;
    }
  }
  throw VelPortError(kErrOpenFailed, "Too many ports");
}

std::filesystem::path ProgramFolder() {
  if (const char* home = std::getenv("VELBROOK_HOME"); home && *home) return home;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The executable's folder counts only when this user can write there; otherwise the per-user
  // data folders are tried.
  if (!ec && ::access(exe.parent_path().c_str(), W_OK) == 0) return exe.parent_path();
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "velbrook";
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".local/share/velbrook";
  return ".";
}

}  // namespace

SerialPort::SerialPort() : handle_(Allocate(this)) {}

SerialPort::~SerialPort() {
  std::lock_guard lock(RegistryMutex());
  Registry().erase(handle_);
}

SerialPort* FindPort(std::uint16_t handle) {
  std::lock_guard lock(RegistryMutex());
  auto it = Registry().find(handle);
  return it == Registry().end() ? nullptr : it->second;
}

std::uint16_t SerialPort::Handle() {
  if (AutoOpen() && !IsOpen()) Open(true);
  return handle_;
}

void SerialPort::Open(bool open) {
  if (!open) {
    ClosePort();
    return;
  }
  if (IsOpen()) return;
  const int rc = OpenPort();
  if (rc != 0) RaisePortError(rc);
}

void SerialPort::SendString(std::string_view text) {
  const int rc = PutString(text);
  if (rc != 0) RaisePortError(rc);
}

std::string PortErrorText(int code) {
  std::string text;
  switch (code) {
    case 0: text = "OK"; break;
    case kErrNoSuchPort: text = "Port does not exist"; break;
    case kErrPortInUse: text = "Port is in use by another program"; break;
    case kErrAlreadyOpen: text = "Port is already open"; break;
    case kErrAccessDenied:
      text = "Access to the port was denied: the user must be a member of the dialout group";
      break;
    case kErrPortNotOpen: text = "Port is not open"; break;
    case kErrPortClosing: text = "Port is being closed"; break;
    default: text = ErrorText(code); break;
  }
  if (text.size() > 79) text.resize(79);
  return text;
}

EPortNotAssigned::EPortNotAssigned() : VelPortError(kErrPortNotAssigned, PortErrorText(kErrPortNotAssigned)) {}
ECannotUseWithWinSock::ECannotUseWithWinSock() : VelPortError(kErrNotWithWinSock, PortErrorText(kErrNotWithWinSock)) {}
EOutputBufferTooSmall::EOutputBufferTooSmall() : VelPortError(kErrOutputFull, PortErrorText(kErrOutputFull)) {}
EInternal::EInternal(int code) : VelPortError(code, PortErrorText(code)) {}

void RaisePortError(int code) {
  switch (code) {
    case kErrPortNotAssigned: throw EPortNotAssigned();
    case kErrNotWithWinSock: throw ECannotUseWithWinSock();
    case kErrOutputFull: throw EOutputBufferTooSmall();
    case kErrInternal: throw EInternal();
    default: throw VelPortError(code, PortErrorText(code));
  }
}

std::string ResolveComDevice(int n) {
  const std::filesystem::path link = ProgramFolder() / "ports" / ("COM" + std::to_string(n));
  std::error_code ec;
  // exists follows a link, so is_symlink is asked first: a link whose device is unplugged is still
  // chosen, and the open then fails instead of quietly using another line. Without a link, COM3
  // gives /dev/ttyS2.
  if (std::filesystem::is_symlink(link, ec) || std::filesystem::exists(link, ec)) return link.string();
  return "/dev/ttyS" + std::to_string(n - 1);
}

DispatchSuspension::DispatchSuspension(SerialPort* port) : port_(port) {
  if (port_) port_->SuspendDispatching(true, previous_);
}

DispatchSuspension::~DispatchSuspension() {
  if (!port_) return;
  bool ignored = false;
  // Restoring the earlier state lets guards nest: an inner guard found true and sets true again,
  // and the outermost one resumes.
  port_->SuspendDispatching(previous_, ignored);
}

}  // namespace vel
