/*
 * Checks that a refused trace statement never evaluates its message argument.
 */
#include <gtest/gtest.h>

#include "misc_log_ex.h"

TEST(LogGate, RefusedStatementDoesNotFormat) {
  int formatted = 0;
  auto count = [&] { ++formatted; return 1; };
  MCTRACE("test", count());
  EXPECT_EQ(formatted, 0);
}
