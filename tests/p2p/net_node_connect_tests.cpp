// The connection maker and the choice of white and gray peers, with real
// in-process nodes on loopback addresses: which sources fill a zone, in
// which order and up to which counts, and how failures and stops end a fill.
// The node under test holds its idle timer's connection jobs, and the test
// runs the connection maker itself, as the timer would. Then the node's
// housekeeping jobs: the gray-list probe, the hourly warning about missing
// incoming connections and the block list published in DNS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clock_seam.h"
#include "held_nodes_fixture.h"
#include "node_test_support.h"
#include "p2p/seed_nodes.h"
#include "support/dns_fake_answers.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/patience.h"

namespace {

using lattis::net_utils::network_address;
using lattis::net_utils::zone;
using p2p_test::running_node;
using p2p_test::wait_for;

// A TCP listener that takes connections into its backlog and never answers:
// a connect succeeds, the handshake waits.
class silent_listener {
 public:
  explicit silent_listener(const std::string& ip) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_fd, 16) != 0)
      throw std::runtime_error("silent listener on " + ip);
    socklen_t len = sizeof(addr);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_address = p2p_test::ipv4(ip, ntohs(addr.sin_port));
  }
  ~silent_listener() { ::close(m_fd); }
  silent_listener(const silent_listener&) = delete;
  silent_listener& operator=(const silent_listener&) = delete;
  const network_address& address() const { return m_address; }

 private:
  int m_fd = -1;
  network_address m_address;
};

// A port on `ip` with nothing listening: connects are refused at once.
network_address dead_address(const std::string& ip) { return p2p_test::ipv4(ip, 1); }

class ConnectionMaker : public p2p_test::held_nodes_test {
 protected:
  // Peers on 127.0.0.<first> and up.
  std::vector<running_node*> start_peers(int first, int count) {
    std::vector<running_node*> out;
    for (int i = 0; i < count; ++i) out.push_back(&start_node(first + i));
    return out;
  }

  static nodetool::peerlist_manager& lists(running_node& node) { return node.node().zone_of(zone::public_).m_peerlist; }
  // Each entry with a peer id of its own: a choice tries each id once.
  void add_white(running_node& node, const network_address& address, std::int64_t last_seen = 1000) {
    lists(node).append_with_peer_white(p2p_test::entry(address, last_seen, ++m_next_id), true);
  }
  void add_gray(running_node& node, const network_address& address) {
    lists(node).append_with_peer_gray(p2p_test::entry(address, 1000, ++m_next_id));
  }

  // The remote addresses of the node's outgoing connections.
  static std::set<std::string> outgoing(running_node& node) {
    std::set<std::string> out;
    node.node().zone_of(zone::public_).m_net_server.get_config().foreach_connection(
        [&out](const test_node_connection& c) {
          if (!c.m_is_income) out.insert(c.m_remote_address.str());
          return true;
        });
    return out;
  }
  static std::set<std::string> addresses_of(const std::vector<running_node*>& nodes) {
    std::set<std::string> out;
    for (running_node* n : nodes) out.insert(n->address().str());
    return out;
  }
  static std::size_t count_in(const std::set<std::string>& connected, const std::set<std::string>& of) {
    std::size_t n = 0;
    for (const auto& a : connected) n += of.count(a);
    return n;
  }

  using test_node_connection = nodetool::node_server::p2p_connection_context;

  nodetool::peerid_type m_next_id = 1000;
};

// The fill rounds' own lines tell which list was asked for how many
// connections: "type 1" is the white list, "type 2" the gray list. A white
// round may end early (a choice whose three picks are peers in use gives up),
// so the counts per list vary; the targets and the order do not.
std::vector<std::string> fill_rounds(const std::string& log) {
  std::vector<std::string> rounds;
  const std::string mark = "Making expected connection, type ";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
    rounds.push_back(log.substr(at + mark.size(), log.find(" connections", at) - at - mark.size()));
  return rounds;
}

std::string first_round_of_type(const std::vector<std::string>& rounds, char type) {
  for (const std::string& r : rounds)
    if (r[0] == type) return r;
  return "";
}

// Every round of the type that started below `below` connections asked
// for `target`.
bool every_round_of_type(const std::vector<std::string>& rounds, char type, const std::string& target,
                         int below = 1000) {
  for (const std::string& r : rounds) {
    const int count = std::stoi(r.substr(3, r.find('/') - 3));
    if (r[0] == type && count < below && r.substr(r.find('/')) != target) return false;
  }
  return true;
}

