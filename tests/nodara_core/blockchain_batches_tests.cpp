// Batches of incoming blocks, prepared on the compute pool and added in one
// store batch, and block templates for miners.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "crypto/rx_slow_hash_test_seam.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/incoming_batch.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/failing_store.h"
#include "support/log_capture.h"

using nodara::block;
using nodara::transaction;
using test_support::chain_fixture;
using test_support::chain_node;
using test_support::describe;

namespace {

using nodara::failure_kind;

// What the core does with a batch: prepare, add each block with its
// transactions until one fails, end it (as `ends`). Returns how many blocks
// joined.
std::size_t add_batch(chain_node& node, const std::vector<nodara::block_complete_entry>& entries,
                      failure_kind ends = failure_kind::none) {
  std::size_t added = 0;
  nodara::incoming_batch batch(node.chain(), entries, /*force_sync=*/true);
  if (batch.prepared()) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      nodara::pool_supplement extra;
      for (const nodara::tx_blob_entry& t : entries[i].txs) {
        transaction tx;
        crypto::hash id;
        if (!nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(t.blob), tx, id, true)) break;
        extra.txs_by_txid.emplace(id, std::make_pair(tx, t.blob));
      }
      block b;
      if (!nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(entries[i].block), b)) break;
      nodara::block_verification_context bvc{};
      batch.add(b, bvc, extra);
      if (!bvc.m_added_to_main_chain) break;
      ++added;
    }
  }
  EXPECT_EQ(batch.end(), ends);
  return added;
}

chain_fixture chain_with_transfers(std::size_t blocks_after) {
  chain_fixture f;
  f.add_blocks_until_spendable(0, 4);
  f.add_block(0, f.transfers({{0, 1, 1000000}, {0, 2, 2000000}}));
  f.add_blocks(2);
  f.add_block(1, f.transfers({{0, 3, 3000000}}));
  f.add_blocks(blocks_after);
  return f;
}

TEST(BlockchainIncoming, BatchesPreparedOnSeveralThreadsEndAsTheChainOfOneByOne) {
  test_support::cheap_pow_hash_scope pow;
  const chain_fixture f = chain_with_transfers(5);
  chain_node witness(f);
  witness.catch_up(f);
  for (const std::uint64_t threads : {0u, 1u, 4u}) {
    SCOPED_TRACE(threads);
    chain_node node(f);
    // 0 threads is taken as 1 (it must never divide by zero).
    node.chain().set_user_options(threads, true, 1, nodara::db_sync, false);
    const std::uint64_t middle = f.height() / 2;
    EXPECT_EQ(add_batch(node, test_support::block_entries(f, 1, middle)), middle - 1);
    EXPECT_EQ(add_batch(node, test_support::block_entries(f, middle, f.height())), f.height() - middle);
    EXPECT_TRUE(node.tables() == witness.tables());
  }
}

// Hashing a batch keeps the RandomX machines of the threads that ran it, the
// waiting caller's among them: an RPC thread that mines block after block would
// otherwise make and free a 2 MiB machine for each, and its heap would grow
// with every block.
TEST(BlockchainIncoming, HashingBatchesKeepsTheThreadsRandomXMachines) {
  chain_fixture f;
  f.add_blocks(5);
  chain_node node(f);
  node.chain().set_user_options(2, true, 1, nodara::db_sync, false);
  const std::uint64_t destroyed = rx_machines_destroyed_for_tests();
  for (std::uint64_t height = 1; height < f.height(); ++height)
    EXPECT_EQ(add_batch(node, test_support::block_entries(f, height, height + 1)), 1u) << height;
  EXPECT_EQ(node.chain().get_tail_id(), f.top_id());
  EXPECT_EQ(rx_machines_destroyed_for_tests(), destroyed);
}

