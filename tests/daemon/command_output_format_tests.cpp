// The console's command texts. Expected values come from tests/models/
// console_output_model.py, which computes them from the promised formulas on
// its own, or are written out by hand from those formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "daemon/command_output_format.h"
#include "misc_utils.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using connection_row = nodara::connection_info;
using daemonize::peer_line_values;
using daemonize::status_values;
using nodara::difficulty_type;

// One case per line for the model; its answers, one per case, with "\n"
// standing for a line break inside an answer.
std::vector<std::string> model(const std::vector<std::string>& cases) {
  std::vector<std::string> answers = test_support::run_python_script_on_lines("console_output_model.py", cases);
  for (std::string& answer : answers) {
    for (std::size_t at = answer.find("\\n"); at != std::string::npos; at = answer.find("\\n", at + 1))
      answer.replace(at, 2, "\n");
  }
  return answers;
}

std::string text_or_empty(const std::string& text) { return text.empty() ? "<empty>" : text; }

// A value of `bits` random bits at most, so that every magnitude is drawn evenly.
std::uint64_t draw_bits(std::mt19937_64& rng, int max_bits) {
  const int bits = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_bits));
  return bits >= 64 ? rng() : rng() >> (64 - bits);
}

TEST(CommandOutputFormat, HashRateEdges) {
  struct Case {
    difficulty_type rate;
    const char* expected;
  };
  const difficulty_type e27 = difficulty_type(1000000000) * 1000000000 * 1000000000;
  const Case cases[] = {
      {0, "0 H/s"},
      {999, "999 H/s"},
      {1000, "1.00 kH/s"},
      {999999, "1000.00 kH/s"},
      {1234567, "1.23 MH/s"},
      {1999999, "2.00 MH/s"},
      {e27 - 1, "1000.00 YH/s"},
      {e27, "1000000000000000013287555072 H/s"},  // the nearest double, printed whole
  };
  for (const Case& c : cases) EXPECT_EQ(daemonize::format_hash_rate(c.rate), c.expected) << c.rate;
}

TEST(CommandOutputFormat, HashRateMatchesTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("HashRateMatchesTheModel");
  std::vector<difficulty_type> rates;
  std::vector<std::string> cases;
  for (int i = 0; i < 400; ++i) {
    // Up to 96 bits: every unit and beyond the last one.
    difficulty_type rate = draw_bits(rng, 64);
    if (i % 3 == 0) rate = (rate << 32) | (rng() & 0xffffffffu);
    rates.push_back(rate);
    cases.push_back("hashrate " + rate.str());
  }
  const std::vector<std::string> expected = model(cases);
  ASSERT_EQ(expected.size(), rates.size());
  for (std::size_t i = 0; i < rates.size(); ++i)
    EXPECT_EQ(daemonize::format_hash_rate(rates[i]), expected[i]) << rates[i];
}

TEST(CommandOutputFormat, TimeAgoBoundaries) {
  const std::uint64_t now = 1700000000;
  struct Case {
    std::uint64_t t;
    const char* expected;
  };
  const Case cases[] = {
      {now, "now"},
      {now - 89, "89 seconds ago"},
      {now - 90, "1 minutes ago"},
      {now - 5399, "89 minutes ago"},
      {now - 5400, "1 hours ago"},
      {now - 129599, "35 hours ago"},
      {now - 129600, "1 days ago"},
      {now + 30, "30 seconds in the future"},
      {now + 86400 * 3, "3 days in the future"},
      {0, "19675 days ago"},
  };
  for (const Case& c : cases) EXPECT_EQ(daemonize::format_time_ago(c.t, now), c.expected) << c.t;
}

