// SOCKS request layouts against an independent packing of the published
// formats (tests/models/socks_request_oracle.py), the refusals, the reply
// checks and the error category.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v6.hpp>

#include "net/i2p_address.h"
#include "net/socks_error.h"
#include "net/socks_request.h"
#include "net/tor_address.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"
#include "string_tools.h"

namespace {

using net::socks::credentials;
using net::socks::request_buffer;
using net::socks::version;
using lattis::net_utils::ipv4_network_address;
using lattis::net_utils::ipv6_network_address;

// Both names also go through tor_address::make and i2p_address::make in AnonymityTargets, so a
// replacement has to be an address those parsers accept, not just a name of the same length.
const std::string socks_tor56 = "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion";
const std::string socks_i2p52 = "ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p";

// Throws on text that does not parse, so a mistyped case stops its test instead of quietly packing
// address 0.
ipv4_network_address ipv4(const std::string& text, std::uint16_t port) {
  std::uint32_t ip = 0;
  if (!lattis::string_tools::ipv4_string_to_int(text, ip)) throw std::invalid_argument(text);
  return {ip, port};
}

ipv6_network_address ipv6(const std::string& text, std::uint16_t port) {
  return {boost::asio::ip::make_address_v6(text), port};
}

// Stops at prepared_size(), so bytes left in the buffer by a longer earlier request do not enter
// the comparison.
std::string prepared_hex(const request_buffer& out) { return test_support::hex(out.bytes.data(), out.prepared_size()); }

// One row drives both sides: `kind` picks the call in prepare() and the format the oracle packs.
// The user and password count only when with_credentials is true.
struct layout_case {
  std::string kind;  // as the oracle reads it
  version ver;
  std::string host;
  std::uint16_t port;
  bool with_credentials;
  std::string user, password;
};

// Kinds v4 and v5-ipv4 share a call because the version argument separates their layouts. Kinds
// v4a and v5-name reach the last line, and so would a misspelt kind, which would then be packed as
// a host name. A resolve row passes neither its port nor its credentials.
bool prepare(request_buffer& out, const layout_case& c) {
  const credentials auth{c.user, c.password};
  // A null pointer and a pointer to two empty strings are different inputs that must give the same
  // request; the rows with true and two empty strings cover the second.
  const credentials* given = c.with_credentials ? &auth : nullptr;
  if (c.kind == "v4" || c.kind == "v5-ipv4") return net::socks::prepare_connect(out, c.ver, ipv4(c.host, c.port), given);
  if (c.kind == "v5-ipv6") return net::socks::prepare_connect(out, c.ver, ipv6(c.host, c.port), given);
  if (c.kind == "resolve") return net::socks::prepare_resolve(out, c.ver, c.host);
  return net::socks::prepare_connect(out, c.ver, c.host, c.port, given);
}

TEST(SocksRequest, LayoutsMatchIndependentPacking) {
  // A SOCKS4a request is 8 fixed bytes, the zero ending an empty user id, then the name and its
  // zero: 8 + 1 + 1014 + 1 = 1024. One more character is refused in the Refusals test.
  const std::string long_v4a(1014, 'n');
  // SOCKS5 sends these lengths in one byte, so 255 is the longest name, user or password that
  // fits; 256 is among the refusals.
  const std::string name255(255, 'h'), user255(255, 'u'), pass255(255, 'p');
  const std::vector<layout_case> cases = {
      {"v4", version::socks4, "1.2.3.4", 80, false, "", ""},
      {"v4", version::socks4a, "10.0.0.255", 65535, false, "", ""},
      {"v4", version::socks4a_tor, "0.0.0.1", 0, true, "", ""},  // empty credentials are none
      {"v4a", version::socks4a, "a.onion", 80, false, "", ""},
      {"v4a", version::socks4a_tor, socks_tor56, 18080, false, "", ""},
      {"v4a", version::socks4a, long_v4a, 1, false, "", ""},  // fills the buffer exactly
      {"v4a", version::socks4a, "", 80, false, "", ""},
      {"resolve", version::socks4a_tor, "example.onion", 0, false, "", ""},
      {"v5-ipv4", version::socks5, "1.2.3.4", 80, false, "", ""},
      {"v5-ipv4", version::socks5, "192.168.1.2", 443, true, "user", "secret"},
      {"v5-ipv6", version::socks5, "2001:db8::1", 8080, false, "", ""},
      {"v5-ipv6", version::socks5, "::ffff:1.2.3.4", 1, true, "", "p"},
      {"v5-name", version::socks5, "a.onion", 80, false, "", ""},
      {"v5-name", version::socks5, "a.onion", 80, true, "u", ""},
      {"v5-name", version::socks5, name255, 65535, true, user255, pass255},
      {"v5-name", version::socks5, "a.onion", 80, true, "", ""},  // empty credentials are none
  };
  std::vector<std::string> input;
  for (const layout_case& c : cases) {
    // Credentials are absent only if both parts are empty. A lone password, as in the row with
    // user \"\" and password \"p\", is sent to the oracle as an empty field followed by p, not as
    // dashes.
    const bool none = !c.with_credentials || (c.user.empty() && c.password.empty());
    input.push_back(c.kind + "\t" + c.host + "\t" + std::to_string(c.port) + "\t" + (none ? "-" : c.user) + "\t" +
                    (none ? "-" : c.password));
  }
  // The script runs once for the whole table and its answers are matched to the cases by position,
  // so the size check must come before expected[i] is read.
  const auto expected = test_support::run_python_script_on_lines("socks_request_oracle.py", input);
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Cut to 80 characters because some rows carry names of 255 or 1014 characters.
    SCOPED_TRACE(input[i].substr(0, 80));
    request_buffer out;
    ASSERT_TRUE(prepare(out, cases[i]));
    EXPECT_EQ(prepared_hex(out), expected[i]);
  }
}

