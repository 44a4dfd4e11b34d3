// Error codes, status codes and their texts; the exception family that carries a code.
//
// Engines return codes (0 success, negative failure, positive file I/O results);
// components turn negative codes into exceptions with RaiseForCode and turn a caught
// exception back into a code with CodeFromException.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace vel {

// Entry of the string table, or an empty string when there is none.
std::string StringTableEntry(int id);

// String-table entry number that holds the text of an error code:
// 11800 + |code| for |code| 100..199, else 11000 + (|code| div 1000) * 100 + |code| mod 1000.
int ErrorTextEntry(int code);

// Text of an error code; a generic text naming the code when the table has none.
std::string ErrorText(int code);

// Text of a session status code: entry 13000 + code for 1..42, empty otherwise.
std::string StatusText(int status);

// Base of the exception family: every exception the fax components raise carries its code.
class VelError : public std::runtime_error {
 public:
  explicit VelError(int code);
  VelError(int code, const std::string& message);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// File I/O failure; code() is the I/O result (positive, 2 file not found ...).
class VelIOError : public VelError {
 public:
  explicit VelIOError(int ioResult);
  int ioResult() const noexcept { return code(); }
};

// One class per code range (|code| div 1000), named for the layer that produces them.
class VelGeneralError : public VelError { using VelError::VelError; };   // -1 .. -999
class VelPortError : public VelError { using VelError::VelError; };      // -1000 .. -5999
class VelSessionError : public VelError { using VelError::VelError; };   // -6000 .. -6999
class VelFaxFormatError : public VelError { using VelError::VelError; }; // -8000 .. -8999

// Throws the exception for a negative code: std::bad_alloc for -8, VelIOError for the
// negated I/O results (-2 .. -199 that are file results), else the class of its range.
// Does nothing for 0 and positive codes other than I/O results (which raise VelIOError).
void RaiseForCode(int code);

// Code of an exception: its VelError code (an I/O error gives its negated result),
// -8 for std::bad_alloc, -9999 for anything else.
int CodeFromException(std::exception_ptr e) noexcept;
inline int CodeFromCurrentException() noexcept { return CodeFromException(std::current_exception()); }

}  // namespace vel
