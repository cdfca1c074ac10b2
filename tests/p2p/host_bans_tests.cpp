// Bans of hosts and subnets over a node's zones, fail scores, and the
// incoming limits, on a stand-in for the node's zones whose clock the test
// drives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v6.hpp>

#include "net/tor_address.h"
#include "p2p/host_bans.h"
#include "p2p_test_addresses.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace {

using lattis::net_utils::ipv4_network_subnet;
using lattis::net_utils::network_address;
using lattis::net_utils::zone;
using nodetool::host_bans;
using nodetool::i_ban_zones;
using nodetool::peerlist_entry;
using p2p_test::entry;
using p2p_test::ipv4;

constexpr std::time_t NOW = 1700000000;
// Given as a length it means a ban without end; it is also the end time at which longer sums are
// capped.
constexpr std::time_t TIME_MAX = std::numeric_limits<std::time_t>::max();

// Ban ends are wall clock times in whole seconds, so setting the wall clock is enough to make a
// ban run out without waiting.
struct clock_at : lattis::scoped_test_clock {
  explicit clock_at(std::time_t now) : lattis::scoped_test_clock(test_support::wall_at(now)) {}
  void set(std::time_t now) { set_wall(test_support::wall_at(now)); }
};

// The last whole second the wall clock can read.
const std::time_t LAST_CLOCK_SECOND = static_cast<std::time_t>(
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::time_point::max().time_since_epoch())
        .count());

using p2p_test::ipv6;

ipv4_network_subnet subnet(const std::string& host, std::uint8_t bits) {
  return ipv4_network_subnet(ipv4(host, 0).as<lattis::net_utils::ipv4_network_address>().ip(), bits);
}

// Spreads the low 16 bits of n over the last two bytes and leaves the rest zero, so ids differ up
// to 65535. For n = 300 (0x012C), byte 14 is 1 and byte 15 is 0x2C.
boost::uuids::uuid id_of(unsigned n) {
  boost::uuids::uuid id{};
  id.data[15] = static_cast<std::uint8_t>(n);
  id.data[14] = static_cast<std::uint8_t>(n >> 8);
  return id;
}

// The node's zones as the bans see them.
class zones_standin : public i_ban_zones {
 public:
  // The tests set and read these fields directly. in_peers is a number the test chooses, not a
  // count of the connections, and max_in starts at the largest value so that a zone is full only
  // where a test says so.
  struct zone_state {
    nodetool::peerlist_manager lists;
    std::vector<connection> connections;
    std::vector<boost::uuids::uuid> closed;
    std::uint32_t in_peers = 0;
    std::uint32_t max_in = std::numeric_limits<std::uint32_t>::max();
  };

  // Creates the zone when it is new, unlike the other methods, whose at() throws std::out_of_range
  // for a zone that was not set up.
  zone_state& operator[](zone z) { return m_zones[z]; }
  void connect(zone z, const network_address& remote, bool incoming) {
    std::lock_guard<std::recursive_mutex> lock(m_connections_lock);
    // The counter is shared by all zones and raised before use, so ids follow the order of the
    // connect calls, starting at 1, whichever zone each goes to.
    m_zones.at(z).connections.push_back({id_of(++m_ids), remote, incoming});
  }

  std::vector<zone> zones() override {
    std::vector<zone> out;
    for (auto& z : m_zones) out.push_back(z.first);
    return out;
  }
  nodetool::peerlist_manager& peerlist(zone z) override { return m_zones.at(z).lists; }
  // Like a connection map, the walk holds the connections' lock.
  void foreach_connection(zone z, const std::function<bool(const connection&)>& f) override {
    // The callback runs with the lock held and must not add to or remove from this zone's
    // connections, since that would invalidate the loop's iterators. Returning false ends the walk
    // early.
    std::lock_guard<std::recursive_mutex> lock(m_connections_lock);
    for (const connection& c : m_zones.at(z).connections)
      if (!f(c)) break;
  }
  bool close(zone z, const boost::uuids::uuid& id) override {
    std::lock_guard<std::recursive_mutex> lock(m_connections_lock);
    auto& state = m_zones.at(z);
    for (auto it = state.connections.begin(); it != state.connections.end(); ++it)
      if (it->id == id) {
        state.connections.erase(it);
        // Kept in closing order, so a test can compare the exact sequence of ids.
        state.closed.push_back(id);
        // Leaves at once, because the erase has made the iterator unusable. An id that is not in
        // this zone falls through to false.
        return true;
      }
    return false;
  }
  std::uint32_t current_in_peers(zone z) override { return m_zones.at(z).in_peers; }
  std::uint32_t max_in_connections(zone z) override { return m_zones.at(z).max_in; }

