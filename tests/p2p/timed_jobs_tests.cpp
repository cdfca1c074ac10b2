// The node's housekeeping jobs: the gray-list probe, the hourly warning
// about missing incoming connections and the block list published in DNS.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clock_seam.h"
#include "held_nodes_fixture.h"
#include "node_test_support.h"
#include "p2p/dns_blocklist.h"
#include "p2p/seed_nodes.h"
#include "support/dns_fake_answers.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::running_node;

// Nodes come from start_node and are held in m_nodes, so a test that reuses an address has to
// clear that list first.
class TimedJobs : public p2p_test::held_nodes_test {
 protected:
  // Returns the node's own list by reference, so a test can plant entries without any handshake
  // and later read what the job did to them.
  static nodetool::peerlist_manager& lists(running_node& n) { return n.node().zone_of(zone::public_).m_peerlist; }
};

// Whether one of the entries is at the address.
bool lists_address(const std::vector<nodetool::peerlist_entry>& entries, const lattis::net_utils::network_address& at) {
  // Only the address is compared, so an entry still matches after its peer id or last-seen time
  // has changed.
  return std::any_of(entries.begin(), entries.end(), [&at](const nodetool::peerlist_entry& e) { return e.adr == at; });
}

// The probe moves the one gray entry it draws. The answering peer may also
// share addresses in its handshake answer, the prober's own among them once
// its back ping to the prober has come through (which races the answer), so
// the rows judge where the probed entry went, not how long the lists are.
TEST_F(TimedJobs, GrayProbePromotesOrEvicts) {
  running_node& live = start_node("127.0.0.10");
  struct row {
    const char* what;
    bool live_peer;
    bool live_peer_knows_prober;
    bool sync_wants_connections;
    bool white_after;
    bool gray_after;
    std::vector<std::string> lines;
  };
  const std::vector<row> rows = {
      {"an answering peer turns white", true, false, false, true, false,
       {"PEER PROMOTED TO WHITE PEER LIST IP address: 127.0.0.10"}},
      {"an answering peer that shares the prober's own address", true, true, false, true, false,
       {"PEER PROMOTED TO WHITE PEER LIST IP address: 127.0.0.10"}},
      {"a dead peer is evicted", false, false, false, false, false,
       {"[<none> OUT] Connect failed to 127.0.0.40:1", "PEER EVICTED FROM GRAY PEER LIST: address: 127.0.0.40"}},
      {"no probe while sync wants connections", true, false, true, false, true, {}},
  };
  int n = 2;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    running_node& prober = start_node("127.0.0." + std::to_string(n++));
    prober.payload().m_needs_sync_connections = r.sync_wants_connections;
    // Planted in the answering peer's white list, the prober's address can come back in the
    // handshake answer. It then lands in the prober's gray list, which is checked below.
    if (r.live_peer_knows_prober) lists(live).append_with_peer_white(p2p_test::entry(prober.address(), 1000, 78), true /*trust_last_seen*/);
    const auto target = r.live_peer ? live.address() : p2p_test::ipv4("127.0.0.40", 1);
    // This is the only gray entry when the probe starts, so the draw can have just one outcome.
    lists(prober).append_with_peer_gray(p2p_test::entry(target, 1000, 77));
    test_support::log_capture log;
    // The job returns true in every row, even when the connection fails, so the outcome has to be
    // read from the lists and the log.
    EXPECT_TRUE(prober.node().gray_peerlist_housekeeping());
    std::vector<nodetool::peerlist_entry> gray, white;
    lists(prober).get_peerlist(gray, white);
    EXPECT_EQ(r.gray_after, lists_address(gray, target));
    EXPECT_EQ(r.white_after, lists_address(white, target));
    // Shared addresses go to the gray list, so the white list holds the probed peer alone or
    // nothing.
    EXPECT_EQ(r.white_after ? 1u : 0u, white.size());
    if (r.live_peer_knows_prober) {
      EXPECT_TRUE(lists_address(gray, prober.address()));
    }
    for (const std::string& line : r.lines) EXPECT_TRUE(log.contains(line)) << line << " in " << log.text();
    if (r.white_after) {
      // The size check above does not end the test on failure, so at() turns an empty list into an
      // exception instead of an invalid read.
      EXPECT_NE(0, white.at(0).last_seen);
    }
  }
}

TEST_F(TimedJobs, NoGrayProbeWithExclusivePeers) {
  running_node& prober = start_node("127.0.0.2", {"--add-exclusive-node", "127.0.0.30:5"});
  lists(prober).append_with_peer_gray(p2p_test::entry(p2p_test::ipv4("127.0.0.40", 1), 1000, 77));
  test_support::log_capture log;
  EXPECT_TRUE(prober.node().gray_peerlist_housekeeping());
  // The entry is still gray, so it was neither promoted nor evicted, and the missing log line
  // shows that no connection was tried.
  EXPECT_EQ(1u, lists(prober).get_gray_peers_count());
  EXPECT_FALSE(log.contains("Connecting to"));
}

