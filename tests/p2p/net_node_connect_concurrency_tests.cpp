// The connection maker against everything else that touches connections at
// the same time: peers closing, the monitor thread counting, the RPC side
// lowering and raising the limit; and the seed list read while its first
// user fills it. Run under ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "held_nodes_fixture.h"
#include "node_test_support.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::running_node;

using ConnectionMakerConcurrency = p2p_test::held_nodes_test;

TEST_F(ConnectionMakerConcurrency, FillsWhileConnectionsCloseAndLimitsChange) {
  running_node& maker = start_node(2, {"--out-peers", "6"});
  auto& lists = maker.node().zone_of(zone::public_).m_peerlist;
  for (int i = 0; i < 8; ++i) {
    running_node& peer = start_node(10 + i);
    if (i % 2)
      lists.append_with_peer_white(p2p_test::entry(peer.address(), 1000, 100 + i), true);
    else
      lists.append_with_peer_gray(p2p_test::entry(peer.address(), 1000, 100 + i));
  }
  std::atomic<bool> done{false};
  std::thread timer([&] {
    // The idle timer's jobs, one after the other, as the timer runs them.
    for (int round = 0; round < 4; ++round) {
      maker.node().connections_maker();
      maker.node().gray_peerlist_housekeeping();
    }
    done = true;
  });
  std::thread rpc([&] {
    for (std::size_t limit = 2; !done; limit = limit == 2 ? 6 : 2) {
      maker.node().change_max_out_public_peers(limit);
      maker.node().get_public_outgoing_connections_count();
      std::this_thread::yield();
    }
  });
  std::thread closer([&] {
    while (!done) {
      std::vector<lattis::net_utils::connection_context_base> open;
      maker.node().for_each_connection([&open](nodara::nodara_connection_context& c, std::uint64_t, std::uint32_t) {
        open.push_back(c);
        return true;
      });
      if (!open.empty()) maker.node().drop_connection(open.front());
      std::this_thread::yield();
    }
  });
  timer.join();
  rpc.join();
  closer.join();
  maker.node().change_max_out_public_peers(6);
  EXPECT_LE(maker.node().get_public_outgoing_connections_count(), 6u);
}

TEST_F(ConnectionMakerConcurrency, SeedListReadWhileFirstFilled) {
  running_node& n = start_node(2);
  n.node().test_only_set_seed_texts(zone::public_, {"127.0.0.40:1", "127.0.0.41:1", "bad text"});
  n.node().test_only_set_fallback_seeds({});
  auto& z = n.node().zone_of(zone::public_);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const lattis::scoped_shared_lock lock(z.m_seed_nodes_lock);
        const std::size_t size = z.m_seed_nodes.size();
        EXPECT_TRUE(size == 0 || size == 2);
      }
    });
  }
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) callers.emplace_back([&] { EXPECT_TRUE(n.node().connect_to_seed(zone::public_)); });
  for (auto& t : callers) t.join();
  done = true;
  for (auto& t : readers) t.join();
  const lattis::scoped_shared_lock lock(z.m_seed_nodes_lock);
  EXPECT_EQ(2u, z.m_seed_nodes.size());
}

}  // namespace
