#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "connection_basic.h"
#include "node_test_support.h"
#include "p2p/peerlist_print.h"
#include "support/log_capture.h"

namespace {

using p2p_test::running_node;
using p2p_test::wait_for;
using lattis::net_utils::zone;

// Loopback nodes count as public while a test runs them.
class LoopbackNodes : public ::testing::Test {
 protected:
  void SetUp() override { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  void TearDown() override { lattis::net_utils::test_seams::count_loopback_range_as_public(false); }

  static std::size_t white_count(running_node& n) { return n.node().zone_of(zone::public_).m_peerlist.get_white_peers_count(); }
  static std::size_t gray_count(running_node& n) { return n.node().zone_of(zone::public_).m_peerlist.get_gray_peers_count(); }
  static bool lists_hold(running_node& n, const lattis::net_utils::network_address& adr, bool white) {
    std::vector<nodetool::peerlist_entry> gray;
    std::vector<nodetool::peerlist_entry> whites;
    n.node().zone_of(zone::public_).m_peerlist.get_peerlist(gray, whites);
    for (const auto& e : white ? whites : gray)
      if (e.adr.equal(adr)) return true;
    return false;
  }

  test_support::temp_dir m_dir;
};

TEST_F(LoopbackNodes, TwoNodesHandshakeAndPingBack) {
  running_node a("127.0.0.2", m_dir / "a");
  running_node b("127.0.0.3", m_dir / "b");
  a.start();
  b.start();
  ASSERT_TRUE(a.node().try_to_connect_and_handshake_with_new_peer(b.address(), false, 0, nodetool::PeerType::white, 0));
  // The connecting side lists the peer at once; the answering side only
  // after the back ping reached the announced port.
  EXPECT_TRUE(lists_hold(a, b.address(), true));
  EXPECT_TRUE(wait_for([&] { return lists_hold(b, a.address(), true); }));
  const auto received = b.payload().received();
  ASSERT_FALSE(received.empty());
  EXPECT_TRUE(received.front().second);
}

TEST_F(LoopbackNodes, ThreeNodesShareTheirLists) {
  running_node a("127.0.0.2", m_dir / "a");
  running_node b("127.0.0.3", m_dir / "b");
  running_node c("127.0.0.4", m_dir / "c");
  a.start();
  b.start();
  c.start();
  ASSERT_TRUE(a.node().try_to_connect_and_handshake_with_new_peer(b.address(), false, 0, nodetool::PeerType::white, 0));
  ASSERT_TRUE(wait_for([&] { return lists_hold(b, a.address(), true); }));
  // c learns of a through b's answer, as a gray entry it has not verified.
  ASSERT_TRUE(c.node().try_to_connect_and_handshake_with_new_peer(b.address(), false, 0, nodetool::PeerType::white, 0));
  EXPECT_TRUE(lists_hold(c, a.address(), false));
  EXPECT_TRUE(wait_for([&] { return lists_hold(b, c.address(), true); }));
  // The peer-sync job sends timed syncs over the handshaken connections.
  const std::size_t before = b.payload().received().size();
  a.node().peer_sync_idle_maker();
  EXPECT_TRUE(wait_for([&] {
    const auto got = b.payload().received();
    return got.size() > before && !got.back().second;
  }));
}

TEST_F(LoopbackNodes, StopLogsItsStepsAndARestartReadsTheLists) {
  nodetool::peerid_type b_id = 0;
  {
    running_node a("127.0.0.2", m_dir / "a");
    running_node b("127.0.0.3", m_dir / "b");
    a.start();
    b.start();
    ASSERT_TRUE(a.node().try_to_connect_and_handshake_with_new_peer(b.address(), false, 0, nodetool::PeerType::white, 0));
    b_id = b.node().get_public_peer_id();
    test_support::log_capture log;
    a.stop();
    for (const char* line : {"[node] stopping server payload handler", "[node] marking net servers as stopping",
                             "[node] closing connections", "Closing connection ", "[node] stopping net server io_contexts",
                             "[node] Stop signal sent", "Killing the net_node", "Joined extra background net_node threads"})
      EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_TRUE(a.payload().m_stopped);
    log.clear();
    a.node().send_stop_signal();
    EXPECT_TRUE(log.contains("[node] Stop signal already sent"));
  }
  running_node again("127.0.0.2", m_dir / "a");
  std::vector<nodetool::peerlist_entry> gray, white;
  again.node().zone_of(zone::public_).m_peerlist.get_peerlist(gray, white);
  ASSERT_EQ(white.size(), 1u);
  EXPECT_EQ(white.front().id, b_id);
  EXPECT_EQ(white.front().adr.host_str(), "127.0.0.3");
}

// A zone relay that notes, for each close it is told of, whether its zone
// still held it then.
class close_witness final : public nodetool::i_zone_relay, public std::enable_shared_from_this<close_witness> {
 public:
  nodetool::relay_status get_status() const override { return {}; }
  bool send_txs(std::vector<nodara::blobdata>, const boost::uuids::uuid&, nodara::relay_method) override { return false; }
  void on_handshake_complete(const boost::uuids::uuid&, bool) override {}
  void new_out_connection() override {}
  void on_connection_close(const boost::uuids::uuid&) override {
    ++closes;
    // The test holds one reference, the zone the other.
    if (weak_from_this().use_count() < 2) ++closes_after_zone_let_go;
  }
  int closes = 0;
  int closes_after_zone_let_go = 0;
};

// A stop closes the connections but stops the event loop before their
// aborted reads run; they close only when the zone's loop is destroyed, when
// the zone's relay may be gone. Such a close reaches the payload handler
// alone.
TEST_F(LoopbackNodes, ConnectionsLeftInAStoppedLoopNeverReachAGoneRelay) {
  auto witness = std::make_shared<close_witness>();
  {
    running_node a("127.0.0.2", m_dir / "a");  // never started: the test turns its loop
    a.node().zone_of(zone::public_).m_notifier = witness;
    boost::asio::io_context& loop = a.node().zone_of(zone::public_).m_net_server.get_io_context();
    boost::asio::io_context client_loop;
    boost::asio::ip::tcp::socket peer(client_loop);
    peer.connect({boost::asio::ip::make_address("127.0.0.2"), static_cast<std::uint16_t>(a.node().get_bound_port())});
    test_support::log_capture log;
    ASSERT_TRUE(wait_for([&] {
      loop.poll();
      return log.contains("NEW CONNECTION");
    }));
    a.stop();  // waits its 5 s for a shutdown that no running loop completes
    EXPECT_EQ(a.payload().m_closes.load(), 0);  // still waiting in the stopped loop
    a.destroy_node();
    EXPECT_EQ(a.payload().m_closes.load(), 1);
  }
  EXPECT_EQ(witness->closes_after_zone_let_go, 0);
}

TEST(NodeOptions, LimitsAndFolders) {
  test_support::temp_dir dir;
  struct row {
    const char* what;
    std::vector<std::string> args;
    bool ok;
    std::uint32_t out_peers;
    std::uint32_t in_peers;
    std::string folder_suffix;
    std::uint64_t limit_up = 8192;  // kB/s
    std::uint64_t limit_down = 32768;
  };
  // A rate below -1 is passed on as an unsigned number near 2^64: no limit.
  const std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
  const std::vector<row> rows = {
      {"defaults", {}, true, 12, 4294967295u, ""},
      {"given counts", {"--out-peers", "3", "--in-peers", "0"}, true, 3, 0, ""},
      // Counts below -1 are passed on as their low 32 bits.
      {"out-peers below -1", {"--out-peers", "-2"}, true, 4294967294u, 4294967295u, ""},
      {"in-peers below -1", {"--in-peers", "-5"}, true, 12, 4294967291u, ""},
      {"limit-rate-up below -1", {"--limit-rate-up", "-2"}, true, 12, 4294967295u, "", unlimited, 32768},
      {"limit-rate-down below -1", {"--limit-rate-down", "-3"}, true, 12, 4294967295u, "", 8192, unlimited},
      {"limit-rate below -1", {"--limit-rate", "-9"}, true, 12, 4294967295u, "", unlimited, unlimited},
      {"limit-rate alone", {"--limit-rate", "100"}, true, 12, 4294967295u, "", 100, 100},
      {"limit-rate-up given beside limit-rate", {"--limit-rate-up", "50", "--limit-rate", "100"}, true, 12,
       4294967295u, "", 50, 100},
      // The default value given counts as not given.
      {"limit-rate-up at its default beside limit-rate", {"--limit-rate-up", "8192", "--limit-rate", "100"}, true,
       12, 4294967295u, "", 100, 100},
      {"main network, other port", {"--p2p-bind-port", "18081"}, true, 12, 4294967295u, "/18081"},
      {"main network, default port", {"--p2p-bind-port", "18080"}, true, 12, 4294967295u, ""},
      {"bad peer address", {"--add-peer", "1.2.3.4:99999"}, false, 0, 0, ""},
      {"tor peer without a proxy", {"--add-peer", "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083"}, false, 0, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    p2p_test::test_payload_handler payload;
    p2p_test::test_node_server node(payload);
    std::vector<std::string> args{"--data-dir", dir.path(), "--offline"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ASSERT_EQ(node.init(p2p_test::parse(args)), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(node.zone_of(zone::public_).m_config.max_out_connections, r.out_peers);
    EXPECT_EQ(node.zone_of(zone::public_).m_config.max_in_connections, r.in_peers);
    EXPECT_EQ(payload.m_max_out_peers, static_cast<std::int64_t>(r.out_peers));
    EXPECT_EQ(node.get_state_folder(), dir.path() + r.folder_suffix);
    EXPECT_EQ(lattis::net_utils::connection_basic::get_rate_up_limit(), r.limit_up);
    EXPECT_EQ(lattis::net_utils::connection_basic::get_rate_down_limit(), r.limit_down);
  }
  lattis::net_utils::connection_basic::set_rate_up_limit(8192);
  lattis::net_utils::connection_basic::set_rate_down_limit(32768);
}

TEST(NodeOptions, BanListFile) {
  test_support::temp_dir dir;
  {
    std::ofstream f(dir / "bans");
    f << "1.2.3.0/24 # a subnet\n1.2.4.4\nnot-an-address\n   \n5.6.7.8 # after the bad line\n";
  }
  p2p_test::test_payload_handler payload;
  p2p_test::test_node_server node(payload);
  test_support::log_capture log;
  ASSERT_TRUE(node.init(p2p_test::parse({"--data-dir", dir.path(), "--offline", "--ban-list", dir / "bans"})));
  EXPECT_TRUE(log.contains("Invalid IP address or IPv4 subnet: not-an-address"));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("1.2.3.200", 0), nullptr));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("1.2.4.4", 0), nullptr));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("5.6.7.8", 0), nullptr));
  EXPECT_FALSE(node.is_host_blocked(p2p_test::ipv4("1.2.4.5", 0), nullptr));
  // A file that is not there is named with the reason the system gives.
  const std::pair<std::string, const char*> unfound[] = {{dir / "none", "No such file or directory"},
                                                         {dir / "bans/inner", "Not a directory"}};
  for (const auto& [path, reason] : unfound) {
    p2p_test::test_node_server missing(payload);
    try {
      missing.init(p2p_test::parse({"--data-dir", dir.path(), "--offline", "--ban-list", path}));
      ADD_FAILURE() << path << " taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Can't find ban list file " + path + " - " + reason);
    }
  }
}

