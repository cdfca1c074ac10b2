/*
 * Checks that the project's error codes carry their own category and messages, yet compare equal
 * to the standard invalid-argument condition.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "common/error.h"

namespace {

TEST(CommonError, MessagesAndConditions) {
  const std::error_code invalid = common_error::invalid_argument;
  const std::error_code zero = common_error::invalid_error_code;
  // 3 matches neither enumerator checked here, so it exercises the fallback message and the
  // unmapped condition.
  const std::error_code other{3, common_category()};

  EXPECT_STREQ(common_category().name(), "common_category()");
  EXPECT_EQ(&invalid.category(), &common_category());
  EXPECT_EQ(invalid.value(), 1);
  EXPECT_EQ(zero.value(), 2);
  EXPECT_EQ(invalid.message(), std::strerror(EINVAL));
  EXPECT_EQ(zero.message(), "expect<T> was given an error value of zero");
  EXPECT_EQ(other.message(), "Unknown basic_category() value");

  EXPECT_TRUE(invalid == std::errc::invalid_argument);
  EXPECT_TRUE(zero == std::errc::invalid_argument);
  EXPECT_FALSE(other == std::errc::invalid_argument);
  EXPECT_EQ(other.default_error_condition(), std::error_condition(3, common_category()));
  // An error_code is true when its value is nonzero, which the values 1 and 2 ensure.
  EXPECT_TRUE(invalid);  // never reads as success
  EXPECT_TRUE(zero);
}

}  // namespace
