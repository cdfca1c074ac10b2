// The command runner's one-shot road: each command against a stand-in node
// (tests/models/console_reply_server.py) that answers with scripted bodies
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

#include "net/abstract_http_client.h"
#include "clock_seam.h"
#include "daemon/rpc_command_executor.h"
#include "support/python_server.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace {

using daemonize::t_command_runner;

// The wall time that the tests with a test clock run at. Times in the replies are chosen as
// offsets from it, so a change here moves every printed age. For example 1699909939 lies 90061
// seconds back, which is 86400 + 3600 + 60 + 1 and prints as d1.h1.m1.s1, and 1699996275 lies 3725
// seconds back, which prints as 62 minutes.
constexpr std::int64_t NOW = 1700000000;  // 2023-11-14 22:13:20 UTC

// inet_addr returns the address already in network byte order. It goes unchanged both to the
// runner and into sin_addr.s_addr below, so a byte swap in either place would name another host.
std::uint32_t loopback() { return inet_addr("127.0.0.1"); }

t_command_runner make_runner(std::uint16_t port) {
  // There is no login, and TLS is disabled, so the traffic is plain HTTP. The `true` selects
  // calling over RPC, which is what allows the server pointer after it to be null:
  // InProcessNeedsAServer passes false with the same null pointer and gets an exception from the
  // constructor.
  return t_command_runner(loopback(), port, std::nullopt,
                          lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled), true,
                          nullptr);
}

// What one command left behind, gathered by run_against. The tests compare the three parts
// separately, since a command can print an error and still return true.
struct run_result {
  // Everything written to stdout while the command ran. Errors are part of it: the expected texts
  // hold the \"Error: \" lines in their place among the other output.
  std::string output;
  std::vector<std::string> requests;
  // The command's own result. It does not tell whether the node agreed: a status of BUSY for
  // save_blockchain prints an error and returns true.
  bool returned;
};

// Serves `replies` for `requests` requests, runs `command` against it and
// collects what it printed and what the stand-in read.
run_result run_against(const std::string& replies, int requests,
                       const std::function<bool(t_command_runner&)>& command) {
  // Declared before the server, so it is destroyed after it: locals go in reverse order, and the
  // directory with the replies outlives the process that was told to read them.
  test_support::temp_dir dir;
  const std::string path = dir / "replies.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. A named stream would stay open until the function returns, and the script started on the
  // next line could find the file empty or cut short.
  std::ofstream(path) << replies;
  // The script gets the reply file and the number of requests as its arguments. The server has to
  // exist before the runner, because the port the runner connects to is read from it.
  test_support::python_server server("console_reply_server.py " + path + " " + std::to_string(requests));
  // The port arrives as text, so it is parsed and narrowed to the 16 bits that make_runner takes.
  t_command_runner runner = make_runner(static_cast<std::uint16_t>(std::stoi(server.port())));
  run_result result;
  // Capturing starts after the server and the runner are built, so whatever their construction
  // prints stays out of the compared text.
  testing::internal::CaptureStdout();
  result.returned = command(runner);
  // Ends the capture as well as returning the text. Google Test allows one stdout capture at a
  // time, so this has to happen before the next row begins its own.
  result.output = testing::internal::GetCapturedStdout();
  // The report is collected once the command has returned, when its requests have been made. rfind
  // with position 0 can match only at the start of the line, which makes it a prefix test; lines
  // of another kind are passed over. substr(8) drops the 8 characters of \"REQUEST \", so
  // \"REQUEST /getheight - {}\" is kept as \"/getheight - {}\".
  for (const std::string& line : server.finish())
    if (line.rfind("REQUEST ", 0) == 0) result.requests.push_back(line.substr(8));
  return result;
}

// One table row: what the node answers, what is called and what must come of it. Rows are filled
// by position, so a field added or moved here has to be added or moved in every table of this
// type.
struct Case {
  // Shown with each failed expectation through SCOPED_TRACE. As all rows of a table share one
  // test, this is what tells them apart in a failure report.
  const char* name;
  // A JSON object keyed by what is asked for: the path for plain requests, such as \"/getinfo\",
  // and the bare method name for those sent to /json_rpc, such as \"get_bans\". A value holding
  // \"__error__\" stands for a JSON-RPC error object in place of a result.
  const char* replies;
  // How many requests the command makes with these replies, counting the refused one at which it
  // gives up. show_status makes 3 when all goes well (information, fork, mining), but 2 in the row
  // where the fork answer is BUSY, because it stops there and does not ask about mining.
  int requests;
  std::function<bool(t_command_runner&)> command;
  // The complete text, compared exactly, so trailing blanks and the closing blank lines count. A
  // command that prints nothing has \"\" here, and that is checked too.
  const char* output;
  // Order matters, since the whole vector is compared. Because an empty list switches the check
  // off, a row cannot use it to state that nothing was sent.
  std::vector<std::string> requests_read;  // empty: not checked
};

// Runs one row: every command returns true, prints exactly the row's text
// and, where the row lists them, sends exactly those requests.
void check_case(const Case& c) {
  // Stays in force until the function returns, so it labels all the expectations below.
  SCOPED_TRACE(c.name);
  const run_result got = run_against(c.replies, c.requests, c.command);
  // The expectations here do not stop the function, so a wrong return value still leaves the
  // output and the requests to be compared, and the loop goes on to the next row.
  EXPECT_TRUE(got.returned);
  EXPECT_EQ(got.output, c.output);
  // Without this test each row that leaves its list empty would fail, since every command in the
  // tables does send a request.
  if (!c.requests_read.empty()) {
    EXPECT_EQ(got.requests, c.requests_read);
  }
}

