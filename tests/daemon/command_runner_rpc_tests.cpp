// The command runner's one-shot road: each command against a stand-in node
// (tests/scripts/console_reply_server.py) that answers with scripted bodies
// and reports the requests it read. Expected texts are written out from the
// commands' promised formats; request bodies leave out only the flags at their
// defaults and empty lists, and always carry the other fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "abstract_http_client.h"
#include "clock_seam.h"
#include "daemon/rpc_command_executor.h"
#include "support/python_server.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace {

using daemonize::t_command_runner;

constexpr std::int64_t NOW = 1700000000;  // 2023-11-14 22:13:20 UTC

std::uint32_t loopback() { return inet_addr("127.0.0.1"); }

t_command_runner make_runner(std::uint16_t port) {
  return t_command_runner(loopback(), port, std::nullopt,
                          lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled), true,
                          nullptr);
}

struct run_result {
  std::string output;
  std::vector<std::string> requests;
  bool returned;
};

// Serves `replies` for `requests` requests, runs `command` against it and
// collects what it printed and what the stand-in read.
run_result run_against(const std::string& replies, int requests,
                       const std::function<bool(t_command_runner&)>& command) {
  test_support::temp_dir dir;
  const std::string path = dir / "replies.json";
  std::ofstream(path) << replies;
  test_support::python_server server("console_reply_server.py " + path + " " + std::to_string(requests));
  t_command_runner runner = make_runner(static_cast<std::uint16_t>(std::stoi(server.port())));
  run_result result;
  testing::internal::CaptureStdout();
  result.returned = command(runner);
  result.output = testing::internal::GetCapturedStdout();
  for (const std::string& line : server.finish())
    if (line.rfind("REQUEST ", 0) == 0) result.requests.push_back(line.substr(8));
  return result;
}

struct Case {
  const char* name;
  const char* replies;
  int requests;
  std::function<bool(t_command_runner&)> command;
  const char* output;
  std::vector<std::string> requests_read;  // empty: not checked
};

// What a getinfo reply holds for the commands below.
#define INFO \
  R"("/getinfo": {"status": "OK", "height": 100, "target": 120, "top_block_hash": "ab", "wide_difficulty": "0x3e8", "wide_cumulative_difficulty": "0x5f5e100"})"

const crypto::hash SOME_HASH = [] {
  crypto::hash h;
  for (auto& b : h.data) b = 0x11;
  return h;
}();
const std::string SOME_HEX(64, '1');

