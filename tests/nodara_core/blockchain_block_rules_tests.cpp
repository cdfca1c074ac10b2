// The block rules that need no stored chain: the timestamp check over a list
// of earlier timestamps, the form and the amounts of the miner transaction,
// and the base fee formula (against the independent model).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_core/blockchain.h"
#include "support/log_capture.h"
#include "support/standin_tx_pool.h"
#include "support/test_clock.h"

using nodara::Blockchain;
using nodara::block;
using test_support::log_capture;

namespace {

constexpr std::uint64_t RULES_NOW = 1700000000;

struct fixed_clock_scope : lattis::scoped_test_clock {
  fixed_clock_scope() : lattis::scoped_test_clock(test_support::wall_at(RULES_NOW)) {}
};

block at_time(std::uint64_t t) {
  block b;
  b.timestamp = t;
  return b;
}

// A well-formed miner transaction for a block at `height`: version 2, one
// generation input, unlock at height + 60, plain outputs of the amounts.
block mined(std::uint64_t height, std::vector<std::uint64_t> amounts) {
  block b;
  b.miner_tx.version = 2;
  b.miner_tx.unlock_time = height + 60;
  b.miner_tx.vin.push_back(nodara::txin_gen{height});
  for (std::uint64_t a : amounts) {
    nodara::tx_out out;
    out.amount = a;
    out.target = nodara::txout_to_key{};
    b.miner_tx.vout.push_back(out);
  }
  return b;
}

}  // namespace

TEST(BlockchainTimestamps, TheClockAndTheMedianOfTheLast60) {
  fixed_clock_scope clock;
  std::vector<std::uint64_t> none;
  std::uint64_t median = 7;
  EXPECT_TRUE(Blockchain::check_block_timestamp(none, at_time(RULES_NOW + 7200), &median)) << "exactly two hours ahead";
  EXPECT_EQ(median, 0u) << "no median below 60 earlier blocks";
  log_capture log;
  EXPECT_FALSE(Blockchain::check_block_timestamp(none, at_time(RULES_NOW + 7201)));
  EXPECT_TRUE(log.contains("bigger than local time + 2 hours"));

  // 59 earlier timestamps: only the clock counts, however old the block.
  std::vector<std::uint64_t> fifty_nine(59, RULES_NOW - 1000);
  EXPECT_TRUE(Blockchain::check_block_timestamp(fifty_nine, at_time(1)));

  // 60 timestamps 1..60 in a shuffled order: the median is the mean of the
  // 30th and 31st, rounded down (30 and 31 -> 30).
  std::vector<std::uint64_t> sixty;
  for (std::uint64_t i = 0; i < 60; ++i) sixty.push_back((i * 37) % 60 + 1);
  std::vector<std::uint64_t> copy = sixty;
  EXPECT_TRUE(Blockchain::check_block_timestamp(copy, at_time(30), &median)) << "equal to the median";
  EXPECT_EQ(median, 30u);
  copy = sixty;
  log.clear();
  EXPECT_FALSE(Blockchain::check_block_timestamp(copy, at_time(29)));
  EXPECT_TRUE(log.contains("less than median of last 60 blocks, 30"));

  // A longer list is not cut: all its values give the median.
  std::vector<std::uint64_t> longer = sixty;
  for (int i = 0; i < 20; ++i) longer.push_back(1000);
  EXPECT_FALSE(Blockchain::check_block_timestamp(longer, at_time(35), &median));
  EXPECT_EQ(median, 40u);
}

TEST(BlockchainMinerTx, FormChecksInOrder) {
  test_support::standin_tx_pool pool;
  Blockchain chain(pool);
  const std::uint64_t h = 50;
  struct Case {
    const char* name;
    block b;
    std::uint8_t hf;
    bool ok;
    const char* log;
  };
  block two_inputs = mined(h, {100});
  two_inputs.miner_tx.vin.push_back(nodara::txin_gen{h});
  block key_input = mined(h, {100});
  key_input.miner_tx.vin[0] = nodara::txin_to_key{};
  block v1 = mined(h, {100});
  v1.miner_tx.version = 1;
  block with_rct = mined(h, {100});
  with_rct.miner_tx.rct_signatures.type = rct::RctBulletproofPlus;
  block early = mined(h, {100});
  early.miner_tx.unlock_time = h + 59;
  block late = mined(h, {100});
  late.miner_tx.unlock_time = h + 61;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  block tagged = mined(h, {100});
  tagged.miner_tx.vout[0].target = nodara::txout_to_tagged_key{};
  const Case cases[] = {
      {"well formed", mined(h, {100}), 14, true, ""},
      {"no outputs", mined(h, {}), 14, true, ""},
      {"two inputs", two_inputs, 16, false, "coinbase transaction in the block has no inputs"},
      {"no inputs", [] { block b = mined(50, {1}); b.miner_tx.vin.clear(); return b; }(), 16, false,
       "coinbase transaction in the block has no inputs"},
      {"key input", key_input, 16, false, "coinbase transaction in the block has the wrong type"},
      {"version 1 at 11", v1, 11, true, ""},
      {"version 1 at 12", v1, 12, false, "Invalid coinbase transaction version"},
      {"RingCT at 12", with_rct, 12, false, "RingCT signatures not allowed in coinbase transactions"},
      {"wrong height", mined(h + 1, {100}), 16, false,
       "The miner transaction in block has invalid height: 51, expected: 50"},
      {"unlock at height + 59", early, 16, false, "coinbase transaction transaction has the wrong unlock time=109, expected 110"},
      {"unlock at height + 61", late, 16, false, "wrong unlock time=111"},
      {"outputs that wrap", mined(h, {max, 1}), 16, false, "miner transaction has money overflow in block "},
      {"outputs that just fit", mined(h, {max - 1, 1}), 14, true, ""},
      {"tagged output at 14", tagged, 14, false, "miner transaction has invalid output type(s) in block "},
  };
  for (const Case& c : cases) {
    log_capture log;
    EXPECT_EQ(chain.prevalidate_miner_transaction(c.b, h, c.hf), c.ok) << c.name;
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.text();
    }
  }
}

