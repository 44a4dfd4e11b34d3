#include "platform/core/errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <typeinfo>

namespace vel {
namespace {

TEST(ErrorTextEntry, FollowsTheRule) {
  struct Case { int code; int entry; };
  const Case cases[] = {{-8001, 11801}, {-6005, 11605}, {-2, 11002}, {-100, 11900}, {-160, 11960},
                        {2, 11002}, {-1003, 11103}, {-8082, 11882}, {-99, 11099}, {-200, 11200},
                        {-199, 11999}, {-1100, 11200}, {-9999, 12899}};
  for (const auto& c : cases) EXPECT_EQ(ErrorTextEntry(c.code), c.entry) << c.code;
  // No overflow at the extremes of the code type.
  EXPECT_GT(ErrorTextEntry(INT_MIN), 11000);
  EXPECT_GT(ErrorTextEntry(INT_MAX), 11000);
}

TEST(ErrorText, KnownCodesGenericTextAndOk) {
  struct Case { int code; const char* text; };
  const Case cases[] = {
      {0, "OK"},
      {-2, "File not found"},
      {2, "File not found"},  // the engine's positive I/O result shares the entry
      {-8, "Insufficient memory"},
      {-160, "Device write error"},
      {-1002, "Bad argument passed to function"},
      {-6005, "Cancel requested"},
      {-8001, "File is not an APF file"},
      {-8076, "Incoming data call"},
      {-8082, "Multiple resolutions per session not supported"},
      {-8052, "Error -8052"},  // the font code has no text of its own
      {-8003, "Error -8003"},
      {-4242, "Error -4242"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

TEST(StatusText, RangeAndGaps) {
  EXPECT_EQ(StatusText(1), "Initializing modem for fax processing");
  EXPECT_EQ(StatusText(3), "Busy, waiting until redial...");
  EXPECT_EQ(StatusText(28), "Got Class 2 FHNG code");
  EXPECT_EQ(StatusText(42), "User abort");
  EXPECT_EQ(StatusText(0), "");
  EXPECT_EQ(StatusText(43), "");   // scSessionDone has no text
  EXPECT_EQ(StatusText(8), "");    // no entry between the sending and receiving codes
  EXPECT_EQ(StatusText(-1), "");
}

// The exception each code raises, by class, and the code it maps back to.
TEST(Exceptions, ClassPerRangeAndRoundTrip) {
  struct Case { int code; const std::type_info& type; int back; };
  const Case cases[] = {
      {-2, typeid(VelIOError), -2},
      {2, typeid(VelIOError), -2},          // positive I/O results raise the I/O error too
      {-100, typeid(VelIOError), -100},
      {101, typeid(VelIOError), -101},
      {-160, typeid(VelIOError), -160},
      {-50, typeid(VelGeneralError), -50},
      {-1002, typeid(VelPortError), -1002},
      {-1003, typeid(VelPortError), -1003},
      {-3006, typeid(VelPortError), -3006},
      {-6005, typeid(VelSessionError), -6005},
      {-8001, typeid(VelFaxFormatError), -8001},
      {-8003, typeid(VelFaxFormatError), -8003},
      {-7001, typeid(VelError), -7001},
      {-9999, typeid(VelError), -9999},
  };
  for (const auto& c : cases) {
    try {
      RaiseForCode(c.code);
      ADD_FAILURE() << "no exception for " << c.code;
    } catch (const VelError& e) {
      EXPECT_EQ(typeid(e), c.type) << c.code;
      EXPECT_EQ(CodeFromCurrentException(), c.back) << c.code;
      EXPECT_EQ(std::string(e.what()), ErrorText(c.code)) << c.code;
    }
  }
  EXPECT_NO_THROW(RaiseForCode(0));
  EXPECT_THROW(RaiseForCode(-8), std::bad_alloc);
  EXPECT_THROW(RaiseForCode(INT_MIN), VelError);  // no overflow in the range test
}

TEST(Exceptions, ForeignExceptionsAndMemory) {
  EXPECT_EQ(CodeFromException(std::make_exception_ptr(std::bad_alloc())), -8);
  EXPECT_EQ(CodeFromException(std::make_exception_ptr(std::runtime_error("x"))), -9999);
  EXPECT_EQ(CodeFromException(std::make_exception_ptr(42)), -9999);
  EXPECT_EQ(CodeFromException(std::make_exception_ptr(VelIOError(5))), -5);
  EXPECT_EQ(CodeFromException(nullptr), 0);
}

}  // namespace
}  // namespace vel
