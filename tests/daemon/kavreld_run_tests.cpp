// A whole node run as the program: the wrappers' lines in their order with
// one and two RPC servers, every stop road ending in "Node stopped." and
// status 0, signals at any moment, and a failed start torn down in reverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>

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

// SIGINT, SIGTERM, SIGHUP (a console node whose terminal went away) and the
// RPC call each stop the node in order with status 0, the peer list saved;
// SIGPIPE before them changes nothing.
TEST(KavreldRun, EveryStopRoadEndsWithNodeStoppedAndStatusZero) {
  const std::string ip = "127.39.2.2";
  const std::pair<std::string, int> roads[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                                               {"stop_daemon", 0}};
  for (const auto& [road, number] : roads) {
    test_support::temp_dir home;
    kavreld node(home, daemon_test::loopback_node(ip, home / "data"));
    ASSERT_TRUE(wait_for_log(home, STARTED)) << node.output();
    node.signal(SIGPIPE);
    // The get_height answer shows the node still serves after SIGPIPE.
    EXPECT_NE(daemon_test::http_post(ip, 18081, "/get_height", "{}").find("\"height\": 1"), std::string::npos);
    if (number != 0) node.signal(number);
    if (road == "stop_daemon") daemon_test::http_post(ip, 18081, "/stop_daemon", "{}");
    EXPECT_EQ(node.wait(), 0) << road;
    const std::string log = log_of(home);
    EXPECT_NE(log.find("Node stopped."), std::string::npos) << road;
    EXPECT_NE(log.find("Nodara protocol stopped successfully"), std::string::npos) << road;
    EXPECT_TRUE(std::filesystem::exists(home / "data/fake/p2pstate.bin")) << road;
    EXPECT_TRUE(daemon_test::port_free(ip, 18081)) << road;
  }
}

// The signals `pid` catches and ignores, as the kernel lists them (the
// "SigCgt" and "SigIgn" masks of /proc/<pid>/status, bit n-1 for signal n).
struct signal_masks {
  unsigned long long caught = 0;
  unsigned long long ignored = 0;
};

signal_masks signal_masks_of(pid_t pid) {
  std::istringstream status(daemon_test::read_file("/proc/" + std::to_string(pid) + "/status"));
  signal_masks masks;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) masks.caught = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigIgn:", 0) == 0) masks.ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  return masks;
}

constexpr unsigned long long bit(int number) { return 1ULL << (number - 1); }

// True once the kernel lists the stop signals among those `pid` catches.
bool catches_stop_signals(pid_t pid) {
  const unsigned long long wanted = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP);
  return (signal_masks_of(pid).caught & wanted) == wanted;
}

// A node started under nohup (SIGHUP ignored) keeps ignoring SIGHUP and
// serves on; SIGQUIT is never caught, so it still dumps core.
TEST(KavreldRun, SighupIgnoredAtStartStaysIgnoredAndSigquitKeepsItsDefault) {
  test_support::temp_dir home;
  const std::string ip = "127.39.2.6";
  // The node inherits SIGHUP ignored, as under nohup; SIGQUIT it gets at its
  // default, as from a shell, whatever this program was given.
  struct sigaction ignore {}, hup_before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &hup_before), 0);
  kavreld node(home, daemon_test::loopback_node(ip, home / "data"), {SIGHUP});
  ::sigaction(SIGHUP, &hup_before, nullptr);
  ASSERT_TRUE(wait_for_log(home, STARTED)) << node.output();
  const signal_masks masks = signal_masks_of(node.pid());
  EXPECT_EQ(masks.caught & (bit(SIGINT) | bit(SIGTERM)), bit(SIGINT) | bit(SIGTERM));
  EXPECT_EQ(masks.caught & bit(SIGHUP), 0u);
  EXPECT_NE(masks.ignored & bit(SIGHUP), 0u);
  EXPECT_EQ((masks.caught | masks.ignored) & bit(SIGQUIT), 0u);
  node.signal(SIGHUP);
  EXPECT_NE(daemon_test::http_post(ip, 18081, "/get_height", "{}").find("\"height\": 1"), std::string::npos);
  EXPECT_TRUE(node.running());
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(), 0);
}

