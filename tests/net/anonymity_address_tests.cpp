/*
 * Checks how Tor and I2P addresses are parsed, printed, ordered and stored. Text goes through
 * make, which gives either an address or an error code; the address is then wrapped in a
 * network_address, the handle shared by all address kinds, and travels through store and load on a
 * portable_storage document. Three valid names are the base of the tables, and many refused rows
 * are cut or altered from them so that they differ from a good name in one respect. The unknown
 * address of each kind takes the same path, as it has a printed and a stored form too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "net/error.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "lattis/portable_storage_fixtures.h"
#include "storages/portable_storage.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

using lattis::net_utils::network_address;
using lattis::serialization::portable_storage;
using net::error;
using net::i2p_address;
using net::tor_address;

namespace {

// The digits in these three names count the characters before the suffix, and the tables rely on
// them when they cut with substr. All are in lower case, the form in which addresses are printed.
const std::string tor56 = "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion";
const std::string tor16 = "expyuzz4wqqyqhjn.onion";
const std::string i2p52 = "ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p";

// Changes ASCII letters only, whatever the locale. The suffix is raised as well, so inputs made
// with this also show that ".ONION" and ".B32.I2P" are recognised.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TEST(TorAddress, Make) {
  // The default port applies when the text has no port or nothing after the colon. An explicit
  // ":0" overrides it and is then left out when printing. Names use the base32 letters a to z and
  // 2 to 7, so 0, 1, 8 and 9 are refused even when the length is right. ".onion" has its suffix
  // but no name, while "onion" lacks the dot and so the suffix.
  const struct {
    std::string text;
    std::uint16_t default_port;
    error refused;
    std::string str;
  } cases[] = {
      {tor56 + ":18083", 1, {}, tor56 + ":18083"},
      {upper(tor56) + ":18083", 1, {}, tor56 + ":18083"},
      {tor56, 18083, {}, tor56 + ":18083"},
      {tor56 + ":", 18083, {}, tor56 + ":18083"},
      {tor56 + ":0", 18083, {}, tor56},
      {tor56 + ":65535", 1, {}, tor56 + ":65535"},
      {tor56 + ":65536", 1, error::invalid_port, ""},
      {tor56 + ":x", 1, error::invalid_port, ""},
      {tor56 + ":70000", 1, error::invalid_port, ""},
      {tor16, 0, {}, tor16},
      {"a" + tor56, 1, error::invalid_tor_address, ""},
      {tor56.substr(1), 1, error::invalid_tor_address, ""},
      {"1" + tor56.substr(1), 1, error::invalid_tor_address, ""},
      {"8" + tor56.substr(1), 1, error::invalid_tor_address, ""},
      {"9" + tor56.substr(1), 1, error::invalid_tor_address, ""},
      {"0" + tor56.substr(1), 1, error::invalid_tor_address, ""},
      {"-" + tor16.substr(1), 1, error::invalid_tor_address, ""},
      {tor56.substr(0, 56) + ".onio", 1, error::expected_top_level_domain, ""},
      {tor56.substr(0, 56) + ".i2p", 1, error::expected_top_level_domain, ""},
      {"onion", 1, error::expected_top_level_domain, ""},
      {".onion", 1, error::invalid_tor_address, ""},
      {"", 1, error::expected_top_level_domain, ""},
      // The suffix is checked before the port.
      {"example.com:x", 1, error::expected_top_level_domain, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto made = tor_address::make(c.text, c.default_port);
    // A default error marks a row that must be accepted. Refused rows leave the loop here, since
    // there is no address to look at.
    if (c.refused != error{}) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), net::make_error_code(c.refused)) << made.error().message();
      continue;
    }
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->str(), c.str);
    EXPECT_TRUE(made->is_blockable());
    EXPECT_FALSE(made->is_unknown());
  }
}

TEST(I2pAddress, Make) {
  // Whatever follows the colon is ignored, even when it is no number. Only the base32 form is
  // taken: "name.i2p" ends in ".i2p" but not in ".b32.i2p", so it fails on the suffix and not on
  // the name.
  const struct {
    std::string text;
    error refused;
  } cases[] = {
      {i2p52, {}},
      {upper(i2p52), {}},
      {i2p52 + ":", {}},
      {i2p52 + ":not a port", {}},
      {i2p52 + ":18080", {}},
      {"a" + i2p52, error::invalid_i2p_address},
      {i2p52.substr(1), error::invalid_i2p_address},
      {"1" + i2p52.substr(1), error::invalid_i2p_address},
      {i2p52.substr(0, 52) + ".i2p", error::expected_top_level_domain},
      {"name.i2p", error::expected_top_level_domain},
      {"b32.i2p", error::expected_top_level_domain},
      {".b32.i2p", error::invalid_i2p_address},
      {"", error::expected_top_level_domain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto made = i2p_address::make(c.text);
    if (c.refused != error{}) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), net::make_error_code(c.refused)) << made.error().message();
      continue;
    }
    ASSERT_TRUE(made) << made.error().message();
    // All accepted spellings lead to the same address: lower case, no port in the text, and a
    // port() of 1 even where the input said 18080.
    EXPECT_EQ(made->str(), i2p52);
    EXPECT_EQ(made->host_str(), i2p52);
    EXPECT_EQ(made->port(), 1);
  }
}

// Names built the way the networks build them, by an independent generator.
// The name's checksum and version are not looked at: a node only hands the
// name to its proxy, which judges it.
TEST(AnonymityAddress, NamesFromTheNetworksGenerators) {
  const std::uint64_t seed = test_support::test_seed("NamesFromTheNetworksGenerators");
  const auto lines = test_support::run_python_script("onion_names.py", {std::to_string(seed % 1000000007), "20"});
  // Asking for 20 yields 40 lines. The fixed count keeps a generator that printed nothing from
  // passing as an empty loop.
  ASSERT_EQ(lines.size(), 40u);
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string kind, name;
    fields >> kind >> name;
    if (kind == "tor") {
      // The name goes in as upper case and is compared with the generator's own spelling, so the
      // lowering of case is tested on fresh names too.
      const auto made = tor_address::make(upper(name) + ":18083", 0);
      ASSERT_TRUE(made) << name;
      EXPECT_EQ(made->host_str(), name);
      EXPECT_EQ(made->port(), 18083);
      std::string wrong_checksum = name;
      // A 56-character name encodes 35 bytes: a 32-byte key, a 2-byte checksum and a version byte.
      // Character 53 holds bits 265 to 269, inside the checksum's bits 256 to 271. Choosing
      // between 'a' and 'b' always changes the character and stays within the alphabet.
      wrong_checksum[53] = wrong_checksum[53] == 'a' ? 'b' : 'a';
      EXPECT_TRUE(tor_address::make(wrong_checksum, 0)) << wrong_checksum;
    } else {
      ASSERT_EQ(kind, "i2p");
      const auto made = i2p_address::make(name);
      ASSERT_TRUE(made) << name;
      EXPECT_EQ(made->host_str(), name);
    }
  }
}

TEST(AnonymityAddress, BehindTheHandle) {
  // The results are dereferenced without a check, which relies on these names being accepted, as
  // the Make tests establish. The port in the text wins over the default of 0, which therefore
  // only counts for the short name.
  const network_address tor80 = *tor_address::make(tor56 + ":80", 0);
  const network_address tor81 = *tor_address::make(tor56 + ":81", 0);
  const network_address tor16_0 = *tor_address::make(tor16, 0);
  const network_address i2p = *i2p_address::make(i2p52);

  // These ids are part of the stored form: Loading below picks the Tor kind by writing a "type" of
  // 4. Changing them would also change the order of the kinds.
  EXPECT_EQ(tor80.get_type_id(), 4);
  EXPECT_EQ(tor80.get_zone(), lattis::net_utils::zone::tor);
  EXPECT_EQ(i2p.get_type_id(), 3);
  EXPECT_EQ(i2p.get_zone(), lattis::net_utils::zone::i2p);
  EXPECT_EQ(i2p.port(), 1);
  EXPECT_EQ(i2p.str(), i2p52);
  EXPECT_EQ(tor16_0.str(), tor16) << "port 0 prints no port";
  // The key leaves out the port, so connections from one host count together whatever their ports.
  EXPECT_EQ(lattis::net_utils::host_limit_key(tor80), tor56);
  for (const network_address& a : {tor80, tor16_0, i2p}) {
    EXPECT_FALSE(a.is_loopback());
    EXPECT_FALSE(a.is_local());
    EXPECT_TRUE(a.is_blockable());
  }

  // The port is ignored when hosts are compared, but it counts for equality and for order, where
  // it decides between equal names.
  EXPECT_TRUE(tor80.same_host_as(tor81));
  EXPECT_FALSE(tor80 == tor81);
  EXPECT_TRUE(tor80 < tor81);
  EXPECT_FALSE(tor81 < tor80);
  EXPECT_TRUE(tor80 == network_address(*tor_address::make(upper(tor56) + ":80", 0)));
  EXPECT_TRUE(tor16_0 < tor80) << "'e' sorts before 'v'";
  // Kinds order by type id: IPv4, IPv6, I2P, Tor.
  EXPECT_TRUE(i2p < tor16_0);
  EXPECT_TRUE(network_address(lattis::net_utils::ipv4_network_address{1, 1}) < i2p);
  EXPECT_FALSE(i2p.same_host_as(tor80));

  const network_address unknown_tor = tor_address::unknown();
  const network_address unknown_i2p = i2p_address::unknown();
  EXPECT_FALSE(unknown_tor.is_blockable());
  EXPECT_FALSE(unknown_i2p.is_blockable());
  // Loading accepts this same text as a stored host, so the wording is more than a label for logs.
  EXPECT_EQ(unknown_tor.str(), "<unknown tor host>");
  EXPECT_EQ(unknown_i2p.str(), "<unknown i2p host>");
  EXPECT_STREQ(tor_address::unknown_str(), "<unknown tor host>");
  EXPECT_STREQ(i2p_address::unknown_str(), "<unknown i2p host>");
  EXPECT_TRUE(tor_address::unknown().is_unknown());
}

// Round trips through the binary document, as peer lists travel.
TEST(AnonymityAddress, KeyValueRoundTrips) {
  // The set covers a port, no port, an I2P name and both unknown addresses, whose text make would
  // not take as a name.
  const network_address cases[] = {*tor_address::make(tor56 + ":18083", 0), *tor_address::make(tor16, 0),
                                   *i2p_address::make(i2p52), tor_address::unknown(), i2p_address::unknown()};
  for (const auto& original : cases) {
    SCOPED_TRACE(original.str());
    portable_storage document;
    ASSERT_TRUE(original.store(document));
    portable_storage reread;
    // The bytes are read into a fresh document, so nothing held in memory by the first one can
    // help the comparison.
    ASSERT_TRUE(reread.load_from_binary(lattis::strspan(ps_test::stored_bytes(document))));
    network_address loaded;
    ASSERT_TRUE(loaded.load(reread));
    EXPECT_TRUE(loaded == original) << loaded.str();
    EXPECT_EQ(loaded.get_type_id(), original.get_type_id());
  }
  portable_storage document;
  ASSERT_TRUE(network_address(*i2p_address::make(i2p52)).store(document));
  auto* addr = document.open_section("addr", nullptr, false);
  ASSERT_NE(addr, nullptr);
  std::uint16_t port = 0;
  ASSERT_TRUE(document.get_value("port", port, addr));
  // An I2P address stores a port although its text never shows one, and the stored value is the
  // same constant that port() gives.
  EXPECT_EQ(port, 1);
}

// A section holding "host" and "port" as given (absent when null).
template <typename T>
std::pair<bool, T> load_from(const char* host, const std::uint16_t* port) {
  portable_storage document;
  auto* section = document.open_section("addr", nullptr, true);
  if (host) document.set_value("host", std::string(host), section);
  if (port) document.set_value("port", *port, section);
  // Starting from unknown, a load that fails must still end as unknown, and not as an address with
  // just some of its fields filled.
  T value = T::unknown();
  const bool loaded = value.load(document, section);
  return {loaded, value};
}

TEST(AnonymityAddress, Loading) {
  const std::uint16_t p80 = 80;
  // A full Tor address has 56 + 6 = 62 characters, so this host is one longer than any valid one.
  const std::string too_long_tor(63, 'a');
  const std::string upper_tor = upper(tor56);
  // A missing port is accepted and read as 0, so none is printed, while a missing host is refused.
  // The unknown text loads as the unknown address and even keeps its port.
  const struct {
    const char* host;
    const std::uint16_t* port;
    bool loaded;
    std::string str;
  } tor_cases[] = {
      {tor56.c_str(), &p80, true, tor56 + ":80"},
      {upper_tor.c_str(), &p80, true, tor56 + ":80"},
      {tor56.c_str(), nullptr, true, tor56},
      {nullptr, &p80, false, "<unknown tor host>"},
      {too_long_tor.c_str(), &p80, false, "<unknown tor host>"},
      {"abc.onion", &p80, false, "<unknown tor host>"},
      {"<unknown tor host>", &p80, true, "<unknown tor host>:80"},
  };
  for (const auto& c : tor_cases) {
    const auto result = load_from<tor_address>(c.host, c.port);
    // A null host is a valid row here, but it must not be streamed as a C string, hence the
    // substitute text.
    EXPECT_EQ(result.first, c.loaded) << (c.host ? c.host : "(none)");
    EXPECT_EQ(result.second.str(), c.str);
  }
  // The longest I2P address has 52 + 8 = 60 characters, again one fewer than this.
  const std::string too_long_i2p(61, 'a');
  const struct {
    const char* host;
    bool loaded;
    std::string str;
  } i2p_cases[] = {
      {i2p52.c_str(), true, i2p52},
      {nullptr, false, "<unknown i2p host>"},
      {too_long_i2p.c_str(), false, "<unknown i2p host>"},
      {"name.i2p", false, "<unknown i2p host>"},
      {"<unknown i2p host>", true, "<unknown i2p host>"},
  };
  for (const auto& c : i2p_cases) {
    // Each row is given a stored port of 80, and none of the expected texts shows it: an I2P
    // address does not take its port from the document.
    const auto result = load_from<i2p_address>(c.host, &p80);
    EXPECT_EQ(result.first, c.loaded) << (c.host ? c.host : "(none)");
    EXPECT_EQ(result.second.str(), c.str);
  }

  // Behind the handle, a host that does not load fails the whole address.
  portable_storage document;
  // The type value 4 selects Tor, so the section below is read as a Tor address.
  document.set_value("type", std::uint8_t{4}, nullptr);
  auto* addr = document.open_section("addr", nullptr, true);
  document.set_value("host", std::string("abc.onion"), addr);
  network_address address;
  EXPECT_FALSE(address.load(document));
  // The handle is left empty; it does not fall back to the unknown Tor address as the plain type
  // does.
  EXPECT_TRUE(address.empty());
  // A "port" of the wrong kind is a refused conversion, reported, not thrown.
  document.set_value("host", tor56, addr);
  // The host is a good one by now, so the refusal can only come from the port: the text "80" is
  // not turned into a number.
  document.set_value("port", std::string("80"), addr);
  EXPECT_FALSE(address.load(document));
}

}  // namespace