TEST_F(ConnectionMaker, WhiteUpToSeventyPercentThenGrayToTheLimit) {
  running_node& maker = start_node(2, {"--out-peers", "12"});
  const auto white = start_peers(10, 10);
  const auto gray = start_peers(30, 6);
  for (running_node* n : white) add_white(maker, n->address());
  for (running_node* n : gray) add_gray(maker, n->address());

  test_support::log_capture log;
  EXPECT_TRUE(maker.node().connections_maker());
  const auto connected = outgoing(maker);
  EXPECT_LE(connected.size(), 12u);
  EXPECT_LE(count_in(connected, addresses_of(white)), 8u);
  const auto rounds = fill_rounds(log.text());
  ASSERT_FALSE(rounds.empty());
  EXPECT_EQ("0, 0/2", rounds.front());  // no anchors
  EXPECT_EQ("1, 0/8", first_round_of_type(rounds, '1'));
  // Below 8 the white list fills to 8; from 8 on it comes after the gray
  // list and fills to 12.
  EXPECT_TRUE(every_round_of_type(rounds, '1', "/8", 8));
  EXPECT_TRUE(every_round_of_type(rounds, '2', "/12"));
}

TEST_F(ConnectionMaker, NeededStripeFillsFromWhiteToTheLimit) {
  running_node& maker = start_node(2, {"--out-peers", "12"});
  maker.payload().m_needed_stripe = 3;
  const auto white = start_peers(10, 10);
  const auto gray = start_peers(30, 6);
  for (running_node* n : white) add_white(maker, n->address());
  for (running_node* n : gray) add_gray(maker, n->address());

  test_support::log_capture log;
  EXPECT_TRUE(maker.node().connections_maker());
  EXPECT_LE(outgoing(maker).size(), 12u);
  const auto rounds = fill_rounds(log.text());
  EXPECT_EQ("1, 0/12", first_round_of_type(rounds, '1'));
  EXPECT_TRUE(every_round_of_type(rounds, '1', "/12"));
}

TEST_F(ConnectionMaker, GrayFirstAtOrAboveSeventyPercent) {
  running_node& maker = start_node(2, {"--out-peers", "12"});
  const auto first = start_peers(10, 8);
  std::vector<network_address> listed;
  for (running_node* n : first) listed.push_back(n->address());
  ASSERT_TRUE(maker.node().connect_to_listed_peers(listed));
  ASSERT_EQ(8u, outgoing(maker).size());

  const auto more_white = start_peers(20, 6);
  const auto gray = start_peers(30, 4);
  for (running_node* n : more_white) add_white(maker, n->address());
  for (running_node* n : gray) add_gray(maker, n->address());
  test_support::log_capture log;
  EXPECT_TRUE(maker.node().connections_maker());
  const auto connected = outgoing(maker);
  EXPECT_EQ(12u, connected.size());
  EXPECT_EQ(4u, count_in(connected, addresses_of(gray)));
  EXPECT_EQ(0u, count_in(connected, addresses_of(more_white)));
  const auto rounds = fill_rounds(log.text());
  ASSERT_FALSE(rounds.empty());
  EXPECT_EQ("2, 8/12", rounds.front());
}

TEST_F(ConnectionMaker, AnchorsWhileAtMostOneOutgoing) {
  running_node& maker = start_node(2, {"--out-peers", "4"});
  const auto anchors = start_peers(10, 3);
  const auto white = start_peers(20, 4);
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    nodetool::anchor_peerlist_entry ape{};
    ape.adr = anchors[i]->address();
    ape.id = anchors[i]->node().get_public_peer_id();
    ape.first_seen = static_cast<std::int64_t>(100 + i);  // the first is the longest known
    lists(maker).append_with_peer_anchor(ape);
  }
  for (running_node* n : white) add_white(maker, n->address());

  test_support::log_capture log;
  EXPECT_TRUE(maker.node().connections_maker());
  const auto connected = outgoing(maker);
  // The longest-known anchor is connected; the anchor round took the whole
  // list, so the other two are gone from it and were not tried.
  EXPECT_TRUE(connected.count(anchors[0]->address().str()));
  EXPECT_FALSE(connected.count(anchors[1]->address().str()));
  EXPECT_FALSE(connected.count(anchors[2]->address().str()));
  const auto rounds = fill_rounds(log.text());
  ASSERT_GE(rounds.size(), 2u);
  EXPECT_EQ("0, 0/2", rounds[0]);
  EXPECT_EQ("0, 1/2", rounds[1]);
  std::vector<nodetool::anchor_peerlist_entry> left;
  lists(maker).get_and_empty_anchor_peerlist(left);
  for (const auto& a : left) {
    EXPECT_FALSE(a.adr.equal(anchors[1]->address()));
    EXPECT_FALSE(a.adr.equal(anchors[2]->address()));
  }
}

