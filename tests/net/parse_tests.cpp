#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <sstream>
#include <string>

#include "net/error.h"
#include "net/i2p_address.h"
#include "net/parse_proxy.h"
#include "net/tor_address.h"

using lattis::net_utils::network_address;
using net::error;

namespace {

const std::string parse_tor56 = "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion";
const std::string parse_tor16 = "expyuzz4wqqyqhjn.onion";
const std::string parse_i2p52 = "ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p";

struct address_case {
  std::string text;
  std::uint16_t default_port;
  error refused;         // 0 when accepted
  std::uint8_t type_id;  // of the accepted address
  std::string str;       // of the accepted address
};

TEST(NetParse, NetworkAddresses) {
  const error ok{};
  const address_case cases[] = {
      // IPv6, bracketed or bare.
      {"[::1]:18080", 1, ok, 2, "[::1]:18080"},
      {"[::1]", 1234, ok, 2, "[::1]:1234"},
      {"::1", 1234, ok, 2, "[::1]:1234"},
      {"::ffff:1.2.3.4", 9, ok, 2, "[::ffff:1.2.3.4]:9"},
      {"[2001:db8::1]:65535", 0, ok, 2, "[2001:db8::1]:65535"},
      {"[2001:db8::1]:0", 5, ok, 2, "[2001:db8::1]:0"},
      {"[2001:db8::1]:65536", 5, error::invalid_port, 0, ""},
      {"[fe80::1%4000000]:80", 0, ok, 2, "[fe80::1%4000000]:80"},
      {"[2001:db8::1%7]:80", 0, ok, 2, "[2001:db8::1%7]:80"},
      {"[::1]:", 7, ok, 2, "[::1]:7"},
      {"[::g]:80", 7, error::unsupported_address, 0, ""},
      // Brackets around IPv4 are taken off.
      {"[1.2.3.4]:80", 1, ok, 1, "1.2.3.4:80"},
      // IPv4 and its ports.
      {"1.2.3.4", 18080, ok, 1, "1.2.3.4:18080"},
      {"1.2.3.4:", 18080, ok, 1, "1.2.3.4:18080"},
      {"1.2.3.4:0", 18080, ok, 1, "1.2.3.4:0"},
      {"1.2.3.4:65535", 1, ok, 1, "1.2.3.4:65535"},
      {"1.2.3.4:0080", 1, ok, 1, "1.2.3.4:80"},
      {"1.2.3.4:65536", 1, error::invalid_port, 0, ""},
      {"1.2.3.4:-1", 1, error::invalid_port, 0, ""},
      {"1.2.3.4:+80", 1, error::invalid_port, 0, ""},
      {"1.2.3.4: 80", 1, error::invalid_port, 0, ""},
      {"1.2.3.4:99999999999999999999", 1, error::invalid_port, 0, ""},
      // The C library's forms of IPv4 text.
      {"0x7f.1:5", 1, ok, 1, "127.0.0.1:5"},
      {"010.0.0.1:5", 1, ok, 1, "8.0.0.1:5"},
      {"255.255.255.255:80", 1, error::unsupported_address, 0, ""},
      {"255.255.255.254:80", 1, ok, 1, "255.255.255.254:80"},
      {"1.2.3.256", 1, error::unsupported_address, 0, ""},
      // Host names are for the caller to resolve; the port is checked first.
      {"example.com:80", 1, error::unsupported_address, 0, ""},
      {"example.com:x", 1, error::invalid_port, 0, ""},
      {"", 1, error::invalid_host, 0, ""},
      {":80", 1, error::invalid_host, 0, ""},
      {"]", 1, error::invalid_host, 0, ""},
      {"[]:80", 1, error::invalid_host, 0, ""},
      // Tor and I2P names go to their own makers.
      {parse_tor56 + ":18083", 1, ok, 4, parse_tor56 + ":18083"},
      {parse_tor56, 18083, ok, 4, parse_tor56 + ":18083"},
      {parse_tor16 + ":1", 0, ok, 4, parse_tor16 + ":1"},
      {parse_tor56 + ":x", 1, error::invalid_port, 0, ""},
      {"abc.onion:80", 1, error::invalid_tor_address, 0, ""},
      {"VWW6YBAL4BD7SZMGNCYRUUCPGFKQAHZDDI37KTCEO3AH7NGMCOPNPYYD.ONION:80", 1, error::unsupported_address, 0, ""},
      {parse_i2p52, 18080, ok, 3, parse_i2p52},
      {parse_i2p52 + ":anything", 18080, ok, 3, parse_i2p52},
      {"name.i2p", 1, error::expected_top_level_domain, 0, ""},
      {"x.b32.i2p", 1, error::invalid_i2p_address, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = net::parse_network_address(c.text, c.default_port);
    if (c.refused != ok) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), net::make_error_code(c.refused)) << parsed.error().message();
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->get_type_id(), c.type_id);
    EXPECT_EQ(parsed->str(), c.str);
  }
}

