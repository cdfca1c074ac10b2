// A whole node run as the program: the wrappers' lines in their order with
// one and two RPC servers, every stop road ending in "Node stopped." and
// status 0, signals at any moment, and a failed start torn down in reverse.
#include <gtest/gtest.h>

#include <random>

#include "kavreld_process.h"
#include "support/seeded_random.h"

namespace {

using daemon_test::kavreld;
using namespace std::chrono_literals;

const std::string STARTED = "core RPC server started ok";

std::string log_of(const test_support::temp_dir& home) {
  return daemon_test::read_file(daemon_test::regtest_log(home / "data"));
}

bool wait_for_log(const test_support::temp_dir& home, const std::string& text) {
  return daemon_test::wait_until([&] { return log_of(home).find(text) != std::string::npos; });
}

void expect_in_order(const std::string& text, const std::vector<std::string>& lines) {
  std::string missing;
  EXPECT_TRUE(daemon_test::in_order(text, lines, missing)) << "missing, or out of order: " << missing;
}

TEST(KavreldRun, WrapperLinesInOrderWithTwoRpcServers) {
  test_support::temp_dir home;
  const std::string ip = "127.39.2.1";
  std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
  args.insert(args.end(), {"--rpc-restricted-bind-port", "18089", "--rpc-restricted-bind-ip", ip});
  kavreld node(home, args);
  ASSERT_TRUE(wait_for_log(home, "restricted RPC server started ok")) << node.output();
  node.signal(SIGTERM);
  ASSERT_EQ(node.wait(), 0);
  expect_in_order(log_of(home), {"Initializing nodara protocol...", "Nodara protocol initialized OK",
                                 "Initializing core...", "Core initialized OK", "Initializing p2p server...",
                                 "p2p server initialized OK", "Initializing core RPC server...",
                                 "core RPC server initialized OK on port: 18081",
                                 "Initializing restricted RPC server...",
                                 "restricted RPC server initialized OK on port: 18089", "Starting core RPC server...",
                                 "core RPC server started ok", "Starting restricted RPC server...",
                                 "restricted RPC server started ok", "Starting p2p net loop...",
                                 "p2p net loop stopped", "Stopping core RPC server...",
                                 "Stopping restricted RPC server...", "Node stopped.",
                                 "Deinitializing restricted RPC server...", "Deinitializing core RPC server...",
                                 "Deinitializing p2p...", "Deinitializing core...", "Stopping nodara protocol...",
                                 "Nodara protocol stopped successfully"});
}

// SIGINT, SIGTERM and the RPC call each stop the node with status 0; SIGPIPE
// before them changes nothing.
TEST(KavreldRun, EveryStopRoadEndsWithNodeStoppedAndStatusZero) {
  const std::string ip = "127.39.2.2";
  for (const std::string road : {"SIGINT", "SIGTERM", "stop_daemon"}) {
    test_support::temp_dir home;
    kavreld node(home, daemon_test::loopback_node(ip, home / "data"));
    ASSERT_TRUE(wait_for_log(home, STARTED)) << node.output();
    node.signal(SIGPIPE);
    // The get_height answer shows the node still serves after SIGPIPE.
    EXPECT_NE(daemon_test::http_post(ip, 18081, "/get_height", "{}").find("\"height\": 1"), std::string::npos);
    if (road == "SIGINT") node.signal(SIGINT);
    if (road == "SIGTERM") node.signal(SIGTERM);
    if (road == "stop_daemon") daemon_test::http_post(ip, 18081, "/stop_daemon", "{}");
    EXPECT_EQ(node.wait(), 0) << road;
    const std::string log = log_of(home);
    EXPECT_NE(log.find("Node stopped."), std::string::npos) << road;
    EXPECT_NE(log.find("Nodara protocol stopped successfully"), std::string::npos) << road;
    EXPECT_TRUE(daemon_test::port_free(ip, 18081)) << road;
  }
}

// Bursts of SIGINT and SIGTERM from the first log line to the end, at random
// moments: the node never crashes or hangs, and every run ends orderly.
TEST(KavreldRun, SignalBurstsDuringStartAndTeardownNeverCrashOrBlock) {
  const std::string ip = "127.39.2.3";
  std::mt19937_64 random = test_support::seeded_rng("KavreldRun.SignalBursts");
  for (int round = 0; round < 6; ++round) {
    test_support::temp_dir home;
    kavreld node(home, daemon_test::loopback_node(ip, home / "data"));
    // The handler is in place once the program writes its first line.
    ASSERT_TRUE(daemon_test::wait_until([&] { return !node.output().empty() || !node.running(); }));
    std::uniform_int_distribution<int> pause_us(0, 3000 << round % 3);
    while (node.running()) {
      node.signal(random() % 2 ? SIGINT : SIGTERM);
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    }
    EXPECT_EQ(node.wait(30s), 0) << "round " << round << "\n" << node.output();
    EXPECT_NE(node.output().find("Node stopped."), std::string::npos) << "round " << round;
  }
}

// A start that fails at the RPC server: status 1, the parts built before it
// torn down in reverse, and no teardown line for the server that failed.
TEST(KavreldRun, TakenRpcPortEndsTheStartAndTearsDownInReverse) {
  test_support::temp_dir home;
  const std::string ip = "127.39.2.4";
  daemon_test::port_holder taken(ip, 18081);
  kavreld node(home, daemon_test::loopback_node(ip, home / "data"));
  EXPECT_EQ(node.wait(), 1);
  const std::string log = log_of(home);
  expect_in_order(log, {"Initializing core RPC server...", "Deinitializing p2p...", "Deinitializing core...",
                        "Stopping nodara protocol...", "Nodara protocol stopped successfully",
                        "Exception in main! Failed to initialize core RPC server."});
  EXPECT_EQ(log.find("Deinitializing core RPC server..."), std::string::npos);
  EXPECT_TRUE(daemon_test::port_free(ip, 18080));
}

}  // namespace