// What a getinfo reply holds for the commands below.
#define INFO \
  R"("/getinfo": {"status": "OK", "height": 100, "target": 120, "top_block_hash": "ab", "wide_difficulty": "0x3e8", "wide_cumulative_difficulty": "0x5f5e100"})"

// Every byte is 0x11, so the hash reads as the digit 1 repeated 64 times in hex. That lets the
// expected text of the unknown transaction be written out by hand, and it looks the same in either
// byte order.
const crypto::hash SOME_HASH = [] {
  crypto::hash h;
  for (auto& b : h.data) b = 0x11;
  return h;
}();
const std::string SOME_HEX(64, '1');

// Amounts print with 12 decimals, so 1000000000000 is one whole coin. In the smart mining row a
// block every 120 seconds makes 720 blocks a day; 1000 H/s against 480000 / 120 = 4000 H/s is a
// quarter of them, so 180 coins daily, 180 * 30.5 = 5490 monthly and 180 * 365 = 65700 yearly. The
// coinbase row uses 2^64, which no 64-bit integer holds, and its digits must come out unharmed.
TEST(CommandRunnerRpc, CommandsAgainstAStandInNode) {
  // Has to live until the loop at the end has run, because the ages are worked out when the
  // commands run and not when the table is built. The net stats row shows it: a start time of
  // 1699999000 is 1000 seconds back, so 1536000 bytes make 1536 bytes a second, printed as 1.50
  // kB/s since the units step by 1024.
  lattis::scoped_test_clock clock{test_support::wall_at(NOW)};
  // Difficulties come as text, in hex or decimal: \"0x3e8\" and \"1000\" both print 1000. The hash
  // rate is that over the block time, 1000 / 120 = 8 with the fraction dropped, or \"-\" for a
  // block time of 0. A negative block offset counts back from the height: at height 100, -2 with a
  // count of 2 asks for 98 to 99, while -100 is refused after getinfo alone. The histogram is
  // ordered by instance count, so 7, 3, 5 in the reply prints as 3, 5, 7.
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
      {"bootstrap daemon set", R"({"/set_bootstrap_daemon": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.set_bootstrap_daemon("h:1", "u", "pw", "127.0.0.1:9050"); },
       "Successfully set bootstrap daemon address to h:1\n",
       {"/set_bootstrap_daemon - {\"address\":\"h:1\",\"password\":\"pw\",\"proxy\":\"127.0.0.1:9050\",\"username\":\"u\"}"}},
      {"bootstrap daemon removed: empty texts are written", R"({"/set_bootstrap_daemon": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.set_bootstrap_daemon("", "", "", ""); },
       "Successfully set bootstrap daemon address to none\n",
       {"/set_bootstrap_daemon - {\"address\":\"\",\"password\":\"\",\"proxy\":\"\",\"username\":\"\"}"}},
      {"bootstrap daemon refused",
       R"({"/set_bootstrap_daemon": {"status": "Failed to set bootstrap daemon: invalid proxy address format"}})", 1,
       [](t_command_runner& r) { return r.set_bootstrap_daemon("h:1", "", "", "x"); },
       "Error: Unsuccessful-- rpc_request: Failed to set bootstrap daemon: invalid proxy address format\n", {}},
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
         // Filled the same way as SOME_HASH, so the line printed between angle brackets is again
         // 64 times the digit 1. The status 2 in this row's reply is the value that reads as spent
         // in the pool.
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
  for (const Case& c : cases) check_case(c);
}

// The hard-fork answer that the status line and the chain statistics read.
#define FORK R"("hard_fork_info": {"status": "OK", "version": 16, "earliest_height": 10, "enabled": true})"

