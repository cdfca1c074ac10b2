// Outgoing connections through a SOCKS proxy, between real nodes: the
// public zone through microsocks, with and without credentials, and Tor and
// I2P through a SOCKS 5 stand-in that maps fixed hidden-service names to
// loopback nodes and reports the commands it carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "free_port.h"
#include "net/ludra_message_writer.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "node_test_support.h"
#include "support/log_capture.h"
#include "support/microsocks.h"
#include "support/python_server.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::network_address;
using lattis::net_utils::zone;
using p2p_test::I2P;
using p2p_test::ONION;
using p2p_test::running_node;
using p2p_test::test_payload_handler;

// The remote address of every connection of `node`'s zone `z` that came in.
std::vector<network_address> incoming_remotes(nodetool::node_server& node, zone z) {
  std::vector<network_address> out;
  node.for_each_connection([&](test_payload_handler::connection_context& c, nodetool::peerid_type, std::uint32_t) {
    if (c.m_is_income && c.m_remote_address.get_zone() == z) out.push_back(c.m_remote_address);
    return true;
  });
  return out;
}

TEST(AnonymityZones, PublicZoneThroughMicrosocksWithAndWithoutCredentials) {
  struct row {
    std::string user, password;
  };
  for (const row& r : std::vector<row>{{"", ""}, {"kavrel", "s3cret"}}) {
    SCOPED_TRACE(r.user.empty() ? "no credentials" : "credentials");
    test_support::temp_dir dir_a;
    test_support::temp_dir dir_b;
    test_support::microsocks proxy("127.0.0.173", r.user, r.password);
    running_node b("127.0.0.174", dir_b.path());
    b.start();
    const std::string via = "socks5://" + (r.user.empty() ? "" : r.user + ":" + r.password + "@") + "127.0.0.173:" +
                            std::to_string(proxy.endpoint().port());
    running_node a("127.0.0.175", dir_a.path(), {"--add-exclusive-node", b.address().str()}, via);
    EXPECT_FALSE(a.node().zone_of(zone::public_).m_can_pingback);
    a.start();
    ASSERT_TRUE(p2p_test::wait_for([&] { return !incoming_remotes(b.node(), zone::public_).empty(); }));
    // Through the proxy the peer sees the proxy's side, never a's own address.
    for (const network_address& remote : incoming_remotes(b.node(), zone::public_))
      EXPECT_NE(remote.host_str(), a.ip());
    EXPECT_TRUE(p2p_test::wait_for(
        [&] { return a.node().get_outgoing_connections_count(a.node().zone_of(zone::public_)) == 1; }));
  }
}

// Ends the stand-in proxy and returns what it reported.
std::vector<std::string> stop_proxy(test_support::python_server& proxy, const std::string& ip) {
  boost::asio::io_context loop;
  boost::asio::ip::tcp::socket s(loop);
  s.connect({boost::asio::ip::make_address(ip), static_cast<std::uint16_t>(std::stoi(proxy.port()))});
  boost::asio::write(s, boost::asio::buffer("S", 1));
  return proxy.finish();
}

