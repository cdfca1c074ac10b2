// The walk of served blocks against the store's older readers, an
// independent route to the same records: get_blocks_from for the block and
// transaction blobs, and each transaction's output index list found by its
// hash. On a chain whose blocks hold transactions of both versions, in a
// whole store and in a pruned copy (where the blocks below the tip zone
// outside the copy's stripe have lost their prunable parts).
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/pruning.h"
#include "store_fixture.h"
#include "support/seeded_random.h"

// Named, not anonymous: the store's test files compile in batches.
namespace served_walk_test {

using store_test::built_block;
using store_test::chain_builder;
using store_test::open_store;

// Blocks past the tip zone, so that a pruned copy prunes the first ones.
constexpr std::uint64_t CHAIN_HEIGHT = tools::PRUNING_TIP_BLOCKS + 200;
// Stripe 2 prunes the first stripe's blocks.
const std::uint32_t PRUNING_SEED = tools::make_pruning_seed(2, 3);

// What a walk handed over, copied out of the views.
struct served {
  std::vector<std::string> blocks;
  std::vector<std::vector<std::string>> txs;
  std::vector<std::vector<std::vector<std::uint64_t>>> indices;
};

class recorder final : public nodara::served_blocks_visitor {
 public:
  void visit(const nodara::served_block_view& block) override {
    got.blocks.emplace_back(reinterpret_cast<const char*>(block.blob.data()), block.blob.size());
    std::vector<std::string>& txs = got.txs.emplace_back();
    for (const auto& tx : block.txs) {
      txs.emplace_back(reinterpret_cast<const char*>(tx.pruned.data()), tx.pruned.size());
      txs.back().append(reinterpret_cast<const char*>(tx.prunable.data()), tx.prunable.size());
    }
    auto& lists = got.indices.emplace_back();
    for (const nodara::stored_output_indices& list : block.output_indices) list.copy_to(lists.emplace_back());
  }
  served got;
};

// The same blocks through get_blocks_from and the look-ups by hash.
served through_older_readers(const nodara::BlockchainDB& db, const nodara::served_blocks_query& q) {
  std::vector<nodara::block_blob_entry> entries;
  db.get_blocks_from(q.start_height, q.min_blocks, q.max_blocks, q.max_txs, q.max_bytes, entries, q.pruned, true,
                     true);
  served out;
  for (const nodara::block_blob_entry& entry : entries) {
    out.blocks.push_back(entry.first.first);
    std::vector<std::string>& txs = out.txs.emplace_back();
    for (const auto& tx : entry.second) txs.push_back(tx.second);
    std::uint64_t miner_id = 0;
    if (!db.tx_exists(entry.first.second, miner_id)) throw std::runtime_error("no miner transaction");
    out.indices.push_back(db.get_tx_amount_output_indices(miner_id, entry.second.size() + 1));
  }
  return out;
}

struct walk_case {
  const char* name;
  bool pruned_store;
  std::uint64_t start;
  std::size_t max_blocks;
  std::size_t max_txs;
  std::size_t max_bytes;
  bool pruned;
};

const walk_case CASES[] = {
    {"whole store, from genesis, whole", false, 0, 1000, 20000, 100 << 20, false},
    {"whole store, from genesis, pruned", false, 0, 1000, 20000, 100 << 20, true},
    {"whole store, cut by transactions", false, 10, 1000, 7, 100 << 20, false},
    {"whole store, cut by bytes", false, 10, 1000, 20000, 1, true},
    {"whole store, to the top", false, CHAIN_HEIGHT - 20, 1000, 20000, 100 << 20, false},
    {"pruned store, pruned blocks, pruned", true, 0, 300, 20000, 100 << 20, true},
    {"pruned store, tip zone, whole", true, CHAIN_HEIGHT - 50, 1000, 20000, 100 << 20, false},
};

void build_chain(open_store& store) {
  chain_builder builder(test_support::test_seed("LmdbServedBlocks"));
  crypto::hash prev = crypto::null_hash;
  store->batch_start(1000, 0);
  for (std::uint64_t h = 0; h < CHAIN_HEIGHT; ++h) {
    std::vector<nodara::transaction> txs;
    const bool busy = h < 120 || h + 40 > CHAIN_HEIGHT;
    if (busy && h % 3 == 0) txs.push_back(builder.rct_tx(1, 2, 2));
    if (busy && h % 3 == 1) txs.push_back(builder.rct_tx(2, 2, 2));
    if (h % 29 == 0) txs.push_back(builder.v1_tx({10}, {5, 5}, 1));
    const built_block b = builder.block_on(prev, h, std::move(txs), 1, h % 5 == 0 ? 2 : 1);
    store->add_block({b.blk, b.blob}, 100, 100, 1, 1, b.txs);
    prev = b.hash;
    if (h % 1000 == 999) {
      store->batch_stop();
      store->batch_start(1000, 0);
    }
  }
  store->batch_stop();
}

TEST(LmdbServedBlocks, TheWalkReadsWhatTheOlderReadersReadInWholeAndPrunedStores) {
  open_store whole;
  build_chain(whole);
  open_store pruned(nodara::DBF_FAST, "pruned");
  pruned.close();
  boost::filesystem::copy_file(whole.path() + "/data.mdb", pruned.path() + "/data.mdb",
                               boost::filesystem::copy_options::overwrite_existing);
  pruned.reopen();
  ASSERT_TRUE(pruned->prune_blockchain(PRUNING_SEED));

  for (const walk_case& c : CASES) {
    SCOPED_TRACE(c.name);
    nodara::BlockchainDB& db = c.pruned_store ? pruned.db() : whole.db();
    nodara::served_blocks_query q;
    q.start_height = c.start;
    q.min_blocks = 3;
    q.max_blocks = c.max_blocks;
    q.max_txs = c.max_txs;
    q.max_bytes = c.max_bytes;
    q.pruned = c.pruned;
    q.output_indices = true;
    recorder walked;
    db.walk_served_blocks(q, walked);
    const served expected = through_older_readers(db, q);
    ASSERT_FALSE(expected.blocks.empty());
    EXPECT_EQ(walked.got.blocks, expected.blocks);
    EXPECT_EQ(walked.got.txs, expected.txs);
    EXPECT_EQ(walked.got.indices, expected.indices);
  }

  // Whole transactions of blocks the copy has pruned are not there to serve:
  // the walk refuses as the older reader does, and hands nothing over.
  nodara::served_blocks_query whole_of_pruned;
  whole_of_pruned.max_blocks = 100;
  whole_of_pruned.max_txs = 20000;
  whole_of_pruned.max_bytes = 100 << 20;
  whole_of_pruned.output_indices = true;
  recorder none;
  EXPECT_THROW(pruned->walk_served_blocks(whole_of_pruned, none), nodara::DB_ERROR);
  EXPECT_TRUE(none.got.blocks.empty());
  std::vector<nodara::block_blob_entry> entries;
  EXPECT_THROW(pruned->get_blocks_from(0, 3, 100, 20000, 100 << 20, entries, false, true, true), nodara::DB_ERROR);
}

}  // namespace served_walk_test