TEST(CommandOutputFormat, TimeAgoMatchesTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("TimeAgoMatchesTheModel");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  std::vector<std::string> cases;
  for (int i = 0; i < 400; ++i) {
    const std::uint64_t now = rng();
    const std::uint64_t d = draw_bits(rng, 26);
    const std::uint64_t t = (i % 2) ? now - d : now + d;
    pairs.emplace_back(t, now);
    cases.push_back("timeago " + std::to_string(t) + " " + std::to_string(now));
  }
  const std::vector<std::string> expected = model(cases);
  ASSERT_EQ(expected.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(daemonize::format_time_ago(pairs[i].first, pairs[i].second), expected[i]) << pairs[i].first;
}

TEST(CommandOutputFormat, ForkText) {
  struct Case {
    std::uint64_t earliest, net, target;
    const char* expected;
  };
  // 120 seconds a block: 720 blocks a day.
  const Case cases[] = {
      {1000, 1000, 120, " (forking now)"},
      {999, 1000, 120, ""},
      {1025, 1000, 120, " (next fork in 25 blocks)"},
      {1030, 1000, 120, " (next fork in 30 blocks)"},
      {1300, 1000, 120, " (next fork in 10.0 hours)"},
      {1360, 1000, 120, " (next fork in 12.0 hours)"},
      {2440, 1000, 120, " (next fork in 2.0 days)"},
      {1000 + 21600, 1000, 120, " (next fork in 30.0 days)"},
      {31000, 1000, 120, ""},
      // A block time of 0 or above a day leaves only the block countdown.
      {1031, 1000, 0, ""},
      {1020, 1000, 0, " (next fork in 20 blocks)"},
      {1031, 1000, 86401, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(daemonize::format_fork_text(c.earliest, c.net, c.target), c.expected) << c.earliest << " " << c.target;
}

TEST(CommandOutputFormat, ForkTextMatchesTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("ForkTextMatchesTheModel");
  const std::uint64_t targets[] = {0, 1, 60, 120, 3600, 86400, 86401};
  std::vector<std::string> cases;
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t target = targets[rng() % 7];
    const std::uint64_t net = rng() % 10000000;
    const std::uint64_t earliest = (i % 5 == 0) ? rng() % 10000000 : net + draw_bits(rng, 20);
    cases.push_back("fork " + std::to_string(earliest) + " " + std::to_string(net) + " " + std::to_string(target));
    ours.push_back(daemonize::format_fork_text(earliest, net, target));
  }
  const std::vector<std::string> expected = model(cases);
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << cases[i];
}

// The status values as the model's words, in its order.
std::string status_case(const status_values& v, std::uint64_t now) {
  static const char* const mining[] = {"unavailable", "syncing", "active", "inactive"};
  return "status " + std::to_string(v.height) + " " + std::to_string(v.target_height) + " " +
         std::to_string(v.target) + " " + v.difficulty.str() + " " + std::to_string(v.testnet) + " " +
         std::to_string(v.stagenet) + " " + std::to_string(v.start_time) + " " +
         std::to_string(v.was_bootstrap_ever_used) + " " + text_or_empty(v.bootstrap_daemon_address) + " " +
         std::to_string(v.untrusted) + " " + std::to_string(v.height_without_bootstrap) + " " +
         std::to_string(v.outgoing_connections) + " " + std::to_string(v.incoming_connections) + " " +
         std::to_string(v.fork_version) + " " + std::to_string(v.fork_earliest_height) + " " +
         mining[static_cast<int>(v.mining_state)] + " " + std::to_string(v.smart_mining) + " " +
         std::to_string(v.mining_speed) + " " + std::to_string(now);
}

TEST(CommandOutputFormat, StatusLineExamples) {
  const std::uint64_t now = 1700000000;
  status_values synced;
  synced.height = 100;
  synced.target_height = 100;
  synced.target = 120;
  synced.difficulty = 240000;
  synced.fork_version = 16;
  synced.fork_earliest_height = 50;
  synced.outgoing_connections = 8;
  synced.incoming_connections = 2;
  synced.mining_state = status_values::mining::inactive;
  EXPECT_EQ(daemonize::format_status_line(synced, now),
            "Height: 100/100 (100.0%) on mainnet, not mining, net hash 2.00 kH/s, v16, 8(out)+2(in) connections");
  synced.start_time = now - 90061;
  EXPECT_EQ(daemonize::format_status_line(synced, now),
            "Height: 100/100 (100.0%) on mainnet, not mining, net hash 2.00 kH/s, v16, 8(out)+2(in) connections, "
            "uptime 1d 1h 1m 1s");

  status_values behind = synced;
  behind.start_time = 0;
  behind.height = 999;
  behind.target_height = 1000;
  behind.fork_earliest_height = 1000;
  EXPECT_EQ(daemonize::format_status_line(behind, now),
            "Height: 999/1000 (99.9%) on mainnet, not mining, net hash 2.00 kH/s, v16 (forking now), "
            "8(out)+2(in) connections");
  behind.height = 1;
  behind.target_height = 1000000;
  behind.testnet = true;
  behind.fork_earliest_height = 0;
  behind.mining_state = status_values::mining::unavailable;
  EXPECT_EQ(daemonize::format_status_line(behind, now),
            "Height: 1/1000000 (0.0%) on testnet, mining info unavailable, net hash 2.00 kH/s, v16, "
            "8(out)+2(in) connections");

  // A block time of 0 from an odd reply: no net hash rather than a division by zero.
  status_values odd = synced;
  odd.start_time = 0;
  odd.target = 0;
  EXPECT_EQ(daemonize::format_status_line(odd, now),
            "Height: 100/100 (100.0%) on mainnet, not mining, net hash -, v16, 8(out)+2(in) connections");
}

TEST(CommandOutputFormat, StatusLineMatchesTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("StatusLineMatchesTheModel");
  const std::uint64_t targets[] = {0, 60, 120, 3600, 90000};
  const std::string addresses[] = {"127.0.0.1:18081", "auto", ""};
  std::vector<std::string> cases;
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    status_values v;
    v.height = 1 + rng() % 3000000;
    v.target_height = (i % 3 == 0) ? 0 : v.height + draw_bits(rng, 12) - 1;
    v.target = targets[rng() % 5];
    v.difficulty = difficulty_type(draw_bits(rng, 64)) * (1 + rng() % 100000);
    v.testnet = rng() % 3 == 0;
    v.stagenet = rng() % 3 == 0;
    v.was_bootstrap_ever_used = rng() % 2;
    v.bootstrap_daemon_address = addresses[rng() % 3];
    v.untrusted = rng() % 2;
    v.height_without_bootstrap = rng() % (v.height + 2000);
    v.outgoing_connections = static_cast<std::uint32_t>(rng() % 100);
    v.incoming_connections = static_cast<std::uint32_t>(rng() % 100);
    v.fork_version = static_cast<unsigned>(rng() % 256);
    v.fork_earliest_height = std::max(v.height, v.target_height) + draw_bits(rng, 20) - 4000;
    v.mining_state = static_cast<status_values::mining>(rng() % 4);
    v.smart_mining = rng() % 2;
    v.mining_speed = draw_bits(rng, 40);
    const std::uint64_t now = 1600000000 + rng() % 100000000;
    v.start_time = (i % 4 == 0) ? 0 : now - draw_bits(rng, 26) + 1000;
    cases.push_back(status_case(v, now));
    ours.push_back(daemonize::format_status_line(v, now));
  }
  const std::vector<std::string> expected = model(cases);
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << cases[i];
}

TEST(CommandOutputFormat, NetStatsLines) {
  using daemonize::traffic_direction;
  EXPECT_EQ(daemonize::format_net_stats_line(traffic_direction::received, 1536000, 1000, 5000, 6000, 8192),
            "Received 1536000 bytes (1.46 MB) in 1000 packets in 16.7 minutes, average 1.50 kB/s = 0.02% of the "
            "limit of 8.00 MB/s");
  // Right after start nothing is averaged yet.
  EXPECT_EQ(daemonize::format_net_stats_line(traffic_direction::sent, 10, 1, 6000, 6000, 2048),
            "Sent 10 bytes (10 B) in 1 packets in 0 seconds, average 0 B/s = 0.00% of the limit of 2.00 MB/s");
  // A start after our clock wraps the uptime: no average, "a long time".
  EXPECT_EQ(daemonize::format_net_stats_line(traffic_direction::sent, 10, 1, 6001, 6000, 2048),
            "Sent 10 bytes (10 B) in 1 packets in a long time, average 0 B/s = 0.00% of the limit of 2.00 MB/s");
  // A limit of 0 divides in floating point only.
  EXPECT_EQ(daemonize::format_net_stats_line(traffic_direction::sent, 1000, 1, 5990, 6000, 0),
            "Sent 1000 bytes (1000 B) in 1 packets in 10 seconds, average 100 B/s = inf% of the limit of 0 B/s");
}

TEST(CommandOutputFormat, NetStatsMatchTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("NetStatsMatchTheModel");
  std::vector<std::string> cases;
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    const bool received = i % 2;
    const std::uint64_t bytes = draw_bits(rng, 50);
    const std::uint64_t packets = draw_bits(rng, 40);
    const std::uint64_t now = 1600000000 + rng() % 100000000;
    const std::uint64_t start = (i % 7 == 0) ? now : now - draw_bits(rng, 30);
    const std::uint64_t limit = 1 + draw_bits(rng, 30);
    cases.push_back(std::string("netstats ") + (received ? "Received " : "Sent ") + std::to_string(bytes) + " " +
                    std::to_string(packets) + " " + std::to_string(start) + " " + std::to_string(now) + " " +
                    std::to_string(limit));
    ours.push_back(daemonize::format_net_stats_line(
        received ? daemonize::traffic_direction::received : daemonize::traffic_direction::sent, bytes, packets, start,
        now, limit));
  }
  const std::vector<std::string> expected = model(cases);
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << cases[i];
}

