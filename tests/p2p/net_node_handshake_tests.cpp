// The handshake between real nodes on loopback addresses: each lists the
// other, the answering side once its back ping reached the announced port.
#include <gtest/gtest.h>

#include "loopback_nodes_fixture.h"
#include "node_test_support.h"

namespace {

using p2p_test::LoopbackNodes;
using p2p_test::running_node;
using p2p_test::wait_for;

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

}  // namespace