// The status line joins three answers, and they do not weigh the same: a refused fork answer ends
// the command with an error, while a refused mining answer only turns its part into \"mining info
// unavailable\". The share compares height with target, 999/1000 giving 99.9%; where the reply has
// no target height, the height itself takes its place, so 100 reads as 100/100. With the target at
// 1000, a fork at 1025 is announced as 25 blocks away.
TEST(CommandRunnerRpc, StatusConnectionsForksAndSync) {
  // Needed for the uptime: the start time 1699909939 is 90061 seconds before this, hence 1d 1h 1m
  // 1s. A reply with no start time leaves the uptime off the line.
  lattis::scoped_test_clock clock{test_support::wall_at(NOW)};
  // In the block download row the rate is summed over the peers, 12 + 3 = 15 kB/s. Spans are
  // matched to peers by connection_id: both belong to c1, so the first peer shows 5 + 2 = 7 queued
  // blocks and the second 0. A span's end is inclusive, 5 blocks from 91 being 91 - 95, and one
  // without a rate shows \"-\". The pruning seed 385 prints in hex, 181, in the peer table, but in
  // decimal on the line for the next needed seed.
  const Case cases[] = {
      {"status", "{" INFO ", " FORK R"(, "/mining_status": {"status": "OK"}})", 3,
       [](t_command_runner& r) { return r.show_status(); },
       "Height: 100/100 (100.0%) on mainnet, not mining, net hash 8 H/s, v16, 0(out)+0(in) connections\n",
       {"/getinfo - {\"client\":\"\"}", "/json_rpc hard_fork_info {\"client\":\"\",\"version\":0}",
        "/mining_status - {}"}},
      {"status while syncing, smart mining, a fork ahead and an uptime",
       R"({"/getinfo": {"status": "OK", "height": 999, "target_height": 1000, "target": 120,
           "wide_difficulty": "0x3e8", "testnet": true, "start_time": 1699909939,
           "outgoing_connections_count": 8, "incoming_connections_count": 2},
           "hard_fork_info": {"status": "OK", "version": 16, "earliest_height": 1025},
           "/mining_status": {"status": "OK", "active": true, "speed": 1500, "is_background_mining_enabled": true}})",
       3, [](t_command_runner& r) { return r.show_status(); },
       "Height: 999/1000 (99.9%) on testnet, smart mining at 1.50 kH/s, net hash 8 H/s, v16 (next fork in 25 "
       "blocks), 8(out)+2(in) connections, uptime 1d 1h 1m 1s\n",
       {}},
      {"status bootstrapping from an untrusted node",
       R"({"/getinfo": {"status": "OK", "height": 500, "target": 120, "wide_difficulty": "0x3e8",
           "was_bootstrap_ever_used": true, "bootstrap_daemon_address": "127.0.40.9:18081", "untrusted": true,
           "height_without_bootstrap": 250}, )" FORK R"(, "/mining_status": {"status": "OK"}})",
       3, [](t_command_runner& r) { return r.show_status(); },
       "Height: 500/500 (100.0%) on mainnet, bootstrapping from 127.0.40.9:18081, local height: 250 (50.0%), not "
       "mining, net hash 8 H/s, v16, 0(out)+0(in) connections\n",
       {}},
      // The mining answer failing leaves the rest of the line.
      {"status with the miner busy", "{" INFO ", " FORK R"(, "/mining_status": {"status": "BUSY"}})", 3,
       [](t_command_runner& r) { return r.show_status(); },
       "Error: Problem fetching info-- rpc_request: BUSY\nHeight: 100/100 (100.0%) on mainnet, mining info "
       "unavailable, net hash 8 H/s, v16, 0(out)+0(in) connections\n",
       {}},
      {"status over a block time of 0",
       R"({"/getinfo": {"status": "OK", "height": 100, "wide_difficulty": "0x3e8"}, )" FORK
       R"(, "/mining_status": {"status": "OK"}})",
       3, [](t_command_runner& r) { return r.show_status(); },
       "Height: 100/100 (100.0%) on mainnet, not mining, net hash -, v16, 0(out)+0(in) connections\n", {}},
      {"status without the fork answer", "{" INFO R"(, "hard_fork_info": {"status": "BUSY"}})", 2,
       [](t_command_runner& r) { return r.show_status(); },
       "Error: Problem fetching info -- json_rpc_request: BUSY\n", {}},
      // Over HTTP no key says whether a connection runs over TLS. An address of
      // 16 characters makes the first column 24 wide.
      {"connections",
       R"({"get_connections": {"status": "OK", "connections": [{"incoming": true, "address": "127.0.40.5:18080",
           "address_type": 1, "ssl": true, "peer_id": "00000000000000ff", "support_flags": 1, "recv_count": 10,
           "recv_idle_time": 2, "send_count": 20, "send_idle_time": 3, "state": "normal", "live_time": 60,
           "avg_download": 1, "current_download": 2, "avg_upload": 3, "current_upload": 4, "localhost": true,
           "local_ip": true}]}})",
       1, [](t_command_runner& r) { return r.print_connections(); },
       "Remote Host             Type    SSL   Peer id             Support Flags       Recv/Sent (inactive,se"
       "c)      State                    Livetime(sec)       Down (kB/s) Down(now)     Up (kB/s) Up(now)    "
       "  \n\nINC 127.0.40.5:18080    IPv4    no    00000000000000ff    1                   10(2)/20(3)     "
       "              normal                   60                  1           2             3         4    "
       "        [LOCALHOST][LAN]\n",
       {"/json_rpc get_connections {}"}},
      {"no connections", R"({"get_connections": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.print_connections(); },
       "Remote Host    Type    SSL   Peer id             Support Flags       Recv/Sent (inactive,sec)      S"
       "tate                    Livetime(sec)       Down (kB/s) Down(now)     Up (kB/s) Up(now)      \n\n",
       {}},
      {"connections refused", R"({"get_connections": {"__error__": {"code": -1, "message": "no"}}})", 1,
       [](t_command_runner& r) { return r.print_connections(); }, "Error: Unsuccessful -- json_rpc_request: \n", {}},
      {"fork vote of the version voted for",
       R"({"hard_fork_info": {"status": "OK", "version": 16, "enabled": false, "window": 10080, "votes": 9000,
           "threshold": 0, "voting": 17}})",
       1, [](t_command_runner& r) { return r.hard_fork_info(0); },
       "version 17 not enabled, 9000/10080 votes, threshold 0\ncurrent version 16, voting for version 17\n",
       {"/json_rpc hard_fork_info {\"client\":\"\",\"version\":0}"}},
      {"fork vote of a given version",
       R"({"hard_fork_info": {"status": "OK", "version": 16, "enabled": true, "window": 10080, "votes": 10080,
           "threshold": 5, "voting": 16}})",
       1, [](t_command_runner& r) { return r.hard_fork_info(8); },
       "version 8 enabled, 10080/10080 votes, threshold 5\ncurrent version 16, voting for version 16\n", {}},
      {"block download",
       R"({"sync_info": {"status": "OK", "height": 90, "target_height": 100, "overview": "[oo..]",
           "peers": [{"info": {"address": "127.0.40.2:18080", "peer_id": "0000000000000001",
                               "state": "synchronizing", "pruning_seed": 385, "height": 100,
                               "current_download": 12, "connection_id": "c1"}},
                     {"info": {"address": "127.0.40.3:18080", "peer_id": "0000000000000002", "state": "normal",
                               "height": 95, "current_download": 3, "connection_id": "c2"}}],
           "spans": [{"start_block_height": 91, "nblocks": 5, "connection_id": "c1", "rate": 20000, "speed": 100,
                      "size": 1500000, "remote_address": "127.0.40.2:18080"},
                     {"start_block_height": 96, "nblocks": 2, "connection_id": "c1",
                      "remote_address": "127.0.40.2:18080"}]}})",
       1, [](t_command_runner& r) { return r.sync_info(); },
       "Height: 90, target: 100 (90%)\nDownloading at 15 kB/s\n2 peers\nRemote Host                        P"
       "eer_ID   State   Prune_Seed          Height  DL kB/s, Queued Blocks / MB\n127.0.40.2:18080          "
       "0000000000000001  synchronizing     181       100  12 kB/s, 7 blocks / 1.5 MB queued\n127.0.40.3:180"
       "80          0000000000000002  normal            0         95  3 kB/s, 0 blocks / 0 MB queued\n2 span"
       "s, 1.5 MB\n[oo..]\n127.0.40.2:18080          5/180 (91 - 95, 1500 kB)  20 kB/s (1)\n127.0.40.2:18080"
       "          2/180 (96 - 97)  -\n",
       {"/json_rpc sync_info {\"client\":\"\"}"}},
      // Both heights 0 leave no share to show.
      {"block download of nothing", R"({"sync_info": {"status": "OK", "next_needed_pruning_seed": 385}})", 1,
       [](t_command_runner& r) { return r.sync_info(); },
       "Height: 0, target: 0 (-%)\nDownloading at 0 kB/s\nNext needed pruning seed: 385\n0 peers\nRemote Hos"
       "t                        Peer_ID   State   Prune_Seed          Height  DL kB/s, Queued Blocks / MB\n"
       "0 spans, 0 MB\n\n",
       {}},
  };
  for (const Case& c : cases) check_case(c);
}