TEST(CommandRunnerRpc, CommandsAgainstAStandInNode) {
  lattis::scoped_test_clock clock{test_support::wall_at(NOW)};
  const Case cases[] = {
      {"height", R"({"/getheight": {"status": "OK", "height": 1234}})", 1,
       [](t_command_runner& r) { return r.print_height(); }, "1234\n", {"/getheight - {}"}},
      {"plain failure status", R"({"/save_bc": {"status": "BUSY"}})", 1,
       [](t_command_runner& r) { return r.save_blockchain(); }, "Error: Couldn't save blockchain-- rpc_request: BUSY\n",
       {}},
      {"json-rpc failure status", R"({"flush_txpool": {"status": "BUSY"}})", 1,
       [](t_command_runner& r) { return r.flush_txpool(""); }, "Error: Unsuccessful -- json_rpc_request: BUSY\n",
       {"/json_rpc flush_txpool {}"}},
      {"json-rpc error object", R"({"get_coinbase_tx_sum": {"__error__": {"code": -1, "message": "no"}}})", 1,
       [](t_command_runner& r) { return r.print_coinbase_tx_sum(10, 5); },
       "Error: Unsuccessful -- json_rpc_request: \n", {"/json_rpc get_coinbase_tx_sum {\"client\":\"\",\"count\":5,\"height\":10}"}},
      {"flush with txid", R"({"flush_txpool": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.flush_txpool("aa"); }, "Pool successfully flushed\n",
       {"/json_rpc flush_txpool {\"txids\":[\"aa\"]}"}},
      {"difficulty", "{" INFO "}", 1, [](t_command_runner& r) { return r.show_difficulty(); },
       "BH: 100, TH: ab, DIFF: 1000, CUM_DIFF: 100000000, HR: 8 H/s\n", {}},
      {"difficulty over a block time of 0",
       R"({"/getinfo": {"status": "OK", "height": 7, "top_block_hash": "cd", "wide_difficulty": "1000"}})", 1,
       [](t_command_runner& r) { return r.show_difficulty(); },
       "BH: 7, TH: cd, DIFF: 1000, CUM_DIFF: 0, HR: - H/s\n", {}},
      {"difficulty that is no number", R"({"/getinfo": {"status": "OK", "wide_difficulty": "0xzz"}})", 1,
       [](t_command_runner& r) { return r.show_difficulty(); },
       "Error: Problem fetching info -- the node's difficulty is not a number\n", {}},
      {"not mining", R"({"/mining_status": {"status": "OK", "pow_algorithm": "rx/0"}})", 1,
       [](t_command_runner& r) { return r.mining_status(); }, "Not currently mining\nPoW algorithm: rx/0\n", {}},
      {"smart mining",
       R"({"/mining_status": {"status": "OK", "active": true, "speed": 1000, "threads_count": 2, "address": "Kx",
           "pow_algorithm": "rx/0", "is_background_mining_enabled": true, "bg_target": 40, "bg_idle_threshold": 90,
           "bg_min_idle_seconds": 10, "bg_ignore_battery": false, "block_target": 120,
           "block_reward": 1000000000000, "difficulty": 480000}})",
       1, [](t_command_runner& r) { return r.mining_status(); },
       "Mining at 1.00 kH/s with 2 threads\nPoW algorithm: rx/0\nMining address: Kx\nSmart mining enabled:\n"
       "  Target: 40% CPU\n  Idle threshold: 90% CPU\n  Min idle time: 10 seconds\n  Ignore battery: no\n"
       "Expected: 180.000000000000 kavrel daily, 5490.000000000000 kavrel monthly, 65700.000000000000 yearly\n",
       {}},
      {"mining status refused", R"({"/mining_status": {"status": "BUSY"}})", 1,
       [](t_command_runner& r) { return r.mining_status(); },
       "Error: Problem fetching info-- rpc_request: BUSY\nError: Mining info unavailable\n", {}},
      {"peer list sizes",
       R"({"/get_peer_list": {"status": "OK", "white_list": [{"host": "a"}, {"host": "b"}], "gray_list": [{}]}})", 1,
       [](t_command_runner& r) { return r.print_peer_list_stats(); },
       "White list size: 2/1000 (0.2%)\nGray list size: 1/5000 (0.02%)\n",
       {"/get_peer_list - {\"include_blocked\":true,\"public_only\":false}"}},
      {"peer list with a limit",
       R"({"/get_peer_list": {"status": "OK", "white_list": [
           {"id": 255, "host": "127.0.0.5", "port": 18080, "last_seen": 1699909939},
           {"id": 1, "host": "127.0.0.6", "port": 1}, {"id": 2, "host": "127.0.0.7", "port": 2}],
           "gray_list": [{"id": 3, "host": "127.0.0.8", "port": 3}]}})",
       1, [](t_command_runner& r) { return r.print_peer_list(true, false, 1, false, false); },
       "white      00000000000000ff          127.0.0.5:18080           -     -     0    d1.h1.m1.s1\n", {}},
      {"net stats",
       R"({"/get_net_stats": {"status": "OK", "start_time": 1699999000, "total_bytes_in": 1536000,
           "total_packets_in": 1000, "total_bytes_out": 0, "total_packets_out": 0},
           "/get_limit": {"status": "OK", "limit_down": 8192, "limit_up": 2048}})",
       2, [](t_command_runner& r) { return r.print_net_stats(); },
       "Received 1536000 bytes (1.46 MB) in 1000 packets in 16.7 minutes, average 1.50 kB/s = 0.02% of the limit of "
       "8.00 MB/s\nSent 0 bytes (0 B) in 0 packets in 16.7 minutes, average 0 B/s = 0.00% of the limit of 2.00 MB/s\n",
       {"/get_net_stats - {}", "/get_limit - {}"}},
      {"last blocks",
       "{" INFO R"(, "getblockheadersrange": {"status": "OK", "headers": [
           {"height": 98, "timestamp": 1700000000, "block_size": 300, "block_weight": 310, "long_term_weight": 320,
            "num_txes": 2, "major_version": 16, "minor_version": 16, "hash": "h98", "prev_hash": "h97",
            "wide_difficulty": "0x10", "nonce": 7, "reward": 600000000000},
           {"height": 99, "timestamp": 1, "hash": "h99", "prev_hash": "h98"}]}})",
       2, [](t_command_runner& r) { return r.print_blockchain_info(static_cast<std::uint64_t>(-2), 2); },
       "height: 98, timestamp: 1700000000 (2023-11-14 22:13:20), size: 300, weight: 310 (long term 320), "
       "transactions: 2\nmajor version: 16, minor version: 16\nblock id: h98, previous block id: h97\n"
       "difficulty: 16, nonce 7, reward 0.600000000000\n\n\n\n"
       "height: 99, timestamp: 1 (<unknown>), size: 0, weight: 0 (long term 0), transactions: 0\n"
       "major version: 0, minor version: 0\nblock id: h99, previous block id: h98\n"
       "difficulty: 0, nonce 0, reward 0.000000000000\n\n",
       {"/getinfo - {\"client\":\"\"}",
        "/json_rpc getblockheadersrange {\"client\":\"\",\"end_height\":99,\"start_height\":98}"}},
      {"offset beyond the chain", "{" INFO "}", 1,
       [](t_command_runner& r) { return r.print_blockchain_info(static_cast<std::uint64_t>(-100), 100); },
       "Error: start offset is larger than blockchain height\n", {"/getinfo - {\"client\":\"\"}"}},
      {"block by height with hex",
       R"({"getblock": {"status": "OK", "blob": "0102", "json": "{}", "block_header": {"timestamp": 1700000000,
           "prev_hash": "p", "nonce": 9, "orphan_status": true, "height": 5, "depth": 95, "hash": "h",
           "wide_difficulty": "0x2", "wide_cumulative_difficulty": "0x12", "pow_hash": "w", "block_size": 80,
           "block_weight": 81, "long_term_weight": 82, "num_txes": 1, "reward": 1, "miner_tx_hash": "m"}}})",
       1, [](t_command_runner& r) { return r.print_block_by_height(5, true); },
       "0102\n\ntimestamp: 1700000000 (2023-11-14 22:13:20)\nprevious hash: p\nnonce: 9\nis orphan: 1\nheight: 5\n"
       "depth: 95\nhash: h\ndifficulty: 2\ncumulative difficulty: 18\nPOW hash: w\nblock size: 80\n"
       "block weight: 81\nlong term weight: 82\nnum txes: 1\nreward: 0.000000000001\nminer tx hash: m\n{}\n\n",
       {"/json_rpc getblock {\"client\":\"\",\"fill_pow_hash\":true,\"hash\":\"\",\"height\":5}"}},
      {"log level", R"({"/set_log_level": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.set_log_level(-1); }, "Log level is now -1\n",
       {"/set_log_level - {\"level\":-1}"}},
      {"log categories", R"({"/set_log_categories": {"status": "OK", "categories": "*:WARNING,net:INFO"}})", 1,
       [](t_command_runner& r) { return r.set_log_categories("+net:INFO"); },
       "Log categories are now *:WARNING,net:INFO\n", {}},
      {"coinbase sum beyond 64 bits",
       R"({"get_coinbase_tx_sum": {"status": "OK", "wide_emission_amount": "0x10000000000000000",
           "wide_fee_amount": ""}})",
       1, [](t_command_runner& r) { return r.print_coinbase_tx_sum(10, 5); },
       "Sum of coinbase transactions between block heights [10, 15) is 18446744.073709551616 consisting of "
       "18446744.073709551616 in emissions, and 0.000000000000 in fees\n",
       {}},
      {"histogram by count",
       R"({"get_output_histogram": {"status": "OK", "histogram": [{"amount": 7, "total_instances": 7},
           {"amount": 3, "total_instances": 3}, {"amount": 5000000000000, "total_instances": 5}]}})",
       1, [](t_command_runner& r) { return r.output_histogram({}, 2, 0); },
       "3  0.000000000003\n5  5.000000000000\n7  0.000000000007\n",
       {"/json_rpc get_output_histogram {\"client\":\"\",\"max_count\":0,\"min_count\":2,\"recent_cutoff\":0,\"unlocked\":false}"}},
      {"limits", R"({"/get_limit": {"status": "OK", "limit_down": 32768, "limit_up": 8192}})", 1,
       [](t_command_runner& r) { return r.get_limit(); }, "limit-down is 32768 kB/s\nlimit-up is 8192 kB/s\n", {}},
      {"setting limits reports the node's", R"({"/set_limit": {"status": "OK", "limit_down": 32768, "limit_up": 100}})",
       1, [](t_command_runner& r) { return r.set_limit(-1, 100); },
       "Set limit-down to 32768 kB/s\nSet limit-up to 100 kB/s\n", {"/set_limit - {\"limit_down\":-1,\"limit_up\":100}"}},
      {"pop blocks", R"({"/pop_blocks": {"status": "OK", "height": 90}})", 1,
       [](t_command_runner& r) { return r.pop_blocks(10); }, "new height: 90\n", {"/pop_blocks - {\"nblocks\":10}"}},
      {"pruning check", R"({"prune_blockchain": {"status": "OK", "pruning_seed": 0}})", 1,
       [](t_command_runner& r) { return r.check_blockchain_pruning(); }, "Blockchain is not pruned\n",
       {"/json_rpc prune_blockchain {\"check\":true}"}},
      {"flush cache prints nothing", R"({"flush_cache": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.flush_cache(true); }, "", {"/json_rpc flush_cache {\"bad_blocks\":true}"}},
      {"stop", R"({"/stop_daemon": {"status": "OK"}})", 1, [](t_command_runner& r) { return r.stop_daemon(); },
       "Stop signal sent\n", {}},
      {"key image in the pool", R"({"/is_key_image_spent": {"status": "OK", "spent_status": [2]}})", 1,
       [](t_command_runner& r) {
         crypto::key_image ki;
         for (auto& b : ki.data) b = 0x11;
         return r.is_key_image_spent(ki);
       },
       "<1111111111111111111111111111111111111111111111111111111111111111>: spent (in pool)\n", {}},
      {"unknown transaction", R"({"/gettransactions": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.print_transaction(SOME_HASH, false, false, false); },
       "Error: Transaction wasn't found: <1111111111111111111111111111111111111111111111111111111111111111>\n\n", {}},
      {"transaction in the pool", R"({"/gettransactions": {"status": "OK", "txs": [{"in_pool": true, "as_hex": "zz"}]}})",
       1, [](t_command_runner& r) { return r.print_transaction(SOME_HASH, true, true, true); },
       "Found in pool\nError: Error parsing transaction blob\nzz\n\nError: Failed to parse tx to get json format\n",
       {}},
      {"version", R"({"/getinfo": {"status": "OK", "version": "1.2.3.4-release"}})", 1,
       [](t_command_runner& r) { return r.version(); }, "1.2.3.4-release\n", {}},
      {"no usable version", R"({"/getinfo": {"status": "OK", "version": "1.0"}})", 1,
       [](t_command_runner& r) { return r.version(); }, "Error: The daemon software version is not available.\n", {}},
      {"no alternative chains", "{" INFO R"(, "get_alternate_chains": {"status": "OK"}})", 2,
       [](t_command_runner& r) { return r.alt_chain_info("", 0, 0); }, "0 alternate chains found:\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result got = run_against(c.replies, c.requests, c.command);
    EXPECT_TRUE(got.returned);
    EXPECT_EQ(got.output, c.output);
    if (!c.requests_read.empty()) {
      EXPECT_EQ(got.requests, c.requests_read);
    }
  }
}