TEST(NodeObject, PeerIdsAndZones) {
  EXPECT_EQ(nodetool::peerid_to_string(0), "0000000000000000");
  EXPECT_EQ(nodetool::peerid_to_string(~0ull), "ffffffffffffffff");
  p2p_test::test_payload_handler payload;
  p2p_test::test_node_server node(payload);
  EXPECT_FALSE(node.has_zone(zone::public_));
  node.obtain_zone(zone::tor);
  EXPECT_TRUE(node.has_zone(zone::public_));
  EXPECT_EQ(&node.zone_of(zone::tor).m_net_server.get_io_context(),
            &node.zone_of(zone::public_).m_net_server.get_io_context());
  EXPECT_EQ(node.zone_of(zone::public_).m_config.m_peer_id, 1u);
  EXPECT_EQ(node.zone_of(zone::public_).m_config.m_support_flags, 0u);
}

TEST(NodeObject, TimedJobsRunWhenStrictlyDue) {
  const std::uint64_t big = 1000;
  EXPECT_FALSE(nodetool::timed_job_due({big, 60}, big + 60));
  EXPECT_TRUE(nodetool::timed_job_due({big, 60}, big + 61));
  EXPECT_TRUE(nodetool::timed_job_due({big, 60}, big - 1));  // the clock went back
  EXPECT_TRUE(nodetool::timed_job_due({0, 60}, big));
}

}  // namespace
