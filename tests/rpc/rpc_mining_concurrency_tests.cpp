// The mining handlers under concurrent calls: the miner started, stopped and
// read from several threads; templates asked while blocks are generated and
// submitted.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "rpc_server_test_support.h"

using rpc_test::chain_node;
using rpc_test::rpc_server;

namespace {

// Encodes the fixture's account 0 as a main address of the fake chain; the false says it is no
// subaddress. Several threads call it at once, so whatever it reads from the fixture has to bear
// concurrent calls.
std::string miner_address_text(chain_node& node) {
  return nodara::get_account_address_as_str(nodara::FAKECHAIN, false, node.fixture.account(0).address());
}

}  // namespace

TEST(MiningRpcConcurrency, StartStopAndStatusFromSeveralThreads) {
  // The miner's threads hash cheaply here; the dataset they would fill is
  // not what this test is about.
  core_test::light_randomx_scope light;
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // Another thread may have started or stopped the miner between two calls of this one, so a start
  // may find it running and a stop may find it idle. These texts cover such interleavings; a
  // status outside them counts as unexpected.
  const std::set<std::string> start_texts = {"OK", "Already mining", "Failed, mining not started"};
  const std::set<std::string> stop_texts = {"OK", "Mining never started"};
  // Each stop joins the miner's workers (about a second), so few rounds.
  constexpr int THREADS = 3;
  constexpr int ROUNDS = 2;
  // The workers count mismatches instead of asserting, since an ASSERT inside the lambda would
  // leave only the lambda. The counter is atomic because all three threads raise it.
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        nodara::COMMAND_RPC_START_MINING::request start;
        start.miner_address = miner_address_text(node);
        start.threads_count = 1;
        nodara::COMMAND_RPC_START_MINING::response started;
        server.server.on_start_mining(start, started, nullptr);
        if (start_texts.count(started.status) == 0) ++unexpected;
        nodara::COMMAND_RPC_MINING_STATUS::response status;
        server.server.on_mining_status({}, status, nullptr);
        if (status.status != "OK") ++unexpected;
        nodara::COMMAND_RPC_STOP_MINING::response stopped;
        server.server.on_stop_mining({}, stopped, nullptr);
        if (stop_texts.count(stopped.status) == 0) ++unexpected;
      }
    });
  }
  // Joined before the count is read and before the last stop, so that no worker can start the
  // miner again after it.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  node.core().get_miner().stop();
  EXPECT_FALSE(node.core().get_miner().is_mining());
}

TEST(MiningRpcConcurrency, TemplatesWhileBlocksAreSubmitted) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const std::uint64_t start_height = node.core().get_current_blockchain_height();
  constexpr std::uint64_t BLOCKS = 5;
  std::atomic<bool> done{false};
  std::atomic<int> bad_templates{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 3; ++t) {
    askers.emplace_back([&] {
      // The loop runs until the main thread raises the flag; an asker scheduled very late may
      // therefore ask for nothing.
      while (!done.load()) {
        nodara::COMMAND_RPC_GETBLOCKTEMPLATE::request req;
        req.reserve_size = 8;
        req.wallet_address = miner_address_text(node);
        nodara::COMMAND_RPC_GETBLOCKTEMPLATE::response res;
        lattis::json_rpc::error error;
        if (!server.server.on_getblocktemplate(req, res, error, nullptr)) {
          ++bad_templates;
          continue;
        }
        std::string blob;
        nodara::block b;
        // The order matters: the blob must decode before it is parsed. The height is bounded from
        // below only, because the chain grows while the askers run.
        if (!lattis::hex::decode_to_string(blob, res.blocktemplate_blob) ||
            !nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(blob), b) ||
            res.height < start_height || blob.substr(res.reserved_offset, 8) != std::string(8, '\0'))
          ++bad_templates;
      }
    });
  }
  for (std::uint64_t i = 0; i < BLOCKS; ++i) {
    nodara::COMMAND_RPC_GENERATEBLOCKS::request req;
    req.amount_of_blocks = 1;
    req.wallet_address = miner_address_text(node);
    nodara::COMMAND_RPC_GENERATEBLOCKS::response res;
    lattis::json_rpc::error error;
    // EXPECT and not ASSERT: an early return would destroy the askers while still joinable, which
    // ends the process.
    EXPECT_TRUE(server.server.on_generateblocks(req, res, error, nullptr)) << error.message;
  }
  // Set before the joins, which would otherwise wait forever on the askers' loops.
  done = true;
  for (std::thread& thread : askers) thread.join();
  EXPECT_EQ(bad_templates.load(), 0);
  // Exactly five blocks more: the templates asked meanwhile must add none.
  EXPECT_EQ(node.core().get_current_blockchain_height(), start_height + BLOCKS);
}