// Fixes where the three parts end, which the joined bytes of the layout test cannot show. Head:
// version 5, two methods, 0 and 2, so 4 bytes. Authentication: version 1, length 1, u, length 0,
// again 4. Connect: 4 fixed bytes, a length byte, 7 of name and 2 of port, 14 in all.
TEST(SocksRequest, PartLengthsSplitTheSocks5Request) {
  request_buffer out;
  const credentials auth{"u", ""};
  ASSERT_TRUE(net::socks::prepare_connect(out, version::socks5, "a.onion", 80, &auth));
  EXPECT_EQ(out.head_size, 4);
  EXPECT_EQ(out.auth_size, 4);
  EXPECT_EQ(out.connect_size, 14);
  EXPECT_EQ(prepared_hex(out), "05020002" "01017500" "0501000307612e6f6e696f6e0050");

  // Reuses the buffer that held the 22-byte SOCKS5 request. The 9-byte SOCKS4 request has one
  // part, so the two later lengths must return to 0; stale ones would make prepared_size() take in
  // old bytes.
  ASSERT_TRUE(net::socks::prepare_connect(out, version::socks4, ipv4("1.2.3.4", 80), nullptr));
  EXPECT_EQ(prepared_hex(out), "040100500102030400");
  EXPECT_EQ(out.auth_size + out.connect_size, 0);
}

