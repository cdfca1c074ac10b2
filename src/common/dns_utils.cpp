/*
 * Resolves DNS records through libunbound with their DNSSEC state, and picks by majority among TXT
 * records published on several hosts. The typed getters go through get_record to resolve, which
 * copies libunbound's result into a dns_raw_answer; get_record then derives the two DNSSEC flags
 * and runs a converter over each raw record. The constructor chooses between the system
 * configuration and TCP forwarders, and queries through its own half-built object to probe DNSSEC
 * before it settles. The mutex-guarded settings in dns_utils feed that construction, so they have
 * to be set before the first call of instance() to reach the process-wide resolver.
 */
#include "common/dns_utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

#include <unbound.h>

#include "checked_mutex.h"
#include "common/log_escape.h"
#include "common/network_domains.h"
#include "common/threadpool.h"
#include "crypto/random.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.dns"

namespace tools {
namespace {

constexpr int CLASS_IN = 1;

// The DS records of the root zone's key-signing keys (key tags 20326 and 38696,
// RSA/SHA-256, SHA-256 digests), in the zone-file form libunbound reads.
const char* const ROOT_TRUST_ANCHORS[] = {
    ". IN DS 20326 8 2 E06D44B80B8F1D39A95C0B0D7C65D08458E880409BBC683457104237C7F8EC8D\n",
    ". IN DS 38696 8 2 683D2D0ACB8C9B712A1948B27F741219298D0A450D612C483AF444A4C0FB2B16\n",
};

const char* type_name(int record_type) {
  switch (record_type) {
    case DNSResolver::TYPE_A:
      return "A";
    case DNSResolver::TYPE_AAAA:
      return "AAAA";
    case DNSResolver::TYPE_TXT:
      return "TXT";
    case DNSResolver::TYPE_TLSA:
      return "TLSA";
    default:
      return "unknown";
  }
}

// A separator is added only once the output holds text, so empty items at the front leave none
// behind.
std::string join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty())
      out += separator;
    out += item;
  }
  return out;
}

// Set only by tests; instance() prefers it while set.
std::atomic<DNSResolver*> g_instance_for_test{nullptr};

}  // namespace

std::optional<std::string> ipv4_to_string(const char* data, std::size_t length) {
  if (length < 4) {
    MERROR("Invalid IPv4 address: " << escape_for_log(std::string_view(data, length)));
    return std::nullopt;
  }
  // The bytes are read as unsigned because a byte of 200 held in a signed char would print as -56.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) +
         "." + std::to_string(bytes[3]);
}

// The length has to match exactly because inet_ntop takes no length and reads 16 bytes for
// AF_INET6.
std::optional<std::string> ipv6_to_string(const char* data, std::size_t length) {
  if (length != 16)
    return std::nullopt;
  // The C library writes the RFC 5952 form: lower case, the longest run of two or
  // more zero groups shortened to "::".
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, data, text, sizeof(text)))
    return std::nullopt;
  return std::string(text);
}

std::optional<std::string> txt_to_string(const char* data, std::size_t length) {
  if (length < 1)
    return std::nullopt;
  // The data 3, 'a', 'b', 'c' gives "abc". The length byte is dropped without being compared with
  // the real length, and a lone length byte gives an empty text, not a refusal.
  return std::string(data + 1, length - 1);
}

std::optional<std::string> tlsa_to_string(const char* data, std::size_t length) {
  if (length < 4)
    return std::nullopt;
  return std::string(data, length);
}

// Call this before the context's first query: libunbound takes trust anchors only until then.
// Without them it has no root key to validate against, and answers would not come out as secure.
void add_anchors(ub_ctx* ctx) {
  for (const char* anchor : ROOT_TRUST_ANCHORS) {
    MINFO("adding trust anchor: " << anchor);
    ub_ctx_add_ta(ctx, anchor);
  }
}

// The state behind the resolver, which owns the context. Its members are set during construction
// and only read afterwards, so threads can share one resolver without a lock in this class.
struct DNSResolver::data {
  ub_ctx* ctx = nullptr;
  dns_query_for_test query;                 // test-only: answers in place of ctx
  std::function<void(ub_ctx*)> configure;  // test-only: extra context set-up
  configuration config;                    // what construction did, for tests
};