TEST(BlockchainMinerTx, AmountsAgainstRewardAndFees) {
  // From version 12 the reward's median is the chain's effective median; a
  // chain without a top yet has 0, raised to the full reward zone: blocks up
  // to 300000 earn the whole reward.
  test_support::standin_tx_pool pool;
  Blockchain chain(pool);
  const std::uint64_t coins = 1000000000000000000ull;
  std::uint64_t reward = 0;
  ASSERT_TRUE(nodara::get_block_reward(0, 1000, coins, reward, 12));
  const std::uint64_t fee = 5000;
  struct Case {
    const char* name;
    std::uint64_t claim;
    std::uint8_t version;
    std::size_t weight;
    bool ok;
    bool partial;
    std::uint64_t generated;
    const char* log;
  };
  const Case cases[] = {
      {"exact, v12", reward + fee, 12, 1000, true, false, reward, ""},
      {"exact, v16", reward + fee, 16, 1000, true, false, reward, ""},
      {"one unit less, v12", reward + fee - 1, 12, 1000, true, true, reward - 1, ""},
      {"one unit less, v13", reward + fee - 1, 13, 1000, false, false, 0,
       "coinbase transaction doesn't use full amount of block reward:  spent: "},
      {"one unit more, v12", reward + fee + 1, 12, 1000, false, false, 0, "coinbase transaction spend too much money"},
      {"one unit more, v16", reward + fee + 1, 16, 1000, false, false, 0, "coinbase transaction spend too much money"},
      {"less than the fees, v12", fee - 1, 12, 1000, false, false, 0, "base reward calculation bug"},
      // At twice the median the penalty takes the whole reward: the fees remain.
      {"twice the zone", fee, 16, 600000, true, false, 0, ""},
      {"above twice the zone", reward + fee, 16, 600001, false, false, 0,
       "block weight 600001 is bigger than allowed for this blockchain"},
  };
  for (const Case& c : cases) {
    log_capture log;
    std::uint64_t base_reward = 0;
    bool partial = !c.partial;
    const bool ok = chain.validate_miner_transaction(mined(10, {c.claim}), c.weight, fee, base_reward, coins,
                                                     partial, c.version);
    EXPECT_EQ(ok, c.ok) << c.name << "\n" << log.text();
    if (c.ok) {
      EXPECT_EQ(partial, c.partial) << c.name;
      if (c.generated) {
        EXPECT_EQ(base_reward, c.generated) << c.name;
      }
    }
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.text();
    }
  }
}

TEST(BlockchainFees, BaseFeeFloorsOfTheFormula) {
  // The formula itself is checked against the independent model over long
  // chains (blockchain_rules_model_tests); here its two floors.
  for (std::uint8_t version = 1; version <= 16; ++version) {
    for (std::uint64_t reward : {0ull, 600000000000ull, 17592186044415ull}) {
      // A median below the version's minimum block weight counts as that minimum.
      EXPECT_EQ(Blockchain::get_dynamic_base_fee(reward, 0, version),
                Blockchain::get_dynamic_base_fee(reward, nodara::get_min_block_weight(version), version))
          << int(version);
    }
  }
  // From version 15 the per-byte fee never falls to 0.
  for (std::uint8_t version : {15, 16}) {
    EXPECT_EQ(Blockchain::get_dynamic_base_fee(0, 300000, version), 1u);
    EXPECT_EQ(Blockchain::get_dynamic_base_fee(1, 123456789, version), 1u);
  }
  EXPECT_EQ(Blockchain::get_dynamic_base_fee(0, 300000, 14), 0u);
}
