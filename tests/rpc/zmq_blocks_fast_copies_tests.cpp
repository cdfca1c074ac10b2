// The blocks of a ZeroMQ get_blocks_fast answer, copied inside the store's
// read and parsed after it: each kind of bad copy ends the parse with the
// text the answer has always carried for it, the first failing block's text
// is the one reported, and inside a block the block itself is judged first,
// then the count of its transactions, then each transaction.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "rpc/zmq_blocks_fast_copies.h"
#include "support/chain_fixture.h"

namespace {

using nodara::rpc::copied_block;
using test_support::chain_fixture;

constexpr const char* BLOCK_FAILURE = "failed retrieving a requested block";
constexpr const char* COUNT_FAILURE = "incorrect number of transactions retrieved for block";
constexpr const char* TX_FAILURE = "failed retrieving a requested transaction";

// Two blocks of the fixture's chain: the first with two transfers, the
// second with one.
struct two_blocks_with_transfers {
  two_blocks_with_transfers() {
    f.add_blocks_until_spendable(0, 3);
    const std::vector<nodara::transaction> first = f.transfers({{0, 1, 1000000}, {0, 2, 2000000}});
    const nodara::transaction second = f.transfer(0, 3, 3000000);
    f.add_block(0, first);
    f.add_block(0, {second});
    heights = {f.height() - 2, f.height() - 1};
  }

  // The copies the store's walk would make, with made-up output indices (the
  // parse only carries them over).
  std::vector<copied_block> copies(bool prune) const {
    std::vector<copied_block> made;
    std::uint64_t index = 100;
    for (const std::uint64_t h : heights) {
      copied_block& copy = made.emplace_back();
      copy.blob = f.block_blob(h);
      copy.output_indices.push_back({index++});
      for (nodara::transaction tx : f.block_txs(h)) {
        tx.pruned = prune;
        copy.txs.push_back(nodara::tx_to_blob(tx));
        copy.output_indices.push_back({index++, index++});
      }
    }
    return made;
  }

  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  std::vector<std::uint64_t> heights;
};

void cut(nodara::blobdata& blob) { blob.resize(blob.size() / 2); }

TEST(BlocksFastCopies, FailuresAndTheirOrder) {
  const two_blocks_with_transfers chain;
  struct row {
    const char* name;
    bool prune;
    std::function<void(std::vector<copied_block>&)> damage;
    std::string failure;
    std::size_t reached;  // blocks the parse got to, the failing one included
  };
  const auto none = [](std::vector<copied_block>&) {};
  const row rows[] = {
      {"sound copies", false, none, "", 2},
      {"sound pruned copies", true, none, "", 2},
      {"a block cut short", false, [](auto& c) { cut(c[0].blob); }, BLOCK_FAILURE, 1},
      {"a transaction missing", false, [](auto& c) { c[0].txs.pop_back(); }, COUNT_FAILURE, 1},
      {"a transaction too many", false, [](auto& c) { c[1].txs.push_back(c[0].txs[0]); }, COUNT_FAILURE, 2},
      {"a transaction cut short", false, [](auto& c) { cut(c[0].txs[1]); }, TX_FAILURE, 1},
      {"a pruned transaction cut short", true, [](auto& c) { cut(c[0].txs[0]); }, TX_FAILURE, 1},
      {"a later block failing after a sound one", false, [](auto& c) { cut(c[1].txs[0]); }, TX_FAILURE, 2},
      {"the first failing block's text is reported", false,
       [](auto& c) {
         cut(c[0].txs[0]);
         cut(c[1].blob);
       },
       TX_FAILURE, 1},
      {"the block before its count", false,
       [](auto& c) {
         cut(c[0].blob);
         c[0].txs.pop_back();
       },
       BLOCK_FAILURE, 1},
      {"the count before the transactions", false,
       [](auto& c) {
         c[0].txs.pop_back();
         cut(c[0].txs[0]);
       },
       COUNT_FAILURE, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<copied_block> copies = chain.copies(r.prune);
    const std::vector<copied_block> sound = copies;
    r.damage(copies);
    std::vector<nodara::rpc::block_with_transactions> blocks;
    std::vector<std::vector<std::vector<std::uint64_t>>> indices;
    EXPECT_EQ(nodara::rpc::parse_copied_blocks(copies, r.prune, blocks, indices), r.failure);
    ASSERT_EQ(blocks.size(), r.reached);
    ASSERT_EQ(indices.size(), r.reached);
    if (!r.failure.empty()) continue;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const std::uint64_t h = chain.heights[b];
      EXPECT_EQ(nodara::get_block_hash(blocks[b].block), nodara::get_block_hash(chain.f.block_at(h)));
      ASSERT_EQ(blocks[b].transactions.size(), chain.f.block_txs(h).size());
      for (std::size_t t = 0; t < blocks[b].transactions.size(); ++t)
        EXPECT_EQ(nodara::get_transaction_prefix_hash(blocks[b].transactions[t]),
                  nodara::get_transaction_prefix_hash(chain.f.block_txs(h)[t]));
      EXPECT_EQ(indices[b], sound[b].output_indices);
      EXPECT_TRUE(copies[b].blob.empty() && copies[b].txs.empty()) << "a parsed copy was kept";
    }
  }
}

}  // namespace
