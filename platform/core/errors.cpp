/*
 * Translates signed codes into table texts and exceptions, and exceptions back into codes. A code
 * passed through RaiseForCode and CodeFromException comes back unchanged, except that a positive
 * I/O result returns negated.
 */
#include "platform/core/errors.h"

#include <cstdint>
#include <new>

#include "platform/core/string_table.h"

namespace vel {
namespace {
// Widened before negating, since the smallest int has no positive counterpart in int.
std::int64_t Magnitude(int code) { return code < 0 ? -static_cast<std::int64_t>(code) : code; }
}  // namespace

std::string StringTableEntry(int id) {
  const char* text = FindStringTableEntry(id);
  return text ? std::string(text) : std::string();
}

int ErrorTextEntry(int code) {
  const std::int64_t a = Magnitude(code);
  if (a >= 100 && a <= 199) return static_cast<int>(11800 + a);
  // For example, -8052 gives 11000 + 800 + 52 = 11852, while -103 took the branch above and gave
  // 11903.
  return static_cast<int>(11000 + (a / 1000) * 100 + a % 1000);
}

std::string ErrorText(int code) {
  if (code == 0) return "OK";
  std::string text = StringTableEntry(ErrorTextEntry(code));
  if (text.empty()) text = "Error " + std::to_string(code);
  return text;
}

std::string StatusText(int status) {
  if (status < 1 || status > 42) return {};
  return StringTableEntry(13000 + status);
}

VelError::VelError(int code) : std::runtime_error(ErrorText(code)), code_(code) {}
VelError::VelError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

VelIOError::VelIOError(int ioResult) : VelError(ioResult) {}

bool IsIoResultCode(int code) noexcept {
  const std::int64_t a = Magnitude(code);
  if (a == 8) return false;
  return (a >= 1 && a <= 18) || (a >= 100 && a <= 199);
}

void RaiseForCode(int code) {
  if (code == 0) return;
  // Only the negative code means out of memory; a positive 8 goes on to the next line and becomes
  // a VelIOError.
  if (code == -8) throw std::bad_alloc();
  if (code > 0 || IsIoResultCode(code)) throw VelIOError(static_cast<int>(Magnitude(code)));
  const std::int64_t a = Magnitude(code);
  if (a < 1000) throw VelGeneralError(code);
  if (a < 6000) throw VelPortError(code);
  if (a < 7000) throw VelSessionError(code);
  if (a >= 8000 && a < 9000) throw VelFaxFormatError(code);
  throw VelError(code);
}

int CodeFromException(std::exception_ptr e) noexcept {
  if (!e) return 0;
  try {
    std::rethrow_exception(e);
  } catch (const VelIOError& io) {
    // This handler must stand before the one for its base VelError, which would return 2 instead
    // of -2 for a missing file.
    return -io.ioResult();
  } catch (const VelError& v) {
    return v.code();
  } catch (const std::bad_alloc&) {
    return -8;
  } catch (...) {
    return -9999;
  }
}

}  // namespace vel
