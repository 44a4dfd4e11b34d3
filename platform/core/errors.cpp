#include "platform/core/errors.h"

#include <cstdlib>
#include <new>

#include "platform/core/string_table.h"

namespace vel {

std::string StringTableEntry(int id) {
  const char* text = FindStringTableEntry(id);
  return text ? std::string(text) : std::string();
}

int ErrorTextEntry(int code) {
  const int a = std::abs(code);
  if (a >= 100 && a <= 199) return 11800 + a;
  return 11000 + (a / 1000) * 100 + a % 1000;
}

std::string ErrorText(int code) {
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

namespace {
bool IsIoResult(int a) { return (a >= 1 && a <= 18) || (a >= 100 && a <= 199); }
}  // namespace

void RaiseForCode(int code) {
  if (code == 0) return;
  if (code == -8) throw std::bad_alloc();
  if (code > 0) {
    throw VelIOError(code);
  }
  const int a = -code;
  if (a < 1000) {
    if (IsIoResult(a)) throw VelIOError(a);
    throw VelGeneralError(code);
  }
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