// The chain statistics take their median block weight this way.
TEST(CommandOutputFormat, MedianMatchesTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("MedianMatchesTheModel");
  std::vector<std::string> cases{"median", "median 5", "median 3 1 2", "median 1 2 3 4",
                                 "median 18446744073709551615 18446744073709551614"};
  std::vector<std::vector<std::uint64_t>> lists{{}, {5}, {3, 1, 2}, {1, 2, 3, 4}, {~0ull, ~0ull - 1}};
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint64_t> values(rng() % 12);
    std::string line = "median";
    for (std::uint64_t& value : values) {
      value = draw_bits(rng, 64);
      line += " " + std::to_string(value);
    }
    lists.push_back(values);
    cases.push_back(line);
  }
  const std::vector<std::string> expected = model(cases);
  ASSERT_EQ(expected.size(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i)
    EXPECT_EQ(std::to_string(lattis::misc_utils::median(lists[i])), expected[i]) << cases[i];
}

TEST(CommandOutputFormat, PeerLineFields) {
  const std::int64_t now = 1700000000;
  peer_line_values peer;
  peer.id = 255;
  peer.host = "127.0.0.5";
  peer.port = 18080;
  EXPECT_EQ(daemonize::format_peer_line("white", peer, false, false, now),
            "white      00000000000000ff          127.0.0.5:18080           -     -     0    never");
  peer.rpc_port = 18089;
  peer.rpc_credits_per_hash = 1u << 23;
  peer.pruning_seed = 0x183;
  peer.last_seen = static_cast<std::uint64_t>(now) - 90061;
  EXPECT_EQ(daemonize::format_peer_line("gray", peer, true, true, now),
            "gray       00000000000000ff          127.0.0.5:18080           18089 0.50  183  d1.h1.m1.s1");
  // A time after ours gives negative parts.
  peer.last_seen = static_cast<std::uint64_t>(now) + 90061;
  EXPECT_EQ(daemonize::format_peer_line("gray", peer, false, false, now),
            "gray       00000000000000ff          127.0.0.5:18080           18089 0.50  183  d-1.h-1.m-1.s-1");

  // The filters drop a peer that does not prune or offers no RPC.
  peer_line_values plain;
  EXPECT_EQ(daemonize::format_peer_line("white", plain, true, false, now), "");
  EXPECT_EQ(daemonize::format_peer_line("white", plain, false, true, now), "");
}

