// The queries RPC readers make without waiting for the chain lock, run while
// another thread adds blocks: every answer is one the chain really had.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/incoming_batch.h"
#include "ringct/rctOps.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/standin_tx_pool.h"
#include "support/patience.h"

using test_support::chain_fixture;
using test_support::chain_node;

// The chain's lock-order cycle of incoming batches is set aside for
// ThreadSanitizer in tests/tsan.supp, with the gate that keeps it apart checked
// below (EveryStoreWriteOfTheChainHoldsThePoolLock).

namespace {

// The chain's store, noting each write transaction it begins (a batch, a block
// write transaction, a pruning pass) and whether the thread that began it held
// the pool's lock.
class pool_gated_store : public nodara::BlockchainLMDB {
 public:
  bool batch_start(std::uint64_t batch_num_blocks = 0, std::uint64_t batch_bytes = 0) override {
    note("batch");
    return BlockchainLMDB::batch_start(batch_num_blocks, batch_bytes);
  }
  void block_wtxn_start() override {
    note("block write transaction");
    BlockchainLMDB::block_wtxn_start();
  }
  bool prune_blockchain(std::uint32_t pruning_seed = 0) override {
    note("pruning");
    return BlockchainLMDB::prune_blockchain(pruning_seed);
  }
  bool update_pruning() override {
    note("pruning update");
    return BlockchainLMDB::update_pruning();
  }

  std::size_t writes() const { return m_writes; }
  const std::vector<std::string>& without_pool_lock() const { return m_without_pool_lock; }

 private:
  void note(const char* what) {
    ++m_writes;
    if (!test_support::standin_tx_pool::this_thread_holds_a_pool_lock()) m_without_pool_lock.push_back(what);
  }

  std::size_t m_writes = 0;
  std::vector<std::string> m_without_pool_lock;
};

// A batch of incoming blocks holds the store's write transaction between its
// blocks and takes the chain lock for each, while every other writer takes
// the chain lock before the store's: the two orders cannot meet, because a
// batch holds the pool's lock from its preparation to its cleanup and every
// write of the chain to the store is made under the pool's lock, taken before
// the chain lock. This runs each way the chain writes (opening, batches of
// blocks, a switch to a heavier chain, pops, a checkpoint that rolls the
// chain back, the difficulty repair, pruning) and finds no store write
// begun without the pool's lock, and the lock held through every batch. The
// suppression at the top of this file rests on it.
TEST(BlockchainConcurrency, EveryStoreWriteOfTheChainHoldsThePoolLock) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(30);
  chain_fixture side = f.fork_at(24);
  side.add_blocks(10, 1);
  auto owned = std::make_unique<pool_gated_store>();
  const pool_gated_store& store = *owned;
  chain_node node(f, chain_fixture::FIXED_DIFFICULTY, std::move(owned));
  nodara::Blockchain& chain = node.chain();
  const auto holds = [] { return test_support::standin_tx_pool::this_thread_holds_a_pool_lock(); };

  for (std::uint64_t h = 1; h < f.height(); ++h) {
    nodara::incoming_batch batch(chain,
                                 nodara::incoming_batch::one_block{nodara::block_to_blob(f.block_at(h)).size()});
    EXPECT_TRUE(holds()) << "height " << h;
    nodara::block_verification_context bvc{};
    nodara::pool_supplement none;
    batch.add(f.block_at(h), bvc, none);
    EXPECT_TRUE(bvc.m_added_to_main_chain) << test_support::describe(bvc);
    EXPECT_TRUE(holds()) << "height " << h;
    batch.end();
    EXPECT_FALSE(holds()) << "height " << h;
  }
  for (std::uint64_t h = 24; h < side.height(); ++h) {
    nodara::pool_supplement none;
    test_support::add_in_batch(chain, side.block_at(h), none);
  }
  EXPECT_EQ(chain.get_tail_id(), side.top_id()) << "the heavier chain did not take over";
  chain.pop_blocks(3);
  nodara::checkpoints points;
  ASSERT_TRUE(points.add_checkpoint(10, "0101010101010101010101010101010101010101010101010101010101010101", ""));
  chain.check_against_checkpoints(points, true);
  EXPECT_LT(chain.get_current_blockchain_height(), 11u) << "the checkpoint rolled nothing back";
  chain.recalculate_difficulties();
  chain.update_blockchain_pruning();
  chain.prune_blockchain();
  EXPECT_FALSE(holds());

