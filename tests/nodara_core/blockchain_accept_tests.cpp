// Main-chain acceptance on chains built by the fixture: the genesis block of
// an empty store, blocks that extend the top with their transactions from the
// pool or from a supplement, the listeners, and a table of invalid blocks,
// each refused for its own reason with chain, store and pool unchanged, beside
// the same rule met at its exact limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "ringct/rctOps.h"
#include "nodara_core/pow_hash.h"
#include "support/test_clock.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/log_capture.h"

using nodara::block;
using nodara::block_verification_context;
using nodara::transaction;
using test_support::chain_fixture;
using test_support::chain_node;
using test_support::describe;
using test_support::invalid_block;
using test_support::log_capture;

namespace {


std::vector<crypto::hash> ids_of(const std::vector<transaction>& txs) {
  std::vector<crypto::hash> ids;
  for (const transaction& tx : txs) ids.push_back(nodara::get_transaction_hash(tx));
  return ids;
}

TEST(BlockchainAccept, GenesisThenBlocksWithTheirTransactionsFromThePool) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  chain_node node(f);
  ASSERT_EQ(node.height(), 1u) << "init writes the genesis block";
  EXPECT_EQ(node.chain().get_block_id_by_height(0), f.top_id());

  std::vector<std::uint64_t> told_heights;
  std::vector<crypto::hash> told_ids;
  node.chain().add_block_notify([&](std::uint64_t height, lattis::span<const block> blocks) {
    told_heights.push_back(height);
    for (const block& b : blocks) told_ids.push_back(nodara::get_block_hash(b));
  });
  std::vector<std::uint64_t> miner_heights;
  node.chain().add_miner_notify([&](std::uint8_t, std::uint64_t height, const crypto::hash& prev, const crypto::hash&,
                                    nodara::difficulty_type, std::uint64_t, std::uint64_t,
                                    const std::vector<nodara::tx_block_template_backlog_entry>&) {
    miner_heights.push_back(height);
    EXPECT_EQ(prev, node.chain().get_tail_id());
  });

  f.add_blocks_until_spendable(0, 2);
  node.catch_up(f);
  ASSERT_EQ(node.height(), f.height());
  EXPECT_EQ(told_heights.size(), f.height() - 1);
  EXPECT_EQ(told_heights.back(), f.height() - 1);
  EXPECT_EQ(told_ids.back(), f.top_id());
  EXPECT_EQ(miner_heights.back(), f.height()) << "miners hear of the height of the next block";

  const std::vector<transaction> txs = f.transfers({{0, 1, 1000000}, {0, 2, 2000000}});
  f.add_block(0, txs);
  const block_verification_context bvc = node.add_block(f.top(), txs);
  ASSERT_TRUE(bvc.m_added_to_main_chain) << describe(bvc);
  EXPECT_EQ(node.pool().size(), 0u) << "the block's transactions leave the pool";
  for (const transaction& tx : txs) {
    EXPECT_TRUE(node.chain().have_tx(nodara::get_transaction_hash(tx)));
    EXPECT_TRUE(node.chain().have_tx_keyimges_as_spent(tx));
  }
  EXPECT_EQ(node.chain().get_tail_id(), f.top_id());
  EXPECT_EQ(node.chain().get_db().get_block_already_generated_coins(f.height() - 1), f.generated_coins());

  // A block whose transactions the pool never saw comes with them.
  const std::vector<transaction> more = f.transfers({{0, 3, 3000000}});
  f.add_block(1, more);
  const block_verification_context supplied = node.add_block_with_supplement(f.top(), more);
  EXPECT_TRUE(supplied.m_added_to_main_chain) << describe(supplied);
  EXPECT_TRUE(node.chain().have_tx(nodara::get_transaction_hash(more[0])));

  // The same block again is known, not added twice.
  const block_verification_context again = node.add_block(f.top());
  EXPECT_FALSE(again.m_added_to_main_chain);
  EXPECT_TRUE(again.m_already_exists);
  EXPECT_EQ(node.height(), f.height());
}

