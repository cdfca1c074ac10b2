// The node's counts, lists, limits and printouts as the RPC servers and the
// daemon see them: without a public zone, over several zones' lists, and
// over real loopback connections whose limits are lowered.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/parse.h"
#include "node_test_support.h"
#include "p2p/peerlist_print.h"
#include "support/log_capture.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::running_node;
using p2p_test::wait_for;

// No zone is created here, so the getters have nothing to read and must answer empty lists and
// zeros instead of failing.
TEST(NodePeerCounts, NoPublicZone) {
  p2p_test::test_payload_handler payload;
  nodetool::node_server node(payload);
  std::vector<nodetool::peerlist_entry> gray, white;
  node.get_public_peerlist(gray, white);
  node.get_peerlist(gray, white);
  EXPECT_TRUE(gray.empty() && white.empty());
  EXPECT_EQ(node.get_public_outgoing_connections_count(), 0u);
  EXPECT_EQ(node.get_public_white_peers_count(), 0u);
  EXPECT_EQ(node.get_public_gray_peers_count(), 0u);
  EXPECT_EQ(node.get_max_out_public_peers(), 0u);
  EXPECT_EQ(node.get_max_in_public_peers(), 0u);
  // Setting a limit must not create the zone as a side effect, nor hand the new limit on to the
  // payload handler, whose m_max_out_peers stays 0.
  node.change_max_out_public_peers(3);
  node.change_max_in_public_peers(3);
  EXPECT_FALSE(node.has_zone(zone::public_));
  EXPECT_EQ(payload.m_max_out_peers, 0);
}

// Limits come in as signed 64-bit values and are read back as unsigned 32-bit ones, so the rows
// cover the values where the two differ.
TEST(NodePeerCounts, SetLimits) {
  struct row {
    std::int64_t value;
    std::uint32_t out;
    std::uint32_t in;
  };
  // -1 gives a different result per direction: 12 outgoing, but 4294967295, the largest 32-bit
  // value, incoming. A value too wide keeps its low 32 bits, so 2^32 + 3 reads back as 3.
  const std::vector<row> rows = {
      {-1, 12, 4294967295u}, {0, 0, 0}, {7, 7, 7}, {(std::int64_t{1} << 32) + 3, 3, 3}};
  p2p_test::test_payload_handler payload;
  nodetool::node_server node(payload);
  auto& pub = node.obtain_zone(zone::public_);
  for (const row& r : rows) {
    // The rows share one zone, so each has to replace the limit the row before it left; 7 after 0
    // shows that a limit of zero can be raised again.
    SCOPED_TRACE(r.value);
    EXPECT_TRUE(node.set_max_out_peers(pub, r.value));
    EXPECT_TRUE(node.set_max_in_peers(pub, r.value));
    EXPECT_EQ(node.get_max_out_public_peers(), r.out);
    EXPECT_EQ(node.get_max_in_public_peers(), r.in);
  }
}

TEST(NodePeerCounts, ListsOfEveryZoneAndOfThePublicOne) {
  p2p_test::test_payload_handler payload;
  nodetool::node_server node(payload);
  auto& pub = node.obtain_zone(zone::public_);
  auto& tor = node.obtain_zone(zone::tor);
  const auto onion = net::parse_network_address(
      "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083", 18083);
  ASSERT_TRUE(onion);
  // The ids 1, 2 and 3 tell the entries apart below, both in the merged lists and in the printout,
  // where they appear as 16 digits.
  pub.m_peerlist.append_with_peer_gray(p2p_test::entry(p2p_test::ipv4("8.8.8.8", 1), 5, 1));
  pub.m_peerlist.append_with_peer_white(p2p_test::entry(p2p_test::ipv4("9.9.9.9", 2), 5, 2), true);
  tor.m_peerlist.append_with_peer_gray(p2p_test::entry(*onion, 5, 3));
  EXPECT_EQ(node.get_public_white_peers_count(), 1u);
  EXPECT_EQ(node.get_public_gray_peers_count(), 1u);

  std::vector<nodetool::peerlist_entry> gray, white;
  node.get_public_peerlist(gray, white);
  EXPECT_EQ(gray.size(), 1u);
  EXPECT_EQ(white.size(), 1u);
  // Emptied so that the sizes below come from the second call alone, whether a getter appends or
  // replaces.
  gray.clear();
  white.clear();
  node.get_peerlist(gray, white);
  ASSERT_EQ(gray.size(), 2u);
  EXPECT_EQ(gray[0].id, 1u);  // the public zone first
  EXPECT_EQ(gray[1].id, 3u);
  EXPECT_EQ(white.size(), 1u);

  test_support::log_capture log;
  EXPECT_TRUE(node.log_peerlist());
  // The log writer starts every line of the message with its own prefix.
  const std::string text = log.text();
  const std::vector<std::string> in_order = {
      "Peerlist white:", "0000000000000002\t9.9.9.9:2 ", "Peerlist gray:", "0000000000000001\t8.8.8.8:1 ",
      "0000000000000003\tvww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083 "};
  std::size_t at = 0;
  // Each search starts where the previous part was found, so a part printed too early is missed
  // and fails the test. Text between the parts, such as the line prefixes, is skipped.
  for (const std::string& part : in_order) {
    at = text.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << "\n" << text;
  }
}