TEST(AnonymityZones, TorAndI2pThroughSocksCarryOnlyHandshakesSyncsAndTransactions) {
  struct row {
    const char* network;
    zone z;
    std::string service;  // what the outgoing node dials
    std::string inbound;  // the service's address as the hidden node gives it
    network_address placeholder;
  };
  const std::vector<row> rows = {
      {"tor", zone::tor, ONION + ":18083", ONION + ":18083", net::tor_address::unknown()},
      {"i2p", zone::i2p, I2P, I2P, net::i2p_address::unknown()},
  };
  const std::string proxy_ip = "127.0.0.176";
  const std::string hidden_ip = "127.0.0.177";
  for (const row& r : rows) {
    SCOPED_TRACE(r.network);
    const std::uint16_t hidden_port = p2p_test::free_port(hidden_ip);
    // The proxy is told the name the SOCKS request carries: I2P's port is 1.
    const std::string route_name = r.z == zone::i2p ? I2P + ":1" : r.service;
    test_support::python_server proxy("anonymity_socks_proxy.py " + proxy_ip + " " + route_name + "=" + hidden_ip +
                                      ":" + std::to_string(hidden_port));
    const std::string tx_proxy = std::string(r.network) + ",socks5://" + proxy_ip + ":" + proxy.port();
    test_support::temp_dir dir_hidden;
    test_support::temp_dir dir_out;
    running_node hidden("127.0.0.178", dir_hidden.path(),
                        {"--tx-proxy", tx_proxy, "--anonymous-inbound",
                         r.inbound + "," + hidden_ip + ":" + std::to_string(hidden_port)});
    hidden.node().test_only_set_seed_texts(r.z, {});
    hidden.start();
    running_node out("127.0.0.179", dir_out.path(), {"--tx-proxy", tx_proxy, "--add-exclusive-node", r.service});
    out.start();

    // The hidden node knows its peer only by the zone's placeholder.
    ASSERT_TRUE(p2p_test::wait_for([&] { return !incoming_remotes(hidden.node(), r.z).empty(); }));
    for (const network_address& remote : incoming_remotes(hidden.node(), r.z))
      EXPECT_TRUE(remote.equal(r.placeholder)) << remote.str();

    std::vector<std::pair<test_payload_handler::connection_context, nodetool::peerid_type>> outgoing;
    ASSERT_TRUE(p2p_test::wait_for([&] {
      outgoing.clear();
      out.node().for_each_connection(
          [&](test_payload_handler::connection_context& c, nodetool::peerid_type id, std::uint32_t) {
            if (!c.m_is_income && c.m_remote_address.get_zone() == r.z) outgoing.emplace_back(c, id);
            return true;
          });
      return !outgoing.empty();
    }));
    const auto& [context, peer_id] = outgoing.front();
    // A transaction notice passes; a block notice is held back by the sender.
    EXPECT_TRUE(out.node().invoke_notify_to_peer(2002, lattis::ludra::message_writer(), context));
    EXPECT_FALSE(out.node().invoke_notify_to_peer(2001, lattis::ludra::message_writer(), context));
    ASSERT_TRUE(out.node().do_peer_timed_sync(context, peer_id));
    ASSERT_TRUE(p2p_test::wait_for([&] {
      const auto got = hidden.payload().notifications();
      return std::any_of(got.begin(), got.end(), [](const auto& n) { return n.first == 2002; });
    }));
    // The timed sync is answered on its own; stopping before it arrived
    // would leave its request out of the proxy's record.
    ASSERT_TRUE(p2p_test::wait_for([&] {
      const auto got = hidden.payload().received();
      return std::any_of(got.begin(), got.end(), [](const auto& r) { return !r.second; });
    }));
    out.stop();
    hidden.stop();

    std::set<std::string> commands;
    bool connected = false;
    for (const std::string& line : stop_proxy(proxy, proxy_ip)) {
      if (line.rfind("CMD ", 0) == 0) commands.insert(line.substr(line.rfind(' ') + 1));
      if (line == "CONNECT " + route_name) connected = true;
      EXPECT_EQ(line.rfind("REFUSED", 0), std::string::npos) << line;
    }
    EXPECT_TRUE(connected);
    EXPECT_EQ(commands, (std::set<std::string>{"1001", "1002", "2002"}));
  }
}

// A node whose own transactions go over Tor and find no outgoing Tor
// connection keeps them (the zone answers that it took nothing) and says
// why, once a minute for the zone: a proxy nothing listens at (said at the
// default rules, as is the proxy's own refusal when dialling), exclusive
// peers of another zone only, no Tor peer at all, or peers that the proxy
// cannot reach yet.
TEST(AnonymityZones, OwnTransactionsWithoutAnOutgoingConnectionSayWhy) {
  test_support::microsocks unresolving("127.0.0.181");
  const std::string microsocks = "127.0.0.181:" + std::to_string(unresolving.endpoint().port());
  struct row {
    const char* what;
    std::string proxy;
    std::vector<std::string> peers;
    const char* rules;
    std::string dialled;  // the line that shows the node tried its peer, if it does
    std::string why;
  };
  const std::vector<row> rows = {
      {"nothing listens at the proxy", "127.0.0.180:1", {"--add-exclusive-node", ONION + ":18083"},
       test_support::DEFAULT_LOG_RULES,
       "Failed to make socks connection to " + ONION + ":18083 (via 127.0.0.180:1): Connection refused",
       "as the tor proxy could not be used (127.0.0.180:1: Connection refused)"},
      {"exclusive peers of the public zone only", "127.0.0.180:1", {"--add-exclusive-node", "127.0.0.1:1"},
       test_support::DEFAULT_LOG_RULES, "", "as --add-exclusive-node names no tor peer and no other peer is dialled"},
      {"no tor peer", "127.0.0.180:1", {}, test_support::DEFAULT_LOG_RULES, "", "as no tor peer is known"},
      // microsocks cannot resolve the name: the proxy answers, the peer is not reached.
      {"the proxy cannot reach the peer", microsocks, {"--add-exclusive-node", ONION + ":18083"}, "*:DEBUG",
       "Failed to make socks connection to " + ONION + ":18083 (via " + microsocks + "): ",
       "as no tor peer has taken a connection through the proxy yet"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::log_capture log(r.rules);
    test_support::temp_dir dir;
    std::vector<std::string> args{"--tx-proxy", "tor,socks5://" + r.proxy};
    args.insert(args.end(), r.peers.begin(), r.peers.end());
    running_node node("127.0.0.182", dir.path(), args);
    node.start();
    if (!r.dialled.empty()) {
      ASSERT_TRUE(p2p_test::wait_for([&] { return log.contains(r.dialled); })) << log.text();
    }
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(zone::invalid, node.node().send_txs({"tx"}, zone::invalid, {}, nodara::relay_method::local));
    node.stop();
    EXPECT_EQ(1u, log.count("No outgoing tor connection: 1 transaction(s) of this node wait in the pool to be "
                            "relayed, " + r.why))
        << log.text();
  }
}

}  // namespace
