// The node's proxied and hidden-service zones: what "tx-proxy",
// "anonymous-inbound" and the daemon's "proxy" make of them at start-up, the
// start-up refusals, and real connections: the public zone through
// microsocks, Tor and I2P through a SOCKS 5 stand-in that maps fixed
// hidden-service names to loopback nodes and reports the commands it
// carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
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
using p2p_test::running_node;
using p2p_test::test_node_server;
using p2p_test::test_payload_handler;

const std::string ONION = "klzcmzngbqjnfciylwkq52ebgyerm33lce6rpdlmb7jzah7shgqxjeqd.onion";
const std::string I2P = "y6ghkevg3uhc5gfpaklolghdjljoz3sxygwfvi4ng5q4ocw2wbpa.b32.i2p";

// A node initialised offline: the zones and settings init makes, nothing bound.
struct offline_node {
  offline_node() : node(payload) {}
  bool init(std::vector<std::string> args, const std::string& proxy = {}, bool allow_dns_leaks = false) {
    std::vector<std::string> all{"--regtest", "--offline", "--data-dir", dir.path()};
    all.insert(all.end(), args.begin(), args.end());
    return node.init(p2p_test::parse(all), proxy, allow_dns_leaks);
  }
  test_support::temp_dir dir;
  test_payload_handler payload;
  test_node_server node;
};

TEST(AnonymityZones, StartUpRefusals) {
  struct row {
    std::vector<std::string> args;
    std::string proxy;
    const char* message;  // nullptr: init succeeds
  };
  const std::string inbound = ONION + ",127.0.0.171:18083";
  const std::vector<row> rows = {
      {{"--tx-proxy", "tor,127.0.0.1:9050", "--tx-proxy", "i2p,127.0.0.1:4447"}, "", nullptr},
      {{"--tx-proxy", "tor,127.0.0.1:9050", "--tx-proxy", "tor,127.0.0.1:9051"}, "",
       "Listed --tx-proxy twice with tor"},
      {{"--add-peer", ONION + ":18083"}, "", "Set outgoing peer for tor but did not set --tx-proxy"},
      {{"--add-exclusive-node", I2P}, "", "Set outgoing peer for i2p but did not set --tx-proxy"},
      {{"--add-peer", ONION + ":18083", "--tx-proxy", "tor,127.0.0.1:9050"}, "", nullptr},
      {{"--tx-proxy", "tor,127.0.0.1:9050", "--anonymous-inbound", inbound, "--anonymous-inbound",
        ONION + ",127.0.0.171:18084"},
       "",
       "Listed --anonymous-inbound twice with tor network"},
      {{"--anonymous-inbound", inbound}, "",
       "Listed --anonymous-inbound without listing any --tx-proxy. The latter is necessary for sending local txes "
       "over anonymity networks"},
      // Any proxied zone is enough: an I2P service beside a Tor proxy.
      {{"--tx-proxy", "tor,127.0.0.1:9050", "--anonymous-inbound", I2P + ",127.0.0.171:18085"}, "", nullptr},
      {{"--tx-proxy", "public,127.0.0.1:9050"}, "", "Invalid network for --tx-proxy"},
      {{}, "localhost:9050", "Failed to parse proxy: localhost:9050 - "},
      {{}, "socks5://127.0.0.1:9050", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.empty() ? r.proxy : r.args.back());
    test_support::log_capture log;
    offline_node n;
    EXPECT_EQ(n.init(r.args, r.proxy), r.message == nullptr);
    if (r.message) {
      EXPECT_TRUE(log.contains(r.message)) << log.text();
    }
  }
}

