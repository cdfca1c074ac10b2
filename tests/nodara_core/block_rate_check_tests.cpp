#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "nodara_core/block_rate_check.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

namespace {

constexpr std::int64_t NOW = 1800000000;

// `count` blocks spread evenly over the last `seconds` seconds (the newest one
// now), as the chain's newest timestamps.
std::vector<std::uint64_t> blocks_in_last(std::uint64_t count, std::int64_t seconds) {
  std::vector<std::uint64_t> timestamps;
  for (std::uint64_t i = 0; i < count; ++i)
    timestamps.push_back(static_cast<std::uint64_t>(NOW - (seconds * static_cast<std::int64_t>(i)) /
                                                             static_cast<std::int64_t>(count)));
  return timestamps;
}

// Against Poisson tails summed in 60-digit decimal arithmetic, for every count
// each window can see.
TEST(BlockRateCheck, ProbabilitiesMatchExactTails) {
  const auto lines = test_support::run_python_script("poisson_tails.py", {"45", "30", "15", "10", "5"});
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    std::istringstream in(line);
    std::uint64_t mean = 0, k = 0;
    double expected = 0;
    in >> mean >> k >> expected;
    SCOPED_TRACE(line);
    const double p = nodara::block_rate_probability(mean, k);
    if (expected == 0)
      EXPECT_EQ(p, 0.0);
    else
      EXPECT_NEAR(p / expected, 1.0, 1e-12);
  }
}

TEST(BlockRateCheck, WindowsAndAlarms) {
  struct rate_case {
    const char* name;
    std::vector<std::uint64_t> timestamps;
    bool alarm;
    nodara::block_rate_alarm expected;
    const char* warning;
  };
  // One block every two minutes: each window sees its expected count.
  std::vector<std::uint64_t> steady;
  for (std::int64_t t = 0; t < 150; ++t) steady.push_back(static_cast<std::uint64_t>(NOW - 60 - 120 * t));
  // The last 10 minutes empty, the rest steady: only the shortest window sees
  // 0 of 5 (probability e^-5 is above 1/7200: no alarm either).
  std::vector<std::uint64_t> quiet_ten_minutes;
  for (const auto t : steady)
    if (static_cast<std::int64_t>(t) < NOW - 600) quiet_ten_minutes.push_back(t);
  std::vector<std::uint64_t> stalled;
  for (const auto t : steady)
    if (static_cast<std::int64_t>(t) <= NOW - 1800) stalled.push_back(t);
  const rate_case cases[] = {
      {"steady", steady, false, {}, nullptr},
      {"quiet_ten_minutes", quiet_ten_minutes, false, {}, nullptr},
      {"all_150_in_90_minutes", blocks_in_last(150, 5400), true, {90, 150, 45}, "There were 150 or more blocks in the last 90 minutes"},
      {"none_at_all", {}, true, {90, 0, 45}, "There were 0 blocks in the last 90 minutes"},
      {"old_blocks_only", {static_cast<std::uint64_t>(NOW - 5401)}, true, {90, 0, 45}, "There were 0 blocks in the last 90 minutes"},
      // 90 in 90 minutes is twice the rate: p of 90..135 is far below 1/7200.
      {"twice_the_rate", blocks_in_last(90, 5400), true, {90, 90, 45}, "There were 90 blocks in the last 90 minutes"},
      // No block for the last 30 minutes: the 90- and 60-minute windows
      // (30 of 45, 15 of 30) pass, the 30-minute one (0 of 15) does not.
      {"stalled_half_an_hour", stalled, true, {30, 0, 15}, "There were 0 blocks in the last 30 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::log_capture log;
    nodara::block_rate_alarm alarm{};
    EXPECT_EQ(nodara::find_unlikely_block_rate(NOW, c.timestamps, alarm), c.alarm);
    if (c.alarm) {
      EXPECT_EQ(alarm.minutes, c.expected.minutes);
      EXPECT_EQ(alarm.blocks, c.expected.blocks);
      EXPECT_EQ(alarm.expected, c.expected.expected);
      EXPECT_TRUE(log.contains(c.warning)) << log.text();
      EXPECT_TRUE(log.contains("minutes, there might be large hash rate changes")) << log.text();
    } else {
      EXPECT_FALSE(log.contains("There were")) << log.text();
    }
  }
}

}  // namespace
