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

// Text of an error code; "OK" for 0; a generic text naming the code ("Error -8052") when the
// table has none.  Positive file I/O results share the entries of their negated codes.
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

// One class per code range (|code| div 1000), named for the layer that produces them; codes
// of other ranges (-7xxx, -9xxx ...) raise a plain VelError.
class VelGeneralError : public VelError { using VelError::VelError; };   // -1 .. -999
class VelPortError : public VelError { using VelError::VelError; };      // -1000 .. -5999
class VelSessionError : public VelError { using VelError::VelError; };   // -6000 .. -6999
class VelFaxFormatError : public VelError { using VelError::VelError; }; // -8000 .. -8999

// True for the file I/O results (1..18 and 100..199, either sign), except -8 / 8, which is
// the out-of-memory code.
bool IsIoResultCode(int code) noexcept;

// Throws the exception for a failure code: std::bad_alloc for -8, VelIOError for the I/O
// results (a positive code, or its negation -2, -100, -160 ...), else the class of the code's
// range.  Does nothing for 0.  Positive codes are file I/O results by the engine convention.
void RaiseForCode(int code);

// Code of an exception: its VelError code (an I/O error gives its negated result),
// -8 for std::bad_alloc, -9999 for anything else.
int CodeFromException(std::exception_ptr e) noexcept;
inline int CodeFromCurrentException() noexcept { return CodeFromException(std::current_exception()); }

}  // namespace vel
