// The chain's answers to peers and RPC clients: sparse chain histories, the
// split point of a peer's history with the hashes, chain entries or blocks
// after it, and blocks and transactions by height, hash list and object
// request, with the limits on counts.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

using nodara::block;
using nodara::transaction;
using test_support::chain_fixture;
using test_support::chain_node;

namespace {

// Turns a history back into heights by scanning the fixture's blocks from 0 for each id. An id the
// fixture doesn't hold comes out as f.height(), one past the top, so a foreign id shows as a wrong
// number in the comparison instead of vanishing.
std::vector<std::uint64_t> heights_of(const std::list<crypto::hash>& history, const chain_fixture& f) {
  std::vector<std::uint64_t> heights;
  for (const crypto::hash& id : history) {
    std::uint64_t h = 0;
    while (h < f.height() && nodara::get_block_hash(f.block_at(h)) != id) ++h;
    heights.push_back(h);
  }
  return heights;
}

TEST(BlockchainHistory, SparseHistoriesOfChainsOfSeveralLengths) {
  // Declared first, so it is destroyed last and stays in force while the fixture and the node
  // build and check blocks.
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  chain_node node(f);
  // The expected lists hold the eleven newest blocks one by one, then gaps that double (2, 4, 8
  // and so on), then genesis. For 20 blocks: 19 down to 9, then 9 - 2 = 7, 7 - 4 = 3; a gap of 8
  // would pass below 0, so genesis closes the list. With 13 blocks the first gap, 2 - 2, lands on
  // genesis itself, which is listed once.
  struct {
    std::uint64_t height;
    std::vector<std::uint64_t> expected;
  } const cases[] = {
      {1, {0}},
      {12, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {13, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
      {20, {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 7, 3, 0}},
      {100, {99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0}},
  };
  for (const auto& c : cases) {
    // One chain is grown from case to case, so the cases must stay in ascending order of height: a
    // shorter case after a longer one would be compared with the longer chain.
    if (f.height() < c.height) f.add_blocks(c.height - f.height());
    node.catch_up(f);
    std::list<crypto::hash> history;
    std::uint64_t current = 0;
    EXPECT_TRUE(node.chain().get_short_chain_history(history, current));
    EXPECT_EQ(current, c.height);
    EXPECT_EQ(heights_of(history, f), c.expected) << "chain of " << c.height;
  }
}

// A peer on a side chain: its history's newest ids are unknown here, and the
// answers start at the newest block both chains hold.
TEST(BlockchainHistory, ThePeersSplitPointAndWhatFollowsIt) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(30);
  // The fork keeps heights 0 to 19 and then adds its own 20 to 24. With 25 blocks its history
  // lists 24 down to 14 singly, so the last shared block, 19, is itself listed. A fork point below
  // that dense part could fall between two listed ids, and the split would then be a lower height.
  chain_fixture peer = f.fork_at(20);
  peer.add_blocks(5, 1);
  chain_node node(f);
  node.catch_up(f);
  chain_node peer_node(peer);
  peer_node.catch_up(peer);
  std::list<crypto::hash> history;
  std::uint64_t peer_height = 0;
  peer_node.chain().get_short_chain_history(history, peer_height);

  std::uint64_t split = 0;
  ASSERT_TRUE(node.chain().find_blockchain_supplement(history, split));
  EXPECT_EQ(split, 19u) << "the last shared block";

  std::vector<crypto::hash> hashes;
  std::vector<std::uint64_t> weights;
  std::uint64_t start = 0, current = 0;
  ASSERT_TRUE(node.chain().find_blockchain_supplement(history, hashes, &weights, start, current, false));
  EXPECT_EQ(start, 19u);
  EXPECT_EQ(current, f.height());
  // The split block is part of the answer, so the peer gets a hash it already holds as the first
  // one and can link the rest to it; hence f.height() - 19 hashes and not one fewer.
  ASSERT_EQ(hashes.size(), f.height() - 19);
  EXPECT_EQ(weights.size(), hashes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], nodara::get_block_hash(f.block_at(19 + i)));

  nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::request_t entry;
  ASSERT_EQ(node.chain().find_blockchain_supplement(history, false, entry), nodara::chain_supplement::found);
  EXPECT_EQ(entry.start_height, 19u);
  EXPECT_EQ(entry.total_height, f.height());
  EXPECT_EQ(entry.m_block_ids, hashes);
  // Blocks 0 to height - 1 add 1 each, so the sum equals the height. It fits in 64 bits, which
  // leaves the upper half at 0.
  EXPECT_EQ(entry.cumulative_difficulty, f.height()) << "difficulty 1 per block";
  EXPECT_EQ(entry.cumulative_difficulty_top64, 0u);

  // Refused histories: empty, or not ending at this chain's genesis block.
  const std::list<crypto::hash> empty;
  EXPECT_FALSE(node.chain().find_blockchain_supplement(empty, split));
  std::list<crypto::hash> foreign = history;
  // One flipped bit in the last id, with the ids before it left intact, makes the refusal rest on
  // the genesis id alone, although the history still names blocks this chain holds.
  foreign.back().data[0] ^= 1;
  EXPECT_FALSE(node.chain().find_blockchain_supplement(foreign, split));
  // Only the genesis block: everything from height 0.
  const std::list<crypto::hash> genesis_only = {nodara::get_block_hash(f.block_at(0))};
  ASSERT_TRUE(node.chain().find_blockchain_supplement(genesis_only, split));
  EXPECT_EQ(split, 0u);
}

TEST(BlockchainHistory, TheBlockFormStartsWhereAskedAndKeepsItsMinimum) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks_until_spendable(0, 2);
  const std::vector<transaction> txs = f.transfers({{0, 1, 1000000}, {0, 2, 1000000}});
  f.add_block(0, txs);
  f.add_blocks(4);
  chain_node node(f);
  node.catch_up(f);
  // Four blocks follow the one with the transfers, so five are available from here. The three
  // returned below are therefore cut by a limit and not by the end of the chain.
  const std::uint64_t with_txs = f.height() - 5;
  const std::list<crypto::hash> history = {nodara::get_block_hash(f.block_at(0))};

