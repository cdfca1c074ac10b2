// The chain fixture gives valid chains: blocks linked to their parents with
// the version, vote, timestamp and miner transaction the chain asks for;
// transfers whose rings name real chain outputs by their global indices and
// verify against them, and whose receivers find the money; forks, double
// spends and the named invalid blocks; and blobs that parse back to the same
// blocks.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodara_basic/network_config.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/genesis.h"
#include "nodara_core/pow_hash.h"
#include "nodara_core/tx_verification_utils.h"
#include "ringct/rctSigs_verify.h"
#include "support/chain_fixture.h"
#include "support/test_clock.h"

namespace {

using test_support::chain_fixture;

// The checks a node makes of a block's form against the fixture's own view
// of the chain: parent, version and vote, timestamp order, miner transaction.
void expect_well_formed(const chain_fixture& chain, std::uint64_t height) {
  // The height must be at least 1, because the parent is read at height - 1, which wraps round in
  // unsigned arithmetic at 0. Callers start at 1 or pass chain.height() - 1 after adding a block.
  const nodara::block& b = chain.block_at(height);
  EXPECT_EQ(b.prev_id, nodara::get_block_hash(chain.block_at(height - 1)));
  EXPECT_EQ(b.major_version, chain.version_at(height));
  EXPECT_EQ(b.minor_version, b.major_version);
  EXPECT_GT(b.timestamp, chain.block_at(height - 1).timestamp);
  const nodara::transaction& miner = b.miner_tx;
  // A failed ASSERT returns from this helper only, not from the test that called it, so a loop
  // over heights goes on to the next block.
  ASSERT_EQ(miner.vin.size(), 1u);
  EXPECT_EQ(nodara::get_block_height(b), height);
  EXPECT_EQ(miner.unlock_time, height + 60);
  EXPECT_TRUE(nodara::check_output_types(miner, b.major_version));

  // The miner transaction counts towards the block's weight but pays no fee, so it starts the
  // weight sum and is left out of the fee sum.
  std::uint64_t fees = 0, weight = nodara::get_transaction_weight(miner);
  for (const nodara::transaction& tx : chain.block_txs(height)) {
    fees += nodara::get_tx_fee(tx);
    weight += nodara::get_transaction_weight(tx);
  }
  // Only the number of hashes is compared here, not the hashes themselves.
  ASSERT_EQ(b.tx_hashes.size(), chain.block_txs(height).size());
  std::uint64_t generated_before = 0;
  // Coins made before this block are summed afresh from genesis, independently of the fixture's
  // own count. Fees are taken off each miner payout because they are old coins changing hands: a
  // payout of 105 with fees of 5 adds 100. The loop stops short of this height because the reward
  // depends on what existed before the block.
  for (std::uint64_t h = 0; h < height; ++h) {
    std::uint64_t block_fees = 0;
    for (const nodara::transaction& tx : chain.block_txs(h)) block_fees += nodara::get_tx_fee(tx);
    generated_before += nodara::get_outs_money_amount(chain.block_at(h).miner_tx) - block_fees;
  }
  std::uint64_t reward = 0;
  ASSERT_TRUE(nodara::get_block_reward(0, weight, generated_before, reward, b.major_version));
  // Versions 2 and 3 pay whole multiples of 1e8 only.
  const std::uint64_t due = b.major_version == 2 || b.major_version == 3 ? (reward + fees) / 100000000 * 100000000
                                                                         : reward + fees;
  // In versions 2 and 3 the sum is rounded down, not the reward alone: a reward of 150000000 with
  // fees of 60000000 gives 210000000 and pays 200000000, where rounding the reward first would
  // lose the carry. In other versions the payout must match to the last unit.
  EXPECT_EQ(nodara::get_outs_money_amount(miner), due) << "height " << height;

  // The blob is the block.
  const nodara::blobdata blob = chain.block_blob(height);
  nodara::block parsed;
  crypto::hash id{};
  ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(blob), parsed, id));
  EXPECT_EQ(id, nodara::get_block_hash(b));
}

