// Output statistics against a model of the chain the test built.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "store_fixture.h"
#include "support/seeded_random.h"

namespace {

using store_test::built_block;
using store_test::chain_builder;
using store_test::chain_model;
using store_test::open_store;

// Feeds the same n blocks, heights 0 to n - 1, to the store and to the model, so each test can
// work out its expected figures from the model alone.
struct stats_chain {
  explicit stats_chain(std::size_t n) : builder(test_support::test_seed("LmdbStats")) {
    crypto::hash prev = crypto::null_hash;
    for (std::uint64_t h = 0; h < n; ++h) {
      std::vector<nodara::transaction> txs;
      // The two conditions overlap to vary the blocks: height 6 gets both transactions, 2 and 3
      // one each, 1 and 5 none.
      if (h % 2 == 0) txs.push_back(builder.rct_tx(1, 2, 4));
      if (h % 3 == 0) txs.push_back(builder.v1_tx({10}, {3, 7}));
      const built_block b = builder.block_on(prev, h, std::move(txs), 1, h % 4 == 0 ? 1 : 2);
      store.add(b);
      model.add(b);
      prev = b.hash;
    }
  }
  chain_builder builder;
  open_store store;
  chain_model model;
};

TEST(LmdbStats, HistogramEqualsTheModel) {
  const std::size_t n = 30;
  stats_chain chain(n);
  std::map<std::uint64_t, std::vector<const store_test::model_output*>> by_amount;
  // The pointers refer into the model's own outputs, so the model must not change while the map is
  // in use.
  for (const auto& o : chain.model.outputs) by_amount[o.amount].push_back(&o);

  for (std::uint64_t min_count : {0ull, 3ull, 1000ull}) {
    const auto histogram = chain.store->get_output_histogram({}, false, 0, min_count);
    std::size_t expected_entries = 0;
    for (const auto& a : by_amount) {
      if (a.second.size() < min_count) {
        EXPECT_EQ(histogram.count(a.first), 0u);
        continue;
      }
      ++expected_entries;
      ASSERT_EQ(histogram.count(a.first), 1u) << a.first;
      EXPECT_EQ(histogram.at(a.first), std::make_tuple(std::uint64_t(a.second.size()), 0ull, 0ull));
    }
    // The loop above looks up only amounts the model knows; the size check catches an entry for
    // any other amount.
    EXPECT_EQ(histogram.size(), expected_entries);
  }

  // Unlocked: the block is at least 10 deep; recent: its timestamp at or after the cutoff.
  const std::uint64_t cutoff = chain.model.blocks[n - 6].blk.timestamp;
  const auto histogram = chain.store->get_output_histogram({0, 3, 424242}, true, cutoff, 0);
  for (std::uint64_t amount : {0ull, 3ull}) {
    std::uint64_t unlocked = 0;
    // With n = 30, an output at height 20 is the last to count as unlocked; one at 21 gives 31 and
    // does not.
    for (const auto* o : by_amount[amount])
      if (o->height + 10 <= n) ++unlocked;
    std::uint64_t recent = 0;
    // Newest first: locked outputs are passed over, and the first unlocked one older than the
    // cutoff ends the count. This relies on the outputs being in height order with timestamps that
    // never fall.
    for (auto it = by_amount[amount].rbegin(); it != by_amount[amount].rend(); ++it) {
      if ((*it)->height + 10 > n) continue;
      if (chain.model.blocks[(*it)->height].blk.timestamp < cutoff) break;
      ++recent;
    }
    EXPECT_EQ(histogram.at(amount), std::make_tuple(std::uint64_t(by_amount[amount].size()), unlocked, recent)) << amount;
  }
  // An amount asked for by name gets an all-zero entry even without outputs, unless a minimum
  // count of 1 drops it, as next.
  EXPECT_EQ(histogram.at(424242), std::make_tuple(0ull, 0ull, 0ull));
  EXPECT_EQ(chain.store->get_output_histogram({424242}, false, 0, 1).size(), 0u);
}

TEST(LmdbStats, DistributionEqualsTheModel) {
  const std::size_t n = 25;
  stats_chain chain(n);
  for (std::uint64_t amount : {0ull, 3ull, 7ull}) {
    for (std::uint64_t from : {0ull, 6ull, 24ull}) {
      // The leftover values show that the call replaces its results: appending would give one
      // entry too many.
      std::vector<std::uint64_t> distribution = {42};
      std::uint64_t base = 99;
      ASSERT_TRUE(chain.store->get_output_distribution(amount, from, 0, distribution, base));
      EXPECT_EQ(base, 0u);
      ASSERT_EQ(distribution.size(), n - from);
      for (std::uint64_t i = 0; i < distribution.size(); ++i) {
        std::uint64_t expected = 0;
        // Entry i counts everything up to height from + i, including outputs below from: for
        // amount 3 and from 6, entry 0 covers heights 0, 3 and 6.
        for (const auto& o : chain.model.outputs)
          if (o.amount == amount && o.height <= from + i) ++expected;
        EXPECT_EQ(distribution[i], expected) << "amount " << amount << " from " << from << " entry " << i;
      }
    }
  }
  // RingCT outputs per block from the cumulative counts equal the distribution of amount 0.
  std::vector<std::uint64_t> heights;
  for (std::uint64_t h = 0; h < n; ++h) heights.push_back(h);
  std::vector<std::uint64_t> distribution;
  std::uint64_t base = 0;
  chain.store->get_output_distribution(0, 0, 0, distribution, base);
  const std::vector<std::uint64_t> cumulative = chain.store->get_block_cumulative_rct_outputs(heights);
  std::uint64_t total = 0;
  for (std::uint64_t h = 0; h < n; ++h) {
    total += cumulative[h];  // version-1 blocks record their own count
    EXPECT_EQ(distribution[h], total) << h;
  }
  std::vector<std::uint64_t> untouched = {1, 2};
  // Height n is one past the top block, so the call fails, yet it still empties the vector.
  EXPECT_FALSE(chain.store->get_output_distribution(0, n, 0, untouched, base));
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
