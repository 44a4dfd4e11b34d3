#include "platform/core/errors.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(ErrorTextEntry, FollowsTheRule) {
  struct Case { int code; int entry; };
  const Case cases[] = {{-8001, 11801}, {-6005, 11605}, {-2, 11002}, {-100, 11900}, {-160, 11960},
                        {2, 11002}, {-1003, 11103}, {-8082, 11882}};
  for (const auto& c : cases) EXPECT_EQ(ErrorTextEntry(c.code), c.entry) << c.code;
}

TEST(Exceptions, RoundTripThroughCodes) {
  for (int code : {-8001, -6005, -1003, -3, -9999}) {
    try {
      RaiseForCode(code);
      FAIL() << "no exception for " << code;
    } catch (...) {
      EXPECT_EQ(CodeFromCurrentException(), code);
    }
  }
  EXPECT_NO_THROW(RaiseForCode(0));
  EXPECT_THROW(RaiseForCode(-8), std::bad_alloc);
}

}  // namespace
}  // namespace vel