TEST_F(TimedJobs, IncomingConnectionsWarning) {
  struct row {
    std::vector<std::string> extra;
    bool warning;
  };
  // A node with default options warns. Hiding the port or allowing zero incoming peers makes the
  // lack of connections expected, so the other message is logged instead.
  const std::vector<row> rows = {{{}, true}, {{"--hide-my-port"}, false}, {{"--in-peers", "0"}, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.extra.empty() ? "" : r.extra[0]);
    m_nodes.clear();
    running_node& n = start_node("127.0.0.2", r.extra);
    test_support::log_capture log;
    EXPECT_TRUE(n.node().check_incoming_connections());
    EXPECT_EQ(r.warning, log.contains("No incoming connections - check firewalls/routers allow port " +
                                      std::to_string(n.node().get_bound_port())));
    EXPECT_EQ(!r.warning, log.contains("Incoming connections disabled, enable them for full connectivity"));
  }
  // With a peer connected in, nothing is said.
  m_nodes.clear();
  running_node& n = start_node("127.0.0.2");
  running_node& peer = start_node("127.0.0.3");
  // The peer dials, which makes the connection an incoming one on the side of n.
  ASSERT_TRUE(peer.node().connect_to_listed_peers(std::vector<lattis::net_utils::network_address>{n.address()}));
  // The dialling side can finish before n has counted the connection, hence the wait.
  ASSERT_TRUE(p2p_test::wait_for([&] { return n.node().get_incoming_connections_count(n.node().zone_of(zone::public_)) == 1; }));
  test_support::log_capture log;
  EXPECT_TRUE(n.node().check_incoming_connections());
  // The first letter is left out so that the text matches both "No incoming connections" and
  // "Incoming connections disabled".
  EXPECT_FALSE(log.contains("ncoming connections"));
}

// ---- the DNS block list ----

TEST(DnsBlocklist, PiecesOfRecords) {
  struct row {
    std::vector<std::string> records;
    std::vector<std::string> subnets;
    std::vector<std::string> hosts;
    std::vector<std::string> refused;
  };
  // Records are split at semicolons and empty pieces vanish without being refused. A slash makes a
  // piece a subnet, even for a single address with /32. Prefix 33 exceeds the 32 bits of an IPv4
  // address and port 99999 exceeds 65535, so both are refused.
  const std::vector<row> rows = {
      {{"1.2.3.0/24;5.6.7.8;;bogus"}, {"1.2.3.0/24"}, {"5.6.7.8"}, {"bogus"}},
      {{"5.6.7.8/32"}, {"5.6.7.8/32"}, {}, {}},
      {{";;;", ""}, {}, {}, {}},
      {{"9.9.9.9;", ";10.0.0.0/8"}, {"10.0.0.0/8"}, {"9.9.9.9"}, {}},
      {{"1.2.3.4/33", "[::1]", "1.2.3.4:99999"}, {}, {"[::1]"}, {"1.2.3.4/33", "1.2.3.4:99999"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.records.empty() ? "" : r.records[0]);
    const auto pieces = nodetool::parse_dns_blocklist(r.records);
    std::vector<std::string> subnets, hosts, refused;
    for (const auto& s : pieces.subnets) subnets.push_back(s.str());
    // host_str() gives an IPv6 address without brackets; they are put back to match the form used
    // in the record.
    for (const auto& h : pieces.hosts) hosts.push_back(h.host_str() == "::1" ? "[::1]" : h.host_str());
    for (const auto& bad : pieces.refused) refused.push_back(bad.first);
    EXPECT_EQ(r.subnets, subnets);
    EXPECT_EQ(r.hosts, hosts);
    EXPECT_EQ(r.refused, refused);
  }
}

// The main network's node blocks what a majority of the seven names
// publish; other networks and a node without the option do nothing.
TEST(DnsBlocklist, UpdateBlocksForEightDays) {
  test_support::temp_dir dir;
  std::map<std::string, tools::dns_raw_answer> answers;
  // All the names give the same answer, so the majority is met.
  for (const std::string& name : nodetool::dns_blocklist_names())
    answers[name] = test_support::secure_txt({"1.2.3.0/24;5.6.7.8;;bogus"});
  test_support::scripted_resolver resolver(answers);
  // Time moves only when the test advances it, so the expiry computed after the update can be
  // compared for equality.
  lattis::scoped_test_clock clock;
  struct row {
    const char* what;
    std::vector<std::string> args;
    bool blocks;
  };
  const std::vector<row> rows = {
      {"main network with the option", {"--enable-dns-blocklist"}, true},
      {"main network without it", {}, false},
      {"test network", {"--enable-dns-blocklist", "--testnet"}, false},
  };
  int i = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    p2p_test::test_payload_handler payload;
    p2p_test::test_node_server node(payload);
    // A separate data directory keeps a row from loading anything an earlier node stored.
    std::vector<std::string> args{"--offline", "--data-dir", dir / std::to_string(i++)};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ASSERT_TRUE(node.init(p2p_test::parse(args)));
    test_support::log_capture log;
    EXPECT_TRUE(node.update_dns_blocklist());
    const auto hosts = node.get_blocked_hosts();
    const auto subnets = node.get_blocked_subnets();
    if (!r.blocks) {
      EXPECT_TRUE(hosts.empty());
      EXPECT_TRUE(subnets.empty());
      EXPECT_FALSE(log.contains("blocklist"));
      // The continue below skips the deinit at the end of the loop, so this path needs its own.
      node.deinit();
      continue;
    }
    // 691200 seconds are 8 days of 86400 seconds.
    const std::time_t until = lattis::wall_time_t() + 691200;
    ASSERT_EQ(1u, hosts.size());
    EXPECT_EQ(until, hosts.at("5.6.7.8"));
    ASSERT_EQ(1u, subnets.size());
    EXPECT_EQ("1.2.3.0/24", subnets.begin()->first.str());
    EXPECT_EQ(until, subnets.begin()->second);
    const std::string text = log.text();
    const std::string warning = "Invalid IP address or subnet from DNS blocklist: ";
    EXPECT_NE(std::string::npos, text.find(warning + "bogus - net::error_category:"));
    // First and last match coincide, so the warning appears once: identical answers do not repeat
    // it, and the empty piece before "bogus" causes none.
    EXPECT_EQ(text.find(warning), text.rfind(warning));
    // The count covers one subnet and one host; the refused piece is left out.
    EXPECT_TRUE(log.contains("2 addresses added to the blocklist"));
    node.deinit();
  }
}

}  // namespace
