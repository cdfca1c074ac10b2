#include "common/format_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "support/seeded_random.h"

TEST(HumanReadable, Timestamps) {
  struct Case {
    std::uint64_t ts;
    const char* expected;
  };
  const Case cases[] = {
      {0, "<unknown>"},
      {1234567889, "<unknown>"},
      {1234567890, "2009-02-13 23:31:30"},
      {1700000000, "2023-11-14 22:13:20"},
      {4102444800, "2100-01-01 00:00:00"},
      // Beyond what a calendar time holds: never a wrapped or negative date.
      {static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), "<unknown>"},
      {std::numeric_limits<std::uint64_t>::max(), "<unknown>"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::get_human_readable_timestamp(c.ts), c.expected) << c.ts;
}

TEST(HumanReadable, Timespans) {
  struct Case {
    std::uint64_t seconds;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 seconds"},
      {1, "1 seconds"},
      {59, "59 seconds"},
      {60, "1.0 minutes"},
      {90, "1.5 minutes"},
      {3599, "60.0 minutes"},
      {3600, "1.0 hours"},
      {86399, "24.0 hours"},
      {86400, "1.0 days"},
      {2635199, "30.5 days"},
      {2635200, "1.0 months"},
      // The bounds compare in single precision: just below a year reads as one.
      {31557599, "1.0 years"},
      {31557600, "1.0 years"},
      {3155759999, "100.0 years"},
      {3155760000, "a long time"},
      {std::numeric_limits<std::uint64_t>::max(), "a long time"},
      // Single precision decides the rounding of a value near a half tenth;
      // double precision would give the text in the comment.
      {69, "1.2 minutes"},         // 1.1 minutes
      {5220, "1.5 hours"},         // 1.4 hours
      {90720, "1.0 days"},         // 1.1 days
      {125280, "1.5 days"},        // 1.4 days
      {2766960, "1.0 months"},     // 1.1 months
      {33135479, "1.1 years"},     // 1.0 years
  };
  for (const Case& c : cases) EXPECT_EQ(tools::get_human_readable_timespan(c.seconds), c.expected) << c.seconds;
}

// Random durations of every magnitude, against a model that computes in
// binary32 by explicit rounding (tests/models/timespan_model.py).
TEST(HumanReadable, TimespansMatchTheSinglePrecisionModel) {
  std::mt19937_64 rng = test_support::seeded_rng("TimespansMatchTheSinglePrecisionModel");
  std::vector<std::uint64_t> seconds;
  std::string args;
  for (int i = 0; i < 3000; ++i) {
    // Magnitudes up to 2^33 (beyond 100 years) and every unit evenly.
    const int bits = 1 + static_cast<int>(rng() % 33);
    const std::uint64_t value = rng() >> (64 - bits);
    seconds.push_back(value);
    args += " " + std::to_string(value);
  }
  const std::vector<std::string> expected = test_support::run_python_script("timespan_model.py", test_support::words(args));
  ASSERT_EQ(expected.size(), seconds.size());
  for (std::size_t i = 0; i < seconds.size(); ++i)
    EXPECT_EQ(tools::get_human_readable_timespan(seconds[i]), expected[i]) << seconds[i];
}

TEST(HumanReadable, ByteCounts) {
  struct Case {
    std::uint64_t bytes;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 kB"},
      {1536, "1.50 kB"},
      {1048575, "1024.00 kB"},
      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {1099511627776, "1.00 TB"},
      {1125899906842624, "1024.00 TB"},  // no unit above TB
      {std::numeric_limits<std::uint64_t>::max(), "16777216.00 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::get_human_readable_bytes(c.bytes), c.expected) << c.bytes;
}

TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"0.18.3.1", "0.18.3.1", 0},
      {"0.18.3.1", "0.18.3.2", -1},
      {"1.10", "1.9", 1},          // numeric, not textual
      {"1.9", "1.10", -1},
      {"1.0", "1.0.0", -1},        // one field fewer is smaller
      {"1.0.0", "1.0", 1},
      {"1.2-rc", "1.2-0", 0},      // a non-numeric field is 0
      {"3.0", "1.0", 2},           // the raw difference
      {"", "", 0},
      {"", "0", 0},                // an empty text is one empty field
      {"1..2", "1.0.2", 0},        // adjacent separators give an empty field
      {"1.2.", "1.2", 1},
      {"2a.5", "2.5", 0},          // leading digits only
      {"+3", "3", 0},              // read as atoi reads
      // Numbers beyond int (a version text may come from DNS) keep their order
      // without overflowing.
      {"2147483647", "0", 2147483647},
      {"99999999999999999999", "0", 2147483647},
      {"0", "99999999999999999999", -2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(SyncWeight, OtherNetworksCountBlocks) {
  for (auto net : {nodara::TESTNET, nodara::STAGENET, nodara::FAKECHAIN}) {
    EXPECT_EQ(tools::block_range_sync_weight(net, 0, 0), 0u);
    EXPECT_EQ(tools::block_range_sync_weight(net, 1234567, 89), 89u);
    EXPECT_EQ(tools::block_range_sync_weight(net, 9995, 10), 10u);
  }
}

TEST(SyncWeight, MainNetworkStretches) {
  using tools::block_range_sync_weight;
  const auto main = nodara::MAINNET;
  EXPECT_EQ(block_range_sync_weight(main, 5, 0), 0u);
  EXPECT_EQ(block_range_sync_weight(main, 0, 10), 10u * 442);
  // A range crossing a stretch boundary weighs each part by its own stretch.
  EXPECT_EQ(block_range_sync_weight(main, 9995, 10), 5u * 442 + 5u * 1211);
  EXPECT_EQ(block_range_sync_weight(main, 9995, 10010), 5u * 442 + 10000u * 1211 + 5u * 1445);
  // The known stretches at both ends of the table.
  const std::uint64_t head[] = {442, 1211, 1445, 1763, 2272, 8217, 5603, 9999, 16358, 10805};
  for (std::uint64_t i = 0; i < 10; ++i)
    EXPECT_EQ(block_range_sync_weight(main, i * 10000, 10000), head[i] * 10000) << i;
  const std::uint64_t tail[] = {54848, 53681, 53555, 50616};
  for (std::uint64_t i = 0; i < 4; ++i)
    EXPECT_EQ(block_range_sync_weight(main, (237 + i) * 10000 + 17, 1), tail[i]) << i;
  // Past the table every block weighs as the last stretch, also across its end.
  EXPECT_EQ(block_range_sync_weight(main, 2409999, 3), 3u * 50616);
  EXPECT_EQ(block_range_sync_weight(main, 2410000, 1000000), 1000000ull * 50616);
  EXPECT_EQ(block_range_sync_weight(main, std::numeric_limits<std::uint64_t>::max() - 1, 2), 2u * 50616);

  std::uint64_t largest = 0, total = 0;
  for (std::uint64_t i = 0; i < 241; ++i) {
    const std::uint64_t w = block_range_sync_weight(main, i * 10000, 1);
    if (w > largest) largest = w;
    total += w * 10000;
  }
  EXPECT_EQ(largest, 251584u);
  EXPECT_EQ(block_range_sync_weight(main, 0, 2410000), total);
}