// A block that fails its checks in the middle of a batch: the blocks before
// it stay, nothing of it or after it is stored, and the next batch goes on.
TEST(BlockchainIncoming, ABadBlockInTheMiddleKeepsTheBlocksBeforeIt) {
  test_support::cheap_pow_hash_scope pow;
  const chain_fixture f = chain_with_transfers(5);
  chain_fixture broken = f.fork_at(f.height() - 4);
  broken.add_given_block(broken.make_invalid_block(test_support::invalid_block::miner_tx_overpays), {});
  broken.add_blocks(2);

  chain_node node(f);
  node.chain().set_user_options(2, true, 1, nodara::db_sync, false);
  EXPECT_EQ(add_batch(node, test_support::block_entries(broken, 1, broken.height())), f.height() - 5);
  EXPECT_EQ(node.height(), f.height() - 4);
  chain_node witness(f);
  witness.add_blocks_of(f, 1, f.height() - 4);
  EXPECT_TRUE(node.tables() == witness.tables());

  EXPECT_EQ(add_batch(node, test_support::block_entries(f, f.height() - 4, f.height())), 4u);
  EXPECT_EQ(node.chain().get_tail_id(), f.top_id());
}

// A batch that starts with a block the node has (a span from the fork point
// after a partition heals): whatever the preparation hands back must be
// either nothing, so that each blob is parsed on its own, or the batch's own
// blocks. Blocks left unparsed after the known one would be rejected as bad
// and their honest sender dropped and charged.
TEST(BlockchainIncoming, ABatchStartingWithAKnownBlockHandsBackNoUnparsedBlocks) {
  test_support::cheap_pow_hash_scope pow;
  const chain_fixture f = chain_with_transfers(5);
  for (const std::uint64_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    chain_node node(f);
    node.chain().set_user_options(threads, true, 1, nodara::db_sync, false);
    // Three blocks, the first known: on two or more threads some of them
    // fall to the remainder, which stops at a known block.
    EXPECT_EQ(add_batch(node, test_support::block_entries(f, 1, f.height() - 2)), f.height() - 3);
    const auto entries = test_support::block_entries(f, f.height() - 3, f.height());
    {
      nodara::incoming_batch batch(node.chain(), entries, /*force_sync=*/true);
      ASSERT_TRUE(batch.prepared());
      const std::vector<block>& blocks = batch.parsed_blocks();
      EXPECT_TRUE(blocks.empty() || blocks.size() == entries.size());
      for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(nodara::get_block_hash(blocks[i]), nodara::get_block_hash(f.block_at(f.height() - 3 + i)))
            << "block " << i;
      EXPECT_EQ(batch.end(), failure_kind::none);
    }
    EXPECT_EQ(add_batch(node, test_support::block_entries(f, f.height() - 2, f.height())), 2u);
    EXPECT_EQ(node.chain().get_tail_id(), f.top_id());
  }
}

// Inputs of the wrong kind in a batch's transaction end the preparation with
// a clear message; the batch is cleaned up and the chain is untouched.
TEST(BlockchainIncoming, AnInputOfAnotherKindFailsThePreparation) {
  test_support::cheap_pow_hash_scope pow;
  const chain_fixture f = chain_with_transfers(0);
  chain_node node(f);
  // The chain's last block holds transfers.
  node.add_blocks_of(f, 1, f.height() - 1);
  std::vector<nodara::block_complete_entry> entries = test_support::block_entries(f, f.height() - 1, f.height());
  ASSERT_FALSE(entries[0].txs.empty());
  transaction tx;
  ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(entries[0].txs[0].blob), tx, true));
  tx.vin[0] = nodara::txin_gen{5};
  tx.invalidate_caches();
  entries[0].txs[0].blob = nodara::tx_to_blob(tx);

  const std::uint64_t height = node.height();
  test_support::log_capture log;
  {
    nodara::incoming_batch batch(node.chain(), entries, /*force_sync=*/true);
    EXPECT_FALSE(batch.prepared());
    EXPECT_EQ(batch.end(), failure_kind::sender);
  }
  EXPECT_TRUE(log.contains("Input of an unexpected kind")) << log.text().substr(0, 3000);
  EXPECT_EQ(node.height(), height);
  // The pool's lock was released: a later batch runs.
  EXPECT_EQ(add_batch(node, test_support::block_entries(f, height, f.height())), f.height() - height);
}