// The pool fails while the block takes its second transaction: the first one,
// already taken, goes back, nothing reaches the chain, and the block is not
// held against its sender: once the pool works again it is accepted.
TEST(BlockchainAccept, APoolFailingMidwayKeepsEveryTransaction) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks_until_spendable(0, 2);
  chain_node node(f);
  node.catch_up(f);
  const std::vector<transaction> txs = f.transfers({{0, 1, 1000000}, {0, 2, 2000000}});
  f.add_block(0, txs);
  const std::vector<crypto::hash> ids = ids_of(txs);
  node.pool().throw_on_take(ids[1]);
  const test_support::chain_tables before = node.tables();

  EXPECT_THROW(node.add_block(f.top(), txs), std::runtime_error);
  EXPECT_TRUE(node.tables() == before);
  EXPECT_EQ(node.pool().ids().size(), 2u);
  for (const crypto::hash& id : ids) EXPECT_TRUE(node.pool().holds(id));

  node.pool().stop_throwing();
  const block_verification_context bvc = node.add_block(f.top());
  EXPECT_TRUE(bvc.m_added_to_main_chain) << describe(bvc);
  EXPECT_EQ(node.pool().size(), 0u);
}

// The next difficulty, the weight median and the timestamps the chain keeps
// between blocks follow the top: the difficulty it asked of a block is the
// one the block is stored with, and after the top changes the cached figures
// equal those of a node that starts afresh on the same store.
TEST(BlockchainAccept, CachesFollowEveryChangeOfTheTop) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.set_first_timestamp(chain_fixture::BLOCK_TIME);
  f.set_block_time(60);  // faster than the target: the difficulty climbs
  chain_node node(f, 0);
  for (int i = 0; i < 40; ++i) {
    const nodara::difficulty_type asked = node.chain().get_difficulty_for_next_block();
    f.set_mining_difficulty(asked);
    f.add_block();
    const block_verification_context bvc = node.add_block(f.top());
    ASSERT_TRUE(bvc.m_added_to_main_chain) << "block " << f.height() - 1 << ": " << describe(bvc);
    EXPECT_EQ(node.chain().block_difficulty(f.height() - 1), asked) << "block " << f.height() - 1;
  }
  EXPECT_GT(node.chain().get_difficulty_for_next_block(), 1u) << "the difficulty really moved";

  const auto figures = [](nodara::Blockchain& c) {
    return std::make_tuple(c.get_difficulty_for_next_block(), c.get_current_cumulative_block_weight_limit(),
                           c.get_current_cumulative_block_weight_median(), c.get_recent_block_timestamps(5));
  };
  const auto before_pop = figures(node.chain());
  node.chain().pop_blocks(3);
  const auto after_pop = figures(node.chain());
  EXPECT_NE(std::get<0>(before_pop), std::get<0>(after_pop));
  EXPECT_NE(std::get<3>(before_pop), std::get<3>(after_pop));
  EXPECT_EQ(std::get<3>(after_pop).front(), f.block_at(f.height() - 4).timestamp);

  // Adding the popped blocks again brings back the figures of before.
  node.add_blocks_of(f, f.height() - 3, f.height());
  EXPECT_EQ(figures(node.chain()), before_pop);
}

// One row per rule: how the block (and its transactions, handed over as a
// supplement as a peer's block brings them) is broken, and the log line that
// names the refusal.
struct refused_case {
  const char* name;
  std::function<void(chain_fixture&, block&, std::vector<transaction>&)> make;
  const char* reason;
  bool orphan = false;        // refused as not connecting rather than as failing a check
  bool filed_invalid = false; // kept on the invalid-block list
  bool via_pool = false;      // the transactions wait in the pool instead of coming with the block
  bool ahead_of_clock = false; // refused only for lying ahead of the node's clock: nobody's fault
};

