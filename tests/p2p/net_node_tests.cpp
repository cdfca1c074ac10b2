// The node's object: its zones and their shared event loop, its peer ids,
// when a timed job is due, and what a zone's destruction leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "loopback_nodes_fixture.h"
#include "node_test_support.h"
#include "p2p/peerlist_print.h"
#include "support/log_capture.h"

namespace {

using p2p_test::LoopbackNodes;
using p2p_test::running_node;
using p2p_test::wait_for;
using lattis::net_utils::zone;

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
// aborted reads run; the deinit runs them, while the zone and its relay are
// there, and no close comes later, when the zone's relay may be gone.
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
    EXPECT_EQ(a.payload().m_closes.load(), 1);
    EXPECT_EQ(witness->closes, 1);
    a.destroy_node();
    EXPECT_EQ(a.payload().m_closes.load(), 1);
  }
  EXPECT_EQ(witness->closes, 1);
  EXPECT_EQ(witness->closes_after_zone_let_go, 0);
}

TEST(NodeObject, PeerIdsAndZones) {
  EXPECT_EQ(nodetool::peerid_to_string(0), "0000000000000000");
  EXPECT_EQ(nodetool::peerid_to_string(~0ull), "ffffffffffffffff");
  p2p_test::test_payload_handler payload;
  nodetool::node_server node(payload);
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