// The store fails a batch that crosses a hard fork, its first block holding
// transactions the pool had: writing its fourth block, or committing it (as a
// full disk makes it). Either way nothing of the batch is stored, and the
// chain follows the store back: the transactions are in the pool again, the
// fork version and the weight figures are those of a node that never saw the
// batch, no block listener heard of its blocks, and the same batch is then
// taken whole, told once.
TEST(BlockchainIncoming, AStoreFailingABatchUndoesTheWholeBatch) {
  struct row {
    const char* name;
    std::function<void(test_support::failing_store&, std::uint64_t boundary)> arm;
    failure_kind ends;
    const char* line;
  };
  const std::vector<row> rows = {
      {"a block write fails mid-batch",
       [](auto& store, std::uint64_t boundary) { store.fail_block_write_at(boundary + 1); }, failure_kind::sender,
       "The store batch of incoming blocks was aborted: 3 added blocks of it are undone"},
      {"the commit fails", [](auto& store, std::uint64_t) { store.fail_next_commit(); }, failure_kind::store_failed,
       "No space left on device (test); the batch is not stored, its 5 added blocks are undone"},
  };
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f = test_support::spendable_below_a_hard_fork(4, 2);
  const std::uint64_t boundary = f.height() + 2;  // the first block of the new version
  const std::uint64_t start = f.height();
  const std::vector<transaction> txs = f.transfers({{0, 1, 1000000}, {0, 2, 1000000}});
  f.add_block(0, txs);
  f.add_blocks(4);
  const chain_fixture before_batch = f.fork_at(start);
  const auto figures = [](nodara::Blockchain& c) {
    return std::make_tuple(c.get_tail_id(), c.get_current_hard_fork_version(),
                           c.get_current_cumulative_block_weight_limit(),
                           c.get_current_cumulative_block_weight_median());
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    chain_node witness(before_batch);
    witness.catch_up(before_batch);
    auto owned = std::make_unique<test_support::failing_store>();
    test_support::failing_store& store = *owned;
    chain_node node(f, chain_fixture::FIXED_DIFFICULTY, std::move(owned));
    node.catch_up(before_batch);
    for (transaction tx : txs) {
      nodara::tx_verification_context tvc{};
      ASSERT_TRUE(node.pool().add_tx(tx, tvc, nodara::relay_method::fluff, true, 1, 1));
    }
    std::vector<std::uint64_t> told;
    node.chain().add_block_notify(
        [&told](std::uint64_t height, lattis::span<const block>) { told.push_back(height); });

    r.arm(store, boundary);
    const std::vector<nodara::block_complete_entry> batch = test_support::block_entries(f, start, f.height());
    test_support::log_capture log;
    add_batch(node, batch, r.ends);
    EXPECT_TRUE(log.contains(r.line)) << log.text().substr(0, 4000);
    EXPECT_FALSE(log.contains("BLOCK SUCCESSFULLY ADDED")) << log.text().substr(0, 4000);
    EXPECT_EQ(node.height(), start);
    EXPECT_TRUE(node.tables() == witness.tables());
    EXPECT_TRUE(figures(node.chain()) == figures(witness.chain()));
    EXPECT_EQ(node.chain().get_current_hard_fork_version(), 1);
    for (const transaction& tx : txs) EXPECT_TRUE(node.pool().holds(nodara::get_transaction_hash(tx)));
    EXPECT_TRUE(told.empty()) << told.size() << " blocks told";

    EXPECT_EQ(add_batch(node, batch), batch.size());
    witness.catch_up(f);
    EXPECT_TRUE(node.tables() == witness.tables());
    EXPECT_TRUE(figures(node.chain()) == figures(witness.chain()));
    EXPECT_EQ(node.pool().size(), 0u);
    std::vector<std::uint64_t> every;
    for (std::uint64_t h = start; h < f.height(); ++h) every.push_back(h);
    EXPECT_EQ(told, every);
  }
}