class BlockchainRefuses : public ::testing::Test {
 protected:
  // 70 blocks, so that the timestamp median and spendable outputs exist.
  static void SetUpTestSuite() {
    pow_scope = new test_support::cheap_pow_hash_scope;
    fixture = new chain_fixture;
    fixture->add_blocks_until_spendable(0, 12);
    if (fixture->height() < 70) fixture->add_blocks(70 - fixture->height());
  }
  static void TearDownTestSuite() {
    delete fixture;
    delete pow_scope;
  }
  static test_support::cheap_pow_hash_scope* pow_scope;
  static chain_fixture* fixture;
};
test_support::cheap_pow_hash_scope* BlockchainRefuses::pow_scope = nullptr;
chain_fixture* BlockchainRefuses::fixture = nullptr;

transaction flip(transaction tx, const std::function<void(transaction&)>& change) {
  change(tx);
  tx.invalidate_caches();
  return tx;
}

// The fixture's chain holds only small blocks, so the median the reward is
// checked with is the full-reward weight. A block heavier than twice that
// has no reward at all; its miner claims the penalised reward of twice the
// median, nothing, so that only the weight is wrong.
std::uint64_t twice_the_median() { return 2 * nodara::get_min_block_weight(16); }

test_support::block_shape weighing(std::uint64_t weight) {
  test_support::block_shape shape;
  shape.weight = weight;
  shape.reward_median = nodara::get_min_block_weight(16);
  return shape;
}

