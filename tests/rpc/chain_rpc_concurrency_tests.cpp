// The chain calls wallets make, answered while the chain grows: every answer
// must be one the chain could give at some moment, whatever block joined
// meanwhile. Run under ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "rpc/rpc_handler.h"
#include "rpc_server_test_support.h"
#include "support/hex_text.h"

using test_support::hex;

namespace {

// Blocks that join one by one while the readers run.
constexpr std::uint64_t GROWING_BLOCKS = 30;
constexpr int MIN_CALLS_PER_READER = 20;

struct growing_chain {
  growing_chain() {
    fixture.add_blocks_until_spendable(0, 2);
    transfers = fixture.transfers({{0, 1, 1000000000}});
    transfer_height = fixture.height();
    fixture.add_block(0, transfers);
    fixture.add_blocks(5);
    starting_height = fixture.height();
    fixture.add_blocks(GROWING_BLOCKS);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, starting_height);
  }
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::stock_tls_key_scope stock_tls_key;
  test_support::chain_fixture fixture;
  std::vector<nodara::transaction> transfers;
  std::uint64_t transfer_height = 0;
  std::uint64_t starting_height = 0;  // blocks the core holds when the readers start
  core_test::core_harness h;
  rpc_test::node_double p2p;
};

}  // namespace

TEST(ChainRpcConcurrency, BlocksHeadersTransactionsAndDistributionsWhileTheChainGrows) {
  nodara::rpc::RpcHandler::reset_output_distribution_cache_for_test();
  growing_chain chain;
  const std::uint64_t starting_height = chain.starting_height;
  nodara::core_rpc_server server(*chain.h.core, chain.p2p);
  ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", chain.h.dir.path()}), false, false, ""));
  const test_support::chain_fixture& f = chain.fixture;
  const std::string transfer_id = hex(nodara::get_transaction_hash(chain.transfers[0]));

  std::atomic<bool> grown{false};
  std::thread grower([&] {
    for (std::uint64_t h = starting_height; h < f.height(); ++h) core_test::sync_core(*chain.h.core, f, h, h + 1);
    grown = true;
  });

  std::vector<std::thread> readers;
  readers.emplace_back([&] {  // getblocks from a height below the start
    for (int calls = 0; !grown || calls < MIN_CALLS_PER_READER; ++calls) {
      nodara::COMMAND_RPC_GET_BLOCKS_FAST::request req;
      req.start_height = starting_height - 5;
      req.max_block_count = 20;
      nodara::COMMAND_RPC_GET_BLOCKS_FAST::response res;
      ASSERT_TRUE(server.on_get_blocks(req, res, nullptr));
      ASSERT_EQ(res.status, "OK");
      ASSERT_LE(res.current_height, f.height());
      ASSERT_EQ(res.blocks.size(), res.output_indices.size());
      for (std::size_t i = 0; i < res.blocks.size(); ++i)
        ASSERT_EQ(res.blocks[i].block, f.block_blob(res.start_height + i));
    }
  });
  readers.emplace_back([&] {  // the top header
    for (int calls = 0; !grown || calls < MIN_CALLS_PER_READER; ++calls) {
      nodara::COMMAND_RPC_GET_LAST_BLOCK_HEADER::request req;
      nodara::COMMAND_RPC_GET_LAST_BLOCK_HEADER::response res;
      lattis::json_rpc::error error;
      ASSERT_TRUE(server.on_get_last_block_header(req, res, error, nullptr));
      const std::uint64_t height = res.block_header.height;
      ASSERT_GE(height, starting_height - 1);
      ASSERT_LT(height, f.height());
      ASSERT_EQ(res.block_header.hash, hex(nodara::get_block_hash(f.block_at(height))));
    }
  });
  readers.emplace_back([&] {  // a transaction from below the start
    for (int calls = 0; !grown || calls < MIN_CALLS_PER_READER; ++calls) {
      nodara::COMMAND_RPC_GET_TRANSACTIONS::request req;
      req.txs_hashes = {transfer_id};
      nodara::COMMAND_RPC_GET_TRANSACTIONS::response res;
      ASSERT_TRUE(server.on_get_transactions(req, res, nullptr));
      ASSERT_EQ(res.status, "OK");
      ASSERT_EQ(res.txs.size(), 1u);
      ASSERT_EQ(res.txs[0].block_height, chain.transfer_height);
      ASSERT_FALSE(res.txs[0].in_pool);
    }
  });
  readers.emplace_back([&] {  // the RingCT distribution up to the top
    for (int calls = 0; !grown || calls < MIN_CALLS_PER_READER; ++calls) {
      nodara::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request req;
      req.amounts = {0};
      req.from_height = 1;
      req.cumulative = true;
      nodara::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response res;
      lattis::json_rpc::error error;
      // A block that joins between the top read and the query may fail one
      // call; an answer that comes is a chain's.
      if (!server.on_get_output_distribution(req, res, error, nullptr)) continue;
      ASSERT_EQ(res.distributions.size(), 1u);
      const auto& totals = res.distributions[0].data.distribution;
      ASSERT_GE(totals.size(), starting_height - 1);
      for (std::size_t i = 1; i < totals.size(); ++i) ASSERT_GE(totals[i], totals[i - 1]);
    }
  });
  grower.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(chain.h.core->get_current_blockchain_height(), f.height());
}
