// Status and Result: a Result holds a value or the failure that left none,
// and a success handed over as a failure is never taken quietly.
#include "status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using abrlayers::Result;
using abrlayers::Status;

TEST(Status, ResultHoldsAValueOrItsFailure) {
  Result<std::string> value = std::string("tip");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "tip");
  EXPECT_TRUE(value.status().ok());

  // A failure may have nothing more to say than that it failed.
  for (const char *message : {"it is a folder", ""}) {
    Result<std::string> failed = Status::failure(message);
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed.status().ok());
    EXPECT_EQ(failed.message(), message);
  }
}

// A Result made from a success is a fault of its caller's: checked builds
// (debug, sanitizers) stop there, saying why; others carry a failure that
// says what happened instead of one without a word.
TEST(StatusDeathTest, AResultMadeFromASuccessIsLoud) {
#ifdef ABR_CHECKED_BUILD
  EXPECT_DEATH({ Result<int> r = Status(); }, "internal error: a Result made from a successful Status");
#else
  Result<int> r = Status();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "internal error: a success was given as a failure");
#endif
}

}  // namespace