  EXPECT_GE(store.writes(), 40u);
  EXPECT_EQ(store.without_pool_lock(), std::vector<std::string>{});
}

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

// What one walk of served blocks handed on: each block's height and blob.
class served_copies final : public nodara::served_blocks_visitor {
 public:
  void visit(const nodara::served_block_view& view) override {
    heights.push_back(view.height);
    blobs.emplace_back(reinterpret_cast<const char*>(view.blob.data()), view.blob.size());
  }
  std::vector<std::uint64_t> heights;
  std::vector<nodara::blobdata> blobs;
};

// Walks of served blocks on several threads while another pops the blocks
// above a fork and adds those of the other branch, in turn: the ids the walks
// remember for a height change under them, and some thread may remember a
// block's id after it was replaced. Every walk still hands on the blocks of
// one branch, each the blob that branch holds at its height, and refuses
// none; once the chain stands still, a walk hashes its blocks at most once.
TEST(ServedBlocksConcurrency, WalksWhileBlocksArePoppedAndAdded) {
  test_support::cheap_pow_hash_scope pow;
  constexpr std::uint64_t FORK = 20;
  constexpr std::uint64_t FIRST_SERVED = 15;
  constexpr int ROUNDS = 40;
  constexpr int MIN_WALKS_PER_READER = 20;
  chain_fixture first;
  first.add_blocks(FORK + 9);
  chain_fixture second = first.fork_at(FORK);
  second.add_blocks(10, 1);
  const chain_fixture* branches[2] = {&first, &second};
  chain_node node(first);
  node.catch_up(first);
  std::vector<nodara::blobdata> blobs[2];
  for (int b = 0; b < 2; ++b)
    for (std::uint64_t h = 0; h < branches[b]->height(); ++h) blobs[b].push_back(branches[b]->block_blob(h));

  nodara::Blockchain& chain = node.chain();
  // One walk's faults: a refusal, a gap, or a blob of neither branch or of both.
  const auto walk_faults = [&]() {
    served_copies served;
    std::uint64_t total = 0, start = 0;
    if (chain.serve_blockchain_supplement(FIRST_SERVED, {}, false, 100, 100, total, start, served) !=
        nodara::supplement_served::served)
      return 1;
    if (served.heights.size() < FORK - FIRST_SERVED || served.heights.size() != total - FIRST_SERVED) return 1;
    int faults = 0;
    int branch = -1;  // the one the blocks above the fork are of
    for (std::size_t i = 0; i < served.heights.size(); ++i) {
      const std::uint64_t h = served.heights[i];
      if (h != FIRST_SERVED + i) return faults + 1;
      if (branch < 0 && h >= FORK) branch = served.blobs[i] == blobs[0][h] ? 0 : 1;
      if (served.blobs[i] != blobs[branch < 0 ? 0 : branch][h]) ++faults;
    }
    return faults;
  };

  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      for (int walks = 0; !done.load() || walks < MIN_WALKS_PER_READER; ++walks) faults += walk_faults();
    });
  for (int round = 0; round < ROUNDS; ++round) {
    const chain_fixture& next = *branches[(round + 1) % 2];
    if (!chain.pop_blocks(chain.get_current_blockchain_height() - FORK)) ++faults;
    for (std::uint64_t h = FORK; h < next.height(); ++h)
      if (!node.add_block(next.block_at(h)).m_added_to_main_chain) ++faults;
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0);

  const auto& store = dynamic_cast<const nodara::BlockchainLMDB&>(chain.get_db());
  EXPECT_EQ(walk_faults(), 0);
  const std::uint64_t checks = store.served_block_ids().checks();
  EXPECT_EQ(walk_faults(), 0);
  EXPECT_EQ(store.served_block_ids().checks(), checks) << "every block was remembered by the walk before";

  // What the racing walks remembered vouches for no block they did not hash:
  // a third branch's block, damaged before any walk reads it, is refused.
  chain_fixture third = first.fork_at(FORK);
  third.add_blocks(10, 2);
  ASSERT_TRUE(chain.pop_blocks(chain.get_current_blockchain_height() - FORK));
  node.catch_up(third);
  nodara::blobdata header;
  ASSERT_TRUE(nodara::write_binary_to_blob(static_cast<const nodara::block_header&>(third.block_at(FORK)), header));
  node.damage_stored_block(FORK, header.size() - 1);  // the nonce's last byte
  served_copies served;
  std::uint64_t total = 0, start = 0;
  EXPECT_EQ(chain.serve_blockchain_supplement(FIRST_SERVED, {}, false, 100, 100, total, start, served),
            nodara::supplement_served::store_failed);
  EXPECT_EQ(served.heights.size(), FORK - FIRST_SERVED);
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
  nodara::incoming_batch batch(chain, nodara::incoming_batch::one_block{1000});
  std::future<std::size_t> repaired = std::async(std::launch::async, [&] { return chain.recalculate_difficulties(); });
  // The repair has reached the pool's lock, which the batch holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (node.pool().waiting_for_lock() == 0) {
    ASSERT_NE(repaired.wait_for(std::chrono::milliseconds(1)), std::future_status::ready)
        << "the repair ended while a batch held the pool's lock";
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the difficulty repair did not reach the pool's lock within 60 s\n");
      std::abort();
    }
  }
  f.set_mining_difficulty(chain.get_difficulty_for_next_block());
  f.add_block();
  nodara::block_verification_context bvc{};
  nodara::pool_supplement none;
  batch.add(f.top(), bvc, none);
  batch.end();
  if (repaired.wait_for(test_support::PATIENCE) != std::future_status::ready) {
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

// A point on a thread's way where that thread stops once, until the test
// lets it go on; the test learns when it got there.
class pause_point {
 public:
  // Called by the thread that is to stop, before it sets out.
  void stop_here() { m_thread = std::this_thread::get_id(); }
  void pass() const {
    if (std::this_thread::get_id() != m_thread.load() || m_passed.exchange(true)) return;
    m_reached.set_value();
    m_go_on.wait();
  }
  void wait_reached(std::chrono::steady_clock::time_point deadline) {
    if (m_reached_future.wait_until(deadline) == std::future_status::ready) return;
    std::fprintf(stderr, "a thread did not reach its pause point in time\n");
    std::abort();
  }
  void let_go() { m_go.set_value(); }

 private:
  std::atomic<std::thread::id> m_thread{};
  mutable std::atomic<bool> m_passed{false};
  mutable std::promise<void> m_reached;
  std::future<void> m_reached_future = m_reached.get_future();
  std::promise<void> m_go;
  std::shared_future<void> m_go_on = m_go.get_future().share();
};

// The chain's store, stopping two threads where the three-way wait below
// needs them: the reader of outputs inside its snapshot, once its records
// are read (which it reports locked until a Unix time, so that their unlock
// state follows the clock and the fork version), and a caller of the fork
// tracker in its read of the height, with the tracker's lock held.
class pausing_store : public nodara::BlockchainLMDB {
 public:
  // Long past: the outputs are unlocked, by the time rule.
  static constexpr std::uint64_t TIME_LOCK = 500000000;

  using nodara::BlockchainLMDB::get_output_key;
  void get_output_key(const lattis::span<const std::uint64_t>& amounts, const std::vector<std::uint64_t>& offsets,
                      std::vector<nodara::output_data_t>& outputs, bool allow_partial = false) const override {
    BlockchainLMDB::get_output_key(amounts, offsets, outputs, allow_partial);
    for (nodara::output_data_t& o : outputs) o.unlock_time = TIME_LOCK;
    records_read.pass();
  }
  std::uint64_t height() const override {
    tracker_reading.pass();
    return BlockchainLMDB::height();
  }

  pause_point records_read;
  pause_point tracker_reading;
};

// get_outs tells the unlock state of each output from inside its snapshot
// of the store. Beside it, a hard_fork_info call (the next fork version)
// holds the fork tracker's lock while it opens a read of the store, and a
// growth of the store's map, under the pool's and the chain's locks, has
// closed the store's start gate and waits for every snapshot to end. The call
// then waits at the gate, so get_outs must not wait for the tracker's lock in
// its snapshot: get_outs ends, then the growth, then the call. The growth
// here gives up at a deadline far beyond any machine's pace, so that the
// three waiting on one another fail the test instead of hanging it.
TEST(BlockchainConcurrency, OutputsReadBesideAMapGrowthAndAForkInfoCall) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(10);
  auto owned = std::make_unique<pausing_store>();
  pausing_store& store = *owned;
  chain_node node(f, chain_fixture::FIXED_DIFFICULTY, std::move(owned));
  node.catch_up(f);
  nodara::Blockchain& chain = node.chain();
  const std::uint8_t next_version = chain.get_next_hard_fork_version();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  nodara::COMMAND_RPC_GET_OUTPUTS_BIN::request_t request;
  request.outputs.push_back({f.outputs().front().amount_class, f.outputs().front().global_index});
  nodara::COMMAND_RPC_GET_OUTPUTS_BIN::response_t response;
  std::future<bool> outs = std::async(std::launch::async, [&] {
    store.records_read.stop_here();
    return chain.get_outs(request, response);
  });
  store.records_read.wait_reached(deadline);
  std::future<std::uint8_t> fork_info = std::async(std::launch::async, [&] {
    store.tracker_reading.stop_here();
    return chain.get_next_hard_fork_version();
  });
  store.tracker_reading.wait_reached(deadline);

  std::promise<void> gate_closed;
  bool growth_gave_up = false;
  std::thread growth([&] {
    nodara::pool_lock_guard pool_lock(node.pool());
    nodara::blockchain_lock_guard chain_lock(chain);
    const nodara::mdb_txn_safe::growth_guard gate;
    gate_closed.set_value();
    while (nodara::mdb_txn_safe::active_count() != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        growth_gave_up = true;
        break;
      }
      std::this_thread::yield();
    }
  });
  gate_closed.get_future().wait();
  store.tracker_reading.let_go();  // to the closed gate
  store.records_read.let_go();     // to the unlock states
  growth.join();

  EXPECT_FALSE(growth_gave_up) << "the growth waited for get_outs, which waited for the fork tracker's lock";
  EXPECT_TRUE(outs.get());
  ASSERT_EQ(response.outs.size(), 1u);
  EXPECT_EQ(response.outs[0].key, rct::rct2pk(f.outputs().front().key.dest));
  EXPECT_TRUE(response.outs[0].unlocked);
  EXPECT_EQ(fork_info.get(), next_version);
}