// Verifies a transfer as the chain would: its rings are looked up among the
// chain's outputs by class and global index.
void expect_valid_transfer(const chain_fixture& chain, const nodara::transaction& built, std::uint8_t version) {
  // What gets verified is the copy parsed back from the blob, not the object the fixture built, so
  // anything the blob does not carry cannot help the checks pass.
  const nodara::blobdata blob = nodara::tx_to_blob(built);
  nodara::transaction tx;
  ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), tx, true));
  nodara::tx_verification_context tvc{};
  EXPECT_TRUE(nodara::ver_non_input_consensus(tx, tvc, version));

  rct::ctkeyM rings;
  for (const auto& input : tx.vin) {
    // std::get throws on any other kind of input, so this helper takes transfers and not miner
    // transactions.
    const auto& in = std::get<nodara::txin_to_key>(input);
    rings.emplace_back();
    // Offsets are stored as a first index followed by differences: 5, 3, 2 name the outputs 5, 8
    // and 10.
    for (std::uint64_t index : nodara::relative_offsets_to_absolute(in.key_offsets)) {
      const test_support::chain_output& member = chain.output_at(in.amount, index);
      // chain.height() is the height of the next block, the earliest one that could hold this
      // transfer. A miner output of block 5 unlocks at 65, so it may appear in a ring once the
      // chain holds 65 blocks.
      EXPECT_LE(member.unlock_time, chain.height());
      // Decoys must be old enough too, not just the output really spent: a member from block 7
      // needs a chain height of at least 17.
      EXPECT_LE(member.height + 10, chain.height());
      // Order matters: rings[i][j] has to be the output named by the j-th offset of input i, since
      // the signatures are checked position by position.
      rings.back().push_back(member.key);
    }
  }
  const crypto::hash prefix_hash = nodara::get_transaction_prefix_hash(tx);
  // Version 1 transactions carry one ring signature per input, made over the prefix hash and the
  // members' one-time keys alone, so the second half of each rct::ctkey is not used.
  if (tx.version == 1) {
    for (std::size_t i = 0; i < tx.vin.size(); ++i) {
      std::vector<crypto::public_key> keys;
      for (const rct::ctkey& m : rings[i]) keys.push_back(rct::rct2pk(m.dest));
      std::vector<const crypto::public_key*> ptrs;
      // Addresses are taken only once keys is complete; taken while it was still growing, a
      // reallocation would leave them dangling.
      for (const auto& k : keys) ptrs.push_back(&k);
      EXPECT_TRUE(crypto::check_ring_signature(prefix_hash, std::get<nodara::txin_to_key>(tx.vin[i]).k_image,
                                               ptrs.data(), ptrs.size(), tx.signatures[i].data()));
    }
    return;
  }
  // The parsed transaction lacks the ring keys its signatures refer to. This step fills them in
  // from the prefix hash and the rings, so it has to come before either verification below.
  ASSERT_TRUE(nodara::Blockchain::expand_transaction_2(tx, prefix_hash, rings));
  if (tx.rct_signatures.type == rct::RctFull)
    EXPECT_TRUE(rct::verRct(tx.rct_signatures, false));
  else
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(tx.rct_signatures));
}

TEST(ChainFixture, StartsWithTheFakeChainGenesisAndItsHardForkList) {
  chain_fixture chain(test_support::hard_forks_borromean());
  const nodara::config_t& config = nodara::get_config(nodara::FAKECHAIN);
  nodara::block genesis;
  ASSERT_TRUE(nodara::generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce));
  // Height counts blocks, genesis included: the top block sits at height() - 1, and height() is
  // where the next one goes. The other tests rely on this.
  EXPECT_EQ(chain.height(), 1u);
  EXPECT_EQ(chain.top_id(), nodara::get_block_hash(genesis));

  const auto* forks = chain.options().hard_forks;
  ASSERT_NE(forks, nullptr);
  EXPECT_EQ(forks[0], (std::pair<std::uint8_t, std::uint64_t>{1, 0}));
  EXPECT_EQ(forks[1], (std::pair<std::uint8_t, std::uint64_t>{7, 1}));
  // The list is handed over as a bare pointer without a length, so an entry with version 0 marks
  // its end.
  EXPECT_EQ(forks[2].first, 0);
  EXPECT_EQ(chain.options().long_term_block_weight_window, 0u);
  EXPECT_EQ(chain.version_at(0), 1);
  EXPECT_EQ(chain.version_at(1), 7);
  EXPECT_EQ(chain.version_at(1000), 7);
}

