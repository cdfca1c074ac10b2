// The node behind the RPC server's and the ZeroMQ handler's interfaces:
// each question reaches the node or its protocol handler and the answer
// comes back unchanged, peer entries field by field.
#include "rpc/node_rpc_adapters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "clock_seam.h"
#include "net/parse.h"

#include "p2p/node_test_support.h"
#include "support/python_oracle.h"

namespace {

using lattis::net_utils::zone;

// Each test gets a node of its own, started offline on a temporary directory, with one white and
// one gray peer in the public zone. The tests build an adapter over that node and its protocol
// handler, ask through the interface, and compare the answers with what was put in here or set
// straight on the handler.
class NodeRpcAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_node.init(p2p_test::parse({"--data-dir", m_dir.path(), "--offline"})));
    auto& lists = m_node.zone_of(zone::public_).m_peerlist;
    // The entry takes the last-seen time before the id, so 77 is when the peer was seen and 2 is
    // its id; RpcNode relies on that order when it checks both.
    nodetool::peerlist_entry white = p2p_test::entry(p2p_test::ipv4("9.9.9.9", 2), 77, 2);
    // These three get non-zero values that differ from each other and from the id, port and time,
    // so a field that is dropped or swapped on the way to an rpc_peer_entry shows.
    white.pruning_seed = 0x181;
    white.rpc_port = 18089;
    white.rpc_credits_per_hash = 5;
    lists.append_with_peer_white(white, true);
    lists.append_with_peer_gray(p2p_test::entry(p2p_test::ipv4("8.8.8.8", 1), 66, 1));
  }

  test_support::temp_dir m_dir;
  p2p_test::test_payload_handler m_payload;
  // Declared last because it holds on to m_payload and works on m_dir: members are destroyed in
  // reverse order, so the node goes first, while its handler and its directory still exist.
  nodetool::node_server m_node{m_payload};
};

TEST_F(NodeRpcAdapters, RpcNode) {
  nodara::rpc_node_adapter<p2p_test::test_payload_handler> adapter(m_node, m_payload);
  // The questions go through the interface reference, so it is the virtual overrides that are
  // tested, as the server would call them.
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
  // The fixture initialises the node offline and opens no connection, so both connection counts
  // are zero while the peer lists are not empty.
  EXPECT_EQ(rpc.get_public_connections_count(), 0u);
  EXPECT_EQ(rpc.get_public_outgoing_connections_count(), 0u);

  const auto host = p2p_test::ipv4("7.7.7.7", 0);
  EXPECT_TRUE(rpc.is_remote_host_allowed(host, nullptr));
  EXPECT_TRUE(rpc.block_host(host, 600, false));
  std::time_t left = 0;
  EXPECT_TRUE(rpc.is_host_blocked(host, &left));
  // 600 seconds were asked for; the bound of 500 leaves room for a slow run between the block and
  // the question, and still tells a real remainder from a zero.
  EXPECT_GT(left, 500);
  EXPECT_FALSE(rpc.is_remote_host_allowed(host, nullptr));

  // no_sync is given the opposite of the other two flags, so an adapter that mixed it up with
  // either of them fails in both rounds. Running both values also rules out a constant answer.
  for (const bool value : {false, true}) {
    m_payload.m_synchronized = value;
    m_payload.m_no_sync = !value;
    m_payload.m_busy_syncing = value;
    EXPECT_EQ(rpc.is_synchronized(), value);
    EXPECT_EQ(rpc.no_sync(), !value);
    EXPECT_EQ(rpc.is_busy_syncing(), value);
  }
  // The signal has to come out at the protocol handler, whose flag is read directly rather than
  // through the adapter.
  rpc.send_stop_signal();
  EXPECT_TRUE(m_payload.m_stopped);
}

TEST_F(NodeRpcAdapters, BansLimitsAndConnections) {
  nodara::rpc_node_adapter<p2p_test::test_payload_handler> adapter(m_node, m_payload);
  nodara::i_rpc_node& rpc = adapter;
  const auto host = p2p_test::ipv4("7.7.7.7", 0);
  const auto subnet = *net::parse_ipv4_subnet("10.1.0.0/16", false);
  // Read before the blocks are set, since the lists give absolute end times: a ban of 600 seconds
  // set at or after this moment cannot end before `before + 600`.
  const std::time_t before = lattis::wall_time_t();
  rpc.block_host(host, 600, false);
  rpc.block_subnet(subnet, 900);
  const auto hosts = rpc.get_blocked_hosts();
  ASSERT_EQ(hosts.count("7.7.7.7"), 1u);
  EXPECT_GE(hosts.at("7.7.7.7"), before + 600);
  const auto subnets = rpc.get_blocked_subnets();
  ASSERT_EQ(subnets.count(subnet), 1u);
  EXPECT_GE(subnets.at(subnet), before + 900);
  EXPECT_FALSE(rpc.is_remote_host_allowed(p2p_test::ipv4("10.1.2.3", 5), nullptr));
  rpc.unblock_host(host);
  rpc.unblock_subnet(subnet);
  EXPECT_TRUE(rpc.is_remote_host_allowed(host, nullptr));
  EXPECT_TRUE(rpc.is_remote_host_allowed(p2p_test::ipv4("10.1.2.3", 5), nullptr));
  EXPECT_TRUE(rpc.get_blocked_hosts().empty());
  EXPECT_TRUE(rpc.get_blocked_subnets().empty());

  rpc.change_max_out_public_peers(3);
  rpc.change_max_in_public_peers(9);
  EXPECT_EQ(rpc.get_max_out_public_peers(), 3u);
  EXPECT_EQ(rpc.get_max_in_public_peers(), 9u);
  // Asked of the node itself as well, which shows that the limit was set there and not merely
  // remembered by the adapter.
  EXPECT_EQ(m_node.get_max_out_public_peers(), 3u);

  nodara::connection_info info;
  info.address = "1.2.3.4:5";
  {
    // The handler's connections are guarded by this mutex. The inner block ends before
    // get_connections is called, so the handler is free to lock it for its answer.
    std::lock_guard<std::mutex> lock(m_payload.m_lock);
    m_payload.m_connections = {info};
  }
  const auto connections = rpc.get_connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections.front().address, "1.2.3.4:5");
}