// An address object must give the same bytes as its host name and port passed as plain values. The
// name form is itself held against the oracle in LayoutsMatchIndependentPacking, so equality here
// is enough.
TEST(SocksRequest, AnonymityTargets) {
  const auto tor = net::tor_address::make(socks_tor56 + ":8080");
  const auto i2p = net::i2p_address::make(socks_i2p52);
  // Both results are dereferenced below, so a failed parse has to end the test here.
  ASSERT_TRUE(tor && i2p);
  request_buffer out;
  ASSERT_TRUE(net::socks::prepare_connect(out, version::socks4a, *tor, nullptr));
  request_buffer by_name;
  ASSERT_TRUE(net::socks::prepare_connect(by_name, version::socks4a, socks_tor56, 8080, nullptr));
  EXPECT_EQ(prepared_hex(out), prepared_hex(by_name));

  // I2P has no ports; the proxy is always asked for port 1.
  ASSERT_TRUE(net::socks::prepare_connect(out, version::socks5, *i2p, nullptr));
  ASSERT_TRUE(net::socks::prepare_connect(by_name, version::socks5, socks_i2p52, 1, nullptr));
  EXPECT_EQ(prepared_hex(out), prepared_hex(by_name));
}

// Each refused call runs on a buffer that already holds a good request, which lets the test see
// what the refusal did to it as well as that it returned false.
TEST(SocksRequest, Refusals) {
  const credentials user{"u", ""};
  const credentials password{"", "p"};
  const std::string name1015(1015, 'n'), text256(256, 'x');
  const credentials long_user{text256, "p"};
  const credentials long_password{"u", text256};
  // `clears`: a refusal for length leaves nothing prepared; one for the
  // version or for credentials leaves the earlier request as it was.
  struct refusal {
    const char* name;
    std::function<bool(request_buffer&)> prepare;
    bool clears;
  };
  // The lambdas that capture by reference use the long strings and credentials declared above,
  // which outlive this table. The two casts make version values that the code must turn down
  // instead of picking a layout for them.
  const std::vector<refusal> cases = {
      {"ipv6 through socks4a", [](request_buffer& b) { return net::socks::prepare_connect(b, version::socks4a, ipv6("::1", 1), nullptr); }, false},
      {"ipv6 through socks4", [](request_buffer& b) { return net::socks::prepare_connect(b, version::socks4, ipv6("::1", 1), nullptr); }, false},
      {"name through socks4", [](request_buffer& b) { return net::socks::prepare_connect(b, version::socks4, "a.onion", 80, nullptr); }, false},
      {"user with socks4", [&](request_buffer& b) { return net::socks::prepare_connect(b, version::socks4, ipv4("1.2.3.4", 1), &user); }, false},
      {"password with socks4a name", [&](request_buffer& b) { return net::socks::prepare_connect(b, version::socks4a, "a", 1, &password); }, false},
      {"unknown version", [](request_buffer& b) { return net::socks::prepare_connect(b, static_cast<version>(4), ipv4("1.2.3.4", 1), nullptr); }, false},
      {"unknown version name", [](request_buffer& b) { return net::socks::prepare_connect(b, static_cast<version>(200), "a", 1, nullptr); }, false},
      {"tor placeholder", [](request_buffer& b) { return net::socks::prepare_connect(b, version::socks5, net::tor_address::unknown(), nullptr); }, false},
      {"i2p placeholder", [](request_buffer& b) { return net::socks::prepare_connect(b, version::socks5, net::i2p_address::unknown(), nullptr); }, false},
      {"resolve without tor", [](request_buffer& b) { return net::socks::prepare_resolve(b, version::socks4a, "a"); }, false},
      {"socks4a name of 1015", [&](request_buffer& b) { return net::socks::prepare_connect(b, version::socks4a, name1015, 1, nullptr); }, true},
      {"resolve name of 1015", [&](request_buffer& b) { return net::socks::prepare_resolve(b, version::socks4a_tor, name1015); }, true},
      {"socks5 name of 256", [&](request_buffer& b) { return net::socks::prepare_connect(b, version::socks5, text256, 1, nullptr); }, true},
      {"socks5 user of 256", [&](request_buffer& b) { return net::socks::prepare_connect(b, version::socks5, ipv4("1.2.3.4", 1), &long_user); }, true},
      {"socks5 password of 256", [&](request_buffer& b) { return net::socks::prepare_connect(b, version::socks5, ipv6("::1", 1), &long_password); }, true},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    request_buffer out;
    // The earlier request is not empty, so \"cleared\" (size 0) and \"left as it was\" (same hex)
    // cannot be mistaken for each other.
    ASSERT_TRUE(net::socks::prepare_connect(out, version::socks5, "earlier.onion", 80, nullptr));
    const std::string before = prepared_hex(out);
    EXPECT_FALSE(c.prepare(out));
    if (c.clears)
      EXPECT_EQ(out.prepared_size(), 0u);
    else
      EXPECT_EQ(prepared_hex(out), before);
  }
}

