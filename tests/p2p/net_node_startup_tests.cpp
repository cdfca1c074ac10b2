// How the node reads its options at start-up: connection counts, rate
// limits and the state folder, and the ban-list file; then its proxied and
// hidden-service zones: what "tx-proxy", "anonymous-inbound" and the
// daemon's "proxy" make of them, and the start-ups they refuse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "net/network_throttle.h"
#include "node_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::I2P;
using p2p_test::ONION;
using p2p_test::test_payload_handler;

TEST(NodeOptions, LimitsAndFolders) {
  test_support::temp_dir dir;
  struct row {
    const char* what;
    std::vector<std::string> args;
    bool ok;
    std::uint32_t out_peers;
    std::uint32_t in_peers;
    std::string folder_suffix;
    std::uint64_t limit_up = 8192;  // kB/s
    std::uint64_t limit_down = 32768;
  };
  const std::vector<row> rows = {
      {"defaults", {}, true, 12, 4294967295u, ""},
      {"given counts", {"--out-peers", "3", "--in-peers", "0"}, true, 3, 0, ""},
      // -1 given is the default: 12 out, no limit in, each direction's rate.
      {"counts at -1", {"--out-peers", "-1", "--in-peers", "-1"}, true, 12, 4294967295u, ""},
      {"largest counts", {"--out-peers", "4294967295", "--in-peers", "4294967294"}, true, 4294967295u,
       4294967294u, ""},
      {"rates at -1", {"--limit-rate-up", "-1", "--limit-rate-down", "-1", "--limit-rate", "-1"}, true, 12,
       4294967295u, "", 8192, 32768},
      {"limit-rate alone", {"--limit-rate", "100"}, true, 12, 4294967295u, "", 100, 100},
      {"limit-rate-up given beside limit-rate", {"--limit-rate-up", "50", "--limit-rate", "100"}, true, 12,
       4294967295u, "", 50, 100},
      // The default value given counts as not given.
      {"limit-rate-up at its default beside limit-rate", {"--limit-rate-up", "8192", "--limit-rate", "100"}, true,
       12, 4294967295u, "", 100, 100},
      {"main network, other port", {"--p2p-bind-port", "18081"}, true, 12, 4294967295u, "/18081"},
      {"main network, default port", {"--p2p-bind-port", "18080"}, true, 12, 4294967295u, ""},
      {"bad peer address", {"--add-peer", "1.2.3.4:99999"}, false, 0, 0, ""},
      {"tor peer without a proxy", {"--add-peer", "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083"}, false, 0, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    p2p_test::test_payload_handler payload;
    nodetool::node_server node(payload);
    std::vector<std::string> args{"--data-dir", dir.path(), "--offline"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ASSERT_EQ(node.init(p2p_test::parse(args)), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(node.zone_of(zone::public_).m_config.max_out_connections, r.out_peers);
    EXPECT_EQ(node.zone_of(zone::public_).m_config.max_in_connections, r.in_peers);
    EXPECT_EQ(payload.m_max_out_peers, static_cast<std::int64_t>(r.out_peers));
    EXPECT_EQ(node.get_state_folder(), dir.path() + r.folder_suffix);
    EXPECT_EQ(lattis::net_utils::get_rate_up_limit(), r.limit_up);
    EXPECT_EQ(lattis::net_utils::get_rate_down_limit(), r.limit_down);
  }
  lattis::net_utils::set_rate_up_limit(8192);
  lattis::net_utils::set_rate_down_limit(32768);
}

TEST(NodeOptions, BanListFile) {
  test_support::temp_dir dir;
  {
    std::ofstream f(dir / "bans");
    f << "1.2.3.0/24 # a subnet\n1.2.4.4\nnot-an-address\n   \n5.6.7.8 # after the bad line\n";
  }
  p2p_test::test_payload_handler payload;
  nodetool::node_server node(payload);
  test_support::log_capture log;
  ASSERT_TRUE(node.init(p2p_test::parse({"--data-dir", dir.path(), "--offline", "--ban-list", dir / "bans"})));
  EXPECT_TRUE(log.contains("Invalid IP address or IPv4 subnet: not-an-address"));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("1.2.3.200", 0), nullptr));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("1.2.4.4", 0), nullptr));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("5.6.7.8", 0), nullptr));
  EXPECT_FALSE(node.is_host_blocked(p2p_test::ipv4("1.2.4.5", 0), nullptr));
  // A file that is not there is named with the reason the system gives; one
  // that is no regular file with what it is. A FIFO that a writer holds open
  // is refused as one too (read, it would give what the writer writes,
  // whenever it writes it).
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int writer = ::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const auto not_regular = [](const std::string& path, const std::string& kind) {
    return "the ban list file " + path + " (--ban-list) is " + kind + ", not a regular file";
  };
  const std::pair<std::string, std::string> refused[] = {
      {dir / "none", "Can't find ban list file " + (dir / "none") + " - No such file or directory"},
      {dir / "bans/inner", "Can't find ban list file " + (dir / "bans/inner") + " - Not a directory"},
      {dir.path(), not_regular(dir.path(), "a folder")},
      {dir / "fifo", not_regular(dir / "fifo", "a FIFO")},
      {"/dev/zero", not_regular("/dev/zero", "a character device")},
  };
  for (const auto& [path, refusal] : refused) {
    nodetool::node_server refusing(payload);
    try {
      refusing.init(p2p_test::parse({"--data-dir", dir.path(), "--offline", "--ban-list", path}));
      ADD_FAILURE() << path << " taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), refusal);
    }
  }
  ::close(writer);
}