TEST(CommandOutputFormat, PeerLineMatchesTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("PeerLineMatchesTheModel");
  std::vector<std::string> cases;
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    peer_line_values p;
    p.id = rng();
    p.host = (i % 2) ? "127.0.0." + std::to_string(rng() % 256) : "averyveryverylonghostname.example";
    p.port = static_cast<std::uint16_t>(rng());
    p.rpc_port = (i % 3) ? static_cast<std::uint16_t>(rng()) : 0;
    p.rpc_credits_per_hash = (i % 4) ? static_cast<std::uint32_t>(draw_bits(rng, 32)) : 0;
    const std::int64_t now = 1700000000;
    p.last_seen = (i % 5) ? static_cast<std::uint64_t>(now) + (rng() % 4000000) - 2000000 : (i % 10 ? 0 : rng());
    p.pruning_seed = (i % 3) ? static_cast<std::uint32_t>(rng() % 0x200) : 0;
    const bool pruned_only = rng() % 4 == 0;
    const bool public_only = rng() % 4 == 0;
    cases.push_back("peer white " + std::to_string(p.id) + " " + p.host + " " + std::to_string(p.port) + " " +
                    std::to_string(p.rpc_port) + " " + std::to_string(p.rpc_credits_per_hash) + " " +
                    std::to_string(p.last_seen) + " " + std::to_string(p.pruning_seed) + " " +
                    std::to_string(pruned_only) + " " + std::to_string(public_only) + " " + std::to_string(now));
    ours.push_back(daemonize::format_peer_line("white", p, pruned_only, public_only, now));
  }
  const std::vector<std::string> expected = model(cases);
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << cases[i];
}