// No test clock here, unlike in the tables that print ages: ban times come from the node as a
// number of seconds left and are printed as they are, so the present time does not enter into any
// of these texts.
TEST(CommandRunnerRpc, PeerLimitsAndBans) {
  // 4294967295 is the largest 32-bit value and prints as \"unlimited\", while 0 is a real limit of
  // none. The text is the same for reading and setting, so the request tells them apart: reading
  // sends \"set\":false and setting leaves the flag out. Ban and unban share the method set_bans;
  // unban sends \"ban\":false with 0 seconds. Both write the host as text and leave \"ip\" at 0.
  const Case cases[] = {
      {"out peers unlimited", R"({"/out_peers": {"status": "OK", "out_peers": 4294967295}})", 1,
       [](t_command_runner& r) { return r.out_peers(true, 4294967295u); },
       "Max number of out peers set to unlimited\n\n", {"/out_peers - {\"out_peers\":4294967295}"}},
      {"in peers only read", R"({"/in_peers": {"status": "OK", "in_peers": 0}})", 1,
       [](t_command_runner& r) { return r.in_peers(false, 0); }, "Max number of in peers set to 0\n\n",
       {"/in_peers - {\"in_peers\":0,\"set\":false}"}},
      {"out peers refused", R"({"/out_peers": {"status": "BUSY"}})", 1,
       [](t_command_runner& r) { return r.out_peers(true, 8); }, "Error: Unsuccessful-- rpc_request: BUSY\n", {}},
      {"no bans", R"({"get_bans": {"status": "OK"}})", 1, [](t_command_runner& r) { return r.print_bans(); },
       "No IPs are banned\n", {"/json_rpc get_bans {}"}},
      {"bans in the node's order",
       R"({"get_bans": {"status": "OK", "bans": [{"host": "127.0.40.7", "ip": 0, "seconds": 60},
           {"host": "127.0.40.0/24", "seconds": 5}]}})",
       1, [](t_command_runner& r) { return r.print_bans(); },
       "127.0.40.7 banned for 60 seconds\n127.0.40.0/24 banned for 5 seconds\n", {}},
      {"ban prints nothing", R"({"set_bans": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.ban("127.0.40.9", 3600); }, "",
       {"/json_rpc set_bans {\"bans\":[{\"ban\":true,\"host\":\"127.0.40.9\",\"ip\":0,\"seconds\":3600}]}"}},
      {"unban prints nothing", R"({"set_bans": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.unban("127.0.40.9"); }, "",
       {"/json_rpc set_bans {\"bans\":[{\"ban\":false,\"host\":\"127.0.40.9\",\"ip\":0,\"seconds\":0}]}"}},
      {"unban of a host the node cannot read",
       R"({"set_bans": {"__error__": {"code": -1, "message": "Unsupported host/subnet type"}}})", 1,
       [](t_command_runner& r) { return r.unban("x"); }, "Error: Unsuccessful -- json_rpc_request: \n", {}},
      // The address as typed, though the node answers for its own form.
      {"banned", R"({"banned": {"status": "OK", "banned": true, "seconds": 30}})", 1,
       [](t_command_runner& r) { return r.banned("127.0.40.07"); }, "127.0.40.07 is banned for 30 seconds\n",
       {"/json_rpc banned {\"address\":\"127.0.40.07\"}"}},
      {"not banned", R"({"banned": {"status": "OK"}})", 1, [](t_command_runner& r) { return r.banned("127.0.40.8"); },
       "127.0.40.8 is not banned\n", {}},
  };
  for (const Case& c : cases) check_case(c);
}