namespace {

// Each call adds one more forwarder. An entry libunbound refuses is logged and passed over, so the
// remaining ones still serve. Like the anchors, forwarders and options must be in place before the
// first query.
void use_public_resolvers(ub_ctx* ctx, const std::vector<std::string>& servers) {
  for (const std::string& server : servers) {
    const int error = ub_ctx_set_fwd(ctx, server.c_str());
    if (error != 0)
      MERROR("Failed to use DNS server " << escape_for_log(server) << ": " << ub_strerror(error));
  }
  // With UDP off and TCP on, the forwarders are reached over TCP alone.
  ub_ctx_set_option(ctx, "do-udp:", "no");
  ub_ctx_set_option(ctx, "do-tcp:", "yes");
}

}  // namespace

// Sets up a context, then possibly probes it and replaces it. The order matters: servers, anchors
// and the test hook all come before the probe, because the first query fixes the context's
// configuration.
DNSResolver::DNSResolver(const std::optional<std::string>& dns_public, dns_query_for_test query,
                         std::function<void(ub_ctx*)> configure)
    : m_data(new data) {
  m_data->query = std::move(query);
  m_data->configure = std::move(configure);

  std::vector<std::string> public_servers;
  if (dns_public) {
    public_servers = dns_utils::parse_dns_public(*dns_public);
    if (public_servers.empty())
      MERROR("Failed to parse DNS_PUBLIC");
    else
      MCINFO("global", "Using public DNS server(s): " << join(public_servers, ", ") << " (TCP)");
  }

  // A context is made even when a test query will answer in its place, so the configure hook still
  // has one to work on.
  m_data->ctx = ub_ctx_create();
  if (!m_data->ctx)
    throw std::runtime_error("Failed to create libunbound context");

  // This branch also takes a DNS_PUBLIC value that could not be parsed, since the list is empty
  // then too.
  if (public_servers.empty()) {
    // Failures here leave libunbound on its own defaults, which still resolve.
    ub_ctx_resolvconf(m_data->ctx, nullptr);
    ub_ctx_hosts(m_data->ctx, nullptr);
    m_data->config.system_config = true;
  } else {
    use_public_resolvers(m_data->ctx, public_servers);
    m_data->config.forwarders = public_servers;
  }
  add_anchors(m_data->ctx);
  if (m_data->configure)
    m_data->configure(m_data->ctx);

  // A malformed DNS_PUBLIC counts as set: the operator asked for something, so
  // no automatic switch to other servers happens behind their back. Without a
  // probe name there is nothing to judge the system's resolver by, and it stays.
  const std::string probe_host = dns_utils::dnssec_probe_host();
  if (!dns_public && !probe_host.empty()) {
    bool available = false, valid = false;
    // Only the valid flag decides. An unsigned answer, a bogus one and a query that could not be
    // completed all lead to the fallback, while a validated answer without any records keeps the
    // system configuration.
    get_record(probe_host, TYPE_TXT, txt_to_string, available, valid);
    m_data->config.probed = true;
    if (!valid) {
      MINFO("Failed to verify DNSSEC record from " << escape_for_log(probe_host)
                                                  << ", falling back to TCP with well known DNSSEC resolvers");
      const std::vector<std::string> fallback = dns_utils::default_public_resolvers();
      // The probe was this context's first query, after which libunbound accepts no new forwarders
      // or anchors, so switching servers takes a fresh context. The new one is not probed again.
      ub_ctx_delete(m_data->ctx);
      m_data->ctx = ub_ctx_create();
      if (!m_data->ctx)
        throw std::runtime_error("Failed to create libunbound context");
      add_anchors(m_data->ctx);
      use_public_resolvers(m_data->ctx, fallback);
      // The hook is applied a second time because the new context carries nothing over from the
      // deleted one.
      if (m_data->configure)
        m_data->configure(m_data->ctx);
      m_data->config.system_config = false;
      m_data->config.forwarders = fallback;
      m_data->config.fell_back = true;
    }
  }
}

DNSResolver::~DNSResolver() {
  if (m_data->ctx)
    ub_ctx_delete(m_data->ctx);
  delete m_data;
}

// A test resolver is returned before the mutex is touched, so the process-wide one is not built on
// its account. If construction throws, the pointer stays null and the next call tries again.
DNSResolver& DNSResolver::instance() {
  if (DNSResolver* for_test = g_instance_for_test.load())
    return *for_test;
  static lattis::checked_mutex construction;
  static std::unique_ptr<DNSResolver> resolver LATTIS_GUARDED_BY(construction);  // destroyed at process exit
  // Held through the whole construction, probe included, so threads arriving meanwhile wait and
  // then share the one resolver.
  lattis::scoped_lock lock(construction);
  if (!resolver) {
    const char* dns_public = std::getenv("DNS_PUBLIC");
    resolver.reset(new DNSResolver(dns_public ? std::optional<std::string>(dns_public) : std::nullopt,
                                   nullptr, nullptr));
  }
  return *resolver;
}

