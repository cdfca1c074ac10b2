// The chain's output queries against the fixture's own record of every
// output (its class, global index, key, commitment, block and unlock time):
// outputs with their unlock state, mature-output counts, the RingCT output
// distribution and the global indices of a transaction's outputs.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "ringct/rctOps.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

using test_support::chain_fixture;
using test_support::chain_node;
using test_support::chain_output;

namespace {

TEST(BlockchainOutputs, OutputQueriesAgreeWithTheFixturesRecord) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks_until_spendable(0, 2);
  const std::vector<nodara::transaction> txs = f.transfers({{0, 1, 1000000}, {0, 2, 2000000}});
  f.add_block(0, txs);
  f.add_blocks(5);
  chain_node node(f);
  node.catch_up(f);
  nodara::Blockchain& chain = node.chain();
  const std::uint64_t height = node.height();

  // Every output, with its transaction id.
  nodara::COMMAND_RPC_GET_OUTPUTS_BIN::request_t request;
  request.get_txid = true;
  for (const chain_output& o : f.outputs()) request.outputs.push_back({o.amount_class, o.global_index});
  nodara::COMMAND_RPC_GET_OUTPUTS_BIN::response_t response;
  ASSERT_TRUE(chain.get_outs(request, response));
  ASSERT_EQ(response.outs.size(), f.outputs().size());
  for (std::size_t i = 0; i < f.outputs().size(); ++i) {
    const chain_output& o = f.outputs()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(response.outs[i].key, rct::rct2pk(o.key.dest));
    EXPECT_EQ(response.outs[i].height, o.height);
    EXPECT_EQ(response.outs[i].txid, o.tx_hash);
    // A block-height lock ends when the chain holds that many blocks.
    EXPECT_EQ(response.outs[i].unlocked, o.unlock_time <= height) << "unlock time " << o.unlock_time;
    crypto::public_key key;
    rct::key mask;
    bool unlocked = false;
    chain.get_output_key_with_unlock_state(o.amount_class, o.global_index, key, mask, unlocked);
    EXPECT_EQ(key, response.outs[i].key);
    EXPECT_EQ(mask, response.outs[i].mask);
    EXPECT_EQ(unlocked, response.outs[i].unlocked);
  }
  // An index past the outputs of its class: false.
  request.outputs = {{0, 1000000}};
  EXPECT_FALSE(chain.get_outs(request, response));

  // Mature outputs: those of blocks at least 10 below the top.
  std::uint64_t mature = 0;
  for (const chain_output& o : f.outputs())
    if (o.amount_class == 0 && o.height + 10 <= height) ++mature;
  EXPECT_EQ(chain.get_num_mature_outputs(0), mature);

  // The cumulative count of RingCT outputs by block.
  std::vector<std::uint64_t> expected(height, 0);
  for (const chain_output& o : f.outputs())
    if (o.amount_class == 0)
      for (std::uint64_t h = o.height; h < height; ++h) ++expected[h];
  std::uint64_t start = 0, base = 0;
  std::vector<std::uint64_t> distribution;
  ASSERT_TRUE(chain.get_output_distribution(0, 0, height - 1, start, distribution, base));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(distribution, expected);
  EXPECT_FALSE(chain.get_output_distribution(0, 0, height, start, distribution, base)) << "past the top";

  // The global indices of each transfer's outputs, in output order.
  for (const nodara::transaction& tx : txs) {
    const crypto::hash id = nodara::get_transaction_hash(tx);
    std::map<std::size_t, std::uint64_t> by_index;
    for (const chain_output& o : f.outputs())
      if (o.tx_hash == id) by_index[o.index_in_tx] = o.global_index;
    std::vector<std::uint64_t> indices;
    ASSERT_TRUE(chain.get_tx_outputs_gindexs(id, indices));
    ASSERT_EQ(indices.size(), by_index.size());
    for (const auto& [index, global] : by_index) EXPECT_EQ(indices[index], global);
  }
  std::vector<std::uint64_t> none;
  EXPECT_FALSE(chain.get_tx_outputs_gindexs(crypto::fast_hash("no such transaction", 19), none));
}

}  // namespace