// An address that parses but cannot be bound ends the start, naming the
// option, the address, the port and the system's reason: the IPv6 one with
// --p2p-use-ipv6 as the IPv4 one unless --p2p-ignore-ipv4 is given.
TEST(NodeStartup, AnAddressThatCannotBeBoundEndsTheStartByItsOption) {
  const std::string unbound = ": bind: Cannot assign requested address\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* refusal;  // nullptr: the node starts
  } rows[] = {
      {"IPv6 address of no interface",
       {"--p2p-bind-ip", "127.0.0.1", "--p2p-use-ipv6", "--p2p-bind-ipv6-address", "2001:db8::5"},
       "Failed to bind --p2p-bind-ipv6-address 2001:db8::5 (port 0)"},
      {"IPv4 address of no interface", {"--p2p-bind-ip", "192.0.2.1"},
       "Failed to bind --p2p-bind-ip 192.0.2.1 (port 0)"},
      {"IPv4 address of no interface, ignored", {"--p2p-bind-ip", "192.0.2.1", "--p2p-ignore-ipv4"}, nullptr},
      {"IPv6 loopback", {"--p2p-bind-ip", "127.0.0.1", "--p2p-use-ipv6", "--p2p-bind-ipv6-address", "::1"}, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::temp_dir dir;
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    p2p_test::test_payload_handler payload;
    nodetool::node_server node(payload);
    std::vector<std::string> args{"--regtest", "--data-dir", dir.path(), "--p2p-bind-port", "0",
                                  "--p2p-bind-port-ipv6", "0"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const bool started = node.init(p2p_test::parse(args));
    if (!started && r.refusal == nullptr && log.contains("Failed to bind IPv6: "))
      GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(started, r.refusal == nullptr) << log.text();
    if (r.refusal) {
      EXPECT_TRUE(log.contains(r.refusal + unbound)) << log.text();
    }
  }
}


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
  nodetool::node_server node;
};

// The IPv6 address of the public zone is an IPv6 literal, or the start is
// refused by the option's name before anything is bound, with or without
// --p2p-use-ipv6.
TEST(NodeOptions, TheIPv6BindAddressIsAnIPv6Literal) {
  const struct {
    std::string address;
    bool taken;
  } rows[] = {
      {"::", true},        {"::1", true},        {"2001:db8::5", true}, {"fe80::1%lo", true},
      {"zz::1", false},    {"127.0.0.1", false}, {"[::1]", false},      {"localhost", false},
      {"", false},         {"::1 ", false},
  };
  for (const auto& r : rows) {
    for (const bool use_ipv6 : {true, false}) {
      SCOPED_TRACE("'" + r.address + "'" + (use_ipv6 ? " with --p2p-use-ipv6" : ""));
      test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
      offline_node n;
      std::vector<std::string> args{"--p2p-bind-ipv6-address", r.address};
      if (use_ipv6) args.push_back("--p2p-use-ipv6");
      EXPECT_EQ(n.init(args), r.taken);
      EXPECT_EQ(log.contains("Invalid IP address given for --p2p-bind-ipv6-address: '" + r.address + "'\n"),
                !r.taken)
          << log.text();
    }
  }
}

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
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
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
    // With no connection no anonymity zone takes transactions: a relaying
    // zone has none to carry them (the pool keeps them waiting), a zone
    // that relays nothing never takes any.
    EXPECT_FALSE(n.node.zone_of(zone::tor).m_notifier->send_txs({"tx"}, {}, nodara::relay_method::local));
    if (!r.has_i2p) continue;
    auto& i2p = *n.node.zone_of(zone::i2p).m_notifier;
    EXPECT_EQ(r.i2p_noise, i2p.get_status().uses_noise);
    EXPECT_EQ(r.i2p_relays, dynamic_cast<nodetool::empty_zone_relay*>(&i2p) == nullptr);
    EXPECT_FALSE(i2p.send_txs({"tx"}, {}, nodara::relay_method::local));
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

}  // namespace
