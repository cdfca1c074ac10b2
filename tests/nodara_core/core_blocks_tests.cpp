/*
 * Hands blocks to a running core singly, in batches and as a miner's finds, then checks return
 * values, verification flags, log text and the resulting chain. A fixture builds blocks without
 * passing them on, so a test decides when the core sees them. Once the core has caught up, its
 * height or tail id is compared with the fixture's. After refusals and failures, a probe from a
 * second thread shows that the incoming lock was released.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "nodara_core/incoming_batch.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace {

using core_test::core_harness;
using test_support::chain_fixture;

// A core on a fake chain holding a few of the fixture's blocks.
struct block_node {
  explicit block_node(std::size_t blocks = 3) {
    fixture.add_blocks(blocks);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
  }
  nodara::core& core() { return *h.core; }

  // Members are built in this order and destroyed in reverse: the cheap hash is in force before
  // the fixture makes a block and until the core is gone, and the core, started with the fixture's
  // options, goes before the fixture.
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  core_harness h;
};

// Whether another thread can take the incoming lock (a transaction admission
// takes it) within a few seconds.
bool incoming_lock_is_free(nodara::core& core) {
  // The verdict on the one-byte blob is ignored; only the call's return counts. The future of
  // std::async waits for its task when destroyed, so after a timeout the false is returned only
  // once the task has finished.
  auto other = std::async(std::launch::async, [&core] {
    nodara::tx_verification_context tvc;
    core.handle_incoming_tx(std::string("\x01", 1), tvc, nodara::relay_method::local, false);
  });
  return other.wait_for(test_support::PATIENCE) == std::future_status::ready;
}

TEST(CoreBlocks, BlobSizeLimitHasOneHundredBytesOfSlack) {
  block_node node;
  // The largest size still accepted: with a weight limit of 300000, say, 300100 bytes pass and
  // 300101 are refused.
  const std::uint64_t limit =
      node.core().get_blockchain_storage().get_current_cumulative_block_weight_limit() + 100;
  test_support::log_capture log;
  EXPECT_TRUE(node.core().check_incoming_block_size(std::string(limit, '\0')));
  EXPECT_FALSE(node.core().check_incoming_block_size(std::string(limit + 1, '\0')));
  EXPECT_TRUE(log.contains("WRONG BLOCK BLOB, sanity check failed on size " + std::to_string(limit + 1) +
                           ", rejected"));

  // The check runs also when the block comes parsed.
  const nodara::block next = node.fixture.make_block(0, {});
  nodara::block_verification_context bvc;
  nodara::pool_supplement none;
  // The parsed block would extend the chain, so only the oversized blob can cause the refusal. The
  // unchanged height shows that the parsed block was not added in spite of it.
  EXPECT_FALSE(node.core().handle_single_incoming_block(std::string(limit + 1, '\0'), &next, bvc, none));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_EQ(node.core().get_current_blockchain_height(), node.fixture.height());
  EXPECT_TRUE(incoming_lock_is_free(node.core()));
}

TEST(CoreBlocks, SingleBlocksFromPeers) {
  block_node node;
  struct arrival {
    const char* name;
    nodara::blobdata blob;
    bool give_parsed;
    bool result;
    bool added;
    bool failed;
  };
  // Both blocks are built on the current top, so they compete for the same height. The good one
  // must come last in the table: once it is added, the bad one no longer fits the top.
  nodara::block next = node.fixture.make_block(0, {});
  nodara::block bad = node.fixture.make_invalid_block(test_support::invalid_block::miner_tx_overpays);
  std::vector<arrival> arrivals{
      {"unparsable", std::string("\x0c\x0c\x0c", 3), false, false, false, true},
      {"refused by the chain: true with the flags set", nodara::block_to_blob(bad), false, true, false, true},
      {"the next block, parsed here", nodara::block_to_blob(next), false, true, true, false},
  };
  for (const auto& a : arrivals) {
    SCOPED_TRACE(a.name);
    nodara::block_verification_context bvc;
    bvc.m_already_exists = true;  // cleared on entry
    nodara::pool_supplement none;
    // The return value tells whether the block was handled, not whether it was accepted: the
    // overpaying block gives true with m_verification_failed set, the unparsable one false with
    // the same flag.
    EXPECT_EQ(node.core().handle_single_incoming_block(a.blob, nullptr, bvc, none), a.result);
    EXPECT_EQ(bvc.m_added_to_main_chain, a.added) << test_support::describe(bvc);
    EXPECT_EQ(bvc.m_verification_failed, a.failed) << test_support::describe(bvc);
    EXPECT_FALSE(bvc.m_already_exists);
    EXPECT_TRUE(incoming_lock_is_free(node.core()));
  }
  EXPECT_EQ(node.core().get_tail_id(), nodara::get_block_hash(next));
}

TEST(CoreBlocks, FailedBatchLeavesTheIncomingLockFree) {
  block_node node;
  {
    nodara::incoming_batch refused(node.core(), std::vector<nodara::block_complete_entry>{});
    EXPECT_FALSE(refused.prepared());  // the chain refuses an empty batch
    // A batch that could not be prepared may still be ended, and end() then names the cause. The
    // lock is probed while the object is alive, so the destructor cannot be what released it.
    EXPECT_EQ(refused.end(), nodara::failure_kind::sender);
    EXPECT_TRUE(incoming_lock_is_free(node.core()));
  }

  // A good batch holds the lock until its end.
  node.fixture.add_blocks(2);
  // The range excludes its end: if the two new blocks raise the fixture to height 6, blocks 4 and
  // 5 are taken.
  const auto entries = test_support::block_entries(node.fixture, node.fixture.height() - 2, node.fixture.height());
  nodara::incoming_batch batch(node.core(), entries);
  ASSERT_TRUE(batch.prepared());
  // Until batch.end() use EXPECT, not ASSERT. An early return would destroy this future before the
  // batch, and its destructor would wait for a task that is itself waiting for the batch's lock.
  auto other = std::async(std::launch::async, [&] {
    nodara::tx_verification_context tvc;
    node.core().handle_incoming_tx(std::string("\x01", 1), tvc, nodara::relay_method::local, false);
  });
  // A timeout is expected: the admission is still blocked. A thread that starts late times out as
  // well, so a loaded machine does not fail this check.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  for (const auto& e : entries) {
    nodara::block_verification_context bvc;
    nodara::pool_supplement none;
    EXPECT_TRUE(batch.add(e.block, nullptr, bvc, none)) << test_support::describe(bvc);
    EXPECT_TRUE(bvc.m_added_to_main_chain);
  }
  EXPECT_EQ(batch.end(), nodara::failure_kind::none);
  EXPECT_EQ(other.wait_for(test_support::PATIENCE), std::future_status::ready);
  EXPECT_EQ(node.core().get_current_blockchain_height(), node.fixture.height());
}

// A batch its user leaves without ending it is ended as it goes: what it
// added is stored and its locks are free. A batch ended on another thread
// than the one that made it stops the process: the store's batch belongs to
// that thread.
TEST(CoreBlocks, ABatchEndsOnceOnTheThreadThatMadeIt) {
  block_node node;
  // Puts the fixture one block ahead of the core and returns that block as a batch of one. The
  // core's tail equals the fixture's top again only when the batch has really added it.
  const auto next_entries = [&node] {
    node.fixture.add_blocks(1);
    return test_support::block_entries(node.fixture, node.fixture.height() - 1, node.fixture.height());
  };
  const auto add_in = [](nodara::incoming_batch& batch, const nodara::block_complete_entry& entry) {
    nodara::block_verification_context bvc;
    nodara::pool_supplement none;
    EXPECT_TRUE(batch.add(entry.block, nullptr, bvc, none)) << test_support::describe(bvc);
    EXPECT_TRUE(bvc.m_added_to_main_chain) << test_support::describe(bvc);
  };
  {
    const auto entries = next_entries();
    nodara::incoming_batch batch(node.core(), entries);
    ASSERT_TRUE(batch.prepared());
    add_in(batch, entries[0]);
  }
  EXPECT_TRUE(incoming_lock_is_free(node.core()));
  EXPECT_EQ(node.core().get_tail_id(), node.fixture.top_id());

  {
    const auto entries = next_entries();
    nodara::incoming_batch batch(node.core(), entries);
    ASSERT_TRUE(batch.prepared());
    add_in(batch, entries[0]);
    EXPECT_EQ(batch.end(), nodara::failure_kind::none);
  }
  EXPECT_EQ(node.core().get_tail_id(), node.fixture.top_id());

  // The threadsafe style runs the test binary afresh for the child, since a bare fork copies only
  // the calling thread. The child therefore repeats this test from its beginning up to
  // EXPECT_DEATH.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto entries = next_entries();
  // The batch is made on the test's thread and destroyed by reset() on another. The statement runs
  // only in the child, so the parent's chain stays as it was; the text is matched against the
  // child's error output.
  EXPECT_DEATH(
      {
        auto batch = std::make_unique<nodara::incoming_batch>(node.core(), entries);
        std::thread([&batch] { batch.reset(); }).join();
      },
      "must be held by this thread");
}

TEST(CoreBlocks, FoundBlocksAreAddedAndRelayedWhenTheyExtendTheChain) {
  block_node node;
  auto& protocol = node.h.protocol;

  struct found {
    const char* name;
    nodara::block b;
    bool result;
    bool relayed;
    const char* log;
  };
  // An alternative block: a sibling of the top.
  chain_fixture side = node.fixture.fork_at(node.fixture.height() - 1);
  nodara::block sibling = side.make_block(1, {});
  nodara::block twice = node.fixture.make_block(0, {});
  // The same id twice, and one the pool does not hold either. The message expected is the one
  // about duplicates, so that check has to come before the pool lookup.
  twice.tx_hashes = {crypto::hash{}, crypto::hash{}};
  nodara::block unknown_tx = node.fixture.make_block(0, {});
  unknown_tx.tx_hashes = {crypto::hash{{1}}};
  std::vector<found> cases{
      {"duplicate transaction ids", twice, false, false, "Duplicate transaction hashes in block"},
      {"a transaction the pool lacks", unknown_tx, false, false, "Transaction not found in pool"},
      {"fails verification", node.fixture.make_invalid_block(test_support::invalid_block::miner_tx_overpays),
       false, false, "mined block failed verification"},
      {"lands on an alternative chain", sibling, true, false, ""},
      {"extends the main chain", node.fixture.make_block(0, {}), true, true, ""},
  };
  // The case that extends the chain must stay last: the others are built for the chain as it
  // stands before it, and cases.back() is read below as the new top.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t relayed_before = protocol.blocks().size();
    test_support::log_capture log;
    nodara::block_verification_context bvc;
    EXPECT_EQ(node.core().handle_block_found(c.b, bvc), c.result) << test_support::describe(bvc);
    EXPECT_EQ(protocol.blocks().size(), relayed_before + (c.relayed ? 1 : 0));
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
    EXPECT_TRUE(incoming_lock_is_free(node.core()));
  }

  const auto relayed = protocol.blocks().back();
  const nodara::block& top = cases.back().b;
  // The height relayed is the chain's length with the block in it, not the block's own height: a
  // block at height 4 is announced with 5.
  EXPECT_EQ(relayed.current_blockchain_height, nodara::get_block_height(top) + 1);
  EXPECT_EQ(relayed.b.block, nodara::block_to_blob(top));
  EXPECT_FALSE(relayed.b.pruned);
  EXPECT_EQ(relayed.b.block_weight, 0u);
  EXPECT_TRUE(relayed.b.txs.empty());
  EXPECT_EQ(node.core().get_tail_id(), nodara::get_block_hash(top));
  EXPECT_EQ(node.core().get_alternative_blocks_count(), 1u);
}

TEST(CoreBlocks, FoundBlockCarriesItsPoolTransactions) {
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks_until_spendable(0, 2);
  core_harness h;
  ASSERT_TRUE(h.start({}, &fixture.options()));
  core_test::sync_core(*h.core, fixture, 1, fixture.height());

  const nodara::transaction tx = fixture.transfer(0, 1, 1000000000);
  const nodara::blobdata blob = nodara::tx_to_blob(tx);
  nodara::tx_verification_context tvc;
  ASSERT_TRUE(h.core->handle_incoming_tx(blob, tvc, nodara::relay_method::local, false));

  nodara::block b = fixture.make_block(0, {tx});
  // Built before the block is handed in: afterwards the pool no longer holds the transaction, as
  // the count of 0 below shows, and could not supply its blob.
  const nodara::block_complete_entry entry = nodara::get_block_complete_entry(b, h.core->get_pool());
  EXPECT_EQ(entry.block, nodara::block_to_blob(b));
  ASSERT_EQ(entry.txs.size(), 1u);
  EXPECT_EQ(entry.txs[0].blob, blob);
  EXPECT_EQ(entry.txs[0].prunable_hash, crypto::null_hash);

  nodara::block_verification_context bvc;
  ASSERT_TRUE(h.core->handle_block_found(b, bvc)) << test_support::describe(bvc);
  EXPECT_TRUE(bvc.m_added_to_main_chain);
  EXPECT_EQ(h.core->get_pool_transactions_count(true), 0u);
  EXPECT_EQ(h.protocol.blocks().size(), 1u);
}

// Whether the chain knows the block as invalid.
bool filed_invalid(const nodara::core& core, const nodara::block& b) {
  int where = 0;
  return core.have_block(nodara::get_block_hash(b), &where) && where == 2;
}

// A block whose proof-of-work hash this machine cannot compute (the memory the
// hash needs cannot be had; the node stops) fails as the machine's, not the
// block's, on every road a block comes in by: not added, neither refused as bad
// work nor filed as invalid, its batch not kept, the chain as it was. Once the
// machine hashes again the same block goes in. A switch to a heavier chain
// whose hash fails half-way leaves the main chain whole.
TEST(CoreBlocks, ABlockThisMachineCannotHashIsNeitherRefusedNorFiledAsInvalid) {
  struct road {
    const char* name;
    // The block handed in, as a peer, a batch or the miner hands it.
    std::function<nodara::block(block_node&)> make;
    std::function<bool(nodara::core&, const nodara::block&, nodara::block_verification_context&)> hand_in;
    // With 0 the first hash already fails; with 1 one hash succeeds and the next fails, which
    // breaks off the switch half-way.
    std::uint64_t hashes_left;  // before the hash fails
    bool tops_the_chain;        // once hashed: the main chain's top
  };
  const auto next_block = [](block_node& node) { return node.fixture.make_block(0, {}); };
  const auto sibling_of_top = [](block_node& node) {
    return node.fixture.fork_at(node.fixture.height() - 1).make_block(1, {});
  };
  // The second block of a side chain from below the top, the first already
  // an alternative block: the pair outweighs the top.
  const auto outweighing = [](block_node& node) {
    // The fork leaves out the top, so the first block competes with it. That block goes into the
    // side fixture, for the returned block to build on, and into the core as an alternative. The
    // returned block is still unknown to the core.
    chain_fixture side = node.fixture.fork_at(node.fixture.height() - 1);
    const nodara::block first = side.make_block(1, {});
    side.add_given_block(first, {});
    nodara::block_verification_context bvc;
    nodara::pool_supplement none;
    node.core().handle_single_incoming_block(nodara::block_to_blob(first), &first, bvc, none);
    if (node.core().get_alternative_blocks_count() != 1) throw std::runtime_error("the side chain's first block");
    return side.make_block(1, {});
  };
  const auto from_a_peer = [](nodara::core& core, const nodara::block& b, nodara::block_verification_context& bvc) {
    nodara::pool_supplement none;
    return core.handle_single_incoming_block(nodara::block_to_blob(b), &b, bvc, none);
  };
  const auto in_a_batch = [](nodara::core& core, const nodara::block& b, nodara::block_verification_context& bvc) {
    std::vector<nodara::block_complete_entry> entries(1);
    entries[0].block = nodara::block_to_blob(b);
    nodara::incoming_batch batch(core, entries);
    if (!batch.prepared()) return batch.end(bvc) == nodara::failure_kind::none;
    nodara::pool_supplement none;
    const bool handled = batch.add(entries[0].block, nullptr, bvc, none);
    // end() stands left of && so that it runs even when add() failed, and so that the caller's
    // flags receive the batch's outcome either way.
    return batch.end(bvc) == nodara::failure_kind::none && handled;
  };
  const auto found = [](nodara::core& core, const nodara::block& b, nodara::block_verification_context& bvc) {
    nodara::block found_block = b;
    return core.handle_block_found(found_block, bvc);
  };
  const std::vector<road> roads{
      {"a block from a peer", next_block, from_a_peer, 0, true},
      {"a block of a downloaded batch", next_block, in_a_batch, 0, true},
      {"a block the miner found", next_block, found, 0, true},
      {"an alternative block", sibling_of_top, from_a_peer, 0, false},
      {"a block whose chain outweighs the main chain, failing in the switch", outweighing, from_a_peer, 1, true},
  };
  for (const road& r : roads) {
    SCOPED_TRACE(r.name);
    block_node node;
    const nodara::block b = r.make(node);
    // Taken after make(), which may already have added an alternative block, and before the
    // failing attempt, so that the comparisons below measure that attempt alone.
    const crypto::hash top = node.core().get_tail_id();
    const std::uint64_t height = node.core().get_current_blockchain_height();
    const std::size_t alternatives = node.core().get_alternative_blocks_count();
    const std::size_t relayed = node.h.protocol.blocks().size();
    {
      test_support::pow_hash_unavailable_scope unavailable(r.hashes_left);
      test_support::log_capture log;
      nodara::block_verification_context bvc;
      EXPECT_FALSE(r.hand_in(node.core(), b, bvc));
      // A machine failure returns false yet leaves m_verification_failed unset, so that flag alone
      // does not tell a caller that the block went in.
      EXPECT_EQ(bvc.m_failure, nodara::failure_kind::machine) << test_support::describe(bvc);
      EXPECT_FALSE(bvc.m_verification_failed) << test_support::describe(bvc);
      EXPECT_FALSE(bvc.m_bad_pow);
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_TRUE(log.contains("its proof-of-work hash could not be computed on this machine")) << log.text();
      EXPECT_FALSE(log.contains("added as invalid")) << log.text();
    }
    EXPECT_FALSE(filed_invalid(node.core(), b));
    EXPECT_EQ(node.core().get_tail_id(), top);
    EXPECT_EQ(node.core().get_current_blockchain_height(), height);
    EXPECT_EQ(node.core().get_alternative_blocks_count(), alternatives);
    EXPECT_EQ(node.h.protocol.blocks().size(), relayed);
    EXPECT_TRUE(incoming_lock_is_free(node.core()));

    nodara::block_verification_context bvc;
    EXPECT_TRUE(r.hand_in(node.core(), b, bvc)) << test_support::describe(bvc);
    EXPECT_EQ(node.core().get_tail_id() == nodara::get_block_hash(b), r.tops_the_chain);
    // The sibling raises the count from 0 to 1, and a next block leaves it at 0. After the switch
    // it is still 1: the side chain's first block has joined the main chain and the displaced top
    // has become the alternative.
    EXPECT_EQ(node.core().get_alternative_blocks_count(), alternatives + (r.tops_the_chain ? 0 : 1));
  }
}

}  // namespace
