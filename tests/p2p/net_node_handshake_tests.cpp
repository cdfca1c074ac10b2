// The handshake both ways: between real nodes on loopback addresses (each
// lists the other, the answering side once its back ping reached the
// announced port), and with a scripted peer that answers, pings back, shares
// lists and misbehaves on incoming and outgoing connections.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "loopback_nodes_fixture.h"
#include "node_test_support.h"
#include "scripted_peer_fixture.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::LoopbackNodes;
using p2p_test::running_node;
using p2p_test::ScriptedPeer;
using p2p_test::wait_for;
using test_support::python_args;
using test_support::run_python_script_status;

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

// A node given one of its own addresses as a peer dials it as it dials any
// listed peer; it refuses its own handshake on the answering end, and the
// dialling end says so once at the default log rules, whichever road dialled
// (a full handshake or a peer-list probe), and never as an answer of another
// network.
TEST_F(LoopbackNodes, ANodeThatDialsItselfSaysSoOnce) {
  running_node a("127.0.0.2", m_dir / "a");
  a.start();
  {
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    for (int round = 0; round < 3; ++round) {
      EXPECT_FALSE(
          a.node().try_to_connect_and_handshake_with_new_peer(a.address(), false, 0, nodetool::PeerType::white, 0));
      EXPECT_FALSE(a.node().check_connection_and_handshake_with_peer(a.address(), 0));
    }
    EXPECT_EQ(log.count("Connection to self detected, dropping connection: " + a.address().str() +
                        " is this node's own address"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("Connection to self detected"), 1u) << log.text();
  }
  test_support::log_capture log;
  EXPECT_FALSE(a.node().try_to_connect_and_handshake_with_new_peer(a.address(), false, 0, nodetool::PeerType::white, 0));
  EXPECT_TRUE(log.contains("Connection to self detected, dropping connection")) << log.text();
  EXPECT_FALSE(log.contains("is this node's own address")) << "said once";
  EXPECT_FALSE(log.contains("wrong network")) << log.text();
  EXPECT_FALSE(log.contains("invoke failed")) << log.text();
  EXPECT_FALSE(lists_hold(a, a.address(), true)) << "its own address is no white peer";
}

TEST_F(ScriptedPeer, HandshakeAnswerAndBackPing) {
  // 4242 and 4243 are 1092 and 1093 in hexadecimal.
  struct row {
    const char* what;
    std::string ping_status;
    bool ping_with_announced_id;
    int support_flags;
    std::int64_t known_last_seen;  // 0: the announced address is not white yet
    const char* logged;            // what the node says of the answer, "" for success
  };
  const std::vector<row> rows = {
      {"OK with its id", "OK", true, 1, 0, ""},
      {"lower-case ok", "ok", true, 1, 0,
       "back ping invoke wrong response \"ok\" from 127.0.0.5:{port}, hsh_peer_id=4242, rsp.peer_id=0000000000001092"},
      {"another id", "OK", false, 1, 0,
       "back ping invoke wrong response \"OK\" from 127.0.0.5:{port}, hsh_peer_id=4242, rsp.peer_id=0000000000001093"},
      {"no support flags", "OK", true, 0, 0, ""},
      {"already white", "OK", true, 1, 1000, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::temp_dir dir;
    // No outgoing connections: the node must not dial the white entry itself.
    running_node n("127.0.0.2", dir / "node", {"--out-peers", "0"});
    n.payload().set_own(sample_chain());
    const std::uint16_t listen_port = p2p_test::free_port(SCRIPTED_PEER_IP);
    const auto announced = p2p_test::ipv4(SCRIPTED_PEER_IP, listen_port);
    if (r.known_last_seen != 0)
      n.node().zone_of(zone::public_).m_peerlist.append_with_peer_white(
          p2p_test::entry(announced, r.known_last_seen, 4242), true);
    n.start();
    test_support::log_capture log;
    const python_args args{"handshake",        "--node",         node_at(n),
                           "--me",             SCRIPTED_PEER_IP,          "--network-id",
                           mainnet_network_id_hex(),   "--chain",        chain_text(sample_chain()),
                           "--peer-id",        "4242",           "--support-flags",
                           std::to_string(r.support_flags),      "--ping-status",
                           r.ping_status,      "--ping-id",      r.ping_with_announced_id ? "4242" : "4243",
                           "--expect-port",    std::to_string(n.node().get_bound_port()),
                           "--listen-port",    std::to_string(listen_port),
                           "--expect-list",    r.known_last_seen != 0 ? "1" : "0"};
    const auto result = run_python_script_status(SCRIPT, args);
    EXPECT_EQ(result.status, 0) << test_support::joined_lines(result.lines);
    if (*r.logged == '\0') {
      const std::string success = "PING SUCCESS 127.0.0.5:" + std::to_string(listen_port);
      ASSERT_TRUE(wait_for([&] { return log.contains(success); })) << log.text();
      const std::vector<nodetool::peerlist_entry> white = white_of(n);
      ASSERT_EQ(white.size(), 1u);
      EXPECT_EQ(white[0].adr, announced);
      EXPECT_EQ(white[0].pruning_seed, sample_chain().pruning_seed);
      // A ping proves the port, not when this node last talked to the peer.
      if (r.known_last_seen != 0) {
        EXPECT_EQ(white[0].last_seen, r.known_last_seen);
      }
    } else {
      // The ping's answer was handled before the script ended its exchange.
      EXPECT_FALSE(white_has_peer(n));
      std::string line = r.logged;
      line.replace(line.find("{port}"), 6, std::to_string(listen_port));
      EXPECT_TRUE(log.contains(line)) << log.text();
    }
  }
}

TEST_F(ScriptedPeer, HideMyPortAndSharedList) {
  running_node n("127.0.0.2", m_dir / "node", {"--hide-my-port"});
  for (int i = 0; i < 300; ++i) {
    nodetool::peerlist_entry e;
    e.adr = p2p_test::ipv4("1.2." + std::to_string(i / 200) + "." + std::to_string(i % 200), 18080);
    e.id = static_cast<nodetool::peerid_type>(i + 1);
    e.last_seen = 1000;
    n.node().zone_of(zone::public_).m_peerlist.append_with_peer_white(e, true);
  }
  n.start();
  const python_args args{"handshake", "--node", node_at(n), "--me", SCRIPTED_PEER_IP, "--network-id", mainnet_network_id_hex(),
                         "--peer-id", "4242", "--expect-port", "0", "--expect-list", "250"};
  const auto result = run_python_script_status(SCRIPT, args);
  EXPECT_EQ(result.status, 0) << test_support::joined_lines(result.lines);
}

TEST_F(ScriptedPeer, OutgoingHandshakeAndTimedSyncRequests) {
  running_node n("127.0.0.2", m_dir / "node");
  n.payload().set_own(sample_chain());
  n.start();
  std::thread peer;
  const auto peer_address = start_serving_peer(peer, n, m_dir / "port", "777");
  ASSERT_FALSE(peer_address.empty());
  test_support::log_capture log;
  EXPECT_TRUE(n.node().try_to_connect_and_handshake_with_new_peer(peer_address, false, 0, nodetool::PeerType::white, 0));
  EXPECT_TRUE(log.contains("New connection handshaked, pruning seed 1a3\n")) << log.text();
  n.node().peer_sync_idle_maker();
  peer.join();
}

TEST_F(ScriptedPeer, RefusedHandshakes) {
  // The host's score starts one short of a ban, so a refusal that charges it
  // bans the host and one that does not leaves it allowed.
  const std::string ours = mainnet_network_id_hex();
  const std::string other = std::string(ours.rbegin(), ours.rend());
  struct row {
    const char* what;
    std::string network_id;
    bool own_peer_id;
    bool refuse_chain;
    bool twice;
    bool charged;
  };
  const std::vector<row> rows = {
      {"another network", other, false, false, false, true},
      {"15-byte network id", ours.substr(0, 30), false, false, false, true},
      {"17-byte network id", ours + "00", false, false, false, true},
      {"own peer id", ours, true, false, false, false},
      {"chain state refused", ours, false, true, false, false},
      {"second handshake", ours, false, false, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::temp_dir dir;
    running_node n("127.0.0.2", dir / "node");
    n.payload().set_accept(!r.refuse_chain);
    n.start();
    const auto peer = p2p_test::ipv4(SCRIPTED_PEER_IP, 0);
    n.node().add_host_fail(peer, 10);
    const std::string peer_id = r.own_peer_id ? std::to_string(n.node().get_public_peer_id()) : "99";
    python_args args{"request", "--node", node_at(n), "--command", "1001", "--handshake-body", "--network-id",
                     r.network_id, "--peer-id", peer_id};
    if (r.twice) args.push_back("--twice");
    const auto result = run_python_script_status(SCRIPT, args);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(), "closed") << test_support::joined_lines(result.lines);
    EXPECT_EQ(n.node().is_host_blocked(peer, nullptr), r.charged);
  }
}

TEST_F(ScriptedPeer, RefusalsOnOutgoingConnections) {
  // The peer the node connected to sends a handshake of its own, or answers
  // with a peer list of 251 entries or with an entry of another zone: the
  // node closes the connection and charges the host one point, which here
  // is the point that bans it. An answer with the node's own peer id costs
  // only the connection, and the node's own address never becomes white;
  // so does a peer that hangs up, and the node names the code it got.
  struct row {
    const char* misbehave;
    bool charged;
    const char* logged;
  };
  for (const row& r :
       {row{"handshake-back", true, ""}, row{"long-list", true, ""}, row{"other-zone", true, ""},
        row{"own-id", false, "Connection to self detected, dropping connection"},
        row{"hang-up", false, "COMMAND_HANDSHAKE invoke failed. (-3, LUDRA_ERROR_CONNECTION_DESTROYED)"}}) {
    const char* misbehave = r.misbehave;
    SCOPED_TRACE(misbehave);
    test_support::temp_dir dir;
    running_node n("127.0.0.2", dir / "node");
    n.payload().set_own(sample_chain());
    n.start();
    const std::string peer_id = r.charged ? "777" : std::to_string(n.node().get_public_peer_id());
    std::thread peer;
    const auto peer_address = start_serving_peer(peer, n, dir / "port", peer_id, {"--misbehave", misbehave});
    ASSERT_FALSE(peer_address.empty());
    const auto peer_host = p2p_test::ipv4(SCRIPTED_PEER_IP, 0);
    n.node().add_host_fail(peer_host, 10);
    test_support::log_capture log;
    EXPECT_FALSE(
        n.node().try_to_connect_and_handshake_with_new_peer(peer_address, false, 0, nodetool::PeerType::white, 0));
    peer.join();
    EXPECT_TRUE(log.contains(r.logged)) << log.text();
    EXPECT_EQ(n.node().is_host_blocked(peer_host, nullptr), r.charged);
    EXPECT_EQ(n.node().zone_of(zone::public_).m_peerlist.get_gray_peers_count(), 0u);
    EXPECT_FALSE(white_has_peer(n));
  }
}

}  // namespace
