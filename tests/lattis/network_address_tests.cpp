/*
 * Checks the network_address handle, which can hold an IPv4 or IPv6 address or any other type with
 * the same calls, and the subnet, zone and connection-text code around it. Small helpers build
 * typed addresses from text; these convert to a handle, whose text, order, host and class the
 * tests then read. The type id links the parts: it orders unlike kinds and is written as "type" in
 * the key-value form. The serialization tests store into a portable_storage document and load it
 * back, or fill one by hand to reach the refusals.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/asio/ip/address_v6.hpp>

#include "net/connection_context_base.h"
#include "serialization/keyvalue_serialization.h"
#include "net/network_address.h"
#include "storages/portable_storage.h"
#include "portable_storage_fixtures.h"
#include "support/allocation_meter.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

using namespace lattis::net_utils;

namespace {

// The address is kept as inet_addr returns it, in network byte order, so tests compare ip() with
// inet_addr. The text must be valid: on bad text inet_addr returns the same value as for
// 255.255.255.255.
ipv4_network_address v4(const char* dotted, std::uint16_t port) { return {inet_addr(dotted), port}; }

ipv6_network_address v6(const std::string& text, std::uint16_t port, unsigned long scope = 0) {
  auto address = boost::asio::ip::make_address_v6(text);
  address.scope_id(scope);
  return {address, port};
}

ipv4_network_subnet subnet(const char* dotted, std::uint8_t mask) { return {inet_addr(dotted), mask}; }

// The document as it reads back from its binary form, as peers receive it.
lattis::serialization::portable_storage through_binary(const lattis::serialization::portable_storage& document) {
  // EXPECT is used because the ASSERT macros return without a value and can't stand in a function
  // that returns the document.
  lattis::serialization::portable_storage reread;
  EXPECT_TRUE(reread.load_from_binary(lattis::strspan(ps_test::stored_bytes(document))));
  return reread;
}

// A second kind of address, to show how the handle treats unlike kinds.
struct named_address {
  std::string name;
  bool equal(const named_address& other) const { return name == other.name; }
  bool less(const named_address& other) const { return name < other.name; }
  bool same_host_as(const named_address& other) const { return equal(other); }
  std::string str() const { return name + ":0"; }
  std::string host_str() const { return name; }
  bool is_loopback() const { return false; }
  bool is_local() const { return false; }
  bool is_blockable() const { return false; }
  std::uint16_t port() const { return 0; }
  // The id must differ from 1 (IPv4) and 2 (IPv6). Being larger than both, it sorts this kind
  // after them.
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
  EXPECT_TRUE(none == network_address()) << "two empty handles are equal";
  // std::sort needs an order in which nothing is less than its equal, and that holds for empty
  // handles too.
  EXPECT_FALSE(none < network_address());
  EXPECT_EQ(none.host_str(), "<none>");
  EXPECT_EQ(host_limit_key(none), "<none>");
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

  // By type id this sorts to the empty handle (0), the two IPv4 addresses (1) and the named one
  // (4). The order within the IPv4 pair is not checked.
  std::vector<network_address> sorted = {named, v4("9.9.9.9", 1), network_address(), v4("1.1.1.1", 1)};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0].str(), "<none>");
  EXPECT_EQ(sorted[3].str(), "abc.onion:0");
}

// Typed access gives the value back under the type that was put in. Asking for another type throws
// std::bad_cast and converts nothing, so callers must know the kind first.
TEST(NetworkAddress, TypedAccess) {
  const network_address a = v4("5.6.7.8", 9);
  EXPECT_EQ(a.as<ipv4_network_address>().ip(), inet_addr("5.6.7.8"));
  EXPECT_EQ(a.as<ipv4_network_address>().port(), 9);
  EXPECT_THROW(a.as<named_address>(), std::bad_cast);
  const network_address named = named_address{"x"};
  EXPECT_EQ(named.as<named_address>().name, "x");
  EXPECT_THROW(named.as<ipv4_network_address>(), std::bad_cast);
}

// The brackets in str() keep the colons of the address apart from the one before the port;
// host_str() has none. Link-local is fe80::/10, so febf::1 is still local and fec0::1 is not.
TEST(NetworkAddress, Ipv6Texts) {
  const struct {
    const char* text;
    std::uint16_t port;
    const char* str;
    bool loopback, local;
  } cases[] = {
      {"::1", 18080, "[::1]:18080", true, false},
      {"::", 0, "[::]:0", false, false},
      {"::2", 1, "[::2]:1", false, false},
      {"fe80::1", 65535, "[fe80::1]:65535", false, true},
      {"febf::1", 80, "[febf::1]:80", false, true},
      {"fec0::1", 80, "[fec0::1]:80", false, false},
      {"2001:db8::ff00:42:8329", 80, "[2001:db8::ff00:42:8329]:80", false, false},
      {"::ffff:1.2.3.4", 80, "[::ffff:1.2.3.4]:80", false, false},
  };
  for (const auto& c : cases) {
    const network_address address = v6(c.text, c.port);
    EXPECT_EQ(address.str(), c.str);
    EXPECT_EQ(address.host_str(), c.text);
    EXPECT_EQ(address.is_loopback(), c.loopback) << c.text;
    EXPECT_EQ(address.is_local(), c.local) << c.text;
    EXPECT_EQ(address.port(), c.port);
    EXPECT_EQ(address.get_type_id(), 2);
    EXPECT_EQ(address.get_zone(), zone::public_);
    EXPECT_TRUE(address.is_blockable());
  }
  // A scope that names no interface prints as its number.
  EXPECT_EQ(network_address(v6("2001:db8::1", 7, 4000000)).str(), "[2001:db8::1%4000000]:7");
}

TEST(NetworkAddress, Ipv6OrderSameHostAndScope) {
  const network_address a = v6("2001:db8::1", 80);
  EXPECT_TRUE(a == network_address(v6("2001:db8::1", 80)));
  EXPECT_FALSE(a == network_address(v6("2001:db8::1", 81)));
  EXPECT_TRUE(a.same_host_as(v6("2001:db8::1", 81)));
  // A different scope is another host.
  const network_address scoped = v6("2001:db8::1", 80, 3);
  EXPECT_FALSE(a == scoped);
  EXPECT_FALSE(a.same_host_as(scoped));
  EXPECT_TRUE(a < scoped) << "bytes tie, scope 0 first";
  // Bytes as one big-endian number: the first byte decides before the last.
  EXPECT_TRUE(network_address(v6("1::ffff", 9)) < network_address(v6("2::", 1)));
  // Bytes and scope tie here, so the port decides. In the check above, ports 9 and 1 would give
  // the opposite answer if the port came first.
  EXPECT_TRUE(network_address(v6("2::", 1)) < network_address(v6("2::", 2)));
  // Kinds order by type id: IPv4 before IPv6.
  EXPECT_TRUE(network_address(v4("255.1.1.1", 1)) < network_address(v6("::", 0)));
}

// ::ffff:a.b.c.d carries an IPv4 address in its last four bytes. Host comparison sees through that
// form in both directions, but == and < don't: the type ids 2 and 1 differ, so the handles are
// unequal and the plain one sorts first.
TEST(NetworkAddress, MappedIpv6IsTheSameHostAsItsIpv4) {
  const network_address mapped = v6("::ffff:10.0.0.1", 5);
  const network_address plain = v4("10.0.0.1", 80);
  EXPECT_TRUE(mapped.same_host_as(plain));
  EXPECT_TRUE(plain.same_host_as(mapped));
  EXPECT_FALSE(mapped == plain);
  EXPECT_FALSE(plain == mapped);
  EXPECT_TRUE(plain < mapped);
  EXPECT_FALSE(mapped.same_host_as(v4("10.0.0.2", 80)));
  EXPECT_FALSE(v4("10.0.0.2", 80) == mapped);
  // ::10.0.0.1 (the old compatible form) maps nothing.
  EXPECT_FALSE(network_address(v6("::10.0.0.1", 5)).same_host_as(plain));
  EXPECT_FALSE(plain.same_host_as(network_address()));
  EXPECT_FALSE(network_address().same_host_as(plain));
  EXPECT_TRUE(network_address().same_host_as(network_address()));
}

// A public IPv6 address is keyed by its /64 network: the first two rows differ in their low 64
// bits and port yet share one key. Link-local, loopback and mapped addresses keep their full text,
// and IPv4 uses the host without the port.
TEST(NetworkAddress, HostLimitKeys) {
  const struct {
    network_address address;
    const char* key;
  } cases[] = {
      {v6("2001:db8:1:2:3:4:5:6", 80), "2001:db8:1:2::/64"},
      {v6("2001:db8:1:2::", 81), "2001:db8:1:2::/64"},
      {v6("fe80::1", 80), "fe80::1"},
      {v6("::ffff:1.2.3.4", 80), "::ffff:1.2.3.4"},
      {v6("::1", 80), "::1"},
      {v4("1.2.3.4", 80), "1.2.3.4"},
      {network_address(), "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_limit_key(c.address), c.key) << c.address.str();
}

// Random addresses, and the edges of every excluded range, against Python's
// ipaddress: text, public or not, /64 network, and order.
TEST(NetworkAddress, Ipv6AgainstPythonIpaddress) {
  std::vector<std::string> texts = {"::",      "::1",     "::2",       "ff00::",    "ff02::1",  "fe7f:ffff::1",
                                    "fe80::",  "febf::1", "fec0::",    "feff::1",   "fe00::1",  "fbff::",
                                    "fc00::",  "fdff::1", "::ffff:0:0", "::ffff:1.2.3.4", "::fffe:0:0",
                                    "2001:db8::1", "0:1::", "1::"};
  auto rng = test_support::seeded_rng("Ipv6AgainstPythonIpaddress");
  for (int i = 0; i < 200; ++i) {
    boost::asio::ip::address_v6::bytes_type bytes{};
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    // Runs of zeros exercise the compressed form.
    const unsigned zeros_from = rng() % 16;
    // The end is drawn from zeros_from to 16 inclusive, so the loop stays inside the 16 bytes: a
    // start of 15 gives 15 or 16. Equal ends zero nothing.
    const unsigned zeros_to = zeros_from + rng() % (17 - zeros_from);
    for (unsigned j = zeros_from; j < zeros_to; ++j) bytes[j] = 0;
    // This must follow the zeroing, which could wipe the forced byte. It puts 40 of the 200
    // addresses into fc00::/6, where many of the edges listed above lie; a random first byte lands
    // there once in 64.
    if (i % 5 == 0) bytes[0] = static_cast<unsigned char>(0xfc + rng() % 4);  // fc..ff
    texts.push_back(boost::asio::ip::address_v6(bytes).to_string());
  }
  const auto lines = test_support::run_python_script_on_lines("ipv6_oracle.py", texts);
  ASSERT_EQ(lines.size(), texts.size());
  std::vector<std::pair<network_address, std::string>> by_value;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::string compressed, public_flag, net64, value;
    fields >> compressed >> public_flag >> net64 >> value;
    const auto address = boost::asio::ip::make_address_v6(texts[i]);
    // Python writes the tail of a mapped or compatible address (::ffff:a.b.c.d,
    // ::a.b.c.d) in hex, the system's text form in dotted decimal.
    const auto bytes = address.to_bytes();
    // A non-zero byte among the first ten rules out both dotted forms, as they begin with at least
    // 80 zero bits. The condition also skips the text check for ::1 and ::2.
    if (std::any_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b != 0; })) {
      EXPECT_EQ(address.to_string(), compressed);
    }
    EXPECT_EQ(ipv6_is_public(address), public_flag == "1") << texts[i];
    EXPECT_EQ(ipv6_mask_prefix(address, 64), boost::asio::ip::make_address_v6(net64)) << texts[i];
    if (public_flag == "1") {
      EXPECT_EQ(host_limit_key(network_address(v6(texts[i], 1))), net64 + "/64");
    }
    // Padding with zeros to 40 characters makes text order agree with numeric order; unpadded,
    // "10" would come before "9". A 128-bit number has at most 39 decimal digits, so the unsigned
    // count 40 - size doesn't wrap.
    by_value.emplace_back(v6(texts[i], 1), std::string(40 - value.size(), '0') + value);
  }
  // The sort uses the handle's own operator<, and the script's numbers must then never fall. Port
  // and scope are the same throughout, so the bytes alone decide. EXPECT_LE allows for duplicates,
  // such as a second "::" when a run zeros all 16 bytes.
  std::sort(by_value.begin(), by_value.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < by_value.size(); ++i) EXPECT_LE(by_value[i - 1].second, by_value[i].second);
}

// An all-ones address shows which bits survive. 7 and 9 fall on either side of a byte edge: 7
// keeps 0xfe of the first byte, 9 keeps that byte and 0x80 of the second. A length of 500 acts
// like 128.
TEST(NetworkAddress, Ipv6MaskPrefixEdges) {
  const auto all = boost::asio::ip::make_address_v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  const struct {
    unsigned bits;
    const char* masked;
  } cases[] = {{0, "::"},          {1, "8000::"},     {7, "fe00::"},    {8, "ff00::"},
               {9, "ff80::"},      {64, "ffff:ffff:ffff:ffff::"},
               {127, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"},
               {128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
               {500, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}};
  for (const auto& c : cases) EXPECT_EQ(ipv6_mask_prefix(all, c.bits).to_string(), c.masked) << c.bits;
  auto scoped = all;
  // Masking drops the scope id even at 128 bits, where the bytes themselves don't change.
  scoped.scope_id(9);
  EXPECT_EQ(ipv6_mask_prefix(scoped, 128).scope_id(), 0u);
}

TEST(NetworkAddress, Subnets) {
  EXPECT_TRUE(subnet("172.16.0.0", 12).matches(v4("172.31.255.255", 1)));
  EXPECT_FALSE(subnet("172.16.0.0", 12).matches(v4("172.32.0.1", 1)));
  EXPECT_FALSE(subnet("172.16.0.0", 12).matches(v4("172.15.255.255", 1)));
  EXPECT_EQ(subnet("10.1.2.3", 8).str(), "10.0.0.0/8");
  EXPECT_EQ(subnet("10.1.2.3", 8).host_str(), "10.0.0.0/8");
  EXPECT_EQ(subnet("10.1.2.3", 8).ip(), inet_addr("10.1.2.3")) << "kept as given";
  EXPECT_TRUE(subnet("10.1.2.3", 8) == subnet("10.0.0.0", 8));
  EXPECT_FALSE(subnet("10.0.0.0", 8) == subnet("10.0.0.0", 9));
  EXPECT_TRUE(subnet("10.0.0.0", 8) < subnet("10.0.0.0", 9));
  EXPECT_FALSE(subnet("10.9.9.9", 8) < subnet("10.0.0.0", 8));
  // A mask of 0 is an edge of its own: in C++, shifting a 32-bit value by 32 to build the mask is
  // undefined.
  for (const char* any : {"0.0.0.0", "255.255.255.254", "10.1.2.3", "127.0.0.1"})
    EXPECT_TRUE(subnet("1.2.3.4", 0).matches(v4(any, 7))) << any;
  EXPECT_EQ(subnet("1.2.3.4", 0).str(), "0.0.0.0/0");
  EXPECT_TRUE(subnet("1.2.3.4", 32).matches(v4("1.2.3.4", 9)));
  EXPECT_FALSE(subnet("1.2.3.4", 32).matches(v4("1.2.3.5", 9)));
  EXPECT_EQ(subnet("1.2.3.4", 32).str(), "1.2.3.4/32");
  // Classification looks at the masked address.
  EXPECT_TRUE(subnet("127.9.9.9", 8).is_loopback());
  EXPECT_FALSE(subnet("127.9.9.9", 0).is_loopback());
  EXPECT_TRUE(subnet("192.168.7.7", 16).is_local());
  EXPECT_FALSE(subnet("192.168.7.7", 8).is_local());
}

TEST(NetworkAddress, Zones) {
  const struct {
    zone value;
    const char* text;
  } cases[] = {{zone::invalid, "invalid"}, {zone::public_, "public"}, {zone::i2p, "i2p"}, {zone::tor, "tor"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(zone_to_string(c.value), c.text);
    EXPECT_EQ(zone_from_string(c.text), c.value == zone::invalid ? zone::invalid : c.value);
  }
  EXPECT_STREQ(zone_to_string(static_cast<zone>(4)), "invalid");
  EXPECT_STREQ(zone_to_string(static_cast<zone>(255)), "invalid");
  // Names must match in case and length. The last one has 7 characters with a null at the end; a
  // comparison that stopped there would take it for "public".
  for (const std::string& other : {std::string(), std::string("Public"), std::string("TOR"), std::string("I2p"),
                                  std::string("tor "), std::string("public\0", 7)})
    EXPECT_EQ(zone_from_string(other), zone::invalid) << other;
}

TEST(NetworkAddress, ConnectionTexts) {
  boost::uuids::uuid id{};
  // The bytes rise from a0 to af, so the expected texts show that the id is printed in stored
  // order.
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(0xa0 + i);
  const connection_context_base in(id, v4("1.2.3.4", 80), true, false);
  EXPECT_EQ(print_connection_context_short(in), "1.2.3.4:80 INC");
  EXPECT_EQ(print_connection_context(in), "1.2.3.4:80 a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf INC");
  const connection_context_base out(id, network_address(), false, false);
  EXPECT_EQ(print_connection_context(out), "<none> a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf OUT");
}

// The key-value form: byte layouts written by hand, round trips, refusals.
TEST(NetworkAddress, KeyValueForm) {
  using lattis::serialization::portable_storage;
  // Both ends of the IPv4 and port ranges are here. The IPv6 entries have scope 0, since a scope
  // is not stored and equality would fail.
  const network_address cases[] = {v4("1.2.3.4", 18080), v4("0.0.0.0", 0), v4("255.255.255.255", 65535),
                                   v6("2001:db8::1", 18080), v6("::", 0), v6("fe80::1", 65535)};
  for (const auto& original : cases) {
    portable_storage document;
    ASSERT_TRUE(original.store(document));
    portable_storage reread = through_binary(document);
    network_address loaded;
    ASSERT_TRUE(loaded.load(reread)) << original.str();
    EXPECT_TRUE(loaded == original) << original.str() << " came back as " << loaded.str();
  }

  // The entries each kind writes.
  portable_storage document;
  // 258 is 0x0102 and would read as 513 with its bytes swapped, so the check below shows that the
  // port is stored as a number. The address keeps its network-order value.
  ASSERT_TRUE(network_address(v4("1.2.3.4", 258)).store(document));
  std::uint8_t type = 0;
  ASSERT_TRUE(document.get_value("type", type, nullptr));
  EXPECT_EQ(type, 1);
  auto* addr = document.open_section("addr", nullptr, false);
  ASSERT_NE(addr, nullptr);
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  ASSERT_TRUE(document.get_value("m_ip", ip, addr));
  ASSERT_TRUE(document.get_value("m_port", port, addr));
  EXPECT_EQ(ip, inet_addr("1.2.3.4"));
  EXPECT_EQ(port, 258);

  portable_storage six;
  ASSERT_TRUE(network_address(v6("2001:db8::1", 7, 5)).store(six));
  auto* addr6 = six.open_section("addr", nullptr, false);
  ASSERT_NE(addr6, nullptr);
  std::string raw;
  ASSERT_TRUE(six.get_value("addr", raw, addr6));
  // The length is given because the bytes contain nulls; without it the string would end after
  // four bytes.
  EXPECT_EQ(raw, std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
  network_address scoped_back;
  ASSERT_TRUE(scoped_back.load(six));
  EXPECT_EQ(scoped_back.as<ipv6_network_address>().ip().scope_id(), 0u) << "the scope is not stored";
}

TEST(NetworkAddress, KeyValueRefusals) {
  using lattis::serialization::portable_storage;
  test_support::log_capture log;
  const network_address before = v4("9.9.9.9", 9);

  {  // no "type"
    portable_storage document;
    network_address address = before;
    EXPECT_FALSE(address.load(document));
    EXPECT_TRUE(address == before) << "a failed read leaves the address";
  }
  {  // a type nobody knows
    portable_storage document;
    document.set_value("type", std::uint8_t{5}, nullptr);
    // The section is created so that the unknown type is the one reason left for the refusal.
    document.open_section("addr", nullptr, true);
    network_address address;
    EXPECT_FALSE(address.load(document));
    EXPECT_TRUE(log.contains("Unsupported network address type: 5"));
  }
  {  // a known type without its section
    portable_storage document;
    document.set_value("type", std::uint8_t{1}, nullptr);
    network_address address = before;
    EXPECT_FALSE(address.load(document));
    EXPECT_TRUE(address == before);
  }
  {  // missing entries read as zeros; an IPv6 blob of the wrong size leaves ::
    portable_storage document;
    document.set_value("type", std::uint8_t{2}, nullptr);
    auto* addr = document.open_section("addr", nullptr, true);
    // 15 bytes is one short of an IPv6 address. The load still returns true, so success alone
    // doesn't tell a caller that an address was present.
    document.set_value("addr", std::string(15, '\x01'), addr);
    network_address address;
    ASSERT_TRUE(address.load(document));
    EXPECT_EQ(address.str(), "[::]:0");
  }
  {  // a "type" of the wrong kind is a refused conversion, not a crash
    portable_storage document;
    document.set_value("type", std::string("1"), nullptr);
    network_address address;
    EXPECT_FALSE(address.load(document));
  }
  {  // writing an empty address stores "type" 0 and fails
    log.clear();
    portable_storage document;
    EXPECT_FALSE(network_address().store(document));
    // Starting from 9 shows that the 0 comes from the document: store leaves "type" behind even
    // though it returns false.
    std::uint8_t type = 9;
    ASSERT_TRUE(document.get_value("type", type, nullptr));
    EXPECT_EQ(type, 0);
    EXPECT_TRUE(log.contains("Unsupported network address type: 0"));
  }
}

// Peer-list and ban-list lookups compare and classify addresses all the time.
TEST(NetworkAddress, ComparisonsAndClassificationAllocateNothing) {
  const network_address addresses[] = {v4("10.0.0.1", 80),         v4("10.0.0.1", 81),      v6("::ffff:10.0.0.1", 5),
                                        v6("2001:db8::1", 1),       v6("2001:db8::1", 1, 3), v6("fe80::1", 2),
                                        network_address()};
  const ipv4_network_subnet ban = subnet("10.0.0.0", 8);
  // The meter starts after the handles are built, as building one may allocate. The temporaries
  // made below, including the parsed IPv6 address, do fall under it and must not allocate either.
  test_support::allocation_meter::scope meter;
  // The sum gives each result a use, so the compiler can't drop the calls as having no effect.
  std::size_t answers = 0;
  for (const auto& a : addresses) {
    answers += a.is_loopback() + a.is_local() + a.is_blockable() + a.port() + a.get_type_id();
    for (const auto& b : addresses) answers += (a == b) + (a < b) + a.same_host_as(b);
  }
  answers += ban.matches(v4("10.9.9.9", 1)) + (ban == subnet("10.1.1.1", 8)) + (ban < subnet("11.0.0.0", 8));
  answers += ipv6_is_public(boost::asio::ip::make_address_v6("2001:db8::1"));
  EXPECT_EQ(meter.total_allocated(), 0u);
  EXPECT_GT(answers, 0u);
}

// An address as a member of a structure with a key map, alone and in a list,
// the way peer lists carry them.
struct listed_peer : lattis::serialization::kv_serializable<listed_peer> {
  network_address adr;
  std::uint64_t id = 0;
  // Storing and loading both go through this one list of names, so the written and read keys can't
  // drift apart. Self can bind to a const or a mutable object.
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("adr", self.adr);
    walk.field("id", self.id);
  }
};

struct peer_list : lattis::serialization::kv_serializable<peer_list> {
  std::vector<listed_peer> peers;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("peers", self.peers);
  }
};

TEST(NetworkAddress, KeyValueFormInsideStructures) {
  using lattis::serialization::portable_storage;
  peer_list list;
  const network_address members[] = {v4("1.2.3.4", 18080), v6("2001:db8::7", 18080), v4("5.6.7.8", 1)};
  std::uint64_t next_id = 1;
  for (const auto& member : members) {
    listed_peer peer;
    peer.adr = member;
    peer.id = next_id++;
    list.peers.push_back(peer);
  }
  portable_storage document;
  ASSERT_TRUE(list.store(document));
  portable_storage reread = through_binary(document);
  peer_list loaded;
  ASSERT_TRUE(loaded.load(reread));
  ASSERT_EQ(loaded.peers.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(loaded.peers[i].adr == members[i]) << loaded.peers[i].adr.str();
    EXPECT_EQ(loaded.peers[i].id, i + 1);
  }

  // A peer whose address has an unknown type keeps an empty address; the
  // others load.
  portable_storage odd;
  auto* child = odd.open_section("adr", nullptr, true);
  odd.set_value("type", std::uint8_t{9}, child);
  odd.open_section("addr", child, true);
  odd.set_value("id", std::uint64_t{7}, nullptr);
  listed_peer peer;
  // On its own, network_address::load returns false for an unknown type, yet the load of the
  // structure around it returns true. A caller has to test adr.empty() to notice.
  ASSERT_TRUE(peer.load(odd));
  EXPECT_TRUE(peer.adr.empty());
  EXPECT_EQ(peer.id, 7u);
}

}  // namespace