TEST(ChainFixture, BlocksAreWellFormedAtEveryVersion) {
  // The last list crosses six forks within 15 blocks: version 1 at heights 1 and 2, then 2 from 3,
  // 3 from 5, 4 from 7, 12 from 9, 15 from 11 and 16 from 13. Heights 3 to 6 therefore exercise
  // the rounded payout.
  for (const auto& forks : {test_support::hard_forks_v1(), test_support::hard_forks_borromean(),
                            test_support::hard_forks_current(),
                            test_support::hard_fork_list{{1, 0}, {2, 3}, {3, 5}, {4, 7}, {12, 9}, {15, 11}, {16, 13}}}) {
    chain_fixture chain(forks);
    chain.add_blocks(15, 1);
    for (std::uint64_t h = 1; h < chain.height(); ++h) expect_well_formed(chain, h);
    // Account 1 mined every block after genesis, so it alone of these two may hold money.
    EXPECT_GT(chain.balance(1), 0u);
    EXPECT_EQ(chain.balance(0), 0u);
  }
}

// The parameter is the fork list the chain starts with, so one test body covers the different
// signature forms that expect_valid_transfer tells apart.
class ChainFixtureTransfers : public ::testing::TestWithParam<test_support::hard_fork_list> {};

TEST_P(ChainFixtureTransfers, SpendRealRingMembersAndPayTheReceiver) {
  chain_fixture chain(GetParam());
  chain.add_blocks_until_spendable(0, 3);
  // Transfers are judged by the rules of the next block, the one they will go into, not by those
  // of the current top.
  const std::uint8_t version = chain.version_at(chain.height());
  const std::uint64_t before = chain.balance(2);
  std::vector<nodara::transaction> txs;
  txs.push_back(chain.transfer(0, 2, 1000000));
  txs.push_back(chain.transfer(0, 3, 2000000, chain_fixture::DEFAULT_FEE, nodara::subaddress_index{0, 1}));
  for (const auto& tx : txs) expect_valid_transfer(chain, tx, version);

  // A transfer spends outputs no other transfer of the fixture spends.
  std::set<std::size_t> spent;
  // Both transfers are built before either is in a block, so the fixture has to set outputs aside
  // when it builds a transfer. The insert reports false if an id comes up twice.
  for (const auto& tx : txs)
    for (std::size_t id : chain.inputs_of(tx)) EXPECT_TRUE(spent.insert(id).second);

  // Account 1 mines this block, so neither receiver gets a miner payout and the balance of account
  // 2 rises by exactly the amount sent.
  chain.add_block(1, txs);
  expect_well_formed(chain, chain.height() - 1);
  EXPECT_EQ(chain.balance(2), before + 1000000);
  bool found_subaddress = false;
  // An output without a known owner holds an empty optional, which never equals 3. The flag keeps
  // the test from passing when no output matches at all.
  for (const auto& out : chain.outputs())
    if (out.owner == std::optional<std::size_t>(3) && out.subaddress == nodara::subaddress_index{0, 1}) {
      EXPECT_EQ(out.amount, 2000000u);
      found_subaddress = true;
    }
  EXPECT_TRUE(found_subaddress);
  // The money received is spendable ten blocks later.
  chain.add_blocks(10, 1);
  // If the money arrived in block H, the chain's height is now H + 11, which meets the ten-block
  // age rule. The amount and fee come to 501000, within the 1000000 received.
  nodara::transaction onward = chain.transfer(2, 1, 500000, 1000);
  expect_valid_transfer(chain, onward, version);
}

INSTANTIATE_TEST_SUITE_P(, ChainFixtureTransfers,
                         ::testing::Values(test_support::hard_forks_v1(), test_support::hard_forks_borromean(),
                                           test_support::hard_fork_list{{1, 0}, {9, 1}},
                                           test_support::hard_fork_list{{1, 0}, {10, 1}},
                                           test_support::hard_fork_list{{1, 0}, {13, 1}},
                                           test_support::hard_forks_current()),
                         [](const ::testing::TestParamInfo<test_support::hard_fork_list>& info) {
                           // The name comes from the version of the last fork, so {1, 0}, {9, 1}
                           // becomes version_9. Test names must be unique: two lists ending in the
                           // same version would clash.
                           return "version_" + std::to_string(info.param.back().first);
                         });