// On a node of height 110, a chain of length 3 ending at height 105 starts
// at 103 and lies 6 deep, one of length 5 ending at 108 starts at 104 and
// lies 5 deep; the list is sorted by height and filtered by length and depth.
TEST(CommandRunnerRpc, AlternativeChainList) {
  lattis::scoped_test_clock clock{test_support::wall_at(NOW)};
  const std::string replies = R"({"/getinfo": {"status": "OK", "height": 110},
      "get_alternate_chains": {"status": "OK", "chains": [
        {"block_hash": "t108", "height": 108, "length": 5, "wide_difficulty": "50"},
        {"block_hash": "t105", "height": 105, "length": 3, "wide_difficulty": "0x20"}]}})";
  struct Filter {
    std::uint64_t above, last_blocks;
    const char* output;
  };
  const Filter filters[] = {
      {0, 0,
       "2 alternate chains found:\n3 blocks long, from height 103 (6 deep), diff 32: t105\n"
       "5 blocks long, from height 104 (5 deep), diff 50: t108\n"},
      {3, 0, "1 alternate chains found:\n5 blocks long, from height 104 (5 deep), diff 50: t108\n"},
      {2, 6, "1 alternate chains found:\n5 blocks long, from height 104 (5 deep), diff 50: t108\n"},
      {2, 7,
       "2 alternate chains found:\n3 blocks long, from height 103 (6 deep), diff 32: t105\n"
       "5 blocks long, from height 104 (5 deep), diff 50: t108\n"},
  };
  for (const Filter& f : filters) {
    SCOPED_TRACE(std::to_string(f.above) + " " + std::to_string(f.last_blocks));
    const run_result got = run_against(replies, 2, [&](t_command_runner& r) {
      return r.alt_chain_info("", f.above, f.last_blocks);
    });
    EXPECT_EQ(got.output, f.output);
  }
}