// Bursts of SIGINT, SIGTERM and SIGHUP from the moment the handlers are in
// place to the end, at random moments (so at every step of the start): the
// node never crashes or hangs, and every run ends orderly.
TEST(KavreldRun, SignalBurstsDuringStartAndTeardownNeverCrashOrBlock) {
  const std::string ip = "127.39.2.3";
  std::mt19937_64 random = test_support::seeded_rng("KavreldRun.SignalBursts");
  for (int round = 0; round < 6; ++round) {
    test_support::temp_dir home;
    kavreld node(home, daemon_test::loopback_node(ip, home / "data"));
    // From the moment the kernel lists both handlers as installed: the
    // program writes its first lines before it installs them.
    ASSERT_TRUE(daemon_test::wait_until([&] { return catches_stop_signals(node.pid()) || !node.running(); }));
    std::uniform_int_distribution<int> pause_us(0, 3000 << round % 3);
    while (node.running()) {
      const int stops[] = {SIGINT, SIGTERM, SIGHUP};
      node.signal(stops[random() % 3]);
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    }
    EXPECT_EQ(node.wait(30s), 0) << "round " << round << "\n" << node.output();
    EXPECT_NE(node.output().find("Node stopped."), std::string::npos) << "round " << round;
  }
}

// The port a server's "initialized OK on port: " line names; 0 when absent.
unsigned long logged_port(const std::string& log, const std::string& server) {
  const std::string line = server + " RPC server initialized OK on port: ";
  const std::size_t at = log.find(line);
  return at == std::string::npos ? 0 : std::stoul(log.substr(at + line.size()));
}

// The TCP ports listening on `ip` (IPv4), as the kernel lists them.
std::set<unsigned long> listening_ports(const std::string& ip) {
  in_addr address{};
  ::inet_pton(AF_INET, ip.c_str(), &address);
  char local[9];
  std::snprintf(local, sizeof(local), "%08X", address.s_addr);  // in the host's byte order, as listed
  std::set<unsigned long> ports;
  std::istringstream table(daemon_test::read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, endpoint, remote, state;
    fields >> slot >> endpoint >> remote >> state;
    const std::size_t colon = endpoint.find(':');
    if (state == "0A" && endpoint.substr(0, colon) == local)
      ports.insert(std::stoul(endpoint.substr(colon + 1), nullptr, 16));
  }
  return ports;
}

// An empty port text is port 0, on every port option: each server binds a
// free port of the system's choice, the RPC servers say which, and they
// serve there.
TEST(KavreldRun, EmptyPortsBindPortsOfTheSystemsChoice) {
  test_support::temp_dir home;
  const std::string ip = "127.39.2.5";
  std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
  // Online, so that the peer-to-peer server listens, with one peer that is
  // never there.
  args.erase(std::find(args.begin(), args.end(), "--offline"));
  args.insert(args.end(), {"--add-exclusive-node", "127.0.0.1:1", "--check-updates", "disabled",
                           "--disable-dns-checkpoints", "--rpc-bind-port", "", "--rpc-restricted-bind-port", "",
                           "--rpc-restricted-bind-ip", ip, "--zmq-rpc-bind-port", "", "--p2p-bind-port", "",
                           "--p2p-bind-port-ipv6", ""});
  kavreld node(home, args);
  ASSERT_TRUE(wait_for_log(home, "restricted RPC server started ok")) << node.output();
  const std::string log = log_of(home);
  const unsigned long core = logged_port(log, "core");
  const unsigned long restricted = logged_port(log, "restricted");
  EXPECT_NE(core, 0u);
  EXPECT_NE(restricted, 0u);
  // Both RPC servers, the peer-to-peer server and ZeroMQ, each on a port of its own.
  const std::set<unsigned long> ports = listening_ports(ip);
  EXPECT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports.count(core) + ports.count(restricted), 2u);
  for (const unsigned long port : {core, restricted}) {
    SCOPED_TRACE(port);
    EXPECT_NE(daemon_test::http_post(ip, static_cast<std::uint16_t>(port), "/get_height", "{}").find("\"height\": 1"),
              std::string::npos);
  }
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(), 0);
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