// The download picture is the protocol handler's queue, each span with its
// connection's relative speed; the overview and speeds are checked against
// the queue's model.
TEST_F(NodeRpcAdapters, SyncPictureFollowsTheBlockQueue) {
  nodara::rpc_node_adapter<p2p_test::test_payload_handler> adapter(m_node, m_payload);
  nodara::i_rpc_node& rpc = adapter;
  const std::uint64_t height = 1000;

  const auto empty = rpc.get_sync_picture(height);
  EXPECT_TRUE(empty.spans.empty());
  EXPECT_EQ(empty.overview, "[]");

  m_payload.m_needed_stripe = 5;
  boost::uuids::uuid first{}, second{};
  // The last of the 16 bytes is the last pair of digits in the id's text, which gives the "...01"
  // and "...02" expected below.
  first.data[15] = 1;
  second.data[15] = 2;
  std::vector<nodara::block_complete_entry> blocks(100);
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].block = "block " + std::to_string(height + i);
  const auto origin = p2p_test::ipv4("127.0.0.2", 4000);
  m_payload.m_block_queue.add_blocks(height, blocks, first, origin, 2000.0f, 5000);
  m_payload.m_block_queue.add_blocks(height + 300, 100, second, lattis::net_utils::network_address{},
                                     std::chrono::steady_clock::time_point{});

  const auto picture = rpc.get_sync_picture(height);
  EXPECT_EQ(picture.next_needed_pruning_seed, 5u);
  const std::vector<std::string> model = test_support::run_python_script_on_lines(
      "block_queue_model.py",
      {"new", "fill " + std::to_string(height) + " 100 1 2000 5000", "sched " + std::to_string(height + 300) + " 100 2 0",
       "overview " + std::to_string(height), "speed 1", "speed 2"});
  ASSERT_EQ(model.size(), 6u);
  EXPECT_EQ(picture.overview, model[3]);
  // The literal pins the text apart from the model. The spans cover 1000 to 1399 in hundreds: the
  // one that holds blocks, two hundreds with no span, and the scheduled one.
  EXPECT_EQ(picture.overview, "[m__.]");
  ASSERT_EQ(picture.spans.size(), 2u);
  const auto& a = picture.spans[0];
  EXPECT_EQ(a.start_block_height, height);
  EXPECT_EQ(a.nblocks, 100u);
  EXPECT_EQ(a.connection_id, "00000000000000000000000000000001");
  EXPECT_FLOAT_EQ(a.rate, 2000.0f);
  EXPECT_EQ(a.size, 5000u);
  EXPECT_EQ(a.remote_address, "127.0.0.2:4000");
  // The model prints the speed as text, so it is parsed back and compared with a float's tolerance
  // instead of exactly.
  EXPECT_FLOAT_EQ(a.speed, std::stof(model[4]));
  const auto& b = picture.spans[1];
  EXPECT_EQ(b.start_block_height, height + 300);
  EXPECT_EQ(b.connection_id, "00000000000000000000000000000002");
  EXPECT_EQ(b.remote_address, "<none>");
  EXPECT_FLOAT_EQ(b.speed, std::stof(model[5]));
}

TEST_F(NodeRpcAdapters, DaemonPeers) {
  nodara::daemon_peers_adapter adapter(m_node, m_payload);
  nodara::rpc::i_daemon_peers& peers = adapter;
  // Compares addresses: the adapter must hand out the very handler it was given. The cast is there
  // because an interface base may lie at another address than the whole object.
  EXPECT_EQ(&peers.protocol(), static_cast<nodara::i_nodara_protocol*>(&m_payload));
  // The counts are those of the two entries the fixture adds; a swap of white and gray would not
  // show here, as there is one of each.
  EXPECT_EQ(peers.public_white_peers_count(), 1u);
  EXPECT_EQ(peers.public_gray_peers_count(), 1u);
  EXPECT_EQ(peers.public_connections_count(), 0u);
  EXPECT_EQ(peers.public_outgoing_connections_count(), 0u);
}

}  // namespace
