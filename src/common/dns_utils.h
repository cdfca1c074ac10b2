// The node's DNS client for look-ups whose DNSSEC state matters (update records,
// chain checkpoints, the block list, seed nodes, payment addresses), and the
// majority rule under which records published on several host names are taken.
//
// Every query reports whether a DNSSEC answer was available and whether it
// validated against the root zone's trust anchors; the records are returned
// whatever the outcome, and each caller decides how far to trust them. Records
// are outside input: callers parse them as such and log them escaped.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ub_ctx;

namespace tools {

// Turns the raw data of one record into text; none when the data is refused.
using dns_record_converter = std::optional<std::string> (*)(const char* data, std::size_t length);

// A dotted quad of the first 4 bytes (at least 4 needed).
std::optional<std::string> ipv4_to_string(const char* data, std::size_t length);
// The standard IPv6 text of exactly 16 bytes.
std::optional<std::string> ipv6_to_string(const char* data, std::size_t length);
// The record less its first length byte (at least 1 byte needed). Further
// character strings of the record stay in the text with their length bytes.
std::optional<std::string> txt_to_string(const char* data, std::size_t length);
// The whole data unchanged (at least 4 bytes needed).
std::optional<std::string> tlsa_to_string(const char* data, std::size_t length);

// What one query returned before conversion: what libunbound reports, or what a
// test supplies in its place.
struct dns_raw_answer {
  bool resolved = false;  // false: the query could not be completed at all
  bool secure = false;
  bool bogus = false;
  std::string why_bogus;
  std::vector<std::string> records;  // raw record data, in answer order
};

// Test-only seam: answers a query (host name, record type) in place of libunbound.
// Called from several threads at once.
using dns_query_for_test = std::function<dns_raw_answer(const std::string& host, int type)>;

class DNSResolver {
 public:
  // Record types asked for (all in class IN).
  static constexpr int TYPE_A = 1;
  static constexpr int TYPE_TXT = 16;
  static constexpr int TYPE_AAAA = 28;
  static constexpr int TYPE_TLSA = 52;

  // The process-wide resolver, built on the first call (which waits for the
  // DNSSEC probe, when there is a probe name) and kept until exit.
  static DNSResolver& instance();

  ~DNSResolver();
  DNSResolver(const DNSResolver&) = delete;
  DNSResolver& operator=(const DNSResolver&) = delete;

  // The converted records of the answer, in answer order. dnssec_available: the
  // answer was secure or bogus; dnssec_valid: secure and not bogus. A query that
  // cannot be completed gives no record and both flags false.
  std::vector<std::string> get_record(const std::string& host, int record_type,
                                      dns_record_converter converter, bool& dnssec_available,
                                      bool& dnssec_valid);
  std::vector<std::string> get_ipv4(const std::string& host, bool& dnssec_available, bool& dnssec_valid);
  std::vector<std::string> get_ipv6(const std::string& host, bool& dnssec_available, bool& dnssec_valid);
  std::vector<std::string> get_txt_record(const std::string& host, bool& dnssec_available,
                                          bool& dnssec_valid);
  // TLSA records at "_<port>._tcp.<host>".
  std::vector<std::string> get_tlsa_tcp_record(const std::string& host, const std::string& port,
                                               bool& dnssec_available, bool& dnssec_valid);

  // user@domain as DNS publishes it: the first "@" becomes ".".
  static std::string get_dns_format_from_oa_address(const std::string& address);

  // Test-only seam: how a resolver is built in place of the process's
  // environment and network.
  struct test_options {
    std::optional<std::string> dns_public;  // stands for the DNS_PUBLIC variable
    dns_query_for_test query;               // empty: queries go to libunbound
    std::function<void(ub_ctx*)> configure;  // applied to each context, after setup
  };
  static std::unique_ptr<DNSResolver> create_for_test(test_options options);

  // Test-only seam: what construction configured.
  struct configuration {
    bool system_config = false;           // the system resolver configuration and hosts file
    std::vector<std::string> forwarders;  // public resolvers, over TCP only
    bool probed = false;                  // the DNSSEC probe ran
    bool fell_back = false;               // the probe failed and the built-in resolvers took over
  };
  configuration configuration_for_test() const;

  // Test-only seam: instance() returns this resolver while set (nullptr restores
  // the process-wide one).
  static void set_instance_for_test(DNSResolver* resolver);

 private:
  struct data;
  explicit DNSResolver(const std::optional<std::string>& dns_public, dns_query_for_test query,
                       std::function<void(ub_ctx*)> configure);
  dns_raw_answer resolve(const std::string& host, int record_type);

  data* m_data;
};

// Adds the root zone's two trust anchors to a libunbound context.
void add_anchors(ub_ctx* ctx);

namespace dns_utils {

// Settings of the resolver, read when a resolver is built (the process-wide one
// at its first use): the front end may change them from its options before
// that, and tests point them at local addresses. Each setter takes effect for
// resolvers built afterwards.
//
// The public DNSSEC-validating resolvers, in the order they are used, for
// DNS_PUBLIC="tcp" and for the fallback when DNSSEC does not validate through
// the system configuration. An entry is an IP address, optionally followed by
// "@" and a port.
std::vector<std::string> default_public_resolvers();
void set_default_public_resolvers(std::vector<std::string> servers);
// The host name whose signed TXT records test DNSSEC when a resolver is built;
// empty for no probe.
std::string dnssec_probe_host();
void set_dnssec_probe_host(std::string host);

// The resolvers named by DNS_PUBLIC: "tcp" for the built-in ones, or
// "tcp://" and one dotted quad. Empty (and logged) for anything else.
std::vector<std::string> parse_dns_public(const std::string& value);

// The payment address in one TXT record ("oa1:kvl" ... "recipient_address=" up to
// ";"), when it has the length of a standard or integrated address; else empty.
std::string address_from_txt_record(const std::string& record);
// Every address published under the name; dnssec_valid tells whether the answer
// validated.
std::vector<std::string> addresses_from_url(const std::string& url, bool& dnssec_valid);
// The address the confirmation callback picks among those published under the
// name; empty when none is published or the callback refuses.
std::string get_account_address_as_str_from_url(
    const std::string& url, bool& dnssec_valid,
    std::function<std::string(const std::string&, const std::vector<std::string>&, bool)> confirm);

// Queries the TXT records of every host name at once and writes out the record
// set that a strict majority of all the host names returned with a valid DNSSEC
// answer (in ascending byte order). False, with the output untouched, when no
// such set exists.
bool load_txt_records_from_dns(std::vector<std::string>& records, const std::vector<std::string>& hosts);

}  // namespace dns_utils
}  // namespace tools
