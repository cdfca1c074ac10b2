// A scripted peer (tests/models/p2p_scripted_peer.py, its own codec of the
// wire format) against an in-process node on loopback.
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clock_seam.h"
#include "hex.h"
#include "free_port.h"
#include "node_test_support.h"
#include "net/parse.h"
#include "nodara_basic/network_config.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::running_node;
using p2p_test::wait_for;
using test_support::python_args;
using test_support::run_python_script_status;

constexpr const char* SCRIPTED_PEER_IP = "127.0.0.5";
constexpr const char* SCRIPT = "p2p_scripted_peer.py";

std::string mainnet_network_id_hex() {
  const boost::uuids::uuid& id = nodara::get_config(nodara::network_type::MAINNET).network_id;
  return lattis::hex::encode_string(id.data, 16);
}

nodara::CORE_SYNC_DATA sample_chain() {
  nodara::CORE_SYNC_DATA chain;
  chain.current_height = 1235;
  chain.cumulative_difficulty = 0x1122334455667788ull;
  chain.cumulative_difficulty_top64 = 7;
  for (std::size_t i = 0; i < sizeof(chain.top_id.data); ++i) chain.top_id.data[i] = static_cast<char>(i + 1);
  chain.pruning_seed = 0x1a3;
  return chain;
}

std::string chain_text(const nodara::CORE_SYNC_DATA& c) {
  return std::to_string(c.current_height) + "," + std::to_string(c.cumulative_difficulty) + "," +
         std::to_string(c.cumulative_difficulty_top64) + "," + lattis::hex::encode_string(c.top_id.data, 32) + ",," +
         std::to_string(c.pruning_seed);
}

class ScriptedPeer : public ::testing::Test {
 protected:
  void SetUp() override { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  void TearDown() override { lattis::net_utils::test_seams::count_loopback_range_as_public(false); }

  std::string node_at(running_node& n) { return n.ip() + ":" + std::to_string(n.node().get_bound_port()); }
  std::vector<nodetool::peerlist_entry> white_of(running_node& n) {
    std::vector<nodetool::peerlist_entry> gray, white;
    n.node().zone_of(zone::public_).m_peerlist.get_peerlist(gray, white);
    return white;
  }
  bool white_has_peer(running_node& n) {
    for (const auto& e : white_of(n))
      if (e.adr.host_str() == SCRIPTED_PEER_IP) return true;
    return false;
  }

  // Starts the scripted peer's "serve" scenario for `n` on `peer` (which
  // checks its status), with `extra` after the common arguments, and gives
  // the address it listens on once it has written it to `port_file`; empty
  // when it never did.
  lattis::net_utils::network_address start_serving_peer(std::thread& peer, running_node& n, const std::string& port_file,
                                                        const std::string& peer_id,
                                                        const std::vector<std::string>& extra = {}) {
    python_args args{"serve", "--me", SCRIPTED_PEER_IP, "--port-file", port_file, "--network-id", mainnet_network_id_hex(),
                     "--chain", chain_text(sample_chain()), "--peer-id", peer_id, "--expect-port",
                     std::to_string(n.node().get_bound_port())};
    args.insert(args.end(), extra.begin(), extra.end());
    peer = std::thread([args] {
      const auto result = run_python_script_status(SCRIPT, args);
      EXPECT_EQ(result.status, 0) << test_support::joined_lines(result.lines);
    });
    std::string port_text;
    if (!wait_for([&] {
          std::ifstream in(port_file);
          return static_cast<bool>(in >> port_text);
        }))
      return {};
    return p2p_test::ipv4(SCRIPTED_PEER_IP, static_cast<std::uint16_t>(std::stoi(port_text)));
  }

  test_support::temp_dir m_dir;
};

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

TEST_F(ScriptedPeer, RefusedRequestsAndNotifications) {
  // What each message leaves in the log, counted with only the node's own
  // errors ("net") and the traffic lines let through. (The payload handler
  // here is a stand-in; what the protocol handler adds has its own tests.)
  struct row {
    const char* what;
    std::string scenario_body;  // hex of the body
    int command;
    bool notify;
    std::string outcome;
    std::vector<std::pair<std::string, std::size_t>> lines;
  };
  const std::string empty_doc = "011101010101020101";
  const std::string rejected = "] 10 bytes received/corrupt for category invalid-command initiated by peer";
  const std::vector<row> rows = {
      {"ping with an empty body", "", 1003, false, "code -1",
       {{"] 0 bytes received/corrupt for category command-1003 initiated by peer", 1}}},
      {"ping with an empty document", empty_doc + "00", 1003, false, "code 1",
       {{"] 10 bytes received for category command-1003 initiated by peer", 1}}},
      {"support flags", empty_doc + "00", 1007, false, "code 1", {}},
      {"unknown request", empty_doc + "00", 1500, false, "code -6", {{"Unknown command:1500", 1}, {rejected, 1}}},
      {"handshake as a notification", empty_doc + "00", 1001, true, "kept",
       {{"Unknown command:1001", 1}, {rejected, 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::temp_dir dir;
    running_node n("127.0.0.2", dir / "node");
    n.start();
    test_support::log_capture log;
    mlog_set_log("*:FATAL,net:ERROR,net.p2p.traffic:INFO");
    python_args args{"request", "--node", node_at(n), "--command", std::to_string(r.command)};
    if (!r.scenario_body.empty()) {
      args.push_back("--body");
      args.push_back(r.scenario_body);
    }
    if (r.notify) args.push_back("--notify");
    const auto result = run_python_script_status(SCRIPT, args);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.front(), r.outcome) << test_support::joined_lines(result.lines);
    for (const auto& line : r.lines) EXPECT_EQ(log.count(line.first), line.second) << line.first << " in " << log.text();
  }
}

TEST_F(ScriptedPeer, AnonymityZoneCommandsAreFiltered) {
  running_node n("127.0.0.2", m_dir / "node", {"--max-connections-per-ip", "10"});
  // Every connection the node accepts looks as if it came over Tor.
  const auto tor = net::parse_network_address("vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083", 0);
  ASSERT_TRUE(tor);
  n.node().obtain_zone(zone::tor).m_config.max_in_connections = 10;
  n.node().zone_of(zone::public_).m_net_server.set_fixed_remote_address(*tor);
  n.start();
  struct row {
    int command;
    bool notify;
    const char* outcome;
    bool warned;
  };
  const std::string empty_doc = "01110101010102010100";
  for (const row& r : {row{1003, false, "code -6", true}, row{1007, false, "code -6", true},
                       row{2003, true, "kept", true}}) {
    SCOPED_TRACE(r.command);
    test_support::log_capture log;
    python_args args{"request", "--node", node_at(n), "--command", std::to_string(r.command), "--body", empty_doc};
    if (r.notify) args.push_back("--notify");
    const auto result = run_python_script_status(SCRIPT, args);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.front(), r.outcome) << test_support::joined_lines(result.lines);
    const std::string text = log.text();
    const std::string warning = "Filtered command (#" + std::to_string(r.command) + ") to/from ";
    const auto first = text.find(warning);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << "warned once";
  }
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