TEST(CommandRunnerRpc, NoNodeListening) {
  // A port that was free a moment ago.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = loopback();
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(s);
  const std::uint16_t port = ntohs(address.sin_port);
  const std::string refused = "Error: Couldn't connect to daemon: 127.0.0.1:" + std::to_string(port) + "\n";

  struct Row {
    const char* name;
    std::function<bool(t_command_runner&)> command;
    bool returned;
    std::string output;
  };
  const Row rows[] = {
      {"height", [](t_command_runner& r) { return r.print_height(); }, true, refused},
      {"peer list", [](t_command_runner& r) { return r.print_peer_list(true, true, 0, false, false); }, false,
       refused},
      {"peer list sizes", [](t_command_runner& r) { return r.print_peer_list_stats(); }, false, refused},
      {"mining status", [](t_command_runner& r) { return r.mining_status(); }, true,
       refused + "Error: Mining info unavailable\n"},
      {"liveness", [](t_command_runner& r) { return r.print_status(); }, true, "Error: kavreld is NOT running\n"},
  };
  t_command_runner runner = make_runner(port);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(row.command(runner), row.returned);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.output);
  }
}

TEST(CommandRunnerRpc, InProcessNeedsAServer) {
  try {
    t_command_runner runner(0, 0, std::nullopt,
                            lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled),
                            false, nullptr);
    FAIL() << "built without a server";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "If not calling commands via RPC, rpc_server pointer must be non-null");
  }
}

}  // namespace