 private:
  std::map<zone, zone_state> m_zones;  // the set of zones is fixed before any test runs
  std::recursive_mutex m_connections_lock;  // guards the connections and the ids
  unsigned m_ids = 0;
};

// What `action` logs in `category` alone, at info level and above.
std::string logged_in(const char* category, const std::function<void()>& action) {
  // The filter is set once the capture exists and shuts out the other categories below FATAL, so
  // an empty result shows that the action wrote nothing at INFO or above in the named category.
  test_support::log_capture log;
  mlog_set_log((std::string("*:FATAL,") + category + ":INFO").c_str());
  action();
  return log.text();
}

// The member order matters: bans is given a reference to zones, so zones must be built before it
// and destroyed after it, and the clock is in place before either.
struct fixture {
  clock_at clock{NOW};
  zones_standin zones;
  host_bans bans{zones};
  fixture() {
    // The bare subscripts create the two zones. From here on, subscripting either of them only
    // finds it and leaves the map unchanged.
    zones[zone::public_];
    zones[zone::tor];
  }
};

TEST(HostBans, ABanCoversEveryPortOfTheHost) {
  fixture f;
  ASSERT_TRUE(f.bans.block_host(ipv4("1.2.3.4", 18080), 100, false));
  std::time_t left = 0;
  EXPECT_FALSE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 9999), &left));
  EXPECT_EQ(left, 100);
  EXPECT_TRUE(f.bans.is_host_blocked(ipv4("1.2.3.4", 1), nullptr));
  EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("1.2.3.5", 18080)));
  // The table is keyed by the host without its port and holds the time at which the ban ends, not
  // its length.
  EXPECT_EQ(f.bans.get_blocked_hosts(), (host_bans::blocked_hosts{{"1.2.3.4", NOW + 100}}));
}

TEST(HostBans, WhatABanRemovesFromThePeerLists) {
  struct removal_case {
    const char* name;
    network_address banned;
    std::vector<std::string> white_left, gray_left;
    std::size_t anchors_left;
  };
  const removal_case cases[] = {
      {"with a port: that address alone, anchor included", ipv4("1.2.3.4", 18080), {"5.5.5.5:1"}, {"1.2.3.4:18081"}, 0},
      {"port 0: every port of the host, anchors stay", ipv4("1.2.3.4", 0), {"5.5.5.5:1"}, {}, 1},
  };
  for (const removal_case& c : cases) {
    fixture f;
    // The same entries go into both zones, since a ban is expected to clean the lists of every
    // zone and not just the public one.
    for (zone z : {zone::public_, zone::tor}) {
      nodetool::peerlist_manager& lists = f.zones[z].lists;
      lists.append_with_peer_white(entry(ipv4("1.2.3.4", 18080), 1), true);
      lists.append_with_peer_white(entry(ipv4("5.5.5.5", 1), 1), true);
      lists.append_with_peer_gray(entry(ipv4("1.2.3.4", 18081), 1));
      lists.append_with_peer_anchor({ipv4("1.2.3.4", 18080), 1, 1});
    }
    ASSERT_TRUE(f.bans.block_host(c.banned, 60, false)) << c.name;
    for (zone z : {zone::public_, zone::tor}) {
      std::vector<peerlist_entry> gray, white;
      f.zones[z].lists.get_peerlist(gray, white);
      std::vector<std::string> white_left, gray_left;
      for (const auto& e : white) white_left.push_back(e.adr.str());
      for (const auto& e : gray) gray_left.push_back(e.adr.str());
      EXPECT_EQ(white_left, c.white_left) << c.name;
      EXPECT_EQ(gray_left, c.gray_left) << c.name;
      std::vector<nodetool::anchor_peerlist_entry> anchors;
      // Reading the anchors also empties them, which does no harm here because each case has its
      // own fixture.
      f.zones[z].lists.get_and_empty_anchor_peerlist(anchors);
      EXPECT_EQ(anchors.size(), c.anchors_left) << c.name;
    }
  }
}

