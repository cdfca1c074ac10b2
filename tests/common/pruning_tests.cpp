#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <set>
#include <string>

#include "common/pruning.h"

namespace
{
  constexpr std::uint64_t CHAIN = 100000;
  constexpr std::uint32_t LOG = tools::PRUNING_LOG_STRIPES;
}

TEST(PruningSeed, MakeAndReadSeeds)
{
  struct Case { std::uint32_t stripe, log_stripes, seed; };
  const Case cases[] = {
    {1, 3, 384}, {2, 3, 385}, {8, 3, 391}, {1, 0, 0}, {1, 1, 128}, {2, 1, 129}, {128, 7, 0x3ff},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(tools::make_pruning_seed(c.stripe, c.log_stripes), c.seed) << c.stripe << "/" << c.log_stripes;
    EXPECT_EQ(tools::get_pruning_log_stripes(c.seed), c.log_stripes);
  }
  // Stripe 1 of one stripe makes the seed 0, which reads back as "unpruned".
  EXPECT_EQ(tools::get_pruning_stripe(std::uint32_t(0)), 0u);
  EXPECT_EQ(tools::get_pruning_stripe(std::uint32_t(384)), 1u);
  EXPECT_EQ(tools::get_pruning_stripe(std::uint32_t(391)), 8u);
  // Only the low seven bits name the stripe, whatever the stripe count says.
  EXPECT_EQ(tools::get_pruning_stripe(std::uint32_t(0x7f)), 128u);
  EXPECT_EQ(tools::get_pruning_stripe(std::uint32_t(0x3ff)), 128u);
}