  std::vector<nodara::block_blob_entry> blocks;
  std::uint64_t total = 0, start = 0;
  // The history alone would give a split at 0, but the explicit start height takes its place. The
  // closing 100 and 1 are the limits on blocks and on transactions; the first block's two
  // transfers already exceed the latter.
  ASSERT_TRUE(node.chain().find_blockchain_supplement(with_txs, history, blocks, total, start, false, true, 100, 1));
  EXPECT_EQ(start, with_txs);
  EXPECT_EQ(total, f.height());
  ASSERT_EQ(blocks.size(), 3u) << "a transaction limit of 1 still gives the minimum of 3 blocks";
  EXPECT_EQ(blocks[0].first.first, f.block_blob(with_txs));
  EXPECT_EQ(blocks[0].first.second, nodara::get_transaction_hash(f.block_at(with_txs).miner_tx));
  ASSERT_EQ(blocks[0].second.size(), 2u);
  EXPECT_EQ(blocks[0].second[0].first, nodara::get_transaction_hash(txs[0]));
  EXPECT_EQ(blocks[0].second[1].second, nodara::tx_to_blob(txs[1]));

  blocks.clear();
  // The minimum of 3 stretches the transaction limit but not the block limit: asking for one block
  // gives one, even with room for 100 transactions.
  EXPECT_TRUE(node.chain().find_blockchain_supplement(with_txs, history, blocks, total, start, false, false, 1, 100));
  EXPECT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].first.second, crypto::hash{}) << "no miner transaction hash unless asked";

  // Emptied so that the check after the refused call can't be upset by the block left from the
  // previous one.
  blocks.clear();
  // The top block is at f.height() - 1, so a start at f.height() is already past the end and is
  // refused, not answered with an empty list.
  EXPECT_FALSE(node.chain().find_blockchain_supplement(f.height(), history, blocks, total, start, false, false, 10, 10));
  EXPECT_TRUE(blocks.empty());
}