TEST(HostBans, ABanClosesTheHostsConnectionsInEveryZone) {
  fixture f;
  f.zones.connect(zone::public_, ipv4("1.2.3.4", 5000), true);
  f.zones.connect(zone::public_, ipv4("1.2.3.4", 18080), false);
  f.zones.connect(zone::public_, ipv4("1.2.3.5", 18080), false);
  f.zones.connect(zone::tor, ipv4("1.2.3.4", 7), false);
  ASSERT_TRUE(f.bans.block_host(ipv4("1.2.3.4", 18080), 60, false));
  EXPECT_EQ(f.zones[zone::public_].closed, (std::vector<boost::uuids::uuid>{id_of(1), id_of(2)}));
  EXPECT_EQ(f.zones[zone::tor].closed, (std::vector<boost::uuids::uuid>{id_of(4)}));
  ASSERT_EQ(f.zones[zone::public_].connections.size(), 1u);
}

TEST(HostBans, LengtheningAndShorteningABan) {
  struct length_case {
    const char* name;
    std::time_t first, second;
    bool add_only;
    std::time_t end;
  };
  // The second ban decides the end. With add_only a shorter one changes nothing, so 1000 then 10
  // ends at NOW + 1000; without it the end becomes NOW + 10. In the last case NOW + (TIME_MAX - 1)
  // would overflow, so the end is held at TIME_MAX.
  const length_case cases[] = {
      {"add only keeps the longer ban", 1000, 10, true, NOW + 1000},
      {"add only lengthens", 10, 1000, true, NOW + 1000},
      {"otherwise the new length holds", 1000, 10, false, NOW + 10},
      {"the largest length never ends", TIME_MAX, 10, true, TIME_MAX},
      {"a length beyond the end of time saturates", 5, TIME_MAX - 1, false, TIME_MAX},
  };
  for (const length_case& c : cases) {
    fixture f;
    ASSERT_TRUE(f.bans.block_host(ipv4("1.2.3.4", 1), c.first, false));
    // A repeated ban is reported as an update in net.p2p, even when add_only leaves the end as it
    // was.
    const std::string logged =
        logged_in("net.p2p", [&] { ASSERT_TRUE(f.bans.block_host(ipv4("1.2.3.4", 1), c.second, c.add_only)); });
    EXPECT_EQ(f.bans.get_blocked_hosts().at("1.2.3.4"), c.end) << c.name;
    EXPECT_NE(logged.find("Host 1.2.3.4 block time updated."), std::string::npos) << c.name << ": " << logged;
  }
  fixture f;
  // A first ban is announced in the global category instead, which is how the log tells new bans
  // from repeated ones.
  const std::string logged = logged_in("global", [&] { f.bans.block_host(ipv4("1.2.3.4", 1), TIME_MAX, false); });
  EXPECT_NE(logged.find("Host 1.2.3.4 blocked."), std::string::npos) << logged;
  // A ban that ends at TIME_MAX must still hold at the latest moment the clock can show.
  f.clock.set(LAST_CLOCK_SECOND);
  EXPECT_FALSE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1)));
}

TEST(HostBans, AHostInsideABannedSubnetIsNoNewBan) {
  fixture f;
  ASSERT_TRUE(f.bans.block_subnet(subnet("10.20.0.0", 16), 60));
  test_support::log_capture log;
  ASSERT_TRUE(f.bans.block_host(ipv4("10.20.3.4", 1), 60, false));
  EXPECT_EQ(log.count("Host 10.20.3.4 block time updated."), 1u) << log.text();
  EXPECT_EQ(log.count("blocked."), 0u);
  // Another host is used so that this is again its first ban by name; the subnet's ban alone keeps
  // it out of the global category.
  EXPECT_EQ(logged_in("global", [&] { f.bans.block_host(ipv4("10.20.3.5", 1), 60, false); }), "");
}