// The two listings differ in the transaction's JSON, which the long one prints and the short one
// omits, even where the reply carries it. The long one also lists the key images and warns when
// there are transactions without key images or the reverse. The short one judges emptiness by
// transactions alone: a pool with just a key image is \"Pool is empty\" to it.
TEST(CommandRunnerRpc, PoolListingsStatisticsAndRelay) {
  // The ages in the listings are taken from this clock: 1699999970 is 30 seconds ago, 1699992800
  // is 7200 seconds or 2 hours ago, and a time equal to the clock reads \"now\".
  lattis::scoped_test_clock clock{test_support::wall_at(NOW)};
  // The backlog counts blocks of half the weight limit, rounded up: 300001 bytes against 600000 /
  // 2 = 300000 need 2 blocks, or 4 minutes. Averages are cut, not rounded: 3000000 / 300001 is
  // just under 10 and prints as 9 units per byte. Without histo_98pc the oldest age is split
  // evenly over the buckets, 3725 / 2 = 1862 seconds or 00:31:02 for the second. With it, the last
  // bucket is labelled with the oldest age itself, 01:02:05.
  const Case cases[] = {
      {"empty pool, long", R"({"/get_transaction_pool": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.print_transaction_pool_long(); }, "Pool is empty\n\n",
       {"/get_transaction_pool - {\"client\":\"\"}"}},
      {"empty pool, short", R"({"/get_transaction_pool": {"status": "OK", "spent_key_images": [{"id_hash": "k"}]}})",
       1, [](t_command_runner& r) { return r.print_transaction_pool_short(); }, "Pool is empty\n\n", {}},
      {"pool refused", R"({"/get_transaction_pool": {"status": "BUSY"}})", 1,
       [](t_command_runner& r) { return r.print_transaction_pool_long(); },
       "Error: Problem fetching transaction pool-- rpc_request: BUSY\n", {}},
      // A weight of 0 has no fee per byte.
      {"long listing without key images",
       R"({"/get_transaction_pool": {"status": "OK", "transactions": [{"id_hash": "t1", "tx_json": "{}",
           "blob_size": 100, "fee": 5000, "receive_time": 1699999970, "kept_by_block": true,
           "max_used_block_height": 7, "max_used_block_id_hash": "m"}]}})",
       1, [](t_command_runner& r) { return r.print_transaction_pool_long(); },
       "Transactions: \nid: t1\n{}\nblob_size: 100\nweight: 0\nfee: 0.000000005000\nfee/byte: -\n"
       "receive_time: 1699999970 (30 seconds ago)\nrelayed: no\ndo_not_relay: F\nkept_by_block: T\n"
       "double_spend_seen: F\nmax_used_block_height: 7\nmax_used_block_id: m\nlast_failed_height: 0\n"
       "last_failed_id: \n\nWARNING: Inconsistent pool state - no spent key images\n",
       {}},
      {"long listing of key images only",
       R"({"/get_transaction_pool": {"status": "OK", "spent_key_images": [{"id_hash": "k1"},
           {"id_hash": "k2", "txs_hashes": ["a", "b"]}, {"id_hash": "k3", "txs_hashes": ["c"]}]}})",
       1, [](t_command_runner& r) { return r.print_transaction_pool_long(); },
       "\nSpent key images: \nkey image: k1\n  WARNING: spent key image has no txs associated\nkey image: k2\n"
       "  NOTE: key image for multiple txs: 2\n  tx: a\n  tx: b\nkey image: k3\n  tx: c\n"
       "WARNING: Inconsistent pool state - no transactions\n",
       {}},
      {"short listing",
       R"({"/get_transaction_pool": {"status": "OK", "transactions": [{"id_hash": "t2", "tx_json": "{}",
           "blob_size": 1000, "weight": 1000, "fee": 5000000, "receive_time": 1700000000, "relayed": true,
           "last_relayed_time": 1699992800, "do_not_relay": true, "double_spend_seen": true}]}})",
       1, [](t_command_runner& r) { return r.print_transaction_pool_short(); },
       "id: t2\nblob_size: 1000\nweight: 1000\nfee: 0.000005000000\nfee/byte: 0.000000005000\n"
       "receive_time: 1700000000 (now)\nrelayed: 1699992800 (2 hours ago)\ndo_not_relay: T\nkept_by_block: F\n"
       "double_spend_seen: T\nmax_used_block_height: 0\nmax_used_block_id: \nlast_failed_height: 0\n"
       "last_failed_id: \n\n",
       {}},
      {"statistics of an empty pool",
       R"({"/get_transaction_pool_stats": {"status": "OK", "pool_stats": {}},
           "/getinfo": {"status": "OK", "block_weight_limit": 600000}})",
       2, [](t_command_runner& r) { return r.print_transaction_pool_stats(); },
       "0 tx(es), 0 bytes total (min 0, max 0, avg 0, median 0)\nfees 0.000000000000 (avg 0.000000000000 per tx, "
       "0.000000000000 per byte)\n0 double spends, 0 not relayed, 0 failing, 0 older than 10 minutes (oldest -), "
       "no backlog\n\n",
       {"/get_transaction_pool_stats - {\"client\":\"\"}", "/getinfo - {\"client\":\"\"}"}},
      {"statistics with a backlog and an age histogram",
       R"({"/get_transaction_pool_stats": {"status": "OK", "pool_stats": {"bytes_total": 300001, "txs_total": 3,
           "bytes_min": 100, "bytes_max": 200000, "bytes_med": 99901, "fee_total": 3000000, "oldest": 1699996275,
           "num_10m": 1, "histo": [{"txs": 1, "bytes": 100}, {"txs": 2, "bytes": 299901}]}},
           "/getinfo": {"status": "OK", "block_weight_limit": 600000}})",
       2, [](t_command_runner& r) { return r.print_transaction_pool_stats(); },
       "3 tx(es), 300001 bytes total (min 100, max 200000, avg 100000, median 99901)\nfees 0.000003000000 (avg "
       "0.000001000000 per tx, 0.000000000009 per byte)\n0 double spends, 0 not relayed, 0 failing, 1 older than 10 "
       "minutes (oldest 62 minutes ago), estimated 2 block (4 minutes) backlog\n   Age      Txes       Bytes\n"
       "00:00:00       1         100\n00:31:02       2      299901\n\n",
       {}},
      // No weight limit in the reply: no backlog figure instead of a division by 0.
      {"statistics without a weight limit",
       R"({"/get_transaction_pool_stats": {"status": "OK", "pool_stats": {"bytes_total": 10, "txs_total": 2,
           "oldest": 1699996275, "histo_98pc": 600, "histo": [{"txs": 1, "bytes": 4}, {"txs": 1, "bytes": 6}]}},
           "/getinfo": {"status": "OK"}})",
       2, [](t_command_runner& r) { return r.print_transaction_pool_stats(); },
       "2 tx(es), 10 bytes total (min 0, max 0, avg 5, median 0)\nfees 0.000000000000 (avg 0.000000000000 per tx, "
       "0.000000000000 per byte)\n0 double spends, 0 not relayed, 0 failing, 0 older than 10 minutes (oldest 62 "
       "minutes ago), estimated - block (- minutes) backlog\n   Age      Txes       Bytes\n"
       "00:00:00       1           4\n01:02:05       1           6\n\n",
       {}},
      {"statistics without the node information",
       R"({"/get_transaction_pool_stats": {"status": "OK", "pool_stats": {}}, "/getinfo": {"status": "BUSY"}})", 2,
       [](t_command_runner& r) { return r.print_transaction_pool_stats(); },
       "Error: Problem fetching transaction pool stats-- rpc_request: BUSY\n", {}},
      {"relay", R"({"relay_tx": {"status": "OK"}})", 1, [](t_command_runner& r) { return r.relay_tx("aa"); },
       "Transaction successfully relayed\n", {"/json_rpc relay_tx {\"client\":\"\",\"txids\":[\"aa\"]}"}},
      {"relay of a transaction not in the pool", R"({"relay_tx": {"__error__": {"code": -1, "message": "no"}}})", 1,
       [](t_command_runner& r) { return r.relay_tx("bb"); }, "Error: Unsuccessful -- json_rpc_request: \n", {}},
  };
  // The test clock above is still in place here, which the age texts of this table depend on.
  for (const Case& c : cases) check_case(c);
}

