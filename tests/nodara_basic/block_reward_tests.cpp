// The block reward and its penalty against exact integers (address_oracle.py),
// the edges the rule is known by, and the size limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "nodara_basic/nodara_basic_impl.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

constexpr std::uint64_t MAX_U64 = ~std::uint64_t{0};

// Runs through all 256 values a version byte can hold, so versions above the last threshold must
// keep the largest minimum instead of falling back to a smaller one.
TEST(SizeLimits, MinBlockWeightOfEveryVersion) {
  for (unsigned version = 0; version < 256; ++version) {
    const std::size_t expected = version < 2 ? 20000 : version < 5 ? 60000 : 300000;
    EXPECT_EQ(nodara::get_min_block_weight(static_cast<std::uint8_t>(version)), expected) << version;
  }
  EXPECT_EQ(nodara::get_max_tx_size(), 1000000u);
}

// The base reward is (2^64 - 1 - generated) >> 20 for versions below 2 and >> 19 from version 2
// on, but never less than the tail. With nothing generated the shift by 19 gives 2^45 - 1 =
// 35184372088831. Above the median M, a block of weight W earns base * (2M - W) * W / M^2, rounded
// down: at one and a half times the median the factor is 0.5 * 1.5 = 0.75, giving 26388279066623.
TEST(BlockReward, KnownValues) {
  struct reward_case {
    const char* name;
    std::size_t median, weight;
    std::uint64_t generated;
    std::uint8_t version;
    std::uint64_t expected;
  };
  const std::vector<reward_case> cases = {
      {"first block, one-minute target", 0, 0, 0, 1, 17592186044415},
      {"first block, two-minute target", 0, 0, 0, 2, 35184372088831},
      {"tail emission, one-minute target", 0, 0, MAX_U64, 1, 300000000000},
      {"tail emission, two-minute target", 0, 0, MAX_U64, 2, 600000000000},
      {"main curve just below the tail", 0, 0, MAX_U64 - (600000000000ull << 19) + 1, 2, 600000000000},
      {"main curve just at the tail", 0, 0, MAX_U64 - (600000000000ull << 19), 2, 600000000000},
      {"main curve one step above the tail", 0, 0, MAX_U64 - (600000001000ull << 19), 2, 600000001000},
      {"median raised to the minimum: no penalty", 100000, 250000, 0, 5, 35184372088831},
      {"median 0 raised to 20000: no penalty", 0, 20000, 0, 1, 17592186044415},
      {"twice the median earns nothing", 300000, 600000, 0, 5, 0},
      {"twice the raised median earns nothing", 0, 40000, 0, 0, 0},
      {"one above the median", 300000, 300001, 0, 16, 35184372088440},
      {"one and a half times the median", 300000, 450000, 0, 16, 26388279066623},
      // Medians of 2^32 and more: (2M - W) * W no longer fits 64 bits, and the
      // reward is still the exact one.
      {"median 2^32, one and a half times", std::size_t{1} << 32, (std::size_t{3} << 31), 0, 16, 26388279066623},
      {"median 2^32, one below twice", std::size_t{1} << 32, (std::size_t{1} << 33) - 1, 0, 16, 16383},
      {"median 2^63, weight 2^64 - 1", std::size_t{1} << 63, MAX_U64, 0, 16, 0},
  };
  for (const reward_case& c : cases) {
    // A start value that no case expects, so a call that returns true without writing the reward
    // cannot pass, even where the expected reward is 0.
    std::uint64_t reward = 12345;
    ASSERT_TRUE(nodara::get_block_reward(c.median, c.weight, c.generated, reward, c.version)) << c.name;
    EXPECT_EQ(reward, c.expected) << c.name;
  }
}

// Exactly twice the median is still accepted with a reward of 0, as the known values show; one
// unit more is refused. The median is first raised to the version's minimum, so median 0 in
// version 1 gives a limit of 2 * 20000 = 40000.
TEST(BlockReward, HeavierThanTwiceTheMedianIsRefused) {
  struct refused_case {
    std::size_t median, weight;
    std::uint8_t version;
    std::string log;
  };
  for (const refused_case& c : {refused_case{300000, 600001, 5, "Block cumulative weight is too big: 600001, expected "
                                                                "less than 600000"},
                                refused_case{0, 40001, 1, "Block cumulative weight is too big: 40001, expected less "
                                                          "than 40000"},
                                refused_case{100000, 200001, 4, "expected less than 200000"},
                                refused_case{(std::size_t{1} << 63) - 1, MAX_U64, 16, "expected less than "
                                                                                      "18446744073709551614"}}) {
    // Must exist before the call, as it has to catch the message logged during it.
    test_support::log_capture log;
    std::uint64_t reward = 12345;
    EXPECT_FALSE(nodara::get_block_reward(c.median, c.weight, 0, reward, c.version)) << c.weight;
    EXPECT_EQ(reward, 12345u) << "not written";
    EXPECT_TRUE(log.contains(c.log)) << log.text();
  }
}

// Random and edge medians (0 up to 2^64 - 1), weights at and around the median and
// twice the median, generated coins near 0, near 2^64 - 1 and where the curve
// meets the tail, across the versions that change the rule.
TEST(BlockReward, MatchesExactIntegerModel) {
  // The seed is handed to the script, which makes up the inputs and works out the results, so a
  // failing run can be repeated from the same seed.
  const std::uint64_t seed = test_support::test_seed("BlockReward.MatchesExactIntegerModel");
  const std::vector<std::string> lines =
      test_support::run_python_script("address_oracle.py", {"rewards", std::to_string(seed)});
  std::size_t paid = 0, penalised = 0, refused = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string what, expected;
    std::uint64_t median = 0, weight = 0, generated = 0;
    // Held as unsigned because extracting into a std::uint8_t would read a single character,
    // turning "16" into '1'. It is narrowed only for the calls.
    unsigned version = 0;
    in >> what >> median >> weight >> generated >> version >> expected;
    ASSERT_FALSE(in.fail()) << line;
    std::uint64_t reward = 0;
    const bool ok = nodara::get_block_reward(median, weight, generated, reward, static_cast<std::uint8_t>(version));
    if (expected == "refused") {
      ASSERT_FALSE(ok) << line;
      ++refused;
      continue;
    }
    ASSERT_TRUE(ok) << line;
    ASSERT_EQ(std::to_string(reward), expected) << line;
    const std::size_t floor = nodara::get_min_block_weight(static_cast<std::uint8_t>(version));
    // Sorts accepted lines by the rule itself: no penalty up to the larger of the median and the
    // version's minimum. The three counts must all end above zero, so empty script output or a
    // lost category fails the test.
    ++(weight <= std::max<std::uint64_t>(median, floor) ? paid : penalised);
  }
  EXPECT_GT(paid, 0u);
  EXPECT_GT(penalised, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
