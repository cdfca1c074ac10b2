// Forwards to a bootstrap daemon while other calls, and the setting of
// another daemon, go on at once: forwards run one at a time, calls that are
// not forwarded never wait for them, and a silent daemon holds a forward no
// longer than one call's time, after which the calls queued behind it are
// answered here without asking it again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "rpc/bootstrap_test_support.h"
#include "rpc/rpc_server_test_support.h"
#include "support/wait_for.h"

namespace {

using rpc_test::chain_node;
using rpc_test::rpc_server;
using rpc_test::scripted_daemon;
using test_support::wait_for;

TEST(BootstrapConcurrency, ForwardsSettingAndInfoAtOnce) {
  scripted_daemon remote;
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  node.p2p.synchronized = false;  // a synchronised node never forwards
  const std::uint64_t local = node.core().get_current_blockchain_height();
  remote.set_info(local + 100, local + 100);
  remote.script(R"({"/getheight": {"json": {"status": "OK", "height": 777}}})");
  ASSERT_TRUE(server.server.set_bootstrap_daemon(remote.address(), "", ""));
  constexpr int ROUNDS = 30;
  std::atomic<int> forwarded{0};
  std::vector<std::thread> threads;
  // Both RPC worker threads forward over loopback while handlers run here.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i)
        if (rpc_test::curl({"-d", "{}", server.url("/getheight")}).find("777") != std::string::npos) ++forwarded;
    });
  threads.emplace_back([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      nodara::COMMAND_RPC_GET_INFO::response info;
      server.server.on_get_info({}, info, nullptr);
      nodara::COMMAND_RPC_GETBLOCKCOUNT::response count;
      server.server.on_getblockcount({}, count, nullptr);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < ROUNDS; ++i) server.server.set_bootstrap_daemon(remote.address(), "", "");
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(forwarded.load(), 2 * ROUNDS);
  EXPECT_TRUE(server.server.was_bootstrap_ever_used());
}

// While a forward waits on a silent daemon, answers that need no forward
// come at once; the forward itself gives up after one call's time (moved on
// the node's clock), and the forward queued behind it, finding the daemon
// marked failing once it holds the forward lock, is answered here at once.
TEST(BootstrapConcurrency, SilentDaemonHoldsOnlyTheForwards) {
  scripted_daemon remote;
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  node.p2p.synchronized = false;  // a synchronised node never forwards
  const std::uint64_t local = node.core().get_current_blockchain_height();
  remote.set_info(local + 100, local + 100);
  // Longer than every wait of the test: a call that waited for the daemon
  // would outlast them all.
  constexpr auto SILENCE = 2 * test_support::PATIENCE;
  remote.script(R"({"/getheight": {"json": {"status": "OK", "height": 777}, "delay": )" +
                std::to_string(SILENCE.count()) + "}}");
  ASSERT_TRUE(server.server.set_bootstrap_daemon(remote.address(), "", ""));

  std::atomic<int> finished{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> forwards;
  for (int t = 0; t < 2; ++t)
    forwards.emplace_back([&] {
      nodara::COMMAND_RPC_GET_HEIGHT::response res;
      server.server.on_get_height({}, res, nullptr);
      EXPECT_FALSE(res.untrusted);  // the forward failed: served locally
      ++finished;
    });
  ASSERT_TRUE(wait_for([&] { return remote.request_count() >= 2; }));  // check and first forward sent
  for (int i = 0; i < 20; ++i) {
    nodara::COMMAND_RPC_GETBLOCKCOUNT::response count;
    server.server.on_getblockcount({}, count, nullptr);
    EXPECT_EQ(count.status, "This command is unsupported for bootstrap daemon");
    EXPECT_EQ(server.server.bootstrap_daemon_address(), remote.address());
    EXPECT_TRUE(server.server.bootstrap_active());
  }
  EXPECT_EQ(finished.load(), 0);  // the local answers did not wait for the forwards
  // Just short of one call's time nothing gives up; just past it the first
  // forward does, and the second is answered without being sent.
  node.h.machine.clock.advance(std::chrono::milliseconds(14900));
  EXPECT_EQ(remote.request_count(), 2u);
  node.h.machine.clock.advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(wait_for([&] { return finished.load() == 2; }));
  for (std::thread& thread : forwards) thread.join();
  EXPECT_EQ(remote.request_count(), 2u);
  // Until the daemon's next check, every call is answered here.
  nodara::COMMAND_RPC_GETBLOCKCOUNT::response count;
  server.server.on_getblockcount({}, count, nullptr);
  EXPECT_EQ(count.status, "OK");
  nodara::COMMAND_RPC_GET_HEIGHT::response height;
  server.server.on_get_height({}, height, nullptr);
  EXPECT_FALSE(height.untrusted);
  EXPECT_EQ(remote.request_count(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, SILENCE);
}

}  // namespace