TEST(BlockchainServing, BlocksAndTransactionsByHeightHashAndObjectRequest) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks_until_spendable(0, 2);
  const std::vector<transaction> txs = f.transfers({{0, 1, 1000000}, {0, 2, 1000000}});
  f.add_block(0, txs);
  // Taken before two more blocks are added, so a range starting here covers three blocks up to the
  // top.
  const std::uint64_t with_txs = f.height() - 1;
  f.add_blocks(2);
  chain_node node(f);
  node.catch_up(f);
  nodara::Blockchain& chain = node.chain();

  // By height: past the top stops at the top; count 0 appends nothing;
  // a start at the top fails.
  std::vector<nodara::block_blob_pair> blocks;
  std::vector<nodara::blobdata> tx_blobs;
  EXPECT_TRUE(chain.get_blocks(with_txs, 100, blocks, tx_blobs));
  EXPECT_EQ(blocks.size(), 3u);
  // Just the two transfers are counted: miner transactions travel inside their blocks and are not
  // among the transaction blobs.
  EXPECT_EQ(tx_blobs.size(), 2u);
  EXPECT_EQ(blocks[0].first, f.block_blob(with_txs));
  blocks.clear();
  EXPECT_TRUE(chain.get_blocks(1, 0, blocks));
  EXPECT_TRUE(blocks.empty());
  EXPECT_FALSE(chain.get_blocks(f.height(), 1, blocks));

  // By hash: found blocks in request order, the rest missed in request order;
  // alternative blocks are never served.
  chain_fixture side = f.fork_at(f.height() - 1);
  // The fork lacks this chain's top block, so its new block competes for the same height. It
  // brings no more cumulative difficulty than the block it rivals, so the node keeps it as an
  // alternative, which the lookups below depend on.
  side.add_block(1);
  ASSERT_FALSE(node.add_block(side.top()).m_added_to_main_chain);
  const crypto::hash unknown = crypto::fast_hash("unknown", 7);
  // Height 3 is asked before height 1, so an answer sorted by height would fail the order checks.
  const std::vector<crypto::hash> asked = {nodara::get_block_hash(f.block_at(3)), unknown, side.top_id(),
                                           nodara::get_block_hash(f.block_at(1))};
  std::vector<crypto::hash> missed;
  blocks.clear();
  EXPECT_TRUE(chain.get_blocks(asked, blocks, missed));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(nodara::get_block_hash(blocks[0].second), asked[0]);
  EXPECT_EQ(nodara::get_block_hash(blocks[1].second), asked[3]);
  EXPECT_EQ(missed, (std::vector<crypto::hash>{unknown, side.top_id()}));
  block alt;
  bool orphan = false;
  EXPECT_TRUE(chain.get_block_by_hash(side.top_id(), alt, &orphan));
  EXPECT_TRUE(orphan) << "an alternative block is found with the orphan flag";
  // Reset because the lookup above set it; the failed lookup must leave it false.
  orphan = false;
  EXPECT_FALSE(chain.get_block_by_hash(unknown, alt, &orphan));
  EXPECT_FALSE(orphan);

  // Transactions: found and missed, whole or pruned.
  std::vector<transaction> found;
  // Still holds the ids missed by the block lookup, which would spoil the exact comparison below.
  missed.clear();
  EXPECT_TRUE(chain.get_transactions({nodara::get_transaction_hash(txs[1]), unknown}, found, missed));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(nodara::get_transaction_hash(found[0]), nodara::get_transaction_hash(txs[1]));
  EXPECT_EQ(missed, std::vector<crypto::hash>{unknown});
  std::vector<nodara::tx_blob_entry> entries;
  missed.clear();
  // The final true asks for the pruned form: a shorter blob, accompanied by the hash of the part
  // left out.
  EXPECT_TRUE(chain.get_transactions_blobs({nodara::get_transaction_hash(txs[0])}, entries, missed, true));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_LT(entries[0].blob.size(), nodara::tx_to_blob(txs[0]).size()) << "the pruned form";
  EXPECT_NE(entries[0].prunable_hash, crypto::hash{});

  // An object request: main-chain blocks in request order, the rest missed.
  nodara::NOTIFY_REQUEST_GET_OBJECTS::request_t request;
  request.blocks = {nodara::get_block_hash(f.block_at(with_txs)), unknown, side.top_id()};
  nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t response;
  // Missing ids don't make the request fail: it counts as served, and the two ids not found are
  // reported in missed_ids.
  EXPECT_EQ(chain.handle_get_objects(request, response), nodara::objects_served::served);
  ASSERT_EQ(response.blocks.size(), 1u);
  EXPECT_EQ(response.blocks[0].block, f.block_blob(with_txs));
  EXPECT_EQ(response.blocks[0].txs.size(), 2u);
  EXPECT_FALSE(response.blocks[0].pruned);
  EXPECT_EQ(response.blocks[0].block_weight, 0u);
  EXPECT_EQ(response.missed_ids, (std::vector<crypto::hash>{unknown, side.top_id()}));
  EXPECT_EQ(response.current_blockchain_height, f.height());

  request.prune = true;
  nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t pruned;
  EXPECT_EQ(chain.handle_get_objects(request, pruned), nodara::objects_served::served);
  ASSERT_EQ(pruned.blocks.size(), 1u);
  EXPECT_TRUE(pruned.blocks[0].pruned);
  // The weight is sent with pruned blocks, while the full answer above leaves it at 0. It must
  // equal the stored weight, since the pruned blobs are shorter than the transactions that were
  // weighed.
  EXPECT_EQ(pruned.blocks[0].block_weight, chain.get_db().get_block_weight(with_txs));
}

}  // namespace