TEST(HostBans, EmptyAndUnblockableAddressesAreRefused) {
  fixture f;
  EXPECT_FALSE(f.bans.block_host(network_address(), 60, false));
  EXPECT_FALSE(f.bans.add_host_fail(network_address(), 100));
  // The placeholder of an onion host that could not be read names no host.
  EXPECT_FALSE(f.bans.block_host(net::tor_address::unknown(), 60, false));
  EXPECT_FALSE(f.bans.add_host_fail(net::tor_address::unknown(), 100));
  EXPECT_TRUE(f.bans.get_blocked_hosts().empty());
  // Unblocking a host that has no ban reports false rather than success.
  EXPECT_FALSE(f.bans.unblock_host(ipv4("1.2.3.4", 1)));
}

TEST(HostBans, UnblockingAHost) {
  fixture f;
  f.bans.block_host(ipv4("1.2.3.4", 1), 60, false);
  // The ban was made with port 1 and is lifted with port 2, as the port plays no part in finding
  // it.
  const std::string logged = logged_in("global", [&] { EXPECT_TRUE(f.bans.unblock_host(ipv4("1.2.3.4", 2))); });
  EXPECT_NE(logged.find("Host 1.2.3.4 unblocked."), std::string::npos) << logged;
  EXPECT_FALSE(f.bans.unblock_host(ipv4("1.2.3.4", 2)));
  EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1)));
}

// Eleven fails of one point ban the host for a day and restart its score
// at 5, so six more ban it again.
TEST(HostBans, FailScores) {
  fixture f;
  // The port changes with every fail, yet the points add up on one score for the host. Ten points
  // are still below the limit.
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(f.bans.add_host_fail(ipv4("1.2.3.4", static_cast<std::uint16_t>(i)), 1));
    EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1))) << i;
  }
  test_support::log_capture log;
  ASSERT_TRUE(f.bans.add_host_fail(ipv4("1.2.3.4", 1), 1));
  // The line shows the score that caused the ban, 11, and not the 5 it restarts from.
  EXPECT_NE(log.text().find("Host 1.2.3.4 fail score=11"), std::string::npos) << log.text();
  EXPECT_EQ(f.bans.get_blocked_hosts().at("1.2.3.4"), NOW + 86400);

  // The ban is lifted by hand so that the next one can be seen. From 5, five more fails reach 10
  // and ban nothing; the sixth makes 11 and does.
  f.bans.unblock_host(ipv4("1.2.3.4", 1));
  for (int i = 1; i <= 5; ++i) f.bans.add_host_fail(ipv4("1.2.3.4", 1), 1);
  EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1)));
  f.bans.add_host_fail(ipv4("1.2.3.4", 1), 1);
  EXPECT_FALSE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1)));
  // Unblocking leaves the score where the ban restarted it: 5, and one more
  // fail (6) bans nothing.
  f.bans.unblock_host(ipv4("1.2.3.4", 1));
  f.bans.add_host_fail(ipv4("1.2.3.4", 1), 1);
  EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1)));
  // A large score bans at once.
  EXPECT_TRUE(f.bans.add_host_fail(ipv4("7.7.7.7", 1), 4000000000u));
  // 4000000000 fits an unsigned 32-bit number but not a signed one, where it would turn negative
  // and stay below the limit.
  EXPECT_FALSE(f.bans.is_remote_host_allowed(ipv4("7.7.7.7", 1)));
}

TEST(HostBans, ExpiredBansArePurgedByTheFirstQuery) {
  fixture f;
  f.bans.block_host(ipv4("1.2.3.4", 1), 100, false);
  // One second before the end the host is still refused, with 1 second left. At NOW + 100 exactly
  // it is allowed, so the end time itself is no longer part of the ban.
  f.clock.set(NOW + 99);
  std::time_t left = 0;
  EXPECT_FALSE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1), &left));
  EXPECT_EQ(left, 1);
  f.clock.set(NOW + 100);
  {
    test_support::log_capture log;
    // The query both finds the ban expired and removes it, which is why the unblocked line appears
    // here and not in the second query below.
    EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1)));
    EXPECT_EQ(log.count("Host 1.2.3.4 unblocked."), 1u) << log.text();
  }
  test_support::log_capture log;
  EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("1.2.3.4", 1)));
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(f.bans.get_blocked_hosts().empty());
}