std::vector<refused_case> refused_cases() {
  using txs_t = std::vector<transaction>;
  const auto broken_tx = [](const std::function<void(transaction&)>& change) {
    return [change](chain_fixture& f, block& b, txs_t& txs) {
      txs = {flip(f.transfer(0, 1, 1000000), change)};
      b = f.make_block(0, txs);
    };
  };
  return {
      {"wrong parent",
       [](chain_fixture& f, block& b, txs_t&) { b = f.make_invalid_block(invalid_block::wrong_prev_id); },
       "Block recognized as orphaned", true},
      {"version above the height's",
       [](chain_fixture& f, block& b, txs_t&) { b = f.make_invalid_block(invalid_block::wrong_major_version); },
       "has old version"},
      {"timestamp below the median",
       [](chain_fixture& f, block& b, txs_t&) { b = f.make_invalid_block(invalid_block::timestamp_too_early); },
       "has invalid timestamp"},
      {"timestamp too far ahead",
       [](chain_fixture& f, block& b, txs_t&) {
         b = f.make_block(0, {}, [](block& x) { x.timestamp = test_support::wall_seconds() + 7200 + 1; });
       },
       "has invalid timestamp", false, false, false, true},
      {"miner transaction pays one unit too much",
       [](chain_fixture& f, block& b, txs_t&) { b = f.make_invalid_block(invalid_block::miner_tx_overpays); },
       "coinbase transaction spend too much money"},
      {"miner transaction pays one unit too little",
       [](chain_fixture& f, block& b, txs_t&) {
         b = f.make_block(0, {}, [](block& x) { --x.miner_tx.vout[0].amount; });
       },
       "doesn't use full amount of block reward"},
      {"block over the weight limit",
       [](chain_fixture& f, block& b, txs_t&) { b = f.make_shaped_block(0, {}, weighing(twice_the_median() + 1)); },
       "is bigger than allowed for this blockchain"},
      {"miner transaction names the next height",
       [](chain_fixture& f, block& b, txs_t&) { b = f.make_invalid_block(invalid_block::miner_tx_wrong_height); },
       "invalid height"},
      {"miner transaction unlocks a block early",
       [](chain_fixture& f, block& b, txs_t&) { b = f.make_invalid_block(invalid_block::miner_tx_wrong_unlock); },
       "wrong unlock time"},
      {"miner transaction unlocks a block late",
       [](chain_fixture& f, block& b, txs_t&) {
         b = f.make_block(0, {}, [&f](block& x) { x.miner_tx.unlock_time = f.height() + 61; });
       },
       "wrong unlock time"},
      {"transaction nobody has", [](chain_fixture& f, block& b, txs_t&) {
         b = f.make_invalid_block(invalid_block::unknown_transaction);
       },
       "has at least one unknown transaction"},
      {"key image spent twice in the block",
       [](chain_fixture& f, block& b, txs_t& txs) {
         const transaction first = f.transfer(0, 1, 1000000);
         txs = {first, f.transfer_spending(0, 2, 1000000, f.inputs_of(first))};
         b = f.make_block(0, txs);
       },
       "Error adding block with hash"},
      {"ring member that does not exist",
       broken_tx([](transaction& tx) { std::get<nodara::txin_to_key>(tx.vin[0]).key_offsets.back() += 1000000; }),
       "Output does not exist", false, true},
      {"ring member still inside its unlock window",
       [](chain_fixture& f, block& b, txs_t& txs) {
         // The ring's last member becomes the newest RingCT output: the top
         // block's miner output, locked for 60 blocks more.
         transaction tx = f.transfer(0, 1, 1000000);
         std::uint64_t ringct_outputs = 0;
         for (const test_support::chain_output& out : f.outputs()) ringct_outputs += out.amount_class == 0;
         if (f.output_at(0, ringct_outputs - 1).unlock_time <= f.height())
           throw std::logic_error("the newest output is not locked");
         std::vector<std::uint64_t>& offsets = std::get<nodara::txin_to_key>(tx.vin[0]).key_offsets;
         std::uint64_t before_last = 0;
         for (std::size_t i = 0; i + 1 < offsets.size(); ++i) before_last += offsets[i];
         offsets.back() = ringct_outputs - 1 - before_last;
         tx.invalidate_caches();
         txs = {tx};
         b = f.make_block(0, txs);
       },
       "One of outputs for one of inputs has wrong tx.unlock_time", false, true},
      {"bad CLSAG", broken_tx([](transaction& tx) { tx.rct_signatures.p.CLSAGs[0].s[0] = rct::identityKey; }),
       "Failed to check ringct signatures", false, true},
      {"bad range proof",
       broken_tx([](transaction& tx) { tx.rct_signatures.p.bulletproofs_plus[0].r1 = rct::identityKey; }),
       "failed to pass validation"},
      {"RingCT type the fork no longer allows",
       broken_tx([](transaction& tx) { tx.rct_signatures.type = rct::RctClsag; }),
       "failed to pass validation"},
      {"output without the view tag the fork asks for",
       broken_tx([](transaction& tx) {
         const auto& tagged = std::get<nodara::txout_to_tagged_key>(tx.vout[0].target);
         tx.vout[0].target = nodara::txout_to_key{tagged.key};
       }),
       "failed to pass validation"},
  };
}