class NodePeerCountsLive : public ::testing::Test {
 protected:
  // The switch is not part of the fixture object and would stay on for later tests, so TearDown
  // has to turn it off again.
  void SetUp() override { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  void TearDown() override { lattis::net_utils::test_seams::count_loopback_range_as_public(false); }
  test_support::temp_dir m_dir;
};

TEST_F(NodePeerCountsLive, LoweredLimitsCloseConnections) {
  running_node a("127.0.0.2", m_dir / "a");
  running_node b("127.0.0.3", m_dir / "b", {"--max-connections-per-ip", "10"});
  a.start();
  b.start();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(a.node().try_to_connect_and_handshake_with_new_peer(b.address(), false, 0,
                                                                     nodetool::PeerType::white, 0));
  auto& a_pub = a.node().zone_of(zone::public_);
  // b's back pings to a come and go; a keeps its three outgoing ones.
  ASSERT_TRUE(wait_for([&] { return a.node().get_public_connections_count() == 3; }));
  EXPECT_EQ(a.node().get_public_outgoing_connections_count(), 3u);
  EXPECT_EQ(a_pub.m_current_out_peers.load(), 3u);

  test_support::log_capture log;
  EXPECT_TRUE(a.node().log_connections());
  const std::string listing = a.node().print_connections_container();
  EXPECT_TRUE(log.contains("Connections: "));
  const std::string b_peer = "127.0.0.3:" + std::to_string(b.node().get_bound_port()) + " \t\tpeer_id " +
                             nodetool::peerid_to_string(b.node().get_public_peer_id()) + " \t\tconn_id ";
  std::size_t lines = 0;
  // Finds b's rows by their common start and cuts each at its newline, so that the whole row,
  // connection id included, is looked for in the log.
  for (std::size_t at = listing.find(b_peer); at != std::string::npos; at = listing.find(b_peer, at + 1)) {
    const std::string line = listing.substr(at, listing.find('\n', at) - at);
    EXPECT_TRUE(log.contains(line)) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << listing;
  EXPECT_NE(listing.find(" OUT\n"), std::string::npos);

  // Raising a limit closes nothing; lowering it closes the excess at once.
  a.node().change_max_out_public_peers(20);
  EXPECT_EQ(a.node().get_public_outgoing_connections_count(), 3u);
  a.node().change_max_out_public_peers(1);
  EXPECT_EQ(a.node().get_max_out_public_peers(), 1u);
  EXPECT_EQ(a.payload().m_max_out_peers, 1);
  // Read without waiting: a has closed two of its three connections by the time the setter
  // returns. b learns of it over the sockets, so its count is polled.
  EXPECT_EQ(a.node().get_public_outgoing_connections_count(), 1u);
  EXPECT_TRUE(wait_for([&] { return b.node().get_public_connections_count() == 1; }));

  // The incoming limit works the same way from the other end: 0 closes the last connection, at
  // once for b and a little later for a.
  b.node().change_max_in_public_peers(0);
  EXPECT_EQ(b.node().get_max_in_public_peers(), 0u);
  EXPECT_EQ(b.node().get_public_connections_count(), 0u);
  EXPECT_TRUE(wait_for([&] { return a.node().get_public_connections_count() == 0; }));
  EXPECT_EQ(a.node().get_this_peer_port(), a.node().get_bound_port());
}

}  // namespace