TEST(ChainFixture, ForksShareTheChainUpToTheirHeightAndThenGrowApart) {
  chain_fixture chain(test_support::hard_forks_borromean());
  chain.add_blocks_until_spendable(0, 2);
  // This is the height the block with the transfer will take. A fork at it keeps blocks 0 to split
  // - 1, so the transfer is left out.
  const std::uint64_t split = chain.height();
  const nodara::transaction tx = chain.transfer(0, 1, 5000);
  chain.add_block(0, {tx});
  chain.add_blocks(2);

  chain_fixture fork = chain.fork_at(split);
  EXPECT_EQ(fork.height(), split);
  EXPECT_EQ(fork.top_id(), nodara::get_block_hash(chain.block_at(split - 1)));
  // The equality also needs account 1 to mine nothing after the split, or its payouts would widen
  // the difference beyond 5000.
  EXPECT_EQ(fork.balance(1), chain.balance(1) - 5000);
  // The spent outputs are free again on the fork: it can spend them otherwise.
  for (std::size_t id : chain.inputs_of(tx)) EXPECT_FALSE(fork.outputs()[id].spent);
  fork.add_blocks(4, 2);
  EXPECT_EQ(fork.height(), split + 4);
  EXPECT_NE(fork.block_at(split).hash, chain.block_at(split).hash);
  EXPECT_EQ(fork.block_at(split).prev_id, chain.block_at(split).prev_id);
  // The fork has split + 4 blocks against split + 3 on the chain. The first three rewards after
  // the split cancel out, since the transfer's fee is not new money, which leaves the fork's last
  // block. That block holds no transfers, so its whole payout is newly made coins.
  EXPECT_EQ(fork.generated_coins() - chain.generated_coins(),
            nodara::get_outs_money_amount(fork.block_at(split + 3).miner_tx));
}

TEST(ChainFixture, ADoubleSpendReusesTheKeyImages) {
  chain_fixture chain(test_support::hard_forks_borromean());
  chain.add_blocks_until_spendable(0, 1);
  const nodara::transaction first = chain.transfer(0, 1, 5000);
  // The inputs are named outright because a plain transfer would pick outputs that the first one
  // had not taken.
  const nodara::transaction second = chain.transfer_spending(0, 2, 7000, chain.inputs_of(first));
  EXPECT_NE(nodara::get_transaction_hash(first), nodara::get_transaction_hash(second));
  std::set<std::string> images;
  // Key images are kept as strings to give the set an ordering; the explicit length of 32 keeps
  // any zero bytes inside them.
  for (const auto& in : first.vin)
    images.insert(std::string(reinterpret_cast<const char*>(std::get<nodara::txin_to_key>(in).k_image.data), 32));
  for (const auto& in : second.vin)
    EXPECT_TRUE(images.count(std::string(reinterpret_cast<const char*>(std::get<nodara::txin_to_key>(in).k_image.data), 32)));
  // Taken alone, the second transfer is fully valid. Only a chain or pool that already holds the
  // first can tell that it spends twice.
  expect_valid_transfer(chain, second, chain.version_at(chain.height()));
}

TEST(ChainFixture, InvalidBlocksAreBrokenInTheirOneWay) {
  chain_fixture chain(test_support::hard_forks_borromean());
  // An early timestamp can only be made on a long enough chain; on genesis alone the fixture
  // throws, as the last check of this test shows.
  chain.add_blocks(61);
  // The sound block is the baseline for every case. Neither it nor the broken ones are added, so
  // all of them build on the same parent.
  const nodara::block good = chain.make_block(0, {});
  using test_support::invalid_block;
  struct {
    invalid_block kind;
    // The lambdas below capture nothing, which is what lets them convert to this plain function
    // pointer.
    bool (*broken)(const nodara::block& good, const nodara::block& bad);
  } cases[] = {
      {invalid_block::wrong_prev_id, [](const auto& g, const auto& b) { return b.prev_id != g.prev_id; }},
      {invalid_block::wrong_major_version,
       [](const auto& g, const auto& b) { return b.major_version == g.major_version + 1; }},
      {invalid_block::timestamp_too_early, [](const auto& g, const auto& b) { return b.timestamp < g.timestamp - 60 * 60; }},
      {invalid_block::timestamp_too_late,
       [](const auto&, const auto& b) { return b.timestamp > test_support::wall_seconds() + 7200; }},
      {invalid_block::miner_tx_overpays,
       [](const auto& g, const auto& b) {
         // One unit too many is the smallest overpayment there is, so a check that allows any
         // slack would miss it.
         return nodara::get_outs_money_amount(b.miner_tx) == nodara::get_outs_money_amount(g.miner_tx) + 1;
       }},
      {invalid_block::miner_tx_wrong_height,
       [](const auto& g, const auto& b) { return nodara::get_block_height(b) == nodara::get_block_height(g) + 1; }},
      {invalid_block::miner_tx_wrong_unlock,
       [](const auto& g, const auto& b) { return b.miner_tx.unlock_time + 1 == g.miner_tx.unlock_time; }},
      {invalid_block::unknown_transaction, [](const auto&, const auto& b) { return b.tx_hashes.size() == 1; }},
  };
  for (const auto& c : cases) {
    const nodara::block bad = chain.make_invalid_block(c.kind);
    EXPECT_TRUE(c.broken(good, bad)) << static_cast<int>(c.kind);
    // A hash cached before the block was altered would still name it by its old contents, so the
    // cache must not be marked valid.
    EXPECT_FALSE(bad.is_hash_valid());
  }
  EXPECT_THROW(chain_fixture(test_support::hard_forks_borromean()).make_invalid_block(invalid_block::timestamp_too_early),
               std::logic_error);
}