std::unique_ptr<DNSResolver> DNSResolver::create_for_test(test_options options) {
  return std::unique_ptr<DNSResolver>(
      new DNSResolver(options.dns_public, std::move(options.query), std::move(options.configure)));
}

DNSResolver::configuration DNSResolver::configuration_for_test() const { return m_data->config; }

// The pointer is borrowed, not owned: the test must keep the resolver alive until it has reset the
// pointer and no thread still uses it.
void DNSResolver::set_instance_for_test(DNSResolver* resolver) { g_instance_for_test.store(resolver); }

dns_raw_answer DNSResolver::resolve(const std::string& host, int record_type) {
  if (m_data->query)
    return m_data->query(host, record_type);
  dns_raw_answer answer;
  ub_result* result = nullptr;
  // On failure the default answer goes back, with resolved false. A name that does not exist is no
  // failure here: libunbound reports it with a result, so it counts as resolved and has no
  // records.
  if (ub_resolve(m_data->ctx, host.c_str(), record_type, CLASS_IN, &result) != 0 || !result) {
    if (result)
      ub_resolve_free(result);
    return answer;
  }
  answer.resolved = true;
  answer.secure = result->secure != 0;
  answer.bogus = result->bogus != 0;
  if (result->why_bogus)
    answer.why_bogus = result->why_bogus;
  // The data array ends with a null pointer, while each record's size comes from len, as raw
  // records may contain zero bytes. The records are copied out, which is why the result can be
  // freed right after.
  if (result->havedata && result->data) {
    for (std::size_t i = 0; result->data[i]; ++i)
      answer.records.emplace_back(result->data[i], static_cast<std::size_t>(result->len[i]));
  }
  ub_resolve_free(result);
  return answer;
}

std::vector<std::string> DNSResolver::get_record(const std::string& host, int record_type,
                                                 dns_record_converter converter, bool& dnssec_available,
                                                 bool& dnssec_valid) {
  std::vector<std::string> records;
  dnssec_available = false;
  dnssec_valid = false;
  const std::string shown_host = escape_for_log(host);
  MDEBUG("Performing DNSSEC " << type_name(record_type) << " record query for " << shown_host);

  const dns_raw_answer answer = resolve(host, record_type);
  if (!answer.resolved)
    return records;

  // Secure gives available and valid; bogus gives available but not valid; neither, as for an
  // unsigned zone, gives both false. The warning below is therefore for bogus answers and not for
  // unsigned ones.
  dnssec_available = answer.secure || answer.bogus;
  dnssec_valid = answer.secure && !answer.bogus;
  if (dnssec_available && !dnssec_valid)
    MWARNING("Invalid DNSSEC " << type_name(record_type) << " record signature for " << shown_host << ": "
                               << escape_for_log(answer.why_bogus));

  for (const std::string& raw : answer.records) {
    // Data the converter refuses is left out without failing the query, so the result can be
    // shorter than the answer.
    std::optional<std::string> text = converter(raw.data(), raw.size());
    if (!text)
      continue;
    MINFO("Found " << type_name(record_type) << " record for " << shown_host);
    records.push_back(std::move(*text));
  }
  return records;
}

std::vector<std::string> DNSResolver::get_ipv4(const std::string& host, bool& dnssec_available,
                                               bool& dnssec_valid) {
  return get_record(host, TYPE_A, ipv4_to_string, dnssec_available, dnssec_valid);
}

std::vector<std::string> DNSResolver::get_ipv6(const std::string& host, bool& dnssec_available,
                                               bool& dnssec_valid) {
  return get_record(host, TYPE_AAAA, ipv6_to_string, dnssec_available, dnssec_valid);
}

std::vector<std::string> DNSResolver::get_txt_record(const std::string& host, bool& dnssec_available,
                                                     bool& dnssec_valid) {
  return get_record(host, TYPE_TXT, txt_to_string, dnssec_available, dnssec_valid);
}