// Resetting the chain to a new genesis block takes the pool's lock before the
// chain lock, as every operation that needs both does: while the reset waits
// for the pool's lock, which another thread holds (and which that thread may
// hold while it waits for the chain lock), the chain lock stays free.
TEST(BlockchainConcurrency, ResetWaitsForThePoolLockWithoutTheChainLock) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(5);
  chain_node node(f);
  node.catch_up(f);
  nodara::Blockchain& chain = node.chain();
  const chain_fixture fresh;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  nodara::pool_lock_guard pool_lock(node.pool());
  std::future<bool> reset =
      std::async(std::launch::async, [&] { return chain.reset_and_set_genesis_block(fresh.block_at(0)); });
  while (node.pool().waiting_for_lock() == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the reset did not reach the pool's lock within 60 s\n");
      std::abort();
    }
    std::this_thread::yield();
  }
  // Another thread takes the chain lock meanwhile (have_block takes it).
  std::future<bool> chain_lock_free = std::async(std::launch::async, [&] { return chain.have_block(f.top_id()); });
  const bool taken = chain_lock_free.wait_until(deadline) == std::future_status::ready;
  pool_lock.unlock();
  EXPECT_TRUE(taken) << "the reset held the chain lock while it waited for the pool's";
  chain_lock_free.get();
  EXPECT_TRUE(reset.get());
  EXPECT_EQ(chain.get_tail_id(), fresh.top_id());
}

}  // namespace