// For codes written as numbers in the tables, such as 256 or 0x99.
boost::system::error_code socks_error(int value) { return {value, net::socks::error_category()}; }

TEST(SocksReply, Checks) {
  using net::socks::error;
  struct reply_case {
    const char* name;
    std::string bytes;
    // The check gets a bare pointer and no length, so a row must hold as many bytes as its reply
    // has: 8 for v4, 2 for the method and the authentication status, 4 for the connect head.
    std::function<boost::system::error_code(const std::uint8_t*)> check;
    boost::system::error_code expected;
  };
  const auto v4 = [](const std::uint8_t* r) { return net::socks::check_v4_reply(r); };
  // Returns a check bound to one setting. The inner lambda copies auth_prepared because the
  // parameter is gone by the time the table runs. The use_auth result is dropped here and tested
  // at the end.
  const auto method = [](bool auth_prepared) {
    return [auth_prepared](const std::uint8_t* r) {
      bool use_auth = false;
      return net::socks::check_v5_method(r, auth_prepared, use_auth);
    };
  };
  const auto status = [](const std::uint8_t* r) { return net::socks::check_v5_auth_status(r); };
  const auto head = [](const std::uint8_t* r) {
    std::size_t tail = 0;
    return net::socks::check_v5_connect_head(r, tail);
  };
  // A v4 failure is reported as the reply code plus one, which keeps 0 free to mean success: code
  // 0 becomes 1, server_failure, and 0xff becomes 255 + 1 = 256. Code 0x5a is the grant. SOCKS5
  // connect codes are used unchanged, so 5 is connection_refused and 0x99 stays 0x99.
  const std::vector<reply_case> cases = {
      {"v4 granted", "005a000000000000", v4, {}},
      {"v4 granted, rest ignored", "005affffffffffff", v4, {}},
      {"v4 rejected", "005b000000000000", v4, error::request_rejected},
      {"v4 identd unreachable", "005c000000000000", v4, error::identd_unreachable},
      {"v4 identd mismatch", "005d000000000000", v4, error::identd_user_mismatch},
      {"v4 code 0 is not success", "0000000000000000", v4, error::server_failure},
      {"v4 code 255", "00ff000000000000", v4, socks_error(256)},
      {"v4 wrong version", "045a000000000000", v4, error::bad_reply_version},
      {"method none", "0500", method(false), {}},
      {"method password offered", "0502", method(true), {}},
      {"method password not offered", "0502", method(false), error::authentication_failed},
      {"no acceptable method", "05ff", method(true), error::authentication_failed},
      {"method wrong version", "0400", method(false), error::bad_reply_version},
      {"auth accepted", "0100", status, {}},
      {"auth refused", "0101", status, error::authentication_failed},
      {"auth wrong version", "0500", status, error::bad_reply_version},
      {"connect ipv4", "05000001", head, {}},
      {"connect ipv6", "05000004", head, {}},
      {"connect refused", "05050001", head, error::connection_refused},
      {"connect unknown code", "05990001", head, socks_error(0x99)},
      {"connect bound name", "05000003", head, error::bad_reply_version},
      {"connect unknown address type", "05000000", head, error::bad_reply_version},
      {"connect wrong version", "04000001", head, error::bad_reply_version},
  };
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Named, not a temporary, because the check reads through a pointer into it.
    const std::string bytes = test_support::string_from_hex(c.bytes);
    EXPECT_EQ(c.check(reinterpret_cast<const std::uint8_t*>(bytes.data())), c.expected);
  }

  // The tail is what remains to be read after the 4-byte head: address plus 2 bytes of port, so 16
  // + 2 = 18 for IPv6 and 4 + 2 = 6 for IPv4.
  std::size_t tail = 0;
  const std::uint8_t v6_head[] = {5, 0, 0, 4};
  ASSERT_FALSE(net::socks::check_v5_connect_head(v6_head, tail));
  EXPECT_EQ(tail, 18u);
  const std::uint8_t v4_head[] = {5, 0, 0, 1};
  ASSERT_FALSE(net::socks::check_v5_connect_head(v4_head, tail));
  EXPECT_EQ(tail, 6u);
  // Starts false, so the true expected below can only have been set by the check.
  bool use_auth = false;
  const std::uint8_t chose_password[] = {5, 2};
  ASSERT_FALSE(net::socks::check_v5_method(chose_password, true, use_auth));
  EXPECT_TRUE(use_auth);
}

