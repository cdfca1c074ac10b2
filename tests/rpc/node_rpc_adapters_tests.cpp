// The node behind the RPC server's and the ZeroMQ handler's interfaces:
// each question reaches the node or its protocol handler and the answer
// comes back unchanged, peer entries field by field.
#include "rpc/node_rpc_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/node_test_support.h"

namespace {

using lattis::net_utils::zone;

class NodeRpcAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_node.init(p2p_test::parse({"--data-dir", m_dir.path(), "--offline"})));
    auto& lists = m_node.zone_of(zone::public_).m_peerlist;
    nodetool::peerlist_entry white = p2p_test::entry(p2p_test::ipv4("9.9.9.9", 2), 77, 2);
    white.pruning_seed = 0x181;
    white.rpc_port = 18089;
    white.rpc_credits_per_hash = 5;
    lists.append_with_peer_white(white, true);
    lists.append_with_peer_gray(p2p_test::entry(p2p_test::ipv4("8.8.8.8", 1), 66, 1));
  }

  test_support::temp_dir m_dir;
  p2p_test::test_payload_handler m_payload;
  p2p_test::test_node_server m_node{m_payload};
};

TEST_F(NodeRpcAdapters, RpcNode) {
  nodara::rpc_node_adapter<p2p_test::test_node_server> adapter(m_node);
  nodara::i_rpc_node& rpc = adapter;

  std::vector<nodara::rpc_peer_entry> gray, white;
  rpc.get_public_peerlist(gray, white);
  ASSERT_EQ(white.size(), 1u);
  ASSERT_EQ(gray.size(), 1u);
  EXPECT_EQ(white[0].address.str(), "9.9.9.9:2");
  EXPECT_EQ(white[0].id, 2u);
  EXPECT_EQ(white[0].last_seen, 77);
  EXPECT_EQ(white[0].pruning_seed, 0x181u);
  EXPECT_EQ(white[0].rpc_port, 18089u);
  EXPECT_EQ(white[0].rpc_credits_per_hash, 5u);
  EXPECT_EQ(gray[0].address.str(), "8.8.8.8:1");
  rpc.get_peerlist(gray, white);  // appended after what the vectors held
  EXPECT_EQ(white.size(), 2u);
  EXPECT_EQ(gray.size(), 2u);

  EXPECT_EQ(rpc.get_public_white_peers_count(), 1u);
  EXPECT_EQ(rpc.get_public_gray_peers_count(), 1u);
  EXPECT_EQ(rpc.get_public_connections_count(), 0u);
  EXPECT_EQ(rpc.get_public_outgoing_connections_count(), 0u);

  const auto host = p2p_test::ipv4("7.7.7.7", 0);
  EXPECT_TRUE(rpc.is_remote_host_allowed(host, nullptr));
  EXPECT_TRUE(rpc.block_host(host, 600, false));
  std::time_t left = 0;
  EXPECT_TRUE(rpc.is_host_blocked(host, &left));
  EXPECT_GT(left, 500);
  EXPECT_FALSE(rpc.is_remote_host_allowed(host, nullptr));

  for (const bool value : {false, true}) {
    m_payload.m_synchronized = value;
    m_payload.m_no_sync = !value;
    m_payload.m_busy_syncing = value;
    EXPECT_EQ(rpc.is_synchronized(), value);
    EXPECT_EQ(rpc.no_sync(), !value);
    EXPECT_EQ(rpc.is_busy_syncing(), value);
  }
  rpc.send_stop_signal();
  EXPECT_TRUE(m_payload.m_stopped);
}

TEST_F(NodeRpcAdapters, DaemonPeers) {
  nodara::daemon_peers_adapter<p2p_test::test_node_server> adapter(m_node);
  nodara::rpc::i_daemon_peers& peers = adapter;
  EXPECT_EQ(&peers.protocol(), static_cast<nodara::i_nodara_protocol*>(&m_payload));
  EXPECT_EQ(peers.public_white_peers_count(), 1u);
  EXPECT_EQ(peers.public_gray_peers_count(), 1u);
  EXPECT_EQ(peers.public_connections_count(), 0u);
  EXPECT_EQ(peers.public_outgoing_connections_count(), 0u);
}

}  // namespace