TEST(ChainFixture, ABlockTooHeavyForTheFullRewardIsRefused) {
  chain_fixture chain(test_support::hard_forks_v1());
  chain.add_blocks_until_spendable(0, 200);
  std::vector<nodara::transaction> txs;
  try {
    // Building stays inside the try because running out of outputs throws here, while the weight
    // refusal comes from make_block; the two exception types tell these endings apart.
    for (int i = 0; i < 200; ++i) txs.push_back(chain.transfer(0, 1, 1000 + i, 100));
    chain.make_block(0, txs);
    ADD_FAILURE() << "a block of " << txs.size() << " transfers fit in 20000 bytes";
  } catch (const std::logic_error& e) {
    // The message is checked because the fixture throws std::logic_error for other refusals too,
    // such as an early timestamp it cannot make.
    EXPECT_NE(std::string(e.what()).find("above the full-reward weight"), std::string::npos) << e.what();
  } catch (const std::runtime_error&) {
    // Ran out of outputs before the block grew too heavy: not what this tests.
    ADD_FAILURE() << "the sender ran out of outputs after " << txs.size() << " transfers";
  }
}

TEST(ChainFixture, CheapPowHashScopeChoosesTheCheapHashWhileItLives) {
  chain_fixture chain(test_support::hard_forks_current());
  chain.add_blocks(3);
  const nodara::block& b = chain.block_at(2);
  crypto::hash seed{};
  // Declared outside the inner block so that the value outlives the scope and can be compared with
  // the real hash afterwards.
  crypto::hash cheap{};
  EXPECT_EQ(test_support::test_pow_hash(), nodara::real_pow_hash);
  {
    // The switch lasts as long as this object: the closing brace destroys it and brings the real
    // hash back, which the next check confirms.
    test_support::cheap_pow_hash_scope scope;
    cheap = nodara::block_pow_hash(test_support::test_pow_hash(), nullptr, b, 2, &seed);
    const nodara::blobdata blob = nodara::get_block_hashing_blob(b);
    EXPECT_EQ(cheap, crypto::fast_hash(blob.data(), blob.size()));
  }
  EXPECT_EQ(test_support::test_pow_hash(), nodara::real_pow_hash);
  // The arguments are the same as in the cheap call, so a different result can only come from the
  // choice of hash function.
  EXPECT_NE(nodara::block_pow_hash(nodara::real_pow_hash, nullptr, b, 2, &seed), cheap);
}

}  // namespace

namespace {

// Transfers built on several threads at once are each valid, spend outputs
// no other one spends, and fit in one block together.
TEST(ChainFixtureConcurrency, ParallelTransfersAreValidAndDisjoint) {
  chain_fixture chain(test_support::hard_forks_borromean());
  chain.add_blocks_until_spendable(0, 8);
  std::vector<chain_fixture::transfer_request> requests;
  // Receivers go round accounts 1, 2 and 3, and each amount is 1000 + i, so every payment can be
  // told apart. Requests 0, 3 and 6 go to account 1.
  for (std::size_t i = 0; i < 8; ++i) requests.push_back({0, 1 + i % 3, 1000 + i, 500, std::nullopt});
  const std::vector<nodara::transaction> txs = chain.transfers(requests);
  ASSERT_EQ(txs.size(), requests.size());
  std::set<std::size_t> spent;
  for (const nodara::transaction& tx : txs) {
    expect_valid_transfer(chain, tx, chain.version_at(chain.height()));
    // Two threads taking the same output would show up here as a repeated id.
    for (std::size_t id : chain.inputs_of(tx)) EXPECT_TRUE(spent.insert(id).second);
  }
  const std::uint64_t before = chain.balance(1);
  chain.add_block(0, txs);
  // Account 0 mines the block, so account 1 gains just its three payments, 3009 in all.
  EXPECT_EQ(chain.balance(1), before + 1000 + 1003 + 1006);
}

}  // namespace