TEST_F(BlockchainRefuses, EachBrokenRuleLeavingChainStoreAndPoolAlone) {
  for (const refused_case& c : refused_cases()) {
    SCOPED_TRACE(c.name);
    chain_fixture f = fixture->fork_at(fixture->height());
    // Declared before the node: the node's chain worker reads the clock until the node is gone.
    lattis::scoped_test_clock clock(test_support::wall_at(static_cast<std::int64_t>(f.top().timestamp) + 600));
    chain_node node(f);
    node.catch_up(f);
    // A bystander transaction waits in the pool throughout.
    transaction waiting = f.transfer(0, 3, 5000000);
    nodara::tx_verification_context tvc{};
    node.pool().add_tx(waiting, tvc, nodara::relay_method::fluff, true, 16, 16);

    block b;
    std::vector<transaction> txs;
    try {
      c.make(f, b, txs);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the broken block was not made: " << e.what();
      continue;
    }
    const test_support::chain_tables before = node.tables();
    std::vector<crypto::hash> pool_before = node.pool().ids();
    std::sort(pool_before.begin(), pool_before.end());

    log_capture log;
    const block_verification_context bvc = c.via_pool ? node.add_block(b, txs) : node.add_block_with_supplement(b, txs);
    EXPECT_FALSE(bvc.m_added_to_main_chain) << describe(bvc);
    EXPECT_EQ(bvc.m_marked_as_orphaned, c.orphan) << describe(bvc);
    EXPECT_EQ(bvc.m_verification_failed, !c.orphan && !c.ahead_of_clock) << describe(bvc);
    EXPECT_EQ(bvc.m_failure == nodara::failure_kind::clock, c.ahead_of_clock) << describe(bvc);
    EXPECT_TRUE(log.contains(c.reason)) << "expected \"" << c.reason << "\" in:\n" << log.text().substr(0, 4000);
    EXPECT_TRUE(node.tables() == before) << "the chain tables changed";
    std::vector<crypto::hash> pool_after = node.pool().ids();
    std::sort(pool_after.begin(), pool_after.end());
    EXPECT_EQ(pool_after, c.via_pool ? [&] {
      std::vector<crypto::hash> with = pool_before;
      for (const crypto::hash& id : ids_of(txs)) with.push_back(id);
      std::sort(with.begin(), with.end());
      return with;
    }() : pool_before) << "the pool holds what it held, the block's transactions given back";
    int where = -1;
    const bool known = node.chain().have_block(nodara::get_block_hash(b), &where);
    EXPECT_EQ(known && where == 2, c.filed_invalid) << "known " << known << " where " << where;

    // The chain goes on with a good block.
    f.add_block(0);
    EXPECT_TRUE(node.add_block(f.top()).m_added_to_main_chain);
  }
}

// The same rules met exactly: each block is accepted.
TEST_F(BlockchainRefuses, EachRuleAtItsExactLimitIsAccepted) {
  using txs_t = std::vector<transaction>;
  struct accepted_case {
    const char* name;
    std::function<void(chain_fixture&, block&, txs_t&)> make;
  };
  const accepted_case cases[] = {
      {"timestamp equal to the median",
       [](chain_fixture& f, block& b, txs_t&) {
         std::vector<std::uint64_t> last;
         for (std::uint64_t h = f.height() - 60; h < f.height(); ++h) last.push_back(f.block_at(h).timestamp);
         std::sort(last.begin(), last.end());
         const std::uint64_t median = last[29] / 2 + last[30] / 2 + (last[29] & last[30] & 1);
         b = f.make_block(0, {}, [median](block& x) { x.timestamp = median; });
       }},
      {"timestamp exactly two hours ahead",
       [](chain_fixture& f, block& b, txs_t&) {
         b = f.make_block(0, {}, [](block& x) { x.timestamp = test_support::wall_seconds() + 7200; });
       }},
      {"miner transaction paying exactly reward and fees",
       [](chain_fixture& f, block& b, txs_t& txs) {
         txs = {f.transfer(0, 1, 1000000)};
         b = f.make_block(0, txs);
       }},
      {"block of exactly twice the median weight",
       [](chain_fixture& f, block& b, txs_t&) { b = f.make_shaped_block(0, {}, weighing(twice_the_median())); }},
      {"two transfers spending distinct outputs",
       [](chain_fixture& f, block& b, txs_t& txs) {
         txs = f.transfers({{0, 1, 1000000}, {0, 2, 1000000}});
         b = f.make_block(0, txs);
       }},
  };
  for (const accepted_case& c : cases) {
    SCOPED_TRACE(c.name);
    chain_fixture f = fixture->fork_at(fixture->height());
    // Declared before the node: the node's chain worker reads the clock until the node is gone.
    lattis::scoped_test_clock clock(test_support::wall_at(static_cast<std::int64_t>(f.top().timestamp) + 600));
    chain_node node(f);
    node.catch_up(f);
    block b;
    txs_t txs;
    c.make(f, b, txs);
    const block_verification_context bvc = node.add_block_with_supplement(b, txs);
    EXPECT_TRUE(bvc.m_added_to_main_chain) << describe(bvc);
    EXPECT_EQ(node.chain().get_tail_id(), nodara::get_block_hash(b));
  }
}

