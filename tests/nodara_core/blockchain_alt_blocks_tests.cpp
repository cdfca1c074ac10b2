// Blocks of an alternative chain refused by their own checks, on chains built
// by the fixture: each row breaks one rule of a block whose parent is a
// main-chain block below the top, and checks the refusal's line and flags and
// that neither the main chain, the alternative-block table nor the pool took
// anything; the same block unbroken is filed as an alternative block.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/blockchain.h"
#include "ringct/rctOps.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

using nodara::block;
using nodara::block_verification_context;
using nodara::transaction;
using test_support::chain_fixture;
using test_support::chain_node;
using test_support::describe;
using test_support::invalid_block;
using test_support::log_capture;

namespace {

struct alt_refused_case {
  const char* name;
  // The broken block on the side chain, and the transactions handed in with it.
  std::function<void(chain_fixture& side, block& b, std::vector<transaction>& txs)> make;
  const char* reason;
  bool ahead_of_clock = false;  // refused only for lying ahead of the node's clock: nobody's fault
};

class BlockchainAltRefuses : public ::testing::Test {
 protected:
  // A chain with spendable outputs and at least 70 blocks, and one block
  // more: the side chain, one block shorter, has what a main chain needs for
  // a timestamp median and rings of unlocked outputs.
  static void SetUpTestSuite() {
    pow_scope = new test_support::cheap_pow_hash_scope;
    fixture = new chain_fixture;
    fixture->add_blocks_until_spendable(0, 12);
    if (fixture->height() < 70) fixture->add_blocks(70 - fixture->height());
    fixture->add_blocks(1);
  }
  static void TearDownTestSuite() {
    delete fixture;
    delete pow_scope;
  }
  static test_support::cheap_pow_hash_scope* pow_scope;
  static chain_fixture* fixture;
};
test_support::cheap_pow_hash_scope* BlockchainAltRefuses::pow_scope = nullptr;
chain_fixture* BlockchainAltRefuses::fixture = nullptr;

std::vector<alt_refused_case> alt_refused_cases() {
  using txs_t = std::vector<transaction>;
  const auto invalid = [](invalid_block kind) {
    return [kind](chain_fixture& side, block& b, txs_t&) { b = side.make_invalid_block(kind); };
  };
  return {
      {"version above the height's", invalid(invalid_block::wrong_major_version), "has old version for height"},
      {"timestamp below the median", invalid(invalid_block::timestamp_too_early),
       "for alternative chain, has invalid timestamp"},
      {"timestamp three hours ahead of the clock",
       [](chain_fixture& side, block& b, txs_t&) {
         b = side.make_block(0, {}, [](block& x) { x.timestamp = test_support::wall_seconds() + 3 * 3600; });
       },
       "for alternative chain, has invalid timestamp", true},
      {"miner transaction names the next height", invalid(invalid_block::miner_tx_wrong_height),
       "(as alternative) has incorrect miner transaction."},
      {"miner transaction unlocks a block early", invalid(invalid_block::miner_tx_wrong_unlock),
       "(as alternative) has incorrect miner transaction."},
      {"bad range proof in the supplement",
       [](chain_fixture& side, block& b, txs_t& txs) {
         transaction tx = side.transfer(0, 1, 1000000);
         tx.rct_signatures.p.bulletproofs_plus[0].r1 = rct::identityKey;
         tx.invalidate_caches();
         txs = {tx};
         b = side.make_block(0, txs);
       },
       "Transaction pool supplement verification failure for alt block"},
  };
}

TEST_F(BlockchainAltRefuses, EachBrokenRuleLeavingChainAlternativesAndPoolAlone) {
  const std::vector<alt_refused_case> cases = alt_refused_cases();
  for (const alt_refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    chain_node node(*fixture);
    node.catch_up(*fixture);
    // The side chain's next block grows from the block below the main top.
    chain_fixture side = fixture->fork_at(fixture->height() - 1);

    block b;
    std::vector<transaction> txs;
    try {
      c.make(side, b, txs);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the broken block was not made: " << e.what();
      continue;
    }
    const test_support::chain_tables before = node.tables();
    const std::vector<crypto::hash> pool_before = node.pool().ids();

    log_capture log;
    const block_verification_context bvc = node.add_block_with_supplement(b, txs);
    EXPECT_EQ(bvc.m_verification_failed, !c.ahead_of_clock) << describe(bvc);
    EXPECT_EQ(bvc.m_failure == nodara::failure_kind::clock, c.ahead_of_clock) << describe(bvc);
    EXPECT_FALSE(bvc.m_added_to_main_chain) << describe(bvc);
    EXPECT_FALSE(bvc.m_marked_as_orphaned) << describe(bvc);
    // Refused once, by its own rule: no check after the refusing one ran.
    EXPECT_EQ(log.count(c.reason), 1u) << "expected \"" << c.reason << "\" once in:\n" << log.text().substr(0, 4000);
    for (const alt_refused_case& other : cases) {
      if (std::string(other.reason) != c.reason) {
        EXPECT_FALSE(log.contains(other.reason)) << other.reason;
      }
    }
    EXPECT_TRUE(node.tables() == before) << "the chain tables changed";
    EXPECT_EQ(node.chain().get_alternative_blocks_count(), 0u);
    EXPECT_FALSE(node.chain().have_block(nodara::get_block_hash(b)));
    EXPECT_EQ(node.pool().ids(), pool_before);

    // The side chain's good block is filed as an alternative.
    const block good = side.make_block(0, {});
    const block_verification_context filed = node.add_block(good);
    EXPECT_FALSE(filed.m_verification_failed) << describe(filed);
    EXPECT_FALSE(filed.m_added_to_main_chain) << describe(filed);
    EXPECT_EQ(node.chain().get_alternative_blocks_count(), 1u);
  }
}

}  // namespace