// update prints in steps: whether there is one, then for words other than \"check\" where it was
// downloaded, then for a word that is neither \"check\" nor \"download\" that it is not
// implemented. A reply without a path counts as a failed download, and the node's status follows
// in the text even when it is OK.
TEST(CommandRunnerRpc, UpdatesPaymentsAndChainStatistics) {
  // The payment table needs it: an account last updated at 1699999970 reads \"30 seconds ago\". An
  // account with no update time reads \"never\" and does not get an age counted from 1970.
  lattis::scoped_test_clock clock{test_support::wall_at(NOW)};
  // An update is available and was downloaded to /tmp/k.
#define UPDATE R"({"/update": {"status": "OK", "update": true, "version": "1.2", "user_uri": "u", "hash": "h", "path": "/tmp/k"}})"
  // Three blocks are averaged by hand: difficulty (16 + 20 + 10) / 3 = 15, transactions (1 + 0 +
  // 5) / 3 = 2, median weight of 100, 200, 300 = 200. The block time is the widest gap between
  // timestamps over the count, (1300 - 1000) / 3 = 100, though the last block's 1250 is out of
  // order. Major versions are counted as block versions and minor ones as votes. The fee's unit
  // depends on the answer for fork version 8: per byte when enabled, otherwise per kB.
  const Case cases[] = {
      {"no update", R"({"/update": {"status": "OK"}})", 1, [](t_command_runner& r) { return r.update("check"); },
       "No update available\n", {"/update - {\"command\":\"check\",\"path\":\"\"}"}},
      {"update check", UPDATE, 1, [](t_command_runner& r) { return r.update("check"); },
       "Update available: v1.2: u, hash h\n", {}},
      {"update download", UPDATE, 1, [](t_command_runner& r) { return r.update("download"); },
       "Update available: v1.2: u, hash h\nUpdate downloaded to: /tmp/k\n", {}},
      {"update download that failed",
       R"({"/update": {"status": "OK", "update": true, "version": "1.2", "user_uri": "u", "hash": "h"}})", 1,
       [](t_command_runner& r) { return r.update("download"); },
       "Update available: v1.2: u, hash h\nUpdate download failed: OK\n", {}},
      {"update by another word", UPDATE, 1, [](t_command_runner& r) { return r.update("update"); },
       "Update available: v1.2: u, hash h\nUpdate downloaded to: /tmp/k\n'update' not implemented yet\n", {}},
      {"update offline", R"({"/update": {"status": "Daemon is running offline"}})", 1,
       [](t_command_runner& r) { return r.update("check"); },
       "Error: Problem fetching info-- rpc_request: Daemon is running offline\n", {}},
      {"payment accounts",
       R"({"rpc_access_data": {"status": "OK", "hashrate": 1500, "entries": [
           {"client": "abababababababababababababababababababababababababababababababab", "balance": 10,
            "credits_total": 20, "credits_used": 99, "nonces_good": 1, "nonces_stale": 2, "nonces_bad": 3,
            "nonces_dupe": 4},
           {"client": "cd", "balance": 5, "last_update_time": 1699999970}]}})",
       1, [](t_command_runner& r) { return r.rpc_payments(); },
       "                                                       Client ID          Balance      Total mined  "
       "   Good    Stale      Bad    Dupes Last update\nabababababababababababababababababababababababababab"
       "abababababab               10               20        1        2        3        4 never\n          "
       "                                                    cd                5                0        0   "
       "     0        0        0 30 seconds ago\n2 clients with a total of 15 credits\nAggregated client has"
       "h rate: 1.50 kH/s\n",
       {"/json_rpc rpc_access_data {}"}},
      {"no payment accounts", R"({"rpc_access_data": {"status": "OK"}})", 1,
       [](t_command_runner& r) { return r.rpc_payments(); },
       "                                                       Client ID          Balance      Total mined  "
       "   Good    Stale      Bad    Dupes Last update\n0 clients with a total of 0 credits\nAggregated clie"
       "nt hash rate: 0 H/s\n",
       {}},
      {"payments not set up", R"({"rpc_access_data": {"__error__": {"code": -1, "message": "no"}}})", 1,
       [](t_command_runner& r) { return r.rpc_payments(); }, "Error: Unsuccessful -- json_rpc_request: \n", {}},
      {"chain figures only",
       "{" INFO ", " FORK R"(, "get_fee_estimate": {"status": "OK", "fee": 20000}})", 3,
       [](t_command_runner& r) { return r.print_blockchain_dynamic_stats(0); },
       "Height: 100, diff 1000, cum. diff 100000000, target 120 sec, dyn fee 0.000000020000/byte\n",
       {"/getinfo - {\"client\":\"\"}", "/json_rpc get_fee_estimate {\"client\":\"\",\"grace_blocks\":0}",
        "/json_rpc hard_fork_info {\"client\":\"\",\"version\":8}"}},
      {"chain figures over the last blocks",
       "{" INFO R"(, "hard_fork_info": {"status": "OK"}, "get_fee_estimate": {"status": "OK", "fee": 20000},
           "getblockheadersrange": {"status": "OK", "headers": [
             {"major_version": 16, "minor_version": 16, "timestamp": 1000, "wide_difficulty": "0x10",
              "reward": 600000000000, "block_weight": 300, "num_txes": 1},
             {"major_version": 16, "minor_version": 17, "timestamp": 1300, "wide_difficulty": "20",
              "reward": 600000000000, "block_weight": 100},
             {"major_version": 15, "minor_version": 17, "timestamp": 1250, "wide_difficulty": "0xa",
              "reward": 600000000001, "block_weight": 200, "num_txes": 5}]}})",
       4, [](t_command_runner& r) { return r.print_blockchain_dynamic_stats(3); },
       "Height: 100, diff 1000, cum. diff 100000000, target 120 sec, dyn fee 0.000000020000/kB\n"
       "Last 3: avg. diff 15, 100 avg sec/block, avg num txes 2, avg. reward 0.600000000000, median block weight "
       "200\nBlock versions: 1 v15, 2 v16\nVoting for: 1 v16, 2 v17\n",
       {"/getinfo - {\"client\":\"\"}", "/json_rpc get_fee_estimate {\"client\":\"\",\"grace_blocks\":0}",
        "/json_rpc hard_fork_info {\"client\":\"\",\"version\":8}",
        "/json_rpc getblockheadersrange {\"client\":\"\",\"end_height\":99,\"start_height\":97}"}},
      // An empty chain has no last blocks: nothing is averaged over none.
      {"chain figures of an empty chain",
       R"({"/getinfo": {"status": "OK", "target": 120}, )" FORK R"(, "get_fee_estimate": {"status": "OK"}})", 3,
       [](t_command_runner& r) { return r.print_blockchain_dynamic_stats(5); },
       "Height: 0, diff 0, cum. diff 0, target 120 sec, dyn fee 0.000000000000/byte\n", {}},
      {"chain figures without a fee", "{" INFO R"(, "get_fee_estimate": {"status": "BUSY"}})", 2,
       [](t_command_runner& r) { return r.print_blockchain_dynamic_stats(3); },
       "Error: Problem fetching info -- json_rpc_request: BUSY\n", {}},
  };