// With the asynchronous sync policy the store is synced on the chain's worker
// thread; a sync that throws there is logged and dropped, and the node goes on.
TEST(BlockchainIncoming, AFailingAsynchronousSyncIsLoggedAndTheNodeGoesOn) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(6);
  auto owned = std::make_unique<test_support::failing_store>();
  test_support::failing_store& store = *owned;
  chain_node node(f, chain_fixture::FIXED_DIFFICULTY, std::move(owned));
  node.chain().set_user_options(1, true, 1, nodara::db_async, false);
  store.fail_syncs(true);
  test_support::log_capture log;
  node.add_blocks_of(f, 1, 4);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store.failed_syncs() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(store.failed_syncs(), 0u) << "no sync ran on the worker";
  // Waits for the whole line: the worker may still be writing it when the
  // store's count has moved.
  const std::string line = "Background chain job failed: the sync failed (test)";
  while (!log.contains(line) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(log.contains(line)) << log.text().substr(0, 4000);

  store.fail_syncs(false);
  node.catch_up(f);
  EXPECT_EQ(node.chain().get_tail_id(), f.top_id());
}

TEST(BlockchainTemplates, ATemplateMinedIsAcceptedAndIsCachedUntilTopOrPoolChange) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks_until_spendable(0, 2);
  chain_node node(f);
  node.catch_up(f);
  const std::vector<transaction> txs = f.transfers({{0, 1, 1000000}});
  for (transaction tx : txs) {
    nodara::tx_verification_context tvc{};
    node.pool().add_tx(tx, tvc, nodara::relay_method::fluff, true, 16, 16);
  }

  const nodara::account_public_address miner = f.account(2).address();
  block b;
  nodara::difficulty_type difficulty = 0;
  std::uint64_t height = 0, reward = 0, seed_height = 0;
  crypto::hash seed{};
  ASSERT_TRUE(node.chain().create_block_template(b, miner, difficulty, height, reward, {}, seed_height, seed));
  EXPECT_EQ(height, f.height());
  EXPECT_EQ(difficulty, chain_fixture::FIXED_DIFFICULTY);
  EXPECT_EQ(b.prev_id, f.top_id());
  ASSERT_EQ(b.tx_hashes.size(), 1u);
  EXPECT_EQ(b.tx_hashes[0], nodara::get_transaction_hash(txs[0]));
  EXPECT_EQ(nodara::get_outs_money_amount(b.miner_tx), reward);

  // Nothing changed: the same template. A pool change refreshes it.
  block again;
  ASSERT_TRUE(node.chain().create_block_template(again, miner, difficulty, height, reward, {}, seed_height, seed));
  EXPECT_EQ(nodara::get_transaction_hash(again.miner_tx), nodara::get_transaction_hash(b.miner_tx));
  EXPECT_EQ(again.tx_hashes, b.tx_hashes);
  node.pool().take_tx_for_tests(b.tx_hashes[0]);
  block emptied;
  ASSERT_TRUE(node.chain().create_block_template(emptied, miner, difficulty, height, reward, {}, seed_height, seed));
  EXPECT_TRUE(emptied.tx_hashes.empty());

  // Mined (difficulty 1 needs no nonce search) and handed back: accepted.
  for (transaction tx : txs) {
    nodara::tx_verification_context tvc{};
    node.pool().add_tx(tx, tvc, nodara::relay_method::fluff, true, 16, 16);
  }
  ASSERT_TRUE(node.chain().create_block_template(b, miner, difficulty, height, reward, {}, seed_height, seed));
  const nodara::block_verification_context bvc = node.add_block(b);
  EXPECT_TRUE(bvc.m_added_to_main_chain) << describe(bvc);
  EXPECT_EQ(node.height(), height + 1);

  // A template on an earlier block of the chain.
  const crypto::hash earlier = nodara::get_block_hash(f.block_at(5));
  block on_earlier;
  ASSERT_TRUE(node.chain().create_block_template(on_earlier, &earlier, miner, difficulty, height, reward, {},
                                                 seed_height, seed));
  EXPECT_EQ(height, 6u);
  EXPECT_EQ(on_earlier.prev_id, earlier);
}

}  // namespace