std::vector<std::string> DNSResolver::get_tlsa_tcp_record(const std::string& host, const std::string& port,
                                                          bool& dnssec_available, bool& dnssec_valid) {
  // Port "443" and host "node.example" make the name "_443._tcp.node.example".
  return get_record("_" + port + "._tcp." + host, TYPE_TLSA, tlsa_to_string, dnssec_available,
                    dnssec_valid);
}

std::string DNSResolver::get_dns_format_from_oa_address(const std::string& address) {
  std::string out = address;
  const std::size_t at = out.find('@');
  if (at != std::string::npos)
    out[at] = '.';
  return out;
}

namespace dns_utils {

namespace {

// The resolver settings; read by every resolver construction, written at
// start-up (or by tests) before the look-ups that should use them.
struct resolver_settings {
  lattis::checked_mutex mutex;
  // Public resolvers that validate DNSSEC themselves and answer over TCP.
  std::vector<std::string> public_resolvers LATTIS_GUARDED_BY(mutex) = {"9.9.9.9", "149.112.112.112", "1.1.1.1",
                                                                        "1.0.0.1", "8.8.8.8"};
  std::string probe_host LATTIS_GUARDED_BY(mutex) = network_domains::DNSSEC_PROBE_HOST;
};

// A function-local static is built on first use, thread-safely, so the settings are ready even for
// a caller that runs during static initialisation.
resolver_settings& settings() {
  static resolver_settings instance;
  return instance;
}

}  // namespace

// Returns a copy made under the lock, so the caller can go through the list while another thread
// replaces it.
std::vector<std::string> default_public_resolvers() {
  lattis::scoped_lock lock(settings().mutex);
  return settings().public_resolvers;
}

void set_default_public_resolvers(std::vector<std::string> servers) {
  lattis::scoped_lock lock(settings().mutex);
  settings().public_resolvers = std::move(servers);
}

std::string dnssec_probe_host() {
  lattis::scoped_lock lock(settings().mutex);
  return settings().probe_host;
}

void set_dnssec_probe_host(std::string host) {
  lattis::scoped_lock lock(settings().mutex);
  settings().probe_host = std::move(host);
}

std::vector<std::string> parse_dns_public(const std::string& value) {
  if (value == "tcp") {
    const std::vector<std::string> servers = default_public_resolvers();
    MWARNING("Using default public DNS server(s): " << join(servers, ", ") << " (TCP)");
    return servers;
  }
  unsigned a = 0, b = 0, c = 0, d = 0;
  char trailing = 0;
  // Exactly four conversions: a dotted quad with nothing after it (a port or any
  // other trailing character makes five).
  if (std::sscanf(value.c_str(), "tcp://%u.%u.%u.%u%c", &a, &b, &c, &d, &trailing) == 4) {
    if (a <= 255 && b <= 255 && c <= 255 && d <= 255)
      return {value.substr(6)};
    MERROR("Invalid IP: " << escape_for_log(value) << ", using default");
    return {};
  }
  MERROR("Invalid DNS_PUBLIC contents, ignored");
  return {};
}

std::string address_from_txt_record(const std::string& record) {
  static const std::string marker = "oa1:kvl";
  static const std::string field = "recipient_address=";
  const std::size_t start = record.find(marker);
  if (start == std::string::npos)
    return {};
  // The search starts at the marker, so a recipient_address that stands before it is not taken.
  std::size_t pos = record.find(field, start);
  if (pos == std::string::npos)
    return {};
  pos += field.size();
  // The closing ";" is required: a field that runs to the end of the record gives an empty result.
  const std::size_t end = record.find(';', pos);
  if (end == std::string::npos)
    return {};
  // Every character between "=" and ";" counts, spaces included, so a padded address misses the
  // accepted lengths.
  const std::size_t length = end - pos;
  // A standard address has 95 characters, an integrated one 106.
  if (length != 95 && length != 106)
    return {};
  return record.substr(pos, length);
}

std::vector<std::string> addresses_from_url(const std::string& url, bool& dnssec_valid) {
  std::vector<std::string> addresses;
  const std::string name = DNSResolver::get_dns_format_from_oa_address(url);
  bool available = false, valid = false;
  const std::vector<std::string> records = DNSResolver::instance().get_txt_record(name, available, valid);
  // The flag describes the whole answer and filters nothing: addresses from an unvalidated answer
  // are returned too, and the caller has to look at it.
  dnssec_valid = available && valid;
  for (const std::string& record : records) {
    std::string address = address_from_txt_record(record);
    if (!address.empty())
      addresses.push_back(std::move(address));
  }
  return addresses;
}

// The callback must be callable. It runs only when at least one address was found, and gets the
// DNSSEC state so it can take that into account; dnssec_valid is set even when the result is
// empty.
std::string get_account_address_as_str_from_url(
    const std::string& url, bool& dnssec_valid,
    std::function<std::string(const std::string&, const std::vector<std::string>&, bool)> confirm) {
  const std::vector<std::string> addresses = addresses_from_url(url, dnssec_valid);
  if (addresses.empty()) {
    MERROR("wrong address: " << escape_for_log(url));
    return {};
  }
  return confirm(url, addresses, dnssec_valid);
}

bool load_txt_records_from_dns(std::vector<std::string>& records, const std::vector<std::string>& hosts) {
  if (hosts.empty())
    return false;
  const std::size_t n = hosts.size();
  // The empty check above keeps this modulo from dividing by zero. The random start only shifts
  // the order of the walk below, which still visits each host once.
  const std::size_t first = crypto::rand<std::size_t>() % n;

  // One slot per host, written only by that host's job; the vectors are sized
  // before any job starts so no slot moves while they run.
  std::vector<std::set<std::string>> answers(n);
  // These hold char rather than bool because std::vector<bool> packs its elements into shared
  // bytes, and jobs writing neighbouring slots would then race.
  std::vector<char> available(n, 0), valid(n, 0);
  threadpool& pool = threadpool::io_instance();
  threadpool::waiter waiter(pool);
  for (std::size_t k = 0; k < n; ++k) {
    // The index and the host list are copied into the job, but the slots are captured by
    // reference, so they must outlive every job.
    pool.submit(&waiter, [k, hosts, &answers, &available, &valid] {
      bool host_available = false, host_valid = false;
      const std::vector<std::string> found =
          DNSResolver::instance().get_txt_record(hosts[k], host_available, host_valid);
      // A set drops duplicates and fixes the order, so two hosts that return the same records in a
      // different order still compare equal.
      answers[k].insert(found.begin(), found.end());
      available[k] = host_available;
      valid[k] = host_valid;
    });
  }
  // Nothing may read the slots before this returns, as the jobs are still writing them until then.
  waiter.wait();

  std::size_t valid_answers = 0;
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t k = (first + step) % n;
    // Clearing an answer is what excludes a host: both the count here and the tally below pass
    // over empty sets. A validated answer without records therefore counts for nothing either.
    if (!available[k]) {
      answers[k].clear();
      MDEBUG("DNSSEC not available for hostname: " << escape_for_log(hosts[k]) << ", skipping.");
    }
    if (!valid[k]) {
      answers[k].clear();
      MDEBUG("DNSSEC validation failed for hostname: " << escape_for_log(hosts[k]) << ", skipping.");
    }
    if (!answers[k].empty())
      ++valid_answers;
  }
  // This is also what refuses a single host, whose one answer would pass the majority test below,
  // as 1 is more than 1 / 2 = 0.
  if (valid_answers < 2) {
    MWARNING("WARNING: no two valid DNS TXT records were received");
    return false;
  }

  // Whole sets are the votes, not single records: hosts answering {a, b} and {a} vote for
  // different things.
  std::map<std::set<std::string>, std::size_t> tally;
  for (const std::set<std::string>& answer : answers) {
    if (!answer.empty())
      ++tally[answer];
  }
  const std::set<std::string>* winner = nullptr;
  std::size_t best = 0;
  for (const auto& entry : tally) {
    // A tie keeps the set that sorts first, which cannot affect the outcome, since two tied sets
    // cannot each hold more than half of the hosts.
    if (entry.second > best) {
      best = entry.second;
      winner = &entry.first;
    }
  }
  MDEBUG("Found " << best << "/" << n << " matching records from " << valid_answers << " valid records");
  // More than half of all the host names queried, however many of them failed.
  if (best <= n / 2) {
    MWARNING("WARNING: no majority of DNS TXT records matched (only " << best << "/" << n << ")");
    return false;
  }
  // With 5 hosts the winner needs 3 votes, and with 4 hosts also 3, since 2 is not above 4 / 2. At
  // least two hosts were queried to get here, so best is 2 or more and winner is not null; it
  // points to a key inside tally.
  records.assign(winner->begin(), winner->end());
  return true;
}

}  // namespace dns_utils
}  // namespace tools