#undef UPDATE
  // The macro could be undefined before this loop because the preprocessor had already put its
  // text into the rows. Undefining it just keeps the name out of the tests that follow.
  for (const Case& c : cases) check_case(c);
}

// On a node of height 110, a chain of length 3 ending at height 105 starts
// at 103 and lies 6 deep, one of length 5 ending at 108 starts at 104 and
// lies 5 deep; the list is sorted by height and filtered by length and depth.
TEST(CommandRunnerRpc, AlternativeChainList) {
  lattis::scoped_test_clock clock{test_support::wall_at(NOW)};
  // The start is height - length + 1 and the depth is 110 - start - 1: 105 - 3 + 1 = 103 gives 6,
  // and 108 - 5 + 1 = 104 gives 5. The reply names the chain at 108 first, so a list left in reply
  // order would not match the expected texts. One difficulty is decimal and one hex, 0x20 being
  // 32.
  const std::string replies = R"({"/getinfo": {"status": "OK", "height": 110},
      "get_alternate_chains": {"status": "OK", "chains": [
        {"block_hash": "t108", "height": 108, "length": 5, "wide_difficulty": "50"},
        {"block_hash": "t105", "height": 105, "length": 3, "wide_difficulty": "0x20"}]}})";
  // One call of the command on the shared replies. Only the two limits and the text change, so a
  // plain struct serves in place of Case.
  struct Filter {
    // `above` is a strict bound on length: 3 drops the chain of length 3. `last_blocks` is a
    // strict bound on depth: 6 drops the chain lying 6 deep and 7 keeps it. A `last_blocks` of 0
    // means no bound on depth, not that nothing passes.
    std::uint64_t above, last_blocks;
    const char* output;
  };
  // The four rows sit on the edges of the two bounds: no filter, a length equal to the shorter
  // chain's, and a depth limit equal to the deeper chain's and then one more. The count in the
  // first line is taken after filtering.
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
    // The rows have no names, so the two limits mark a failure, for example \"2 6\".
    SCOPED_TRACE(std::to_string(f.above) + " " + std::to_string(f.last_blocks));
    // Two requests, the node's information for the height and then the chain list. Capturing by
    // reference holds because run_against calls the function before it returns, while `f` is still
    // the current row.
    const run_result got = run_against(replies, 2, [&](t_command_runner& r) {
      return r.alt_chain_info("", f.above, f.last_blocks);
    });
    EXPECT_EQ(got.output, f.output);
  }
}

