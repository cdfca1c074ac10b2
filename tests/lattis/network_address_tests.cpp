#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "network_address.h"

using namespace lattis::net_utils;

namespace {

ipv4_network_address v4(const char* dotted, std::uint16_t port) { return {inet_addr(dotted), port}; }

// A second kind of address, to show how the handle treats unlike kinds.
struct named_address {
  std::string name;
  bool equal(const named_address& other) const { return name == other.name; }
  bool less(const named_address& other) const { return name < other.name; }
  bool is_same_host(const named_address& other) const { return equal(other); }
  std::string str() const { return name + ":0"; }
  std::string host_str() const { return name; }
  bool is_loopback() const { return false; }
  bool is_local() const { return false; }
  bool is_blockable() const { return false; }
  std::uint16_t port() const { return 0; }
  static constexpr std::uint8_t get_type_id() { return 4; }
  static constexpr zone get_zone() { return zone::tor; }
};

TEST(NetworkAddress, Ipv4Texts) {
  const struct {
    const char* dotted;
    std::uint16_t port;
    const char* str;
    bool loopback, local;
  } cases[] = {
      {"127.0.0.1", 18080, "127.0.0.1:18080", true, false},
      {"127.255.1.2", 0, "127.255.1.2:0", true, false},
      {"128.0.0.1", 1, "128.0.0.1:1", false, false},
      {"10.1.2.3", 65535, "10.1.2.3:65535", false, true},
      {"11.0.0.1", 80, "11.0.0.1:80", false, false},
      {"172.16.0.1", 80, "172.16.0.1:80", false, true},
      {"172.31.255.255", 80, "172.31.255.255:80", false, true},
      {"172.15.0.1", 80, "172.15.0.1:80", false, false},
      {"172.32.0.1", 80, "172.32.0.1:80", false, false},
      {"192.168.10.1", 80, "192.168.10.1:80", false, true},
      {"192.169.0.1", 80, "192.169.0.1:80", false, false},
      {"8.8.8.8", 53, "8.8.8.8:53", false, false},
  };
  for (const auto& c : cases) {
    const network_address address = v4(c.dotted, c.port);
    EXPECT_EQ(address.str(), c.str);
    EXPECT_EQ(address.host_str(), c.dotted);
    EXPECT_EQ(address.is_loopback(), c.loopback) << c.dotted;
    EXPECT_EQ(address.is_local(), c.local) << c.dotted;
    EXPECT_EQ(address.port(), c.port);
    EXPECT_EQ(address.get_type_id(), 1);
    EXPECT_EQ(address.get_zone(), zone::public_);
    EXPECT_TRUE(address.is_blockable());
  }
}

TEST(NetworkAddress, EmptyHandle) {
  const network_address none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.str(), "<none>");
  EXPECT_EQ(none.get_type_id(), 0);
  EXPECT_EQ(none.get_zone(), zone::invalid);
  EXPECT_FALSE(none.is_loopback());
  EXPECT_FALSE(none == none) << "an empty handle equals nothing";
  EXPECT_FALSE(none == network_address(v4("1.2.3.4", 1)));
  EXPECT_THROW(none.as<ipv4_network_address>(), std::bad_cast);
}

TEST(NetworkAddress, EqualityOrderAndHosts) {
  const network_address a = v4("1.2.3.4", 100);
  const network_address copy = a;
  EXPECT_TRUE(a == copy);
  EXPECT_TRUE(a == network_address(v4("1.2.3.4", 100)));
  EXPECT_FALSE(a == network_address(v4("1.2.3.4", 101)));
  EXPECT_TRUE(a.is_same_host(v4("1.2.3.4", 101)));
  EXPECT_FALSE(a.is_same_host(v4("1.2.3.5", 100)));
  // Within IPv4: the stored network-order value, then the port.
  EXPECT_TRUE(a < network_address(v4("1.2.3.4", 101)));
  EXPECT_FALSE(network_address(v4("1.2.3.4", 101)) < a);
  const bool by_stored_value = inet_addr("1.2.3.4") < inet_addr("2.0.0.0");
  EXPECT_EQ(a < network_address(v4("2.0.0.0", 1)), by_stored_value);

  // Unlike kinds never equal and order by type id; the empty handle first.
  const network_address named = named_address{"abc.onion"};
  EXPECT_FALSE(a == named);
  EXPECT_FALSE(a.is_same_host(named));
  EXPECT_TRUE(a < named);
  EXPECT_FALSE(named < a);
  EXPECT_TRUE(network_address() < a);
  EXPECT_TRUE(named == network_address(named_address{"abc.onion"}));

  std::vector<network_address> sorted = {named, v4("9.9.9.9", 1), network_address(), v4("1.1.1.1", 1)};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0].str(), "<none>");
  EXPECT_EQ(sorted[3].str(), "abc.onion:0");
}

TEST(NetworkAddress, TypedAccess) {
  const network_address a = v4("5.6.7.8", 9);
  EXPECT_EQ(a.as<ipv4_network_address>().ip(), inet_addr("5.6.7.8"));
  EXPECT_EQ(a.as<ipv4_network_address>().port(), 9);
  EXPECT_THROW(a.as<named_address>(), std::bad_cast);
  const network_address named = named_address{"x"};
  EXPECT_EQ(named.as<named_address>().name, "x");
  EXPECT_THROW(named.as<ipv4_network_address>(), std::bad_cast);
}

}  // namespace
