// The RPC server's shared state under concurrent calls: the process-wide
// call statistics fed by two servers, the failure scores of many hosts, and
// the bootstrap flag read by handlers while it is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rpc/rpc_tracker.h"
#include "rpc_server_test_support.h"

using rpc_test::call;
using rpc_test::chain_node;
using rpc_test::ipv4;
using rpc_test::rpc_server;

// Runs the server's shared state from several threads at once and checks totals or final states
// after the threads have joined, so the checks do not depend on how the calls interleave. Each
// test builds its node first and then the servers on it. The threads capture these locals by
// reference, so they must be joined before the test returns.
TEST(RpcServerConcurrency, TwoServersFeedOneCallTable) {
  chain_node node;
  rpc_server open(node, false);
  rpc_server restricted(node, true);
  ASSERT_TRUE(open.inited);
  ASSERT_TRUE(restricted.inited);
  // The table belongs to the process, so calls counted by earlier tests would add to the exact
  // totals below.
  nodara::rpc_tracker::clear();
  constexpr int THREADS = 4;
  constexpr int CALLS = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 2 use the open server, 1 and 3 the restricted one, so each server gets 100
      // of either call.
      nodara::core_rpc_server& server = (t % 2 == 0 ? open : restricted).server;
      for (int i = 0; i < CALLS; ++i) {
        call(server, "/get_height", "{}");
        call(server, "/json_rpc", R"({"id":1,"method":"get_block_count"})");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto table = nodara::rpc_tracker::data();
  ASSERT_EQ(table.count("get_height"), 1u);
  // The JSON method get_block_count is counted under getblockcount, not under the name the caller
  // sent.
  ASSERT_EQ(table.count("getblockcount"), 1u);
  EXPECT_EQ(table.at("get_height").count, std::uint64_t(THREADS * CALLS));
  EXPECT_EQ(table.at("getblockcount").count, std::uint64_t(THREADS * CALLS));
  EXPECT_EQ(table.at("get_height").credits, 0u);
}

TEST(RpcServerConcurrency, FailScoresOfManyHostsAtOnce) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  constexpr int HOSTS = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < HOSTS; ++t) {
    threads.emplace_back([&, t] {
      const std::string host = "198.51.100." + std::to_string(t + 1);
      lattis::net_utils::connection_context_base context;
      context.m_remote_address = ipv4(host.c_str(), 1000);
      // Two threads per host would race only on the order of the scores;
      // each host's fourth failure bans it.
      for (int i = 0; i < 4; ++i) server.server.add_host_fail(&context);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(node.p2p.blocked().size(), std::size_t(HOSTS));
}

TEST(RpcServerConcurrency, BootstrapFlagReadsWhileItIsReplaced) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  constexpr int ROUNDS = 200;
  std::thread writer([&] {
    // The last i is 199, an odd number, so the final write passes an empty address.
    for (int i = 0; i < ROUNDS; ++i)
      server.server.set_bootstrap_daemon(i % 2 == 0 ? "127.0.0.2:18081" : "", "user:pw", "");
  });
  std::atomic<int> refused{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        nodara::COMMAND_RPC_GETBLOCKCOUNT::response res;
        server.server.on_getblockcount({}, res, nullptr);
        (res.status == "OK" ? answered : refused)++;
        nodara::COMMAND_RPC_GET_INFO::request req;
        nodara::COMMAND_RPC_GET_INFO::response info;
        server.server.on_get_info(req, info, nullptr);
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(server.server.bootstrap_active());  // the last write dropped it
  // Either status is accepted; the sum 3 * 200 = 600 shows that each call ended in one of them.
  EXPECT_EQ(answered.load() + refused.load(), 3 * ROUNDS);
}