TEST(NetParse, HostAndPortSplit) {
  const struct {
    const char* text;
    const char* host;
    const char* port;  // "?" when left as the caller set it
  } cases[] = {
      {"1.2.3.4:80", "1.2.3.4", "80"},   {"1.2.3.4", "1.2.3.4", "?"},  {"1.2.3.4:", "1.2.3.4", ""},
      {"[::1]:80", "::1", "80"},         {"[::1]", "::1", "?"},        {"::1", "::1", "?"},
      {"x::1]:9", "::1", "9"},           {"a:b:c", "a:b:c", "?"},      {":", "", ""},
      {"[::1]x", "::1", "1]x"},          {"]", "", "?"},               {"", "", "?"},
  };
  for (const auto& c : cases) {
    std::string host = "unset";
    std::string port = "?";
    net::get_network_address_host_and_port(c.text, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(NetParse, Subnets) {
  const struct {
    const char* text;
    bool implicit_32;
    error refused;
    const char* ip;
    unsigned mask;
    const char* str;
  } cases[] = {
      {"10.0.0.0/8", false, {}, "10.0.0.0", 8, "10.0.0.0/8"},
      {"10.1.2.3/8", false, {}, "10.1.2.3", 8, "10.0.0.0/8"},
      {"1.2.3.4/0", false, {}, "1.2.3.4", 0, "0.0.0.0/0"},
      {"1.2.3.4/32", false, {}, "1.2.3.4", 32, "1.2.3.4/32"},
      {"1.2.3.4/032", false, {}, "1.2.3.4", 32, "1.2.3.4/32"},
      {"10.0.0.1", true, {}, "10.0.0.1", 32, "10.0.0.1/32"},
      {"10.0.0.1", false, error::invalid_netmask, "", 0, ""},
      {"10.0.0.1/33", false, error::invalid_netmask, "", 0, ""},
      {"10.0.0.1/4294967304", false, error::invalid_netmask, "", 0, ""},
      {"10.0.0.1/", false, error::invalid_netmask, "", 0, ""},
      {"10.0.0.1/-1", false, error::invalid_netmask, "", 0, ""},
      {"10.0.0.1/8/8", false, error::invalid_netmask, "", 0, ""},
      {"10.0.0.300/24", false, error::invalid_host, "", 0, ""},
      {"/8", false, error::invalid_host, "", 0, ""},
      {"255.255.255.255/32", false, error::invalid_host, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = net::parse_ipv4_subnet(c.text, c.implicit_32);
    if (c.refused != error{}) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), net::make_error_code(c.refused));
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->ip(), inet_addr(c.ip));
    EXPECT_EQ(parsed->mask(), c.mask);
    EXPECT_EQ(parsed->str(), c.str);
  }
}

TEST(NetParse, TcpEndpoints) {
  const auto v4 = net::get_tcp_endpoint("1.2.3.4:80");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->address().to_string(), "1.2.3.4");
  EXPECT_EQ(v4->port(), 80);
  const auto v6 = net::get_tcp_endpoint("[fe80::1%9]:65535");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->address().to_v6().scope_id(), 9u);
  EXPECT_EQ(v6->port(), 65535);
  const struct {
    std::string text;
    error refused;
  } refusals[] = {{"1.2.3.4", error::invalid_port},
                  {"1.2.3.4:0", error::invalid_port},
                  {"[::1]", error::invalid_port},
                  {parse_tor56 + ":80", error::unsupported_address},
                  {parse_i2p52, error::unsupported_address},
                  {"localhost:80", error::unsupported_address},
                  {"", error::invalid_host}};
  for (const auto& r : refusals) EXPECT_TRUE(net::get_tcp_endpoint(r.text).matches(r.refused)) << r.text;
}