TEST(CommandRunnerRpc, NoNodeListening) {
  // A port that was free a moment ago.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The socket checks are fatal ones: without a socket, a bound address or a known port, the rows
  // below would be run against a meaningless number.
  ASSERT_GE(s, 0);
  // Zeroed, which leaves sin_port at 0. Binding to port 0 asks the system to choose a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = loopback();
  // The socket is bound but listen is not called on it, so it takes up a port number without
  // accepting connections.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // getsockname reads this as the room available and writes back the size used, so it has to be
  // set before the call.
  socklen_t length = sizeof(address);
  // Overwrites `address` with what was really bound, which is the way to learn the chosen port;
  // until then sin_port is still 0. It has to come before close, since it needs the open socket.
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(s);
  // sin_port is in network byte order. Without the conversion, port 8080 (0x1F90) would read as
  // 36895 (0x901F) on a little-endian machine, and both the runner and the expected text would use
  // the wrong number.
  const std::uint16_t port = ntohs(address.sin_port);
  // The port differs from run to run, so this text is put together here. The same line is expected
  // whether the command uses a plain path or would go on to ask more.
  const std::string refused = "Error: Couldn't connect to daemon: 127.0.0.1:" + std::to_string(port) + "\n";

  // Unlike Case it has an expected return value, as the commands differ in it here, and its output
  // is a std::string, because the text is built at run time and a literal cannot hold it.
  struct Row {
    const char* name;
    std::function<bool(t_command_runner&)> command;
    // The two peer list commands return false when the node cannot be reached; print_height,
    // mining_status and print_status return true in spite of the failure. Callers therefore cannot
    // read reachability from the result in general.
    bool returned;
    std::string output;
  };
  // mining_status prints a second line after the connection error, the same one as for a refused
  // answer. The liveness command replaces the connection error with a line of its own, so
  // `refused` must not show up in its output.
  const Row rows[] = {
      {"height", [](t_command_runner& r) { return r.print_height(); }, true, refused},
      {"peer list", [](t_command_runner& r) { return r.print_peer_list(true, true, 0, false, false); }, false,
       refused},
      {"peer list sizes", [](t_command_runner& r) { return r.print_peer_list_stats(); }, false, refused},
      {"mining status", [](t_command_runner& r) { return r.mining_status(); }, true,
       refused + "Error: Mining info unavailable\n"},
      {"liveness", [](t_command_runner& r) { return r.print_status(); }, true, "Error: kavreld is NOT running\n"},
  };
  // One runner serves all the rows, so each command also has to cope with the failed attempts made
  // before it on the same object.
  t_command_runner runner = make_runner(port);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStdout();
    // The command runs inside this expectation, between the start and the end of the capture. It
    // must stay a non-fatal check: an ASSERT that failed would leave the test with the capture
    // still open, before the next line closes it.
    EXPECT_EQ(row.command(runner), row.returned);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.output);
  }
}

// The runner has two ways to work, over RPC or directly on a server object in the same process.
// The second is useless without that object, and the constructor refuses at once, before any
// command could use the null pointer.
TEST(CommandRunnerRpc, InProcessNeedsAServer) {
  try {
    // With `false` for RPC, the zero address and port name no real node; the null server pointer
    // is what the constructor objects to.
    t_command_runner runner(0, 0, std::nullopt,
                            lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled),
                            false, nullptr);
    // Reached only if the constructor did not throw. FAIL records the failure and returns from the
    // test, so a runner that was built by mistake is not mistaken for success.
    FAIL() << "built without a server";
  } catch (const std::runtime_error& e) {
    // Compares the characters; EXPECT_EQ on two C strings would compare pointers. The exact
    // message matters, since a std::runtime_error from some other cause would land in this handler
    // as well.
    EXPECT_STREQ(e.what(), "If not calling commands via RPC, rpc_server pointer must be non-null");
  }
}

}  // namespace
