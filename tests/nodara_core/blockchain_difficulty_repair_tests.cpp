// The repair of drifted cumulative difficulties when the store cannot write:
// the drift stays, and the repair says that it corrected nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodara_core/blockchain.h"
#include "nodara_core/difficulty_repair_progress.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/failing_store.h"
#include "support/log_capture.h"

using test_support::chain_fixture;
using test_support::chain_node;

namespace {

TEST(BlockchainDifficultyRepair, AFailedWriteCorrectsNothingAndSaysSo) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.set_first_timestamp(chain_fixture::BLOCK_TIME);
  f.set_block_time(60);  // the difficulty climbs, so each height has its own figure
  auto owned = std::make_unique<test_support::failing_store>();
  test_support::failing_store& store = *owned;
  chain_node node(f, 0, std::move(owned));
  for (int i = 0; i < 12; ++i) {
    f.set_mining_difficulty(node.chain().get_difficulty_for_next_block());
    f.add_block();
    ASSERT_TRUE(node.add_block(f.top()).m_added_to_main_chain);
  }
  const std::uint64_t drift_start = 5;
  std::vector<nodara::difficulty_type> right, drifted;
  for (std::uint64_t h = drift_start; h < store.height(); ++h) {
    right.push_back(store.get_block_cumulative_difficulty(h));
    drifted.push_back(right.back() + 1000);
  }
  store.correct_block_cumulative_difficulties(drift_start, drifted);

  store.fail_difficulty_correction();
  {
    test_support::log_capture log;
    EXPECT_EQ(node.chain().recalculate_difficulties(), 0u);
    EXPECT_TRUE(log.contains("the difficulty correction failed (test)")) << log.text().substr(0, 4000);
    EXPECT_TRUE(log.contains("Corrected difficulties for 0 blocks")) << log.text().substr(0, 4000);
  }
  for (std::uint64_t h = drift_start; h < store.height(); ++h)
    EXPECT_EQ(store.get_block_cumulative_difficulty(h), drifted[h - drift_start]) << "height " << h;

  // Once the store writes again, the next repair does the work.
  EXPECT_EQ(node.chain().recalculate_difficulties(), right.size());
  for (std::uint64_t h = drift_start; h < store.height(); ++h)
    EXPECT_EQ(store.get_block_cumulative_difficulty(h), right[h - drift_start]) << "height " << h;
}

// The line logged at every 100000th height of a repair: how far from the
// drift's start to the top the repair has come.
TEST(BlockchainDifficultyRepair, ProgressLine) {
  struct row {
    std::uint64_t height, drift_start, top;
    const char* line;
  };
  const row rows[] = {
      {100000, 100000, 300000, "100000 / 300000 (0.0%)"},
      {200000, 100000, 300000, "200000 / 300000 (50.0%)"},
      {300000, 100000, 300000, "300000 / 300000 (100.0%)"},
      {200000, 5, 250000, "200000 / 250000 (80.0%)"},
      {100000, 99999, 100001, "100000 / 100001 (50.0%)"},
      // A drift found at the top itself: that one height is the whole repair.
      {100000, 100000, 100000, "100000 / 100000 (100.0%)"},
  };
  for (const row& r : rows)
    EXPECT_EQ(nodara::difficulty_repair_progress(r.height, r.drift_start, r.top), r.line)
        << r.height << " " << r.drift_start << " " << r.top;
}

}  // namespace