// An anchor that connects is written back with the first-seen time it had.
TEST_F(ConnectionMaker, ConnectedAnchorKeepsItsFirstSeen) {
  running_node& maker = start_node(2, {"--out-peers", "4"});
  running_node& anchor = start_node(10);
  nodetool::anchor_peerlist_entry ape{};
  ape.adr = anchor.address();
  ape.id = anchor.node().get_public_peer_id();
  ape.first_seen = 100;
  lists(maker).append_with_peer_anchor(ape);
  EXPECT_TRUE(maker.node().make_expected_connections_count(maker.node().zone_of(zone::public_),
                                                           nodetool::PeerType::anchor, 2));
  std::vector<nodetool::anchor_peerlist_entry> left;
  lists(maker).get_and_empty_anchor_peerlist(left);
  ASSERT_EQ(1u, left.size());
  EXPECT_TRUE(left[0].adr.equal(anchor.address()));
  EXPECT_EQ(100, left[0].first_seen);
}

TEST_F(ConnectionMaker, ExclusivePeersOnlyAndNothingElse) {
  const auto exclusive = start_peers(10, 2);
  const auto white = start_peers(20, 2);
  running_node& maker = start_node(2, {"--add-exclusive-node", exclusive[0]->address().str(), "--add-exclusive-node",
                                       exclusive[1]->address().str()});
  maker.node().test_only_set_seed_texts(zone::public_, {white[1]->address().str()});
  add_white(maker, white[0]->address());
  add_gray(maker, white[1]->address());

  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(maker.node().connections_maker());
    EXPECT_EQ(addresses_of(exclusive), outgoing(maker));
  }
  EXPECT_TRUE(white[0]->payload().received().empty());
  EXPECT_TRUE(white[1]->payload().received().empty());
}

TEST_F(ConnectionMaker, PriorityPeersAlongsideTheLists) {
  const auto priority = start_peers(10, 1);
  const auto white = start_peers(20, 1);
  running_node& maker = start_node(2, {"--out-peers", "4", "--add-priority-node", priority[0]->address().str()});
  add_white(maker, white[0]->address());
  EXPECT_TRUE(maker.node().connections_maker());
  EXPECT_EQ((std::set<std::string>{priority[0]->address().str(), white[0]->address().str()}), outgoing(maker));
}

TEST_F(ConnectionMaker, EmptyWhiteListAsksTheSeedsFirst) {
  const auto listed = start_peers(20, 2);
  running_node& seed = start_node(10);
  for (running_node* n : listed) add_white(seed, n->address());
  running_node& maker = start_node(2, {"--out-peers", "4"});
  maker.node().test_only_set_seed_texts(zone::public_, {seed.address().str()});

  test_support::log_capture log;
  EXPECT_TRUE(maker.node().connections_maker());
  EXPECT_TRUE(log.contains("Number of seed nodes: 1"));
  // The seed's connection is closed at once; its peers are connected.
  EXPECT_TRUE(wait_for([&] { return outgoing(maker) == addresses_of(listed); }));
}

TEST_F(ConnectionMaker, NothingConnectedPausesAndTriesTheSeeds) {
  running_node& maker = start_node(2, {"--out-peers", "4"});
  add_white(maker, dead_address("127.0.0.40"));
  maker.node().test_only_set_seed_texts(zone::public_, {});
  test_support::log_capture log;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(maker.node().connections_maker());
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  EXPECT_TRUE(log.contains("Failed to connect to any, trying seeds"));
  EXPECT_TRUE(log.contains("Connect failed to 127.0.0.40:1"));
}

TEST_F(ConnectionMaker, FailedHostSkippedForAnHour) {
  lattis::scoped_test_clock clock;
  running_node& maker = start_node(2, {"--out-peers", "4"});
  maker.node().test_only_set_seed_texts(zone::public_, {});
  add_white(maker, dead_address("127.0.0.40"));
  test_support::log_capture log;
  struct step {
    std::chrono::seconds advance;
    bool tried;
  };
  // The first round fails; 3600 s later it is still recent, from 3601 on
  // the host is tried again.
  const std::vector<step> steps = {{std::chrono::seconds(0), true},
                                   {std::chrono::seconds(10), false},
                                   {std::chrono::seconds(3590), false},
                                   {std::chrono::seconds(1), true}};
  for (const step& s : steps) {
    SCOPED_TRACE(s.advance.count());
    clock.advance(s.advance);
    log.clear();
    maker.node().connections_maker();
    EXPECT_EQ(s.tried, log.contains("Connect failed to 127.0.0.40:1"));
    EXPECT_EQ(!s.tried, log.contains("Recently failed"));
  }
  m_nodes.clear();
}