TEST(NetParse, ProxyEndpoints) {
  using net::socks::version;
  const struct {
    const char* text;
    error refused;
    version chosen;
    const char* user;
    const char* password;
    const char* address;
  } cases[] = {
      {"127.0.0.1:9050", {}, version::socks4a, "", "", "127.0.0.1:9050"},
      {"socks://127.0.0.1:9050", {}, version::socks4a, "", "", "127.0.0.1:9050"},
      {"socks4://127.0.0.1:9050", {}, version::socks4, "", "", "127.0.0.1:9050"},
      {"socks4a://127.0.0.1:9050", {}, version::socks4a, "", "", "127.0.0.1:9050"},
      {"socks5://user:secret@127.0.0.1:1080", {}, version::socks5, "user", "secret", "127.0.0.1:1080"},
      {"socks5://only@127.0.0.1:1080", {}, version::socks5, "only", "", "127.0.0.1:1080"},
      {"socks5://a%3Ab:p%40ss%2541@[::1]:1080/any/path", {}, version::socks5, "a:b", "p@ss%41", "[::1]:1080"},
      {"socks5://127.0.0.1:1080/any/path", {}, version::socks5, "", "", "127.0.0.1:1080"},
      {"socks4a://user@127.0.0.1:9050", error::unexpected_credentials, {}, "", "", ""},
      {"socks4://:pass@127.0.0.1:9050", error::unexpected_credentials, {}, "", "", ""},
      {"SOCKS5://127.0.0.1:1080", error::invalid_scheme, {}, "", "", ""},
      {"http://127.0.0.1:1080", error::invalid_scheme, {}, "", "", ""},
      {"socks5://127.0.0.1", error::invalid_port, {}, "", "", ""},
      {"nope://127.0.0.1", error::invalid_port, {}, "", "", ""},
      {"socks5://%zz@127.0.0.1:1080", error::invalid_encoding, {}, "", "", ""},
      {"socks5://u:%4@127.0.0.1:1080", error::invalid_encoding, {}, "", "", ""},
      {"socks5://proxy.example:1080", error::unsupported_address, {}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = net::socks::parse_proxy_endpoint(c.text);
    if (c.refused != error{}) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), net::make_error_code(c.refused)) << parsed.error().message();
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->version, c.chosen);
    EXPECT_EQ(parsed->username, c.user);
    EXPECT_EQ(parsed->password, c.password);
    const auto expected = net::get_tcp_endpoint(c.address);
    ASSERT_TRUE(expected);
    EXPECT_EQ(parsed->address, *expected);
  }
  const net::socks::endpoint none;
  EXPECT_EQ(none.address.address().to_string(), "0.0.0.0");
  EXPECT_EQ(none.address.port(), 0);
  EXPECT_EQ(none.version, version::socks4a);
}

TEST(NetParse, PercentDecoding) {
  const struct {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {{"", true, ""},        {"abc", true, "abc"}, {"%41%62", true, "Ab"}, {"%2541", true, "%41"},
               {"%ff", true, "\xff"}, {"%FF", true, "\xff"}, {"%", false, ""},       {"%4", false, ""},
               {"%g1", false, ""},    {"a%1g", false, ""}};
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(net::percent_decode(text), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(text, c.out) << c.in;
    }
  }
}

TEST(NetParse, ErrorCategory) {
  const struct {
    int value;
    const char* message;
  } cases[] = {{0, "Unknown net::error"},
               {1, "Invalid response signature from DNSSEC enabled domain"},
               {2, "Failed to retrieve desired DNS record"},
               {3, "Expected top-level domain"},
               {4, "Invalid encoding"},
               {5, "Host value is not valid"},
               {6, "Invalid I2P address"},
               {7, "CIDR netmask outside of 0-32 range"},
               {8, "Invalid port value (expected 0-65535)"},
               {9, "Invalid/unsupported scheme was provided"},
               {10, "Invalid Tor address"},
               {11, "User or pass was provided unexpectedly"},
               {12, "Network address not supported"},
               {13, "Unknown net::error"},
               {-1, "Unknown net::error"}};
  for (const auto& c : cases) EXPECT_EQ(net::error_category().message(c.value), c.message) << c.value;
  EXPECT_STREQ(net::error_category().name(), "net::error_category");
  EXPECT_TRUE(net::make_error_code(error::invalid_port) == std::errc::result_out_of_range);
  EXPECT_TRUE(net::make_error_code(error::invalid_netmask) == std::errc::result_out_of_range);
  EXPECT_FALSE(net::make_error_code(error::invalid_host) == std::errc::result_out_of_range);
  EXPECT_TRUE(net::make_error_code(error::invalid_host) == std::error_condition(5, net::error_category()));
  std::ostringstream printed;
  printed << net::make_error_code(error::invalid_host);
  EXPECT_EQ(printed.str(), "net::error_category:5");
  // A result never carries the zero code.
  const expect<int> zero{std::error_code{}};
  EXPECT_FALSE(zero);
  EXPECT_TRUE(zero.error());
}

}  // namespace