TEST(HostBans, Subnets) {
  fixture f;
  f.zones.connect(zone::public_, ipv4("10.20.30.40", 1), true);
  f.zones.connect(zone::public_, ipv4("10.21.0.1", 1), true);
  f.zones[zone::public_].lists.init({}, true);
  f.zones[zone::public_].lists.append_with_peer_white(entry(ipv4("10.20.1.1", 1), 1), true);
  f.zones[zone::public_].lists.append_with_peer_gray(entry(ipv4("10.20.1.2", 1), 1));
  f.zones[zone::public_].lists.append_with_peer_gray(entry(ipv4("10.30.1.2", 1), 1));
  const std::string first = logged_in("global", [&] { ASSERT_TRUE(f.bans.block_subnet(subnet("10.20.99.99", 16), 50)); });
  EXPECT_NE(first.find("Subnet 10.20.0.0/16 blocked."), std::string::npos) << first;
  EXPECT_EQ(f.zones[zone::public_].closed, (std::vector<boost::uuids::uuid>{id_of(1)}));
  EXPECT_EQ(f.zones[zone::public_].lists.get_white_peers_count(), 0u);
  EXPECT_EQ(f.zones[zone::public_].lists.get_gray_peers_count(), 1u);
  std::time_t left = 0;
  EXPECT_FALSE(f.bans.is_remote_host_allowed(ipv4("10.20.200.1", 5), &left));
  EXPECT_EQ(left, 50);
  EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("10.21.0.1", 5)));
  // A second ban of the subnet is no new one, and may shorten it.
  const std::string second = logged_in("net.p2p", [&] { ASSERT_TRUE(f.bans.block_subnet(subnet("10.20.0.0", 16), 5)); });
  EXPECT_NE(second.find("Subnet 10.20.0.0/16 blocked."), std::string::npos) << second;
  EXPECT_EQ(f.bans.get_blocked_subnets().at(subnet("10.20.0.0", 16)), NOW + 5);
  f.clock.set(NOW + 5);
  {
    test_support::log_capture log;
    EXPECT_TRUE(f.bans.is_remote_host_allowed(ipv4("10.20.200.1", 5)));
    EXPECT_EQ(log.count("Subnet 10.20.0.0/16 unblocked."), 1u) << log.text();
  }
  EXPECT_TRUE(f.bans.get_blocked_subnets().empty());
  ASSERT_TRUE(f.bans.block_subnet(subnet("10.20.0.0", 16), 5));
  const std::string last = logged_in("global", [&] { EXPECT_TRUE(f.bans.unblock_subnet(subnet("10.20.0.0", 16))); });
  EXPECT_NE(last.find("Subnet 10.20.0.0/16 unblocked."), std::string::npos) << last;
  EXPECT_FALSE(f.bans.unblock_subnet(subnet("10.20.0.0", 16)));
}

TEST(HostBans, IncomingLimits) {
  struct limit_case {
    const char* name;
    std::vector<network_address> incoming;  // already connected
    network_address newcomer;
    std::uint32_t per_ip;
    bool refused;
  };
  // A newcomer is refused once its host already has per_ip incoming connections: one present with
  // a limit of 2 passes, two present do not. Public IPv6 addresses count as one host when their
  // first 64 bits agree, so 2001:db8:1:2::5 and ::7 share a count while 2001:db8:1:3::7 has its
  // own.
  const limit_case cases[] = {
      {"first connection of a host", {ipv4("1.1.1.1", 1)}, ipv4("2.2.2.2", 5), 1, false},
      {"second connection of a host", {ipv4("2.2.2.2", 1)}, ipv4("2.2.2.2", 5), 1, true},
      {"second connection, two allowed", {ipv4("2.2.2.2", 1)}, ipv4("2.2.2.2", 5), 2, false},
      {"third connection, two allowed", {ipv4("2.2.2.2", 1), ipv4("2.2.2.2", 2)}, ipv4("2.2.2.2", 5), 2, true},
      {"same public /64", {ipv6("2001:db8:1:2::5", 1)}, ipv6("2001:db8:1:2::7", 5), 1, true},
      {"another public /64", {ipv6("2001:db8:1:2::5", 1)}, ipv6("2001:db8:1:3::7", 5), 1, false},
      {"link-local addresses count one by one", {ipv6("fe80::1", 1)}, ipv6("fe80::2", 5), 1, false},
  };
  for (const limit_case& c : cases) {
    fixture f;
    f.bans.set_max_connections_per_ip(c.per_ip);
    for (const network_address& a : c.incoming) f.zones.connect(zone::public_, a, true);
    // If this one were counted, the first case would already stand at its limit of 1 and be
    // refused.
    f.zones.connect(zone::public_, c.newcomer, false);  // outgoing ones do not count
    test_support::log_capture log;
    EXPECT_EQ(f.bans.is_host_limit(c.newcomer), c.refused) << c.name;
    EXPECT_EQ(log.contains("REFUSED, too many connections from the same address"), c.refused) << c.name;
  }
}

