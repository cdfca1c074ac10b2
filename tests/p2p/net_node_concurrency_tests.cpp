// Handshakes, timed syncs and closes on many connections while the peer-sync
// job, bans and queries of the kind the RPC server makes run on other threads.
// Run under ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "node_test_support.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::running_node;

TEST(NodeConcurrency, HandshakesSyncsBansAndQueries) {
  // The nodes live in the inner block, so they are destroyed before the last line turns this
  // setting back off.
  lattis::net_utils::test_seams::count_loopback_range_as_public(true);
  test_support::temp_dir dir;
  {
    // The two dialling threads make 15 attempts each, so even all 30 connections together stay
    // under this limit of 50.
    running_node a("127.0.0.2", dir / "a", {"--max-connections-per-ip", "50"});
    running_node b("127.0.0.3", dir / "b");
    running_node c("127.0.0.4", dir / "c");
    a.start();
    b.start();
    c.start();
    std::atomic<bool> done{false};
    std::atomic<int> handshakes{0};
    std::vector<std::thread> threads;
    for (running_node* from : {&b, &c}) {
      // `from` is captured by value because the loop variable is gone once the loop moves on,
      // while the thread still runs.
      threads.emplace_back([&, from] {
        for (int i = 0; i < 15; ++i)
          if (from->node().try_to_connect_and_handshake_with_new_peer(a.address(), i % 3 == 0, 0,
                                                                         nodetool::PeerType::white, 0))
            ++handshakes;
      });
    }
    threads.emplace_back([&] {
      while (!done) {
        a.node().peer_sync_idle_maker();
        b.node().peer_sync_idle_maker();
        std::this_thread::yield();
      }
    });
    threads.emplace_back([&] {
      // None of the three nodes has this address, so blocking it does not hit the handshakes under
      // way.
      const auto other = p2p_test::ipv4("1.2.3.4", 0);
      nodetool::node_server::p2p_connection_context stripe_peer;
      stripe_peer.m_remote_address = other;
      stripe_peer.m_pruning_seed = 0x181;
      while (!done) {
        a.node().block_host(other, 60, false);
        (void)a.node().get_blocked_hosts();
        (void)a.node().zone_of(zone::public_).m_peerlist.get_white_peers_count();
        (void)a.node().zone_of(zone::public_).m_current_in_peers.load();
        a.node().unblock_host(other);
        (void)a.node().get_public_connections_count();
        a.node().for_each_connection([&a](nodara::nodara_connection_context& context, nodetool::peerid_type,
                                          std::uint32_t) {
          // Called from inside the visit, so the request is made while the connections are still
          // being walked.
          a.node().request_callback(context);
          return true;
        });
        a.node().add_used_stripe_peer(stripe_peer);
        (void)a.node().get_used_stripe_peers();
        a.node().clear_used_stripe_peers();
        std::this_thread::yield();
      }
    });
    // The first two threads are the diallers, which end by themselves. The other two loop until
    // `done` is set, so joining them before that would hang.
    threads[0].join();
    threads[1].join();
    done = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    // One success is enough, since the number varies with timing; zero would mean the other
    // threads ran against no handshaked connection.
    EXPECT_GT(handshakes.load(), 0);
  }
  lattis::net_utils::test_seams::count_loopback_range_as_public(false);
}

}  // namespace
