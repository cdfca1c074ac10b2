// Peer lists shared through handshake answers, and the timed syncs of the
// peer-sync job, between real nodes on loopback addresses.
#include <gtest/gtest.h>

#include "loopback_nodes_fixture.h"
#include "node_test_support.h"

namespace {

using p2p_test::LoopbackNodes;
using p2p_test::running_node;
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

}  // namespace