TEST(CommandOutputFormat, PeerListStats) {
  EXPECT_EQ(daemonize::format_peer_list_stats(250, 1000),
            "White list size: 250/1000 (25%)\nGray list size: 1000/5000 (20%)");
  EXPECT_EQ(daemonize::format_peer_list_stats(0, 1), "White list size: 0/1000 (0%)\nGray list size: 1/5000 (0.02%)");
}

TEST(CommandOutputFormat, DifficultyLine) {
  const difficulty_type big = (difficulty_type(1) << 64) * 3;  // beyond 64 bits
  EXPECT_EQ(daemonize::format_difficulty_line(42, "ab", 1200, big, 120),
            "BH: 42, TH: ab, DIFF: 1200, CUM_DIFF: 55340232221128654848, HR: 10 H/s");
  EXPECT_EQ(daemonize::format_difficulty_line(42, "ab", 1200, 1200, 0),
            "BH: 42, TH: ab, DIFF: 1200, CUM_DIFF: 1200, HR: - H/s");
}

TEST(CommandOutputFormat, ExpectedEarnings) {
  // 1000 H/s for 120 s blocks at difficulty 480000: a quarter of the 720
  // blocks a day, of 1 kavrel each.
  EXPECT_EQ(daemonize::format_expected_earnings(1000, 120, 1000000000000, 480000),
            "Expected: 180.000000000000 kavrel daily, 5490.000000000000 kavrel monthly, 65700.000000000000 yearly");
  EXPECT_EQ(daemonize::format_expected_earnings(0, 120, 1, 1), "");
  EXPECT_EQ(daemonize::format_expected_earnings(1, 0, 1, 1), "");
  EXPECT_EQ(daemonize::format_expected_earnings(1, 120, 1, 0), "");

  std::mt19937_64 rng = test_support::seeded_rng("ExpectedEarnings");
  std::vector<std::string> cases;
  std::vector<std::string> ours;
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t speed = draw_bits(rng, 40);
    const std::uint32_t target = static_cast<std::uint32_t>(1 + rng() % 200000);
    const std::uint64_t reward = draw_bits(rng, 45);
    const std::uint64_t difficulty = draw_bits(rng, 50);
    cases.push_back("earnings " + std::to_string(speed) + " " + std::to_string(target) + " " + std::to_string(reward) +
                    " " + std::to_string(difficulty));
    ours.push_back(daemonize::format_expected_earnings(speed, target, reward, difficulty));
  }
  const std::vector<std::string> expected = model(cases);
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << cases[i];
}

TEST(CommandOutputFormat, ConnectionTable) {
  EXPECT_EQ(daemonize::connection_address_width({}), 15u);
  connection_row a;
  a.address = std::string(12, 'a');
  connection_row b;
  b.address = std::string(40, 'b');
  EXPECT_EQ(daemonize::connection_address_width({a, b}), 48u);

  EXPECT_EQ(daemonize::format_connections_header(15),
            "Remote Host    Type    SSL   Peer id             Support Flags       Recv/Sent (inactive,sec)      "
            "State                    Livetime(sec)       Down (kB/s) Down(now)     Up (kB/s) Up(now)      \n");

  connection_row row;
  row.incoming = true;
  row.localhost = true;
  row.local_ip = true;
  row.address = "127.0.0.1:18080";
  row.peer_id = "0123456789abcdef";
  row.recv_count = 100;
  row.recv_idle_time = 2;
  row.send_count = 300;
  row.send_idle_time = 4;
  row.state = "normal";
  row.live_time = 77;
  row.avg_download = 1;
  row.current_download = 2;
  row.avg_upload = 3;
  row.current_upload = 4;
  row.support_flags = 1;
  row.address_type = 1;
  EXPECT_EQ(daemonize::format_connection_row(row, 23),
            "INC 127.0.0.1:18080    IPv4    no    0123456789abcdef    1                   100(2)/300(4)                 "
            "normal                   77                  1           2             3         4            "
            "[LOCALHOST][LAN]");
  row.incoming = false;
  row.localhost = false;
  row.local_ip = false;
  row.ssl = true;
  row.address_type = 0;
  row.address = "a-very-long-address";
  const std::string text = daemonize::format_connection_row(row, 15);
  // A text wider than its column is written whole.
  EXPECT_EQ(text.substr(0, 32), "OUT a-very-long-addressinvalid y");
  EXPECT_EQ(text.back(), ' ');
}