// A key image spent in an earlier block cannot be spent again.
TEST_F(BlockchainRefuses, AKeyImageSpentInTheChain) {
  chain_fixture f = fixture->fork_at(fixture->height());
  chain_node node(f);
  node.catch_up(f);
  const transaction first = f.transfer(0, 1, 1000000);
  f.add_block(0, {first});
  ASSERT_TRUE(node.add_block(f.top(), {first}).m_added_to_main_chain);

  const std::vector<transaction> again = {f.transfer_spending(0, 2, 1000000, f.inputs_of(first))};
  const block b = f.make_block(0, again);
  const test_support::chain_tables before = node.tables();
  log_capture log;
  const block_verification_context bvc = node.add_block_with_supplement(b, again);
  EXPECT_TRUE(bvc.m_verification_failed) << describe(bvc);
  EXPECT_TRUE(log.contains("Key image already spent in blockchain")) << log.text().substr(0, 4000);
  EXPECT_TRUE(node.tables() == before);
  int where = -1;
  EXPECT_TRUE(node.chain().have_block(nodara::get_block_hash(b), &where));
  EXPECT_EQ(where, 2) << "a block with a spent input is filed as invalid";
}

// A block with wrong inputs goes on the invalid list: given again it is
// known and failed at once, and a child of it never joins the chain.
TEST_F(BlockchainRefuses, BlocksOnTheInvalidListAndTheirChildren) {
  chain_fixture f = fixture->fork_at(fixture->height());
  chain_node node(f);
  node.catch_up(f);
  transaction broken = f.transfer(0, 1, 1000000);
  broken.rct_signatures.p.CLSAGs[0].s[0] = rct::identityKey;
  broken.invalidate_caches();
  const block bad = f.make_block(0, {broken});
  ASSERT_TRUE(node.add_block(bad, {broken}).m_verification_failed);
  EXPECT_TRUE(node.pool().holds(nodara::get_transaction_hash(broken))) << "given back to the pool";

  const block_verification_context again = node.add_block(bad);
  EXPECT_TRUE(again.m_verification_failed) << describe(again);
  EXPECT_TRUE(again.m_already_exists) << describe(again);
  EXPECT_FALSE(again.m_added_to_main_chain);

  chain_fixture child_chain = f.fork_at(f.height());
  child_chain.add_given_block(bad, {broken});
  child_chain.add_block(0);
  const block_verification_context child = node.add_block(child_chain.top());
  EXPECT_FALSE(child.m_added_to_main_chain) << describe(child);
  EXPECT_EQ(node.height(), f.height());

  node.chain().flush_invalid_blocks();
  int where = -1;
  EXPECT_FALSE(node.chain().have_block(nodara::get_block_hash(bad), &where));
}

// A chain of blocks of 10 s, each mined at the difficulty the node asks,
// until it asks 50 or more (`needed`, the difficulty of the next block).
class BlockchainProofOfWork : public ::testing::Test {
 protected:
  static chain_fixture timed_chain() {
    chain_fixture f;
    f.set_first_timestamp(chain_fixture::BLOCK_TIME);
    f.set_block_time(10);
    return f;
  }
  void SetUp() override {
    for (int i = 0; i < 60 && needed < 50; ++i) {
      f.set_mining_difficulty(needed);
      f.add_block();
      const block_verification_context bvc = node.add_block(f.top());
      ASSERT_TRUE(bvc.m_added_to_main_chain) << "a block at the asked difficulty was refused: " << describe(bvc);
      needed = node.chain().get_difficulty_for_next_block();
    }
  }
  // A block the fixture makes (`change` applied), with a nonce meeting
  // difficulty 1 but not `needed`.
  block weak_block(const std::function<void(block&)>& change = {}) {
    f.set_mining_difficulty(1);
    block weak = f.make_block(0, {}, change);
    while (chain_fixture::meets_difficulty(weak, f.height(), needed)) {
      ++weak.nonce;
      weak.set_hash_valid(false);
    }
    return weak;
  }

