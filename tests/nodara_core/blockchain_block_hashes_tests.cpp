// The block-hash data a node may carry for a network: checksums over groups
// of 512 block ids and weights, against which a peer's block ids are checked
// before their blocks arrive. The networks' own tables are empty (their data
// cannot be had here), so the test hands the chain data of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "crypto/hash.h"
#include "nodara_core/blockchain.h"
#include "support/block_hash_data.h"
#include "support/scratch_files.h"
#include "support/seeded_random.h"
#include "support/standin_tx_pool.h"

namespace {

constexpr std::size_t GROUP = test_support::BLOCK_HASH_GROUP;
using test_support::block_hash_data;

// A test-network chain (just its genesis block) started with the data.
struct chain_with_data {
  test_support::temp_dir dir;
  test_support::standin_tx_pool pool;
  nodara::Blockchain chain{pool};
  std::vector<std::uint8_t> data;

  explicit chain_with_data(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {
    std::unique_ptr<nodara::BlockchainDB> db(nodara::new_db());
    db->open(dir / "lmdb", nodara::DBF_FAST);
    chain.set_user_options(1, true, 1, nodara::db_nosync, true);
    const auto callback = [this](nodara::network_type) {
      return lattis::span<const std::uint8_t>(data.data(), data.size());
    };
    if (!chain.init(db.get(), nodara::TESTNET, true, nullptr, 0, callback)) ADD_FAILURE() << "init failed";
    db.release();
  }
};

TEST(BlockchainBlockHashes, APeersIdsArePrevalidatedGroupByGroup) {
  // The ids of the first 1024 blocks: the genesis block's, then arbitrary.
  std::vector<crypto::hash> ids(2 * GROUP);
  std::vector<std::uint64_t> weights(2 * GROUP);
  std::mt19937_64 rng(test_support::test_seed("block hash data"));
  {
    chain_with_data probe({});
    ids[0] = probe.chain.get_block_id_by_height(0);
    weights[0] = probe.chain.get_db().get_block_weight(0);
  }
  for (std::size_t i = 1; i < ids.size(); ++i) {
    for (auto& byte : ids[i].data) byte = static_cast<char>(rng());
    weights[i] = 100 + rng() % 1000;
  }
  chain_with_data c(block_hash_data(ids, weights, 2));
  EXPECT_TRUE(c.chain.is_within_compiled_block_hash_area(2 * GROUP - 1));
  EXPECT_FALSE(c.chain.is_within_compiled_block_hash_area(2 * GROUP));

  const std::vector<crypto::hash> sent(ids.begin() + 1, ids.end());
  const std::vector<std::uint64_t> sent_weights(weights.begin() + 1, weights.end());
  EXPECT_EQ(c.chain.prevalidate_block_hashes(1, sent, sent_weights), sent.size());
  EXPECT_EQ(c.chain.prevalidate_block_hashes(1, sent, {}), sent.size()) << "ids alone";

  // A wrong id in the second group: only the first group is usable.
  std::vector<crypto::hash> altered = sent;
  altered[700].data[0] ^= 1;
  chain_with_data fresh(block_hash_data(ids, weights, 2));
  EXPECT_EQ(fresh.chain.prevalidate_block_hashes(1, altered, {}), GROUP - 1);
  // A wrong weight likewise.
  std::vector<std::uint64_t> heavier = sent_weights;
  ++heavier[10];
  chain_with_data fresh2(block_hash_data(ids, weights, 2));
  EXPECT_EQ(fresh2.chain.prevalidate_block_hashes(1, sent, heavier), 0u);
  // Weights that do not pair with the ids.
  EXPECT_EQ(fresh2.chain.prevalidate_block_hashes(1, sent, {1, 2, 3}), 0u);
  // No ids: nothing usable, and no division of an empty range.
  EXPECT_EQ(fresh2.chain.prevalidate_block_hashes(1, {}, {}), 0u);
}

TEST(BlockchainBlockHashes, MalformedDataLoadsNothing) {
  std::vector<crypto::hash> ids(GROUP);
  std::vector<std::uint64_t> weights(GROUP);
  const std::vector<std::uint8_t> good = block_hash_data(ids, weights, 1);
  struct {
    const char* name;
    std::vector<std::uint8_t> data;
  } const cases[] = {
      {"empty", {}},
      {"only the count", {1, 0, 0, 0}},
      {"one byte short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"count too large", [&] {
         std::vector<std::uint8_t> d = good;
         d[3] = 8;
         return d;
       }()},
      {"a count of more groups than given", [&] {
         std::vector<std::uint8_t> d = good;
         d[0] = 2;
         return d;
       }()},
  };
  for (const auto& c : cases) {
    chain_with_data chain(c.data);
    EXPECT_FALSE(chain.chain.is_within_compiled_block_hash_area(0)) << c.name;
  }
}

}  // namespace