TEST(CommandOutputFormat, PoolFigures) {
  struct Backlog {
    std::uint64_t bytes, limit;
    const char* expected;
  };
  const Backlog backlogs[] = {
      {300001, 600000, "estimated 2 block (4 minutes) backlog"},
      {300000, 600000, "no backlog"},
      {0, 600000, "no backlog"},
      {0, 0, "no backlog"},
      // A limit below 2 leaves nothing to divide by.
      {1, 0, "estimated - block (- minutes) backlog"},
      {5, 1, "estimated - block (- minutes) backlog"},
  };
  for (const Backlog& b : backlogs) EXPECT_EQ(daemonize::format_backlog(b.bytes, b.limit), b.expected) << b.bytes;

  EXPECT_EQ(daemonize::format_fee_per_byte(3000, 1000), "0.000000000003");
  EXPECT_EQ(daemonize::format_fee_per_byte(2999, 1000), "0.000000000002");
  EXPECT_EQ(daemonize::format_fee_per_byte(3000, 0), "-");

  EXPECT_EQ(daemonize::format_histogram_row(3725, 3, 4500), "01:02:05       3        4500");
  EXPECT_EQ(daemonize::format_histogram_row(360000, 12345678, 0), "100:00:0012345678" + std::string(11, ' ') + "0");

  EXPECT_EQ(daemonize::histogram_bucket_ages(4, 300, 1000, 2000), (std::vector<std::uint64_t>{0, 100, 200, 1000}));
  EXPECT_EQ(daemonize::histogram_bucket_ages(1, 300, 1000, 2000), (std::vector<std::uint64_t>{1000}));
  EXPECT_EQ(daemonize::histogram_bucket_ages(4, 0, 1000, 2000), (std::vector<std::uint64_t>{0, 250, 500, 750}));
}

TEST(CommandOutputFormat, VersionCounts) {
  std::vector<std::uint64_t> counts(256, 0);
  EXPECT_EQ(daemonize::format_version_counts(counts), "");
  counts[16] = 9;
  counts[15] = 1;
  EXPECT_EQ(daemonize::format_version_counts(counts), "1 v15, 9 v16");
  counts[0] = 2;
  EXPECT_EQ(daemonize::format_version_counts(counts), "2 v0, 1 v15, 9 v16");
}

TEST(CommandOutputFormat, PoolTransactionBlocks) {
  const std::uint64_t now = 1700000000;
  nodara::tx_info tx;
  tx.id_hash = "aa";
  tx.tx_json = "{\"version\": 2}";
  tx.blob_size = 100;
  tx.weight = 1000;
  tx.fee = 3000;
  tx.receive_time = now - 30;
  tx.kept_by_block = true;
  tx.max_used_block_height = 7;
  tx.max_used_block_id_hash = "bb";
  tx.last_failed_id_hash = "cc";
  const std::string tail =
      "blob_size: 100\nweight: 1000\nfee: 0.000000003000\nfee/byte: 0.000000000003\n"
      "receive_time: 1699999970 (30 seconds ago)\nrelayed: no\ndo_not_relay: F\nkept_by_block: T\n"
      "double_spend_seen: F\nmax_used_block_height: 7\nmax_used_block_id: bb\nlast_failed_height: 0\n"
      "last_failed_id: cc\n";
  EXPECT_EQ(daemonize::format_pool_tx(tx, false, now), "id: aa\n" + tail);
  EXPECT_EQ(daemonize::format_pool_tx(tx, true, now), "id: aa\n{\"version\": 2}\n" + tail);

  // A relayed entry of weight 0, as a reply without the key gives it.
  tx.relayed = true;
  tx.last_relayed_time = now - 5400;
  tx.weight = 0;
  const std::string text = daemonize::format_pool_tx(tx, false, now);
  EXPECT_NE(text.find("\nfee/byte: -\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nrelayed: 1699994600 (1 hours ago)\n"), std::string::npos) << text;
}