  test_support::cheap_pow_hash_scope pow;
  chain_fixture f = timed_chain();
  chain_node node{f, 0};
  nodara::difficulty_type needed = 1;
};

// Proof of work at a real difficulty: a block whose hash meets a lower
// difficulty but not the chain's is refused; the same block with a nonce
// that meets it is accepted.
TEST_F(BlockchainProofOfWork, ARealDifficultyIsMetOrTheBlockRefused) {
  ASSERT_GE(needed, 50u) << "the difficulty did not climb";

  // A nonce meeting difficulty 1 but not the chain's.
  const block weak = weak_block();
  const test_support::chain_tables before = node.tables();
  log_capture log;
  const block_verification_context refused = node.add_block(weak);
  EXPECT_TRUE(refused.m_verification_failed) << describe(refused);
  EXPECT_TRUE(refused.m_bad_pow) << describe(refused);
  EXPECT_TRUE(log.contains("does not have enough proof of work")) << log.text().substr(0, 4000);
  EXPECT_TRUE(node.tables() == before);

  f.set_mining_difficulty(needed);
  f.add_block();
  EXPECT_TRUE(node.add_block(f.top()).m_added_to_main_chain);
}

// A block lying further ahead of the node's clock than a block may is
// refused for its timestamp. With its proof of work sound, its sender did
// nothing a wait cannot mend: the block is marked as ahead of the clock,
// which charges nobody, every time it comes; without it the block is refused
// as a bad timestamp, not as bad proof of work.
TEST_F(BlockchainProofOfWork, ABlockAheadOfTheClockIsNobodysFaultOnlyWithItsProofOfWork) {
  ASSERT_GE(needed, 50u) << "the difficulty did not climb";
  // Three hours ahead of the clock the node reads.
  const std::uint64_t ahead = test_support::wall_seconds() + 3 * 3600;
  const auto timestamped = [ahead](block& x) { x.timestamp = ahead; };
  const test_support::chain_tables before = node.tables();

  const block weak = weak_block(timestamped);
  const block_verification_context weak_bvc = node.add_block(weak);
  EXPECT_TRUE(weak_bvc.m_verification_failed) << describe(weak_bvc);
  EXPECT_FALSE(weak_bvc.m_bad_pow) << "charged as its timestamp's refusal: " << describe(weak_bvc);
  EXPECT_EQ(weak_bvc.m_failure, nodara::failure_kind::none) << describe(weak_bvc);

  f.set_mining_difficulty(needed);
  const block sound = f.make_block(0, {}, timestamped);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    log_capture log;
    const block_verification_context bvc = node.add_block(sound);
    EXPECT_FALSE(bvc.m_verification_failed) << "no check of it failed: " << describe(bvc);
    EXPECT_EQ(bvc.m_failure, nodara::failure_kind::clock) << describe(bvc);
    EXPECT_FALSE(bvc.m_added_to_main_chain) << describe(bvc);
    EXPECT_FALSE(bvc.m_bad_pow) << describe(bvc);
    EXPECT_TRUE(log.contains("bigger than local time + 2 hours")) << log.text().substr(0, 4000);
  }
  EXPECT_TRUE(node.tables() == before) << "the chain tables changed";
  int where = -1;
  EXPECT_FALSE(node.chain().have_block(nodara::get_block_hash(sound), &where) && where == 2)
      << "filed as invalid";
}

}  // namespace