TEST(AnonymityZones, ProxiedZonesAndHiddenServices) {
  offline_node n;
  ASSERT_TRUE(n.init({"--tx-proxy", "tor,127.0.0.1:9050", "--tx-proxy", "i2p,socks5://u:p@127.0.0.2:4447,30",
                      "--anonymous-inbound", ONION + ":18083,127.0.0.171:18083,7", "--anonymous-inbound",
                      I2P + ",127.0.0.171:18084"}));
  auto& tor = n.node.zone_of(zone::tor);
  auto& i2p = n.node.zone_of(zone::i2p);
  auto& pub = n.node.zone_of(zone::public_);
  ASSERT_TRUE(tor.m_proxy_address && i2p.m_proxy_address);
  EXPECT_FALSE(pub.m_proxy_address);
  EXPECT_EQ(tor.m_proxy_address->address.port(), 9050);
  EXPECT_EQ(i2p.m_proxy_address->username, "u");
  EXPECT_EQ(i2p.m_proxy_address->version, net::socks::version::socks5);
  // No maximum given: 12 for the zone and for the protocol handler alike.
  EXPECT_EQ(tor.m_config.max_out_connections, 12u);
  EXPECT_EQ(i2p.m_config.max_out_connections, 30u);
  const auto told = n.payload.max_out_peers_by_zone();
  EXPECT_EQ(told.at(zone::tor), 12);
  EXPECT_EQ(told.at(zone::i2p), 30);
  EXPECT_EQ(told.at(zone::public_), 12);

  EXPECT_EQ(tor.m_bind_ip, "127.0.0.171");
  EXPECT_EQ(tor.m_bind_port, "18083");
  EXPECT_EQ(tor.m_our_address.str(), ONION + ":18083");
  EXPECT_EQ(tor.m_config.max_in_connections, 7u);
  EXPECT_EQ(i2p.m_our_address.host_str(), I2P);
  EXPECT_EQ(i2p.m_config.max_in_connections, 4294967295u);
  // The hidden zones never ping back; the public one does without "proxy".
  EXPECT_FALSE(tor.m_can_pingback);
  EXPECT_TRUE(pub.m_can_pingback);
}

// A proxied zone sends noise unless its proxy says "disable_noise"; a zone
// that only takes hidden-service connections relays nothing, and the public
// zone never sends noise.
TEST(AnonymityZones, ProxiedZonesSendNoiseUnlessTheirProxyDisablesIt) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    bool tor_noise;
    bool has_i2p, i2p_relays, i2p_noise;
  };
  const std::vector<row> rows = {
      {"both with noise", {"--tx-proxy", "tor,127.0.0.1:9050", "--tx-proxy", "i2p,127.0.0.1:4447"}, true, true, true, true},
      {"i2p without noise",
       {"--tx-proxy", "tor,127.0.0.1:9050,25", "--tx-proxy", "i2p,127.0.0.1:4447,disable_noise"},
       true,
       true,
       true,
       false},
      {"tor without noise", {"--tx-proxy", "tor,127.0.0.1:9050,25,disable_noise"}, false, false, false, false},
      {"i2p service only",
       {"--tx-proxy", "tor,127.0.0.1:9050", "--anonymous-inbound", I2P + ",127.0.0.171:18085"},
       true,
       true,
       false,
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    offline_node n;
    ASSERT_TRUE(n.init(r.args));
    EXPECT_FALSE(n.node.zone_of(zone::public_).m_notifier->get_status().uses_noise);
    EXPECT_EQ(r.tor_noise, n.node.zone_of(zone::tor).m_notifier->get_status().uses_noise);
    // With no connection a relaying zone still takes the transactions (the
    // pool sends them again later); a zone that relays nothing refuses them.
    EXPECT_TRUE(n.node.zone_of(zone::tor).m_notifier->send_txs({"tx"}, {}, nodara::relay_method::local));
    if (!r.has_i2p) continue;
    auto& i2p = *n.node.zone_of(zone::i2p).m_notifier;
    EXPECT_EQ(r.i2p_noise, i2p.get_status().uses_noise);
    EXPECT_EQ(r.i2p_relays, i2p.send_txs({"tx"}, {}, nodara::relay_method::local));
  }
}

TEST(AnonymityZones, DaemonProxyTurnsOffPingBackAndDnsUnlessLeaksAllowed) {
  struct row {
    std::string proxy;
    bool allow_leaks;
    bool proxied, pingback, dns_seeds, dns_blocklist;
  };
  const std::vector<row> rows = {
      {"", false, false, true, true, true},
      {"", true, false, true, true, true},
      {"127.0.0.1:9050", false, true, false, false, false},
      {"socks5://a:b@127.0.0.1:9050", true, true, false, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.proxy + (r.allow_leaks ? " leaks allowed" : ""));
    offline_node n;
    ASSERT_TRUE(n.init({"--enable-dns-blocklist"}, r.proxy, r.allow_leaks));
    auto& pub = n.node.zone_of(zone::public_);
    EXPECT_EQ(static_cast<bool>(pub.m_proxy_address), r.proxied);
    EXPECT_EQ(pub.m_can_pingback, r.pingback);
    EXPECT_EQ(n.node.dns_seed_nodes_enabled(), r.dns_seeds);
    EXPECT_EQ(n.node.dns_blocklist_enabled(), r.dns_blocklist);
  }
}

// The remote address of every connection of `node`'s zone `z` that came in.
std::vector<network_address> incoming_remotes(test_node_server& node, zone z) {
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

}  // namespace
