// Peer lists shared through handshake answers and the timed syncs of the
// peer-sync job, between real nodes on loopback addresses; and a timed-sync
// answer of a scripted peer whose list the node refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "clock_seam.h"
#include "loopback_nodes_fixture.h"
#include "node_test_support.h"
#include "scripted_peer_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using p2p_test::LoopbackNodes;
using p2p_test::running_node;
using p2p_test::ScriptedPeer;
using p2p_test::wait_for;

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

// A timed-sync answer whose peer list the node refuses ends the connection
// and costs the host a point, and nothing else of that answer is taken: the
// peer is not marked seen again (its white entry keeps the time of the
// handshake, or stays out of the list once that point has banned the host)
// and its chain state is not handed to the payload handler.
TEST_F(ScriptedPeer, RefusedPeerListInTimedSyncRefreshesNothing) {
  nodara::CORE_SYNC_DATA later_chain = sample_chain();
  later_chain.current_height += 10;
  struct row {
    const char* misbehave;
    unsigned fails_before;  // 10: the point charged bans the host
  };
  for (const row& r : {row{"long-list", 0}, row{"other-zone", 0}, row{"long-list", 10}}) {
    SCOPED_TRACE(std::string(r.misbehave) + " after " + std::to_string(r.fails_before) + " fails");
    // The wall clock alone moves between the handshake and the timed sync;
    // the steady clock stays, so no timed job of the node's own runs.
    lattis::scoped_test_clock clock;
    test_support::temp_dir dir;
    running_node n("127.0.0.2", dir / "node");
    n.payload().set_own(sample_chain());
    n.start();
    std::thread peer;
    const auto peer_address = start_serving_peer(
        peer, n, dir / "port", "777",
        {"--misbehave", r.misbehave, "--in-timed-sync", "--timed-sync-chain", chain_text(later_chain)});
    ASSERT_FALSE(peer_address.empty());
    const auto peer_host = p2p_test::ipv4(SCRIPTED_PEER_IP, 0);
    if (r.fails_before != 0) n.node().add_host_fail(peer_host, r.fails_before);
    ASSERT_TRUE(
        n.node().try_to_connect_and_handshake_with_new_peer(peer_address, false, 0, nodetool::PeerType::white, 0));
    const std::time_t handshake_time = lattis::wall_time_t();
    ASSERT_EQ(white_of(n).size(), 1u);
    ASSERT_EQ(white_of(n)[0].last_seen, handshake_time);

    clock.set_wall(clock.wall() + std::chrono::seconds(1000));
    test_support::log_capture log;
    n.node().peer_sync_idle_maker();
    peer.join();
    // The connection is gone once the answer's handler has returned.
    ASSERT_TRUE(wait_for([&] { return n.payload().m_closes.load() == 1; }));
    EXPECT_TRUE(log.contains("COMMAND_TIMED_SYNC: failed to handle_remote_peerlist(...), closing connection."))
        << log.text();
    const bool banned = r.fails_before != 0;
    EXPECT_EQ(n.node().is_host_blocked(peer_host, nullptr), banned);
    const std::vector<nodetool::peerlist_entry> white = white_of(n);
    if (banned) {
      EXPECT_TRUE(white.empty());
    } else {
      ASSERT_EQ(white.size(), 1u);
      EXPECT_EQ(white[0].last_seen, handshake_time);
    }
    const auto received = n.payload().received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].second) << "only the handshake's chain state";
    EXPECT_EQ(received[0].first.current_height, sample_chain().current_height);
    n.stop();
  }
}

}  // namespace