TEST(CommandOutputFormat, PoolStatistics) {
  const std::uint64_t now = 1700000000;
  EXPECT_EQ(daemonize::format_pool_stats({}, 600000, now),
            "0 tx(es), 0 bytes total (min 0, max 0, avg 0, median 0)\n"
            "fees 0.000000000000 (avg 0.000000000000 per tx, 0.000000000000 per byte)\n"
            "0 double spends, 0 not relayed, 0 failing, 0 older than 10 minutes (oldest -), no backlog");
  nodara::txpool_stats stats;
  stats.bytes_total = 300001;
  stats.bytes_min = 1;
  stats.bytes_max = 300000;
  stats.bytes_med = 2;
  stats.fee_total = 9000;
  stats.oldest = now - 5400;
  stats.txs_total = 3;
  stats.num_10m = 1;
  stats.num_not_relayed = 2;
  stats.num_double_spends = 1;
  EXPECT_EQ(daemonize::format_pool_stats(stats, 600000, now),
            "3 tx(es), 300001 bytes total (min 1, max 300000, avg 100000, median 2)\n"
            "fees 0.000000009000 (avg 0.000000003000 per tx, 0.000000000000 per byte)\n"
            "1 double spends, 2 not relayed, 0 failing, 1 older than 10 minutes (oldest 1 hours ago), "
            "estimated 2 block (4 minutes) backlog");
}

TEST(CommandOutputFormat, SyncLines) {
  // Seeds: stripe 1 of 8 is 0x180, stripe 4 is 0x183 (4096 blocks a stripe).
  EXPECT_EQ(daemonize::format_sync_peer_line("127.0.0.1:18080", "0011223344556677", "normal", 0x183, 1000, 45, 20,
                                             1500000),
            "127.0.0.1:18080" + std::string(9, ' ') + "  0011223344556677  normal" + std::string(10, ' ') + "  183" +
                std::string(5, ' ') + "  1000  45 kB/s, 20 blocks / 1.5 MB queued");
  const std::string long_address(30, 'a');
  EXPECT_EQ(daemonize::format_sync_peer_line(long_address, "p", "s", 0, 1, 0, 0, 0),
            long_address + "  p  s" + std::string(15, ' ') + "  0" + std::string(7, ' ') + "  1  0 kB/s, 0 blocks / 0 MB queued");

  EXPECT_EQ(daemonize::format_sync_span_line("127.0.0.1:18080", 100, 10, 0, 5000, 100),
            "127.0.0.1:18080" + std::string(9, ' ') + "  10/180 (100 - 109)  -");
  EXPECT_EQ(daemonize::format_sync_span_line("127.0.0.1:18080", 12288, 20, 1234567, 2500, 1234),
            "127.0.0.1:18080" + std::string(9, ' ') + "  20/183 (12288 - 12307, 1234 kB)  2 kB/s (12.34)");
}

TEST(CommandOutputFormat, PaymentRows) {
  EXPECT_EQ(daemonize::format_payments_header(),
            std::string(55, ' ') + "Client ID " + std::string(9, ' ') + "Balance " + std::string(5, ' ') +
                "Total mined     Good    Stale      Bad    Dupes Last update");
  EXPECT_EQ(daemonize::format_payments_row("c1", 5, 6, 1, 2, 3, 4, 0, 1700000000),
            std::string(62, ' ') + "c1" + std::string(16, ' ') + "5" + std::string(16, ' ') +
                "6        1        2        3        4 never");
  const std::string row = daemonize::format_payments_row("c1", 5, 6, 1, 2, 3, 4, 1699999910, 1700000000);
  const std::string end = "       4 1 minutes ago";
  ASSERT_GE(row.size(), end.size());
  EXPECT_EQ(row.substr(row.size() - end.size()), end) << row;
}

}  // namespace