TEST(PruningSeed, BadSeedArgumentsAreRefused)
{
  struct Case { std::uint32_t stripe, log_stripes; const char *message; };
  const Case cases[] = {
    {0, 3, "stripe out of range"},
    {9, 3, "stripe out of range"},
    {3, 1, "stripe out of range"},
    {1, 8, "log_stripes out of range"},
    {0, 8, "log_stripes out of range"},
  };
  for (const Case &c : cases)
  {
    try
    {
      tools::make_pruning_seed(c.stripe, c.log_stripes);
      ADD_FAILURE() << "accepted stripe " << c.stripe << " of 2^" << c.log_stripes;
    }
    catch (const std::runtime_error &e)
    {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(PruningSeed, StripeAndSeedOfAHeight)
{
  struct Case { std::uint64_t height, chain; std::uint32_t log_stripes, stripe, seed; };
  const Case cases[] = {
    {94500, CHAIN, LOG, 0, 0},   // within the tip
    {94499, CHAIN, LOG, 8, 391},
    {4096, CHAIN, LOG, 2, 385},
    {0, CHAIN, LOG, 1, 384},
    {4095, CHAIN, LOG, 1, 384},
    {32768, CHAIN, LOG, 1, 384}, // the pattern repeats every 32768 blocks
    {40000, CHAIN, 0, 1, 0},     // one stripe: stripe 1 of log 0 is the seed 0
    {0, 5500, LOG, 0, 0},        // a short chain is all tip
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(tools::get_pruning_stripe(c.height, c.chain, c.log_stripes), c.stripe) << "height " << c.height;
    EXPECT_EQ(tools::get_pruning_seed(c.height, c.chain, c.log_stripes), c.seed) << "height " << c.height;
  }
}

TEST(PruningSeed, NextUnprunedAndPrunedHeights)
{
  struct Case { std::uint64_t height, chain; std::uint32_t seed; std::uint64_t next_unpruned, next_pruned; };
  const Case cases[] = {
    {0, CHAIN, 385, 4096, 0},
    {5000, CHAIN, 384, 32768, 5000},
    {5000, 35000, 384, 29500, 5000},  // the tip starts before the next stripe 1
    {100, CHAIN, 384, 100, 4096},
    {100, CHAIN, 385, 4096, 100},
    {30000, CHAIN, 391, 30000, 32768},
    {123, CHAIN, 0, 123, CHAIN},      // seed 0 keeps everything
    {94500, CHAIN, 384, 94500, CHAIN},  // within the tip
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(tools::get_next_unpruned_block_height(c.height, c.chain, c.seed), c.next_unpruned)
      << "height " << c.height << ", seed " << c.seed;
    EXPECT_EQ(tools::get_next_pruned_block_height(c.height, c.chain, c.seed), c.next_pruned)
      << "height " << c.height << ", seed " << c.seed;
  }
}

TEST(PruningSeed, AbsurdHeightsComeBackUnchanged)
{
  EXPECT_EQ(tools::get_next_unpruned_block_height(500000002, 600000000, 385), 500000002u);
  EXPECT_EQ(tools::get_next_unpruned_block_height(0, 500000002, 385), 0u);
  EXPECT_EQ(tools::get_next_unpruned_block_height(500000001, 500000001, 385), 500000001u);  // the largest accepted
}

// Checks the three answers against a plain walk over the heights, for every
// seed of 2 and 8 stripes, the unpruned seed, and chains shorter and longer
// than the tip.
TEST(PruningSeed, AnswersAgreeWithAWalkOverTheHeights)
{
  const std::uint64_t chains[] = {3000, 5501, 9000, 40000, 70001};
  std::vector<std::uint32_t> seeds = {0};
  for (std::uint32_t log_stripes : {1u, 3u})
    for (std::uint32_t stripe = 1; stripe <= (1u << log_stripes); ++stripe)
      seeds.push_back(tools::make_pruning_seed(stripe, log_stripes));

  for (std::uint64_t chain : chains)
    for (std::uint32_t seed : seeds)
    {
      const std::uint64_t tip_start = chain > tools::PRUNING_TIP_BLOCKS ? chain - tools::PRUNING_TIP_BLOCKS : 0;
      std::vector<bool> kept(chain);
      for (std::uint64_t h = 0; h < chain; ++h)
      {
        const std::uint32_t stripe = tools::get_pruning_stripe(h, chain, tools::get_pruning_log_stripes(seed));
        kept[h] = seed == 0 || h >= tip_start || stripe == tools::get_pruning_stripe(seed);
        ASSERT_EQ(tools::has_unpruned_block(h, chain, seed), kept[h]) << "height " << h << ", seed " << seed;
      }
      // Walk backwards, remembering the next kept and the next dropped height.
      std::uint64_t next_kept = chain, next_dropped = chain;
      for (std::uint64_t h = chain; h-- > 0;)
      {
        if (kept[h])
          next_kept = h;
        else
          next_dropped = h;
        ASSERT_EQ(tools::get_next_unpruned_block_height(h, chain, seed), next_kept)
          << "height " << h << ", chain " << chain << ", seed " << seed;
        // A pruned node whose own stripe runs into the tip is answered with the
        // tip's start rather than the chain height: no block is dropped from
        // there on either.
        const std::uint64_t pruned = tools::get_next_pruned_block_height(h, chain, seed);
        if (seed != 0 && next_dropped == chain && h < tip_start)
          ASSERT_EQ(pruned, tip_start) << "height " << h << ", chain " << chain << ", seed " << seed;
        else
          ASSERT_EQ(pruned, next_dropped) << "height " << h << ", chain " << chain << ", seed " << seed;
      }
    }
}

TEST(PruningSeed, RandomStripeIsOneOfTheEightDefaultStripes)
{
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 1000; ++i)
  {
    const std::uint32_t stripe = tools::get_random_stripe();
    ASSERT_GE(stripe, 1u);
    ASSERT_LE(stripe, 8u);
    seen.insert(stripe);
  }
  // Missing one of eight stripes in 1000 fair draws has odds below 10^-57.
  EXPECT_EQ(seen.size(), 8u);
}
