// Rate-limited log lines: the first occurrence is said, the next ones within
// the period only counted, and the count told with the next line said.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clock_seam.h"
#include "log/log_rate_limit.h"
#include "support/log_capture.h"

namespace {

// Calls go through this one statement, so within a test they share one period and one count.
void say_trouble(int n) { MCERROR_LIMITED("net.state", "trouble " << n); }

TEST(LogRateLimit, ALastingTroubleIsSaidOnceAPeriodWithTheCountInBetween) {
  lattis::scoped_test_clock clock;
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  say_trouble(1);
  say_trouble(2);
  say_trouble(3);
  // 59 seconds after the first line the period of 60 is still running, so calls 2, 3 and 4 are
  // only counted. The next second ends it, and call 5 reports those three.
  clock.advance(std::chrono::seconds(59));
  say_trouble(4);
  EXPECT_EQ(log.count("trouble "), 1u) << log.text();
  EXPECT_TRUE(log.contains("trouble 1\n")) << log.text();
  clock.advance(std::chrono::seconds(1));
  say_trouble(5);
  EXPECT_TRUE(log.contains("trouble 5 (3 more since the last report)\n")) << log.text();
  clock.advance(std::chrono::seconds(60));
  say_trouble(6);
  EXPECT_TRUE(log.contains("trouble 6\n")) << log.text();
  EXPECT_EQ(log.count("trouble "), 3u) << log.text();
}

TEST(LogRateLimit, StatementsTheRulesRefuseCountNothing) {
  lattis::scoped_test_clock clock;
  test_support::log_capture log("*:FATAL");
  say_trouble(1);
  say_trouble(2);
  mlog_set_log(test_support::DEFAULT_LOG_RULES);
  // The two refused calls neither started a period nor raised the count, so this one is said at
  // once and without a suffix.
  say_trouble(3);
  EXPECT_TRUE(log.contains("trouble 3\n")) << log.text();
  EXPECT_FALSE(log.contains("more since the last report")) << log.text();
}

TEST(LogRateLimit, EachLimitKeepsItsOwnPeriod) {
  lattis::scoped_test_clock clock;
  lattis::log::rate_limit fast(std::chrono::seconds(1));
  lattis::log::rate_limit slow;
  // Starting from 7 shows that due() writes the zero itself.
  std::uint64_t unsaid = 7;
  EXPECT_TRUE(fast.due(unsaid));
  EXPECT_EQ(unsaid, 0u);
  EXPECT_TRUE(slow.due(unsaid));
  EXPECT_FALSE(fast.due(unsaid));
  EXPECT_FALSE(slow.due(unsaid));
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(fast.due(unsaid));
  EXPECT_EQ(unsaid, 1u);
  EXPECT_FALSE(slow.due(unsaid));
  // A reset ends the running period and also forgets the two calls refused so far, hence the count
  // of 0.
  slow.reset();
  EXPECT_TRUE(slow.due(unsaid));
  EXPECT_EQ(unsaid, 0u);
}

}  // namespace
