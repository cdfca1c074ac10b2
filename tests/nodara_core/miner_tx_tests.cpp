// The miner transaction: the reward's split into outputs (the worked values,
// the version-1 dust output, the cut at versions 2 and 3), the output limit
// folding or refusal, the extra nonce limit, the version, unlock time and
// single generation input, view tags from version 15, refusals with their
// messages, and outputs that the miner's account finds as its own.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "device/account_base.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/device/output_scanning.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_core/miner_tx.h"
#include "support/log_capture.h"

namespace {

using amounts = std::vector<std::uint64_t>;

const nodara::account_base& miner_account() {
  static const nodara::account_base account = [] {
    nodara::account_base a;
    a.generate();
    return a;
  }();
  return account;
}

std::vector<std::uint64_t> out_amounts(const nodara::transaction& tx) {
  std::vector<std::uint64_t> result;
  for (const nodara::tx_out& out : tx.vout) result.push_back(out.amount);
  return result;
}

// Builds at the given height and version with a median and weight that earn
// the whole base reward.
bool build(nodara::transaction& tx, std::size_t height, std::uint8_t version, std::size_t max_outs,
           std::uint64_t fee = 0, const nodara::blobdata& nonce = {}, std::uint64_t generated = 0) {
  return nodara::construct_miner_tx(height, 0, generated, 0, fee, miner_account().get_keys().account_address, tx,
                                    nonce, max_outs, version);
}

std::uint64_t base_reward(std::uint8_t version, std::uint64_t generated = 0) {
  std::uint64_t reward = 0;
  EXPECT_TRUE(nodara::get_block_reward(0, 0, generated, reward, version));
  return reward;
}

TEST(MinerTxReward, DecompositionMatchesTheWorkedValues) {
  struct {
    std::uint64_t reward;
    std::uint8_t version;
    amounts expected;
  } cases[] = {
      {12345, 2, {5, 40, 300, 2000, 10000}},
      {12345, 16, {5, 40, 300, 2000, 10000}},
      {0, 2, {}},
      {0, 1, {}},
      {2000000001, 1, {1, 2000000000}},
      {2000000000, 1, {2000000000}},
      {1999999999, 1, {1999999999}},
      {12345, 1, {12345}},
      // Dust gathered while it stays within 2e9, then emitted first.
      {35000000123, 1, {123, 5000000000, 30000000000}},
      {std::numeric_limits<std::uint64_t>::max(), 2,
       {5, 10, 600, 1000, 50000, 500000, 9000000, 700000000, 3000000000, 70000000000, 4000000000000,
        40000000000000, 700000000000000, 6000000000000000, 40000000000000000, 400000000000000000,
        8000000000000000000u, 10000000000000000000u}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nodara::decompose_miner_reward(c.reward, c.version), c.expected) << c.reward << " v" << +c.version;
}

TEST(MinerTx, FieldsByVersion) {
  for (std::uint8_t version = 1; version <= 16; ++version) {
    nodara::transaction tx;
    tx.set_hash({});
    ASSERT_TRUE(build(tx, 100, version, version >= 4 ? 1 : 11)) << +version;
    EXPECT_EQ(tx.version, version >= 4 ? 2u : 1u) << +version;
    EXPECT_EQ(tx.unlock_time, 160u);
    ASSERT_EQ(tx.vin.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<nodara::txin_gen>(tx.vin[0]));
    EXPECT_EQ(std::get<nodara::txin_gen>(tx.vin[0]).height, 100u);
    EXPECT_FALSE(tx.is_hash_valid());
    for (const nodara::tx_out& out : tx.vout)
      EXPECT_EQ(std::holds_alternative<nodara::txout_to_tagged_key>(out.target), version >= 15) << +version;
    if (version >= 4) {
      EXPECT_EQ(tx.vout.size(), 1u);
    }
    // The extra holds the public key field alone.
    ASSERT_EQ(tx.extra.size(), 33u);
    EXPECT_EQ(tx.extra[0], 0x01);
  }
}

TEST(MinerTx, PaysTheRewardPlusFeesToTheMinersAccount) {
  for (std::uint8_t version : {1, 4, 14, 15, 16}) {
    nodara::transaction tx;
    const std::uint64_t fee = 123456789;
    ASSERT_TRUE(build(tx, 7, version, version >= 4 ? 1 : 11, fee));
    std::vector<std::size_t> outs;
    std::uint64_t money = 0;
    ASSERT_TRUE(nodara::lookup_acc_outs(miner_account().get_keys(), tx, outs, money)) << +version;
    EXPECT_EQ(outs.size(), tx.vout.size());
    EXPECT_EQ(money, base_reward(version) + fee) << +version;
    // Another account finds nothing.
    nodara::account_base other;
    other.generate();
    outs.clear();
    ASSERT_TRUE(nodara::lookup_acc_outs(other.get_keys(), tx, outs, money));
    EXPECT_TRUE(outs.empty());
  }
}

TEST(MinerTx, VersionsTwoAndThreePayWholeMultiplesOf1e8) {
  const std::uint64_t fee = 123456789;
  for (std::uint8_t version : {2, 3}) {
    nodara::transaction tx;
    ASSERT_TRUE(build(tx, 5, version, 11, fee));
    std::uint64_t sum = 0;
    for (std::uint64_t amount : out_amounts(tx)) {
      EXPECT_EQ(amount % 100000000, 0u) << amount;
      sum += amount;
    }
    const std::uint64_t full = base_reward(version) + fee;
    EXPECT_EQ(sum, full - full % 100000000);
  }
  nodara::transaction tx;
  ASSERT_TRUE(build(tx, 5, 4, 20, fee));
  EXPECT_EQ(nodara::get_outs_money_amount(tx), base_reward(4) + fee);  // not rounded from version 4
}

TEST(MinerTx, OutputLimitFoldsAtHeightZeroAndFromVersion4AndIsRefusedOtherwise) {
  // The folded list is the unlimited one with its smallest amounts added into
  // the next while it is too long.
  for (const auto& [height, version] : std::vector<std::pair<std::size_t, std::uint8_t>>{{0, 2}, {9, 4}, {9, 16}}) {
    nodara::transaction unlimited, limited;
    ASSERT_TRUE(build(unlimited, height, version, 100));
    ASSERT_TRUE(build(limited, height, version, 3));
    amounts expected = out_amounts(unlimited);
    ASSERT_GT(expected.size(), 3u);
    while (expected.size() > 3) {
      expected[1] += expected[0];
      expected.erase(expected.begin());
    }
    EXPECT_EQ(out_amounts(limited), expected) << height << " v" << +version;
  }
  test_support::log_capture log;
  nodara::transaction tx;
  EXPECT_FALSE(build(tx, 9, 2, 3));
  EXPECT_TRUE(log.contains("max_out exceeded"));
  log.clear();
  EXPECT_FALSE(build(tx, 0, 16, 0));
  EXPECT_TRUE(log.contains("max_out must be non-zero"));
}

TEST(MinerTx, ExtraNonceUpTo255Bytes) {
  nodara::transaction tx;
  ASSERT_TRUE(build(tx, 1, 16, 1, 0, std::string(255, '\x07')));
  // Tag, the length as a two-byte varint, the nonce.
  EXPECT_EQ(tx.extra.size(), 33u + 1 + 2 + 255);
  EXPECT_EQ(tx.extra[0], 0x01);  // the public key field comes first
  EXPECT_EQ(tx.extra[33], 0x02);
  EXPECT_EQ(tx.extra[34], 0xff);
  EXPECT_EQ(tx.extra[35], 0x01);
  EXPECT_FALSE(build(tx, 1, 16, 1, 0, std::string(256, '\x07')));
}

TEST(MinerTx, ABlockTooHeavyForTheMedianIsRefused) {
  test_support::log_capture log;
  nodara::transaction tx;
  const std::size_t median = 300000;
  EXPECT_FALSE(nodara::construct_miner_tx(1, median, 0, 2 * median + 1, 0, miner_account().get_keys().account_address,
                                          tx, {}, 1, 16));
  EXPECT_TRUE(log.contains("Block is too big"));
}

TEST(MinerTx, AnAddressThatIsNotAPointIsRefused) {
  test_support::log_capture log;
  nodara::account_public_address bad = miner_account().get_keys().account_address;
  // y = 2 has no x on the curve: the derivation cannot decode it.
  bad.view_public_key = crypto::public_key{};
  bad.view_public_key.data[0] = 2;
  nodara::transaction tx;
  EXPECT_FALSE(nodara::construct_miner_tx(1, 0, 0, 0, 0, bad, tx, {}, 1, 16));
  EXPECT_TRUE(log.contains("while creating outs: failed to generate_key_derivation(<02"));
}

TEST(MinerTx, ARewardOfZeroGivesNoOutputs) {
  // A block exactly twice the median earns nothing.
  nodara::transaction tx;
  ASSERT_TRUE(nodara::construct_miner_tx(1, 300000, 0, 600000, 0, miner_account().get_keys().account_address, tx, {},
                                         1, 16));
  EXPECT_TRUE(tx.vout.empty());
  EXPECT_EQ(tx.vin.size(), 1u);
}

TEST(MinerTx, EveryCallDrawsANewTransactionKey) {
  nodara::transaction a, b;
  ASSERT_TRUE(build(a, 1, 16, 1));
  ASSERT_TRUE(build(b, 1, 16, 1));
  EXPECT_NE(a.extra, b.extra);
  EXPECT_NE(nodara::get_tx_pub_key_from_extra(a), nodara::get_tx_pub_key_from_extra(b));
}

TEST(MinerTx, MaxTransactionWeightByVersion) {
  struct {
    std::uint8_t version;
    std::uint64_t weight;
  } cases[] = {{1, 19400}, {2, 59400}, {4, 59400}, {5, 299400}, {7, 299400}, {8, 149400}, {16, 149400}};
  for (const auto& c : cases) EXPECT_EQ(nodara::max_transaction_weight(c.version), c.weight) << +c.version;
}

}  // namespace