TEST(SocksError, MessagesAndConditions) {
  namespace errc = boost::system::errc;
  const auto generic = [](errc::errc_t value) { return errc::make_error_condition(value); };
  // A value the category does not map keeps its own number and category as its condition.
  const auto own = [](int value) { return boost::system::error_condition{value, net::socks::error_category()}; };
  struct error_case {
    int value;
    const char* message;
    boost::system::error_condition condition;
  };
  // Values 1 to 8 are SOCKS5 reply codes, and 92 to 94 are SOCKS4 codes 91 to 93 plus one. 256 is
  // the largest value a SOCKS4 reply can give: it has no message of its own but still counts as a
  // protocol error. 261, 0 and -1 lie outside the known values and stay unmapped.
  const std::vector<error_case> cases = {
      {1, "Socks general server failure", generic(errc::protocol_error)},
      {2, "Socks connection not allowed by ruleset", generic(errc::protocol_error)},
      {3, "Socks network unreachable", generic(errc::host_unreachable)},
      {4, "Socks host unreachable", generic(errc::protocol_error)},
      {5, "Socks connection refused", generic(errc::connection_refused)},
      {6, "Socks TTL expired", generic(errc::protocol_error)},
      {7, "Socks command not supported", generic(errc::protocol_error)},
      {8, "Socks address type not supported", generic(errc::protocol_error)},
      {92, "Socks request rejected or failed", generic(errc::protocol_error)},
      {93, "Socks request rejected because server cannot connect to identd on the client", generic(errc::protocol_error)},
      {94, "Socks request rejected because the client program and identd report different user-ids",
       generic(errc::protocol_error)},
      {256, "Unknown net::socks::error", generic(errc::protocol_error)},
      {257, "Socks authentication failure", own(257)},
      {258, "Socks boost::async_read read fewer bytes than expected", generic(errc::io_error)},
      {259, "Socks boost::async_write wrote fewer bytes than expected", generic(errc::io_error)},
      {260, "Socks server returned unexpected version in reply", generic(errc::protocol_error)},
      {261, "Unknown net::socks::error", own(261)},
      {0, "Unknown net::socks::error", own(0)},
      {-1, "Unknown net::socks::error", own(-1)},
  };
  const auto& category = net::socks::error_category();
  EXPECT_STREQ(category.name(), "net::socks::error_category");
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(category.message(c.value), c.message);
    EXPECT_EQ(category.default_error_condition(c.value), c.condition);
  }
  // This equality goes through the default condition, so it holds although the code belongs to the
  // SOCKS category; the next line checks that category by address, which is how categories are
  // compared.
  EXPECT_EQ(make_error_code(net::socks::error::short_read), boost::system::errc::io_error);
  EXPECT_EQ(&make_error_code(net::socks::error::short_read).category(), &category);
}

}  // namespace
