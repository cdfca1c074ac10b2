/*
 * Pins down how the block sync size is chosen: the maximum read from a text value, the height per
 * network where the default step changes, and the clamping of requests, which alone depends on
 * process-wide state.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "nodara_core/block_sync_size.h"
#include "support/log_capture.h"

namespace {

TEST(BlockSyncSize, MaximumFollowsTheSeedEpoch) {
  struct epoch_case {
    const char* value;
    std::uint64_t maximum;
  };
  // A count that is not a power of two rounds up to the next one, so 5000 gives 8192; unset, zero,
  // negative or non-numeric text falls back to 2048.
  const epoch_case cases[] = {
      {nullptr, 2048}, {"1000", 1024}, {"1024", 1024}, {"5000", 8192}, {"1", 1},     {"2", 2},
      {"3", 4},        {"0", 2048},    {"-5", 2048},   {"", 2048},     {"abc", 2048},
      // Past the range of the number read: its largest value, rounded up.
      {"99999999999999999999999", std::uint64_t{1} << 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "not set");
    EXPECT_EQ(nodara::block_sync_size_maximum(c.value), c.maximum);
  }
}

TEST(BlockSyncSize, QuickSyncHeights) {
  EXPECT_EQ(nodara::quick_sync_height(nodara::MAINNET), 1220516u);
  EXPECT_EQ(nodara::quick_sync_height(nodara::TESTNET), 801219u);
  EXPECT_EQ(nodara::quick_sync_height(nodara::STAGENET), 0u);
  EXPECT_EQ(nodara::quick_sync_height(nodara::FAKECHAIN), 0u);
}

// The process keeps its first network and maximum: this is the one test that
// asks for steps.
TEST(BlockSyncSize, StepsOnMainnet) {
  // The 2048 limits below hold only with this variable unset, so the test stops before the first
  // call fixes another maximum.
  ASSERT_EQ(std::getenv("SEEDHASH_EPOCH_BLOCKS"), nullptr);
  // A requested size of 0 selects the default by height: 100 below 1220516, 20 from there on.
  EXPECT_EQ(nodara::get_block_sync_size(nodara::MAINNET, 0, 1220515), 100u);
  EXPECT_EQ(nodara::get_block_sync_size(nodara::MAINNET, 0, 1220516), 20u);
  EXPECT_EQ(nodara::get_block_sync_size(nodara::MAINNET, 300, 0), 300u);
  EXPECT_EQ(nodara::get_block_sync_size(nodara::MAINNET, 2048, 0), 2048u);

  test_support::log_capture log;
  EXPECT_EQ(nodara::get_block_sync_size(nodara::MAINNET, 5000, 0), 2048u);
  EXPECT_TRUE(log.contains("Clamping block sync size to 2048")) << log.text();
  // Drops the first warning, so the last check sees only the second call's output.
  log.clear();
  EXPECT_EQ(nodara::get_block_sync_size(nodara::MAINNET, 5000, 0), 2048u);
  EXPECT_FALSE(log.contains("Clamping")) << "the warning is given once per process";
}

}  // namespace
