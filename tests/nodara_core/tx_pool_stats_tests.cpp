// The pool statistics' median weight and age histogram, including ages that
// wrap around when an entry was received after the current time.
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "nodara_core/tx_pool_stats.h"

namespace {

using nodara::age_bucket;

TEST(TxPoolStats, MedianWeight) {
  struct {
    std::vector<std::uint32_t> weights;
    std::uint32_t median;
  } cases[] = {
      {{}, 0},       {{7}, 7},       {{5, 7}, 6},    {{7, 5}, 6}, {{3, 4}, 3}, {{3, 2, 1}, 2},
      {{4294967295u, 4294967295u}, 4294967295u},  // no overflow
      {{4294967295u, 4294967293u}, 4294967294u},
  };
  for (auto& c : cases) EXPECT_EQ(nodara::median_weight(c.weights), c.median);
}

std::uint32_t txs_in(const nodara::age_histogram& h) {
  std::uint32_t n = 0;
  for (const age_bucket& b : h.bins) n += b.txs;
  return n;
}

TEST(TxPoolStats, BelowFiftyEntriesOneBinPerEntrySpreadOverTheOldestAge) {
  // Two entries aged 10 and 100 s, the older one the oldest of the pool.
  std::map<std::uint64_t, age_bucket> ages{{10, {1, 500}}, {100, {1, 700}}};
  const nodara::age_histogram h = nodara::build_age_histogram(ages, 2, 1000, 900);
  EXPECT_EQ(h.histo_98pc, 0u);
  ASSERT_EQ(h.bins.size(), 2u);
  EXPECT_EQ(h.bins[0].txs, 1u);
  EXPECT_EQ(h.bins[0].bytes, 500u);
  EXPECT_EQ(h.bins[1].txs, 1u);
  EXPECT_EQ(h.bins[1].bytes, 700u);

  // 49 entries: still no boundary, 10 bins.
  std::map<std::uint64_t, age_bucket> many;
  for (std::uint64_t a = 1; a <= 49; ++a) many[a] = {1, a};
  const nodara::age_histogram h49 = nodara::build_age_histogram(many, 49, 1000, 951);
  EXPECT_EQ(h49.histo_98pc, 0u);
  EXPECT_EQ(h49.bins.size(), 10u);
  EXPECT_EQ(txs_in(h49), 49u);
}

TEST(TxPoolStats, FromFiftyEntriesTheOldestTwoPercentFillTheLastOfTenBins) {
  std::map<std::uint64_t, age_bucket> ages;
  for (std::uint64_t a = 1; a <= 50; ++a) ages[a] = {1, 100};
  const nodara::age_histogram h = nodara::build_age_histogram(ages, 50, 1000, 950);
  EXPECT_EQ(h.histo_98pc, 50u);
  ASSERT_EQ(h.bins.size(), 10u);
  EXPECT_EQ(h.bins[9].txs, 1u);
  EXPECT_EQ(h.bins[0].txs, 5u) << "ages 1..5: (9a - 1) / 50 is 0";
  EXPECT_EQ(txs_in(h), 50u);

  // 100 entries: the oldest two percent are two entries; the walk from the
  // oldest age stops where the count reaches them.
  std::map<std::uint64_t, age_bucket> hundred{{5, {96, 1}}, {40, {3, 1}}, {900, {1, 1}}};
  const nodara::age_histogram h100 = nodara::build_age_histogram(hundred, 100, 1000, 100);
  EXPECT_EQ(h100.histo_98pc, 40u);
  EXPECT_EQ(h100.bins[9].txs, 4u);
  EXPECT_EQ(h100.bins[(5 * 9 - 1) / 40].txs, 96u);
}

TEST(TxPoolStats, AgesThatWrapAroundStayInsideTheHistogram) {
  // Receive times after `now` wrap to huge ages, or to ages whose product
  // with the bin count wraps to 0; both land in the last bin.
  const std::uint64_t now = 1000;
  std::map<std::uint64_t, age_bucket> ages{{5, {1, 10}}, {now - 1005, {1, 20}}};
  nodara::age_histogram h = nodara::build_age_histogram(ages, 2, now, 900);
  ASSERT_EQ(h.bins.size(), 2u);
  EXPECT_EQ(txs_in(h), 2u);
  EXPECT_EQ(h.bins[1].bytes, 20u);

  std::map<std::uint64_t, age_bucket> wrapping{{std::uint64_t{1} << 63, {1, 30}}, {7, {2, 40}}};
  h = nodara::build_age_histogram(wrapping, 3, now, 900);
  ASSERT_EQ(h.bins.size(), 3u);
  EXPECT_EQ(txs_in(h), 3u);
  EXPECT_EQ(h.bins[2].bytes, 30u);
}

}  // namespace