TEST_F(ConnectionMaker, StopEndsAFillWithinOneAttempt) {
  running_node& maker = start_node(2, {"--out-peers", "8"});
  std::vector<std::unique_ptr<silent_listener>> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<silent_listener>("127.0.0." + std::to_string(50 + i)));
    add_white(maker, silent.back()->address());
  }
  test_support::log_capture log;
  auto run = std::async(std::launch::async, [&maker] { return maker.node().connections_maker(); });
  // The future waits for the fill when it goes; a failed assertion must
  // still stop the node first, or the test hangs instead of failing.
  struct stop_on_exit {
    running_node& node;
    ~stop_on_exit() { node.node().send_stop_signal(); }
  } stopper{maker};
  ASSERT_TRUE(wait_for([&log] { return log.contains("Connecting to 127.0.0.5"); }));
  maker.node().send_stop_signal();
  ASSERT_EQ(std::future_status::ready, run.wait_for(test_support::PATIENCE));
  EXPECT_FALSE(run.get());
  EXPECT_LE(log.count("Connecting to 127.0.0.5"), 2u);
}


// ---- the housekeeping jobs ----

class TimedJobs : public p2p_test::held_nodes_test {
 protected:
  static nodetool::peerlist_manager& lists(running_node& n) { return n.node().zone_of(zone::public_).m_peerlist; }
};

// Whether one of the entries is at the address.
bool lists_address(const std::vector<nodetool::peerlist_entry>& entries, const lattis::net_utils::network_address& at) {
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
    if (r.live_peer_knows_prober) lists(live).append_with_peer_white(p2p_test::entry(prober.address(), 1000, 78), true /*trust_last_seen*/);
    const auto target = r.live_peer ? live.address() : p2p_test::ipv4("127.0.0.40", 1);
    lists(prober).append_with_peer_gray(p2p_test::entry(target, 1000, 77));
    test_support::log_capture log;
    EXPECT_TRUE(prober.node().gray_peerlist_housekeeping());
    std::vector<nodetool::peerlist_entry> gray, white;
    lists(prober).get_peerlist(gray, white);
    EXPECT_EQ(r.gray_after, lists_address(gray, target));
    EXPECT_EQ(r.white_after, lists_address(white, target));
    EXPECT_EQ(r.white_after ? 1u : 0u, white.size());
    if (r.live_peer_knows_prober) {
      EXPECT_TRUE(lists_address(gray, prober.address()));
    }
    for (const std::string& line : r.lines) EXPECT_TRUE(log.contains(line)) << line << " in " << log.text();
    if (r.white_after) {
      EXPECT_NE(0, white.at(0).last_seen);
    }
  }
}

TEST_F(TimedJobs, NoGrayProbeWithExclusivePeers) {
  running_node& prober = start_node("127.0.0.2", {"--add-exclusive-node", "127.0.0.30:5"});
  lists(prober).append_with_peer_gray(p2p_test::entry(p2p_test::ipv4("127.0.0.40", 1), 1000, 77));
  test_support::log_capture log;
  EXPECT_TRUE(prober.node().gray_peerlist_housekeeping());
  EXPECT_EQ(1u, lists(prober).get_gray_peers_count());
  EXPECT_FALSE(log.contains("Connecting to"));
}

TEST_F(TimedJobs, IncomingConnectionsWarning) {
  struct row {
    std::vector<std::string> extra;
    bool warning;
  };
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
  ASSERT_TRUE(peer.node().connect_to_listed_peers(std::vector<lattis::net_utils::network_address>{n.address()}));
  ASSERT_TRUE(p2p_test::wait_for([&] { return n.node().get_incoming_connections_count(n.node().zone_of(zone::public_)) == 1; }));
  test_support::log_capture log;
  EXPECT_TRUE(n.node().check_incoming_connections());
  EXPECT_FALSE(log.contains("ncoming connections"));
}

// The main network's node blocks what a majority of the seven names
// publish; other networks and a node without the option do nothing.
TEST(DnsBlocklist, UpdateBlocksForEightDays) {
  test_support::temp_dir dir;
  std::map<std::string, tools::dns_raw_answer> answers;
  for (const std::string& name : nodetool::dns_blocklist_names())
    answers[name] = test_support::secure_txt({"1.2.3.0/24;5.6.7.8;;bogus"});
  test_support::scripted_resolver resolver(answers);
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
    nodetool::node_server node(payload);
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
      node.deinit();
      continue;
    }
    const std::time_t until = lattis::wall_time_t() + 691200;
    ASSERT_EQ(1u, hosts.size());
    EXPECT_EQ(until, hosts.at("5.6.7.8"));
    ASSERT_EQ(1u, subnets.size());
    EXPECT_EQ("1.2.3.0/24", subnets.begin()->first.str());
    EXPECT_EQ(until, subnets.begin()->second);
    const std::string text = log.text();
    const std::string warning = "Invalid IP address or subnet from DNS blocklist: ";
    EXPECT_NE(std::string::npos, text.find(warning + "bogus - net::error_category:"));
    EXPECT_EQ(text.find(warning), text.rfind(warning));
    EXPECT_TRUE(log.contains("2 addresses added to the blocklist"));
    node.deinit();
  }
}

}  // namespace
