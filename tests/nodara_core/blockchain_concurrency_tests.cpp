// The queries RPC readers make without waiting for the chain lock, run while
// another thread adds blocks: every answer is one the chain really had.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/blockchain.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

using test_support::chain_fixture;
using test_support::chain_node;

// ThreadSanitizer sees the chain lock taken before the store's write lock
// (initialisation, popping) and after it (a block added while a batch of
// incoming blocks holds the store's write transaction) and reports a possible
// deadlock. The pool's lock gates both orders: a batch holds it from its
// preparation to its cleanup, and the operations that take the chain lock and
// then write to the store take the pool's lock first.
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:nodara::Blockchain::open_incoming_batch\n";
}

namespace {

TEST(BlockchainConcurrency, ReadersQueryWhileBlocksAreAdded) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(80);
  chain_node node(f);
  node.add_blocks_of(f, 1, 20);

  std::vector<crypto::hash> ids;
  for (std::uint64_t h = 0; h < f.height(); ++h) ids.push_back(nodara::get_block_hash(f.block_at(h)));

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  nodara::Blockchain& chain = node.chain();
  const auto reader = [&](int which) {
    std::uint64_t last_height = 0;
    while (!done.load()) {
      const std::uint64_t height = chain.get_current_blockchain_height();
      if (height < last_height || height > ids.size()) ++wrong;
      last_height = height;
      std::uint64_t top_height = 0;
      const crypto::hash top = chain.get_tail_id(top_height);
      if (top_height >= ids.size() || top != ids[top_height]) ++wrong;
      if (chain.get_block_id_by_height(height - 1) != ids[height - 1]) ++wrong;
      switch (which) {
        case 0:
          if (chain.get_difficulty_for_next_block() != chain_fixture::FIXED_DIFFICULTY) ++wrong;
          break;
        case 1: {
          std::vector<nodara::block_blob_pair> blocks;
          if (!chain.get_blocks(height - 5, 5, blocks) || blocks.empty()) ++wrong;
          for (std::size_t i = 0; i < blocks.size(); ++i)
            if (nodara::get_block_hash(blocks[i].second) != ids[height - 5 + i]) ++wrong;
          break;
        }
        default:
          if (chain.get_current_cumulative_block_weight_limit() == 0) ++wrong;
          if (chain.get_current_cumulative_block_weight_median() == 0) ++wrong;
          if (!chain.have_block(ids[height - 1])) ++wrong;
          break;
      }
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader, i);
  for (std::uint64_t h = 20; h < f.height(); ++h) {
    nodara::pool_supplement none;
    if (!test_support::add_in_batch(chain, f.block_at(h), none).m_added_to_main_chain) ++wrong;
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(chain.get_current_blockchain_height(), f.height());
}

// The weekly difficulty repair while a batch of incoming blocks is open on
// another thread: the batch holds the store's write transaction between its
// blocks, so a repair that does not wait for the batch to end cannot write and
// the drift stays. The repair waits, then writes; the batch goes on meanwhile.
TEST(BlockchainConcurrency, DifficultyRepairWaitsForAnOpenBatch) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.set_first_timestamp(chain_fixture::BLOCK_TIME);
  f.set_block_time(60);  // the difficulty climbs, so each height has its own figure
  chain_node node(f, 0);
  for (int i = 0; i < 20; ++i) {
    f.set_mining_difficulty(node.chain().get_difficulty_for_next_block());
    f.add_block();
    ASSERT_TRUE(node.add_block(f.top()).m_added_to_main_chain);
  }

  nodara::BlockchainDB& db = node.chain().get_db();
  const std::uint64_t drift_start = 10;
  std::vector<nodara::difficulty_type> right, drifted;
  for (std::uint64_t h = drift_start; h < db.height(); ++h) {
    right.push_back(db.get_block_cumulative_difficulty(h));
    drifted.push_back(right.back() + 1000);
  }
  db.correct_block_cumulative_difficulties(drift_start, drifted);

  // The batch opens; the repair starts on another thread; the batch adds a
  // block a while later and ends.
  nodara::Blockchain& chain = node.chain();
  chain.prepare_single_incoming_block(1000);
  std::future<std::size_t> repaired = std::async(std::launch::async, [&] { return chain.recalculate_difficulties(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  f.set_mining_difficulty(chain.get_difficulty_for_next_block());
  f.add_block();
  nodara::block_verification_context bvc{};
  nodara::pool_supplement none;
  chain.add_new_block(f.top(), bvc, none);
  chain.cleanup_handle_incoming_blocks();
  if (repaired.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // A deadlock would hang the suite; say so and end here instead.
    std::fprintf(stderr, "the difficulty repair did not end within 60 s\n");
    std::abort();
  }
  EXPECT_TRUE(bvc.m_added_to_main_chain) << test_support::describe(bvc);
  // The batch's block sits on the drifted top, so it is repaired too.
  EXPECT_EQ(repaired.get(), right.size() + 1);
  for (std::uint64_t h = drift_start; h < drift_start + right.size(); ++h)
    EXPECT_EQ(db.get_block_cumulative_difficulty(h), right[h - drift_start]) << "height " << h;
  EXPECT_EQ(chain.recalculate_difficulties(), 0u) << "nothing left to repair";
}

}  // namespace