TEST(HostBans, AFullZoneRefusesEveryone) {
  fixture f;
  // No connection is registered, so the zone's own numbers alone decide: 8 of 8 refuses, and 7 of
  // 8 lets the host in.
  f.zones[zone::public_].in_peers = 8;
  f.zones[zone::public_].max_in = 8;
  test_support::log_capture log;
  EXPECT_TRUE(f.bans.is_host_limit(ipv4("3.3.3.3", 1)));
  EXPECT_TRUE(log.contains("Exceeded max incoming connections, so dropping this one.")) << log.text();
  // The two refusals have separate log lines, and a full zone must not be reported as too many
  // connections from one address.
  EXPECT_FALSE(log.contains("REFUSED"));
  f.zones[zone::public_].in_peers = 7;
  EXPECT_FALSE(f.bans.is_host_limit(ipv4("3.3.3.3", 1)));
  // A zone the node does not run.
  EXPECT_THROW(f.bans.is_host_limit(network_address()), std::out_of_range);
}

// Network threads ask about hosts and add fail scores while the RPC side
// bans and unbans hosts and subnets and connections come and go: no lock
// order is broken, and every ban left in the tables has a proper end.
TEST(HostBansConcurrency, BansFromEverySideAtOnce) {
  fixture f;
  std::vector<std::thread> threads;
  auto host = [](unsigned i) { return ipv4("10.0." + std::to_string(i % 4) + "." + std::to_string(i % 7), 1000 + i % 3); };
  threads.emplace_back([&] {
    // At 3 points a time the fourth fail of a host brings it to 12, past the limit, so this thread
    // causes bans of its own as well.
    for (unsigned i = 0; i < 400; ++i) f.bans.add_host_fail(host(i), 3);
  });
  threads.emplace_back([&] {
    for (unsigned i = 0; i < 400; ++i) {
      std::time_t left = 0;
      f.bans.is_remote_host_allowed(host(i * 5), &left);
      f.bans.is_host_blocked(host(i * 3), nullptr);
      f.bans.is_host_limit(host(i));
    }
  });
  threads.emplace_back([&] {
    for (unsigned i = 0; i < 400; ++i) {
      // The lengths run from 1 to 50 and are never 0, which the check of the end times after the
      // join relies on.
      if (i % 2) f.bans.block_host(host(i), 1 + i % 50, i % 3 == 0);
      else f.bans.unblock_host(host(i));
      f.bans.get_blocked_hosts();
    }
  });
  threads.emplace_back([&] {
    for (unsigned i = 0; i < 400; ++i) {
      // These /24s cover the hosts the other threads use, so host bans and subnet bans overlap.
      const ipv4_network_subnet s = subnet("10.0." + std::to_string(i % 4) + ".0", 24);
      if (i % 2) f.bans.block_subnet(s, 1 + i % 30);
      else f.bans.unblock_subnet(s);
      f.bans.get_blocked_subnets();
    }
  });
  threads.emplace_back([&] {
    for (unsigned i = 0; i < 400; ++i) {
      f.zones.connect(i % 2 ? zone::public_ : zone::tor, host(i), i % 3 == 0);
      // Both zones exist already, so the subscript adds nothing to the map while other threads
      // walk it.
      f.zones[zone::public_].lists.append_with_peer_white(entry(host(i * 11), i), true);
      f.zones[zone::tor].lists.append_with_peer_gray(entry(host(i * 13), i));
    }
  });
  // The tables are checked only after all threads have ended, so what is read below is the final
  // state.
  for (std::thread& t : threads) t.join();
  // The clock stays at NOW throughout, so no ban can expire during the run and each one left must
  // end at least a second later.
  for (const auto& ban : f.bans.get_blocked_hosts()) EXPECT_GT(ban.second, NOW) << ban.first;
  for (const auto& ban : f.bans.get_blocked_subnets()) EXPECT_GT(ban.second, NOW) << ban.first.str();
}

}  // namespace
