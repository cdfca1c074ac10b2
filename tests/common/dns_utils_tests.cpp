/*
 * Tests the DNS helpers from the bottom up: record bytes to text, addresses taken from TXT
 * records, the choice of servers when a DNSResolver is built, and queries with their DNSSEC flags.
 * Most tests replace the network with a query callback or a scripted_resolver; a few run real
 * libunbound on local data or on a closed loopback port. The public resolvers, the probe host and
 * the resolver instance are shared by the whole process, so tests that change them put them back
 * before they end. log_capture objects are created just before the step whose lines matter.
 */
#include "common/dns_utils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unbound.h>

#include "support/dns_fake_answers.h"
#include "support/log_capture.h"

using test_support::bogus_txt;
using test_support::failed_answer;
using test_support::insecure_txt;
using test_support::log_capture;
using test_support::scripted_resolver;
using test_support::secure_txt;
using tools::DNSResolver;
using tools::dns_raw_answer;

namespace {

// Takes ints so that values above 127 can be written without a cast at each use. Zero bytes are
// kept, which a string built from a plain literal would lose at the first one.
std::string byte_string(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out.push_back(static_cast<char>(v));
  return out;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Replaces the resolver settings for one scope.
class scoped_resolver_settings {
 public:
  // The members are initialised with the current settings before the body replaces them. Reading
  // them any later would save the new values, and the destructor would restore nothing.
  scoped_resolver_settings(std::vector<std::string> servers, std::string probe_host)
      : m_servers(tools::dns_utils::default_public_resolvers()), m_probe_host(tools::dns_utils::dnssec_probe_host()) {
    tools::dns_utils::set_default_public_resolvers(std::move(servers));
    tools::dns_utils::set_dnssec_probe_host(std::move(probe_host));
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
  ~scoped_resolver_settings() {
    tools::dns_utils::set_default_public_resolvers(m_servers);
    tools::dns_utils::set_dnssec_probe_host(m_probe_host);
  }
  // A copy would restore the settings a second time, at a moment of its own, so copying is ruled
  // out.
  scoped_resolver_settings(const scoped_resolver_settings&) = delete;
  scoped_resolver_settings& operator=(const scoped_resolver_settings&) = delete;

 private:
  const std::vector<std::string> m_servers;
  const std::string m_probe_host;
};

// A loopback TCP port that refuses every connection for the object's lifetime:
// the socket holds the port but never listens, so nothing else can take it.
class closed_tcp_port {
 public:
  // A constructor cannot report failure to the test, so any failed step leaves m_port at 0 and the
  // user of the object has to check for that.
  closed_tcp_port() : m_socket(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the zeroed address is 0, which asks the kernel for a free one; getsockname then
    // tells which it was, in network byte order.
    if (m_socket >= 0 && bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      m_port = ntohs(address.sin_port);
  }
  ~closed_tcp_port() {
    // Closing gives the port back, so the object has to outlive everything that relies on the
    // refusal.
    if (m_socket >= 0) close(m_socket);
  }
  closed_tcp_port(const closed_tcp_port&) = delete;
  closed_tcp_port& operator=(const closed_tcp_port&) = delete;
  int port() const { return m_port; }

 private:
  int m_socket;
  int m_port = 0;
};

}  // namespace

// The converters get a pointer and a length and return an empty optional for data they refuse,
// which differs from an empty string: a TXT record of one zero length byte gives "", one with no
// bytes at all gives nothing.
TEST(DnsConverters, RecordDataToText) {
  struct Case {
    const char* name;
    tools::dns_record_converter convert;
    std::string data;
    std::optional<std::string> expected;
  };
  // The length rules differ by type. IPv4 needs at least four bytes and ignores the rest, IPv6
  // needs exactly 16, and TLSA needs at least four and is returned unchanged. TXT drops only the
  // first length byte: the bytes 2 "ab" 2 "cd" become "ab", a byte of value 2, and "cd".
  const Case cases[] = {
      {"ipv4", tools::ipv4_to_string, byte_string({192, 0, 2, 255}), std::string("192.0.2.255")},
      {"ipv4 extra bytes ignored", tools::ipv4_to_string, byte_string({10, 0, 0, 1, 7}), std::string("10.0.0.1")},
      {"ipv4 short", tools::ipv4_to_string, byte_string({10, 0, 0}), std::nullopt},
      {"ipv6 compressed", tools::ipv6_to_string,
       byte_string({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), std::string("2001:db8::1")},
      {"ipv6 loopback", tools::ipv6_to_string, byte_string({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       std::string("::1")},
      // RFC 5952: one zero group is not shortened, the longest run is.
      {"ipv6 single zero group", tools::ipv6_to_string,
       byte_string({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}), std::string("2001:db8:0:1:1:1:1:1")},
      {"ipv6 longest run", tools::ipv6_to_string,
       byte_string({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}), std::string("2001:db8:0:0:1::")},
      {"ipv6 15 bytes", tools::ipv6_to_string, std::string(15, '\0'), std::nullopt},
      {"ipv6 17 bytes", tools::ipv6_to_string, std::string(17, '\0'), std::nullopt},
      {"txt", tools::txt_to_string, byte_string({5}) + "hello", std::string("hello")},
      {"txt empty string", tools::txt_to_string, byte_string({0}), std::string("")},
      {"txt two strings keep the inner length byte", tools::txt_to_string, byte_string({2}) + "ab" + byte_string({2}) + "cd",
       std::string("ab") + byte_string({2}) + "cd"},
      {"txt no data", tools::txt_to_string, "", std::nullopt},
      {"tlsa", tools::tlsa_to_string, byte_string({3, 1, 1, 0xab}), byte_string({3, 1, 1, 0xab})},
      {"tlsa short", tools::tlsa_to_string, byte_string({3, 1, 1}), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.convert(c.data.data(), c.data.size()), c.expected) << c.name;
}

TEST(DnsConverters, RefusedIpv4IsLoggedEscaped) {
  log_capture log;
  // Two bytes are too few for an address, and neither is printable, so the log must show them as
  // \x0a\x01; a raw newline would split the line.
  const std::string data = "\n\x01";
  EXPECT_FALSE(tools::ipv4_to_string(data.data(), data.size()));
  EXPECT_TRUE(log.contains("Invalid IPv4 address: \\x0a\\x01")) << log.text();
}

// Only the first "@" turns into a dot, so "a@b@c" gives "a.b@c". Nothing else is checked: a name
// without "@" and an empty one pass through unchanged.
TEST(DnsAddresses, DnsFormatOfOpenAliasAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"donate@kavrel.invalid", "donate.kavrel.invalid"},
      {"a@b@c", "a.b@c"},
      {"kavrel.invalid", "kavrel.invalid"},
      {"@", "."},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DNSResolver::get_dns_format_from_oa_address(c.first), c.second) << c.first;
}

// An address is accepted by its place and length: after the "oa1:kvl" marker, in the
// recipient_address field, closed by ";", and 95 or 106 characters long. Anything else gives an
// empty string, as the lengths 94 and 96 show.
TEST(DnsAddresses, AddressFromTxtRecord) {
  // Repeated letters are enough because the function does not look at the content of the address,
  // only at its length.
  const std::string standard = repeat('K', 95);
  const std::string integrated = repeat('I', 106);
  const std::pair<std::string, std::string> cases[] = {
      {"oa1:kvl recipient_address=" + standard + ";", standard},
      {"oa1:kvl recipient_address=" + integrated + "; recipient_name=x;", integrated},
      {"junk oa1:kvl tx_description=x; recipient_address=" + standard + ";", standard},
      {"oa1:kvl recipient_address=" + repeat('K', 96) + ";", ""},
      {"oa1:kvl recipient_address=" + repeat('K', 94) + ";", ""},
      {"oa1:kvl recipient_address=" + standard, ""},                 // no ";"
      {"oa1:btc recipient_address=" + standard + ";", ""},           // another currency
      {"recipient_address=" + standard + "; oa1:kvl", ""},           // field before the marker
      {"oa1:kvl recipient=" + standard + ";", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tools::dns_utils::address_from_txt_record(c.first), c.second) << c.first;
}

TEST(DnsAddresses, AddressesFromUrlAndConfirmation) {
  const std::string a = repeat('A', 95), b = repeat('B', 106);
  // The table is keyed by the dotted name, while the calls below use the "@" form, so the look-ups
  // also depend on the conversion between the two.
  scripted_resolver resolver({
      {"donate.kavrel.invalid", secure_txt({"oa1:kvl recipient_address=" + a + ";", "unrelated",
                                        "oa1:kvl recipient_address=" + b + ";"})},
      {"unsigned.kavrel.invalid", insecure_txt({"oa1:kvl recipient_address=" + a + ";"})},
  });

  bool valid = false;
  // The records' order is kept and the unrelated one is dropped, which leaves two addresses out of
  // three records.
  EXPECT_EQ(tools::dns_utils::addresses_from_url("donate@kavrel.invalid", valid), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(valid);
  // Addresses from an unsigned answer are still returned. Only the flag tells them apart, so a
  // caller has to look at it before using them.
  EXPECT_EQ(tools::dns_utils::addresses_from_url("unsigned@kavrel.invalid", valid), (std::vector<std::string>{a}));
  EXPECT_FALSE(valid);

  std::vector<std::string> offered;
  // The callback makes the final choice. It receives the URL as it was typed, all the addresses
  // and the DNSSEC result, and what it returns is the result of the call.
  const std::string chosen = tools::dns_utils::get_account_address_as_str_from_url(
      "donate@kavrel.invalid", valid, [&](const std::string& url, const std::vector<std::string>& addresses, bool ok) {
        EXPECT_EQ(url, "donate@kavrel.invalid");
        EXPECT_TRUE(ok);
        offered = addresses;
        // Picks the last address and not the first, so a function that ignored the callback's
        // answer would be noticed.
        return addresses.back();
      });
  EXPECT_EQ(chosen, b);
  EXPECT_EQ(offered.size(), 2u);

  log_capture log;
  bool called = false;
  // With no address there is nothing to confirm, so the callback must not run and the result is
  // empty. The newline at the end of the URL checks that the logged name is escaped.
  EXPECT_EQ(tools::dns_utils::get_account_address_as_str_from_url(
                "nobody@kavrel.invalid\n", valid,
                [&](const std::string&, const std::vector<std::string>&, bool) {
                  called = true;
                  return std::string("x");
                }),
            "");
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.contains("wrong address: nobody@kavrel.invalid\\x0a")) << log.text();
}

// The value has to match as a whole, case included; a port, a trailing blank or another scheme is
// refused. Each refusal returns an empty list, which the resolver takes as a sign to stay with the
// system configuration.
TEST(DnsPublic, ParsesTheEnvironmentValue) {
  const std::vector<std::string> defaults = tools::dns_utils::default_public_resolvers();
  ASSERT_EQ(defaults.size(), 5u);
  struct Case {
    std::string value;
    std::vector<std::string> expected;
    std::string log_line;
  };
  const Case cases[] = {
      {"tcp", defaults, "Using default public DNS server(s): " + defaults[0] + ", " + defaults[1]},
      {"tcp://192.0.2.53", {"192.0.2.53"}, ""},
      {"tcp://0.0.0.0", {"0.0.0.0"}, ""},
      {"tcp://255.255.255.255", {"255.255.255.255"}, ""},
      {"tcp://192.0.2.53:53", {}, "Invalid DNS_PUBLIC contents, ignored"},
      {"tcp://192.0.2.53 ", {}, "Invalid DNS_PUBLIC contents, ignored"},
      {"udp://192.0.2.53", {}, "Invalid DNS_PUBLIC contents, ignored"},
      {"tcp://192.0.2", {}, "Invalid DNS_PUBLIC contents, ignored"},
      {"TCP", {}, "Invalid DNS_PUBLIC contents, ignored"},
      {"", {}, "Invalid DNS_PUBLIC contents, ignored"},
      {"tcp://192.0.2.256", {}, "Invalid IP: tcp://192.0.2.256, using default"},
      {"tcp://999.1.1.1", {}, "Invalid IP: tcp://999.1.1.1, using default"},
  };
  for (const Case& c : cases) {
    log_capture log;
    EXPECT_EQ(tools::dns_utils::parse_dns_public(c.value), c.expected) << c.value;
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.contains(c.log_line)) << c.value << "\n" << log.text();
    }
  }
}

// How construction chooses its servers: DNS_PUBLIC when it parses, the system
// configuration otherwise, and the built-in public resolvers when the system's
// answer to the probe does not validate (only when DNS_PUBLIC is unset and
// there is a probe name: without one nothing is asked and the system's
// configuration stays).
TEST(DnsResolverSetup, ChoosesServersAndFallsBack) {
  const std::vector<std::string> defaults = tools::dns_utils::default_public_resolvers();
  const std::string probe = "probe.kavrel.test";
  // The first three fields after the name are the input, and the rest is the state expected after
  // construction. An unset dns_public is not the same as an empty one, hence the optional.
  struct Case {
    const char* name;
    std::optional<std::string> dns_public;
    std::string probe_host;
    dns_raw_answer probe_answer;
    bool system_config;
    std::vector<std::string> forwarders;
    bool probed;
    std::string log_line;
  };
  // The rows with an unusable DNS_PUBLIC pair it with a probe answer that would fail. They still
  // expect the system configuration and no probe, so a bad value is not treated as an unset one.
  // The row without a probe name also has a failing answer, to show that it is never asked for.
  const Case cases[] = {
      {"unset, probe validates", std::nullopt, probe, secure_txt({"x"}), true, {}, true, ""},
      {"unset, probe insecure", std::nullopt, probe, insecure_txt({"x"}), false, defaults, true,
       "falling back to TCP with well known DNSSEC resolvers"},
      {"unset, probe bogus", std::nullopt, probe, bogus_txt({"x"}), false, defaults, true,
       "Failed to verify DNSSEC record from " + probe},
      {"unset, probe fails", std::nullopt, probe, failed_answer(), false, defaults, true, ""},
      {"unset, no probe name", std::nullopt, "", failed_answer(), true, {}, false, ""},
      {"tcp", std::string("tcp"), probe, failed_answer(), false, defaults, false, "Using public DNS server(s): "},
      {"one server", std::string("tcp://192.0.2.53"), probe, failed_answer(), false, {"192.0.2.53"}, false,
       "Using public DNS server(s): 192.0.2.53 (TCP)"},
      {"with port", std::string("tcp://192.0.2.53:53"), probe, failed_answer(), true, {}, false,
       "Failed to parse DNS_PUBLIC"},
      {"other scheme", std::string("udp://192.0.2.53"), probe, failed_answer(), true, {}, false,
       "Failed to parse DNS_PUBLIC"},
      {"number above 255", std::string("tcp://192.0.2.300"), probe, failed_answer(), true, {}, false,
       "Failed to parse DNS_PUBLIC"},
      {"tcp, no probe name", std::string("tcp"), "", failed_answer(), false, defaults, false, ""},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so the settings are put back before the next row saves them again.
    scoped_resolver_settings settings(defaults, c.probe_host);
    std::vector<std::pair<std::string, int>> queries;
    DNSResolver::test_options options;
    options.dns_public = c.dns_public;
    options.query = [&](const std::string& host, int type) {
      queries.emplace_back(host, type);
      return c.probe_answer;
    };
    log_capture log;
    // Construction does all the work under test: it adds the anchors, picks the servers and sends
    // the probe through the callback above.
    const auto resolver = DNSResolver::create_for_test(options);
    const DNSResolver::configuration config = resolver->configuration_for_test();
    EXPECT_EQ(config.system_config, c.system_config) << c.name;
    EXPECT_EQ(config.forwarders, c.forwarders) << c.name;
    EXPECT_EQ(config.probed, c.probed) << c.name;
    // Falling back means leaving the system configuration because of the probe. With "tcp" the
    // system configuration is not used either, but nothing was probed, so fell_back has to stay
    // false.
    EXPECT_EQ(config.fell_back, c.probed && !c.system_config) << c.name;
    if (c.probed) {
      // Exactly one query, for the probe host's TXT record; a second attempt or another type would
      // fail here.
      EXPECT_EQ(queries, (std::vector<std::pair<std::string, int>>{{probe, DNSResolver::TYPE_TXT}})) << c.name;
    } else {
      EXPECT_TRUE(queries.empty()) << c.name;
    }
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.contains(c.log_line)) << c.name << "\n" << log.text();
    }
    // The failure message may appear only when a probe was made.
    EXPECT_FALSE(!c.probed && log.contains("Failed to verify DNSSEC record")) << c.name;
    // The anchor is added on each path, whichever servers were chosen, since validation needs it
    // in all cases.
    EXPECT_TRUE(log.contains("adding trust anchor: . IN DS 20326 8 2 ")) << c.name;
  }
}

// The network has no probe name of its own: a name that never resolves (as
// every name under .invalid, answered by the resolver library itself) would
// never validate and would move every node's look-ups to the public
// resolvers. With the built-in settings the system's resolver stays and
// construction asks nothing.
TEST(DnsResolverSetup, BuiltInSettingsKeepTheSystemResolver) {
  // Depends on the tests that changed this setting having restored it, which is what
  // scoped_resolver_settings does.
  EXPECT_EQ(tools::dns_utils::dnssec_probe_host(), "");
  std::vector<std::pair<std::string, int>> queries;
  DNSResolver::test_options options;
  options.query = [&](const std::string& host, int type) {
    queries.emplace_back(host, type);
    // A failing answer would cause the fallback if construction did ask, so the checks below would
    // notice a probe in more than one way.
    return failed_answer();
  };
  const auto resolver = DNSResolver::create_for_test(options);
  const DNSResolver::configuration config = resolver->configuration_for_test();
  EXPECT_TRUE(config.system_config);
  EXPECT_TRUE(config.forwarders.empty());
  EXPECT_FALSE(config.probed);
  EXPECT_FALSE(config.fell_back);
  EXPECT_TRUE(queries.empty());
}

// The anchors must be the root zone's published DS records; Debian's
// dns-root-data package ships the same records independently.
TEST(DnsResolverSetup, TrustAnchorsMatchTheRootZone) {
  std::ifstream file("/usr/share/dns/root.ds");
  // Stops here if the file is absent, because an empty list to compare with would only give a
  // confusing difference further down.
  ASSERT_TRUE(file) << "dns-root-data is not installed";
  std::vector<std::string> published;
  // Blank lines and comments, which start with ";", are not records. The newline is put back on
  // each line just as it is for the logged anchors below, so the two lists compare equal.
  for (std::string line; std::getline(file, line);)
    if (!line.empty() && line[0] != ';')
      published.push_back(line + "\n");

  // The anchors are taken from the log lines that add_anchors writes, so the capture has to exist
  // before that call.
  log_capture log;
  ub_ctx* ctx = ub_ctx_create();
  ASSERT_NE(ctx, nullptr);
  tools::add_anchors(ctx);
  ub_ctx_delete(ctx);
  std::vector<std::string> added;
  std::istringstream lines(log.text());
  const std::string marker = "adding trust anchor: ";
  for (std::string line; std::getline(lines, line);) {
    // Whatever the logger puts before the marker is skipped, and the rest of the line is the
    // record.
    const std::size_t at = line.find(marker);
    if (at != std::string::npos)
      added.push_back(line.substr(at + marker.size()) + "\n");
  }
  // Compares whole vectors: a missing, additional or reordered anchor fails, not just an altered
  // one.
  EXPECT_EQ(added, published);
}

// Shows how the raw answer maps to the two flags: available follows secure, and valid needs secure
// without bogus. The records are returned whatever the flags say.
TEST(DnsResolverQuery, FlagsAndRecordsFollowTheAnswer) {
  struct Case {
    const char* name;
    dns_raw_answer answer;
    std::vector<std::string> records;
    bool available;
    bool valid;
  };
  dns_raw_answer secure_and_bogus = secure_txt({"a"});
  // Both marks are set at once to show that bogus wins for validity while DNSSEC still counts as
  // available.
  secure_and_bogus.bogus = true;
  dns_raw_answer secure_no_data = secure_txt({});
  dns_raw_answer refused_record = secure_txt({"a"});
  // Placed in front of the good record, so a loop that stopped at the first refusal would lose
  // "a".
  refused_record.records.insert(refused_record.records.begin(), std::string());  // no length byte
  // The first row keeps order and duplicates, {"b", "a", "b"}: a single query returns the records
  // as they came, and sorting them into a set is left to the majority look-up.
  const Case cases[] = {
      {"secure", secure_txt({"b", "a", "b"}), {"b", "a", "b"}, true, true},
      {"bogus keeps its records", bogus_txt({"a"}), {"a"}, true, false},
      {"secure and bogus", secure_and_bogus, {"a"}, true, false},
      {"insecure", insecure_txt({"a"}), {"a"}, false, false},
      {"query failed", failed_answer(), {}, false, false},
      {"no data", secure_no_data, {}, true, true},
      {"refused record skipped", refused_record, {"a"}, true, true},
      {"empty string is a record", secure_txt({""}), {""}, true, true},
  };
  for (const Case& c : cases) {
    scripted_resolver resolver({{"host.kavrel.invalid", c.answer}});
    // Start as the opposite of what is expected, so a flag that the call fails to write is caught.
    bool available = !c.available, valid = !c.valid;
    EXPECT_EQ(DNSResolver::instance().get_txt_record("host.kavrel.invalid", available, valid), c.records) << c.name;
    EXPECT_EQ(available, c.available) << c.name;
    EXPECT_EQ(valid, c.valid) << c.name;
  }
}

// A bogus answer is reported with its reason and then handled as usual, so the line for the found
// record follows it in the log.
TEST(DnsResolverQuery, BogusReasonIsLoggedEscaped) {
  dns_raw_answer answer = bogus_txt({"a"});
  // The newline in the reason must come out as \x0a, or the message would break into two log
  // lines.
  answer.why_bogus = "forged\nline";
  scripted_resolver resolver({{"host.kavrel.invalid", answer}});
  log_capture log;
  bool available = false, valid = false;
  DNSResolver::instance().get_txt_record("host.kavrel.invalid", available, valid);
  EXPECT_TRUE(log.contains("Invalid DNSSEC TXT record signature for host.kavrel.invalid: forged\\x0aline")) << log.text();
  EXPECT_TRUE(log.contains("Found TXT record for host.kavrel.invalid")) << log.text();
}

// One scripted answer serves three kinds of query, which shows both the type number asked for (1
// for A, 28 for AAAA, 52 for TLSA) and what each converter makes of the same bytes.
TEST(DnsResolverQuery, TypesAndNamesAsked) {
  std::vector<std::pair<std::string, int>> queries;
  DNSResolver::test_options options;
  // With a server given there is no probe, so the list of queries holds only the three made below.
  options.dns_public = "tcp://127.0.0.1";
  options.query = [&](const std::string& host, int type) {
    queries.emplace_back(host, type);
    dns_raw_answer answer;
    answer.resolved = true;
    answer.secure = true;
    answer.records = {byte_string({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), byte_string({192, 0, 2, 1})};
    return answer;
  };
  const auto resolver = DNSResolver::create_for_test(options);
  bool available = false, valid = false;
  // Each converter takes what fits it: 16 bytes are no IPv4 refusal (only the
  // first four are read), but 4 bytes are no IPv6 address.
  EXPECT_EQ(resolver->get_ipv4("h", available, valid), (std::vector<std::string>{"32.1.13.184", "192.0.2.1"}));
  // Only the 16-byte record is an IPv6 address; the 4-byte one is refused and skipped, so one
  // result is left.
  EXPECT_EQ(resolver->get_ipv6("h", available, valid), (std::vector<std::string>{"2001:db8::1"}));
  // Both records have the four bytes that TLSA needs, so both count. The port and the protocol go
  // in front of the host as "_443._tcp.".
  EXPECT_EQ(resolver->get_tlsa_tcp_record("kavrel.invalid", "443", available, valid).size(), 2u);
  EXPECT_EQ(queries, (std::vector<std::pair<std::string, int>>{
                         {"h", 1}, {"h", 28}, {"_443._tcp.kavrel.invalid", 52}}));
}

// libunbound itself, answering from local data only: a local zone of type
// "static" answers every name under it from the data given, so no query leaves
// the process (the only forwarder is the loopback address, never needed).
TEST(DnsResolverLibunbound, AnswersFromLocalData) {
  DNSResolver::test_options options;
  options.dns_public = "tcp://127.0.0.1";
  // A failed ASSERT in here leaves only the lambda, not the test, so a problem with the local data
  // also shows up in the checks further down.
  options.configure = [](ub_ctx* ctx) {
    ASSERT_EQ(ub_ctx_zone_add(ctx, "kavrel.test", "static"), 0);
    ASSERT_EQ(ub_ctx_data_add(ctx, "host.kavrel.test. 3600 IN A 192.0.2.7"), 0);
    ASSERT_EQ(ub_ctx_data_add(ctx, "host.kavrel.test. 3600 IN AAAA 2001:db8::7"), 0);
    ASSERT_EQ(ub_ctx_data_add(ctx, "host.kavrel.test. 3600 IN TXT \"hello world\""), 0);
    ASSERT_EQ(ub_ctx_data_add(ctx, "two.kavrel.test. 3600 IN TXT \"ab\" \"cd\""), 0);
    ASSERT_EQ(ub_ctx_data_add(ctx, "_443._tcp.host.kavrel.test. 3600 IN TLSA 3 1 1 ABCDEF"), 0);
  };
  const auto resolver = DNSResolver::create_for_test(options);
  // Both start as true, so the false results below must have been written by the query.
  bool available = true, valid = true;
  EXPECT_EQ(resolver->get_ipv4("host.kavrel.test", available, valid), (std::vector<std::string>{"192.0.2.7"}));
  // Local data is not signed: the records come back, marked without DNSSEC.
  EXPECT_FALSE(available);
  EXPECT_FALSE(valid);
  EXPECT_EQ(resolver->get_ipv6("host.kavrel.test", available, valid), (std::vector<std::string>{"2001:db8::7"}));
  EXPECT_EQ(resolver->get_txt_record("host.kavrel.test", available, valid),
            (std::vector<std::string>{"hello world"}));
  // Two strings in one TXT record come back joined with the second one's length byte still between
  // them, the same result as in the converter test.
  EXPECT_EQ(resolver->get_txt_record("two.kavrel.test", available, valid),
            (std::vector<std::string>{std::string("ab") + byte_string({2}) + "cd"}));
  // The hexadecimal text of the zone data arrives as raw bytes: 3, 1, 1 and then 0xab, 0xcd, 0xef.
  EXPECT_EQ(resolver->get_tlsa_tcp_record("host.kavrel.test", "443", available, valid),
            (std::vector<std::string>{byte_string({3, 1, 1, 0xab, 0xcd, 0xef})}));
  // A name that the static zone does not hold gives no records, and its unsigned denial sets
  // neither flag.
  EXPECT_TRUE(resolver->get_txt_record("missing.kavrel.test", available, valid).empty());
  EXPECT_FALSE(available);
  EXPECT_FALSE(valid);
}

// The public resolvers and the probe host are settings: "tcp", the probe and
// the fallback all use what was set, not what is built in.
TEST(DnsResolverSetup, UsesTheResolverSettings) {
  // The second entry carries a port after "@", the form libunbound takes for a forwarder.
  const std::vector<std::string> servers = {"192.0.2.1", "192.0.2.2@5353"};
  scoped_resolver_settings settings(servers, "probe.kavrel.test");
  EXPECT_EQ(tools::dns_utils::parse_dns_public("tcp"), servers);

  std::vector<std::pair<std::string, int>> queries;
  DNSResolver::test_options options;
  options.query = [&](const std::string& host, int type) {
    queries.emplace_back(host, type);
    // An unsigned answer does not pass the probe, so construction has to fall back to the servers
    // set above.
    return insecure_txt({"x"});
  };
  log_capture log;
  const auto fell_back = DNSResolver::create_for_test(options);
  EXPECT_EQ(queries, (std::vector<std::pair<std::string, int>>{{"probe.kavrel.test", DNSResolver::TYPE_TXT}}));
  EXPECT_EQ(fell_back->configuration_for_test().forwarders, servers);
  EXPECT_TRUE(log.contains("Failed to verify DNSSEC record from probe.kavrel.test, falling back")) << log.text();

  // The same options are used again with only the server choice changed: now the servers come from
  // "tcp" and not from a failed probe.
  options.dns_public = "tcp";
  EXPECT_EQ(DNSResolver::create_for_test(options)->configuration_for_test().forwarders, servers);
  // Still the same capture, so it covers both constructions: each server, the one with a port
  // included, was accepted.
  EXPECT_FALSE(log.contains("Failed to use DNS server")) << log.text();
}

// A server that libunbound refuses is reported by name and does not stop construction, so a
// mistake in the setting can be found in the log.
TEST(DnsResolverSetup, UnusableServerSettingIsLogged) {
  scoped_resolver_settings settings({"not an address", "192.0.2.1"}, "probe.kavrel.test");
  DNSResolver::test_options options;
  options.dns_public = "tcp";
  options.query = [](const std::string&, int) { return failed_answer(); };
  log_capture log;
  DNSResolver::create_for_test(options);
  EXPECT_TRUE(log.contains("E Failed to use DNS server not an address: ")) << log.text();
}

// A resolver whose only server refuses connections gives up at once: every
// query and the majority look-up fail with no record and both flags false,
// well within a bound, instead of hanging. Real libunbound, nothing leaves the
// machine: the only server is a loopback port that nobody listens on.
TEST(DnsResolverUnreachable, ClosedPortFailsFast) {
  // Declared before the resolver and so destroyed after it: the port stays held until the last
  // query is over.
  closed_tcp_port closed;
  ASSERT_NE(closed.port(), 0);
  scoped_resolver_settings settings({"127.0.0.1@" + std::to_string(closed.port())}, "probe.kavrel.test");
  DNSResolver::test_options options;
  options.dns_public = "tcp";
  // No query callback is set, so these look-ups go through libunbound itself.
  const auto resolver = DNSResolver::create_for_test(options);
  // Makes sure that the closed port is the only server; with another one in the list the queries
  // could reach a real resolver.
  ASSERT_EQ(resolver->configuration_for_test().forwarders.size(), 1u);

  using query = std::vector<std::string> (*)(DNSResolver&, bool&, bool&);
  // Lambdas without captures convert to the plain function pointer type above, so one loop can
  // time four methods with different signatures.
  const std::pair<const char*, query> cases[] = {
      {"TXT", [](DNSResolver& r, bool& a, bool& v) { return r.get_txt_record("unreachable.kavrel.invalid", a, v); }},
      {"A", [](DNSResolver& r, bool& a, bool& v) { return r.get_ipv4("unreachable.kavrel.invalid", a, v); }},
      {"AAAA", [](DNSResolver& r, bool& a, bool& v) { return r.get_ipv6("unreachable.kavrel.invalid", a, v); }},
      {"TLSA", [](DNSResolver& r, bool& a, bool& v) {
         return r.get_tlsa_tcp_record("unreachable.kavrel.invalid", "443", a, v);
       }},
  };
  // The bound is generous, since a refused connection is known at once. It only has to tell a
  // quick failure from waiting for a timeout.
  constexpr auto BOUND = std::chrono::seconds(5);
  for (const auto& c : cases) {
    bool available = true, valid = true;
    // The steady clock is not moved by changes to the system time, which could otherwise distort
    // the measured span.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.second(*resolver, available, valid).empty()) << c.first;
    EXPECT_LT(std::chrono::steady_clock::now() - start, BOUND) << c.first;
    EXPECT_FALSE(available) << c.first;
    EXPECT_FALSE(valid) << c.first;
  }

  // The majority look-up takes no resolver argument and uses the shared instance, so the resolver
  // is put in its place for this one call.
  DNSResolver::set_instance_for_test(resolver.get());
  std::vector<std::string> records = {"untouched"};
  const auto start = std::chrono::steady_clock::now();
  // Four hosts fail within the same bound that a single query had above, so the failures must not
  // add up to a long wait.
  const bool found = tools::dns_utils::load_txt_records_from_dns(
      records, {"u1.kavrel.invalid", "u2.kavrel.invalid", "u3.kavrel.invalid", "u4.kavrel.invalid"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Reset before the checks, so the shared pointer is already clear when the resolver is
  // destroyed.
  DNSResolver::set_instance_for_test(nullptr);
  EXPECT_FALSE(found);
  EXPECT_EQ(records, std::vector<std::string>{"untouched"});
  EXPECT_LT(elapsed, BOUND);
}
