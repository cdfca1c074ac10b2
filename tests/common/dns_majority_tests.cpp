// The majority rule of the TXT look-up: a strict majority of all the host names
// queried must return the same DNSSEC-valid record set.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/dns_utils.h"
#include "support/dns_fake_answers.h"
#include "support/log_capture.h"

using test_support::bogus_txt;
using test_support::failed_answer;
using test_support::insecure_txt;
using test_support::log_capture;
using test_support::scripted_resolver;
using test_support::secure_txt;
using tools::dns_raw_answer;

namespace {

using Set = std::vector<std::string>;

// Distinct names "h0.kavrel.invalid", "h1.kavrel.invalid" and so on, so that each can be a
// separate key in the scripted table.
std::vector<std::string> host_names(std::size_t n) {
  std::vector<std::string> hosts;
  for (std::size_t i = 0; i < n; ++i)
    hosts.push_back("h" + std::to_string(i) + ".kavrel.invalid");
  return hosts;
}

// The number of answers is also the number of hosts queried, so it sets the total that the
// majority is measured against.
struct MajorityCase {
  const char* name;
  std::vector<dns_raw_answer> answers;  // one per host, in host order
  bool found;
  Set expected;          // the output on success
  std::string log_line;  // a line that must be logged ("" for none)
};

}  // namespace

// The winning set needs more than half of all hosts, not of the valid answers: 4 of 7 is enough,
// while 3 of 7 and 2 of 4 are not, even where every valid answer agrees.
TEST(DnsMajority, StrictMajorityOfAllHosts) {
  const dns_raw_answer A = secure_txt({"a", "b"});
  const dns_raw_answer A_shuffled = secure_txt({"b", "a", "b"});  // same set: order and duplicates do not count
  const dns_raw_answer B = secure_txt({"c"});
  const dns_raw_answer none = failed_answer();
  // These two carry the same records as A and differ only in their DNSSEC state, so a row that
  // counted them by content would wrongly find a majority.
  const dns_raw_answer bogus_A = bogus_txt({"a", "b"});
  const dns_raw_answer insecure_A = insecure_txt({"a", "b"});
  const dns_raw_answer empty = secure_txt({});
  const char* const no_two = "WARNING: no two valid DNS TXT records were received";

  // In the row with two empty answers, both drop out of the valid count but stay in the total: 2
  // matches of 4 hosts are exactly half, so the look-up fails. Had the total shrunk to 2, it would
  // have succeeded.
  const MajorityCase cases[] = {
      {"4 of 7 agree, 3 fail", {A, A, none, A, none, none, A}, true, {"a", "b"}, "Found 4/7 matching records from 4 valid"},
      {"3 of 7 agree, 4 bogus", {A, bogus_A, A, bogus_A, A, bogus_A, bogus_A}, false, {},
       "WARNING: no majority of DNS TXT records matched (only 3/7)"},
      {"3 of 7 agree, 4 others agree on nothing valid", {A, A, A, insecure_A, insecure_A, insecure_A, insecure_A},
       false, {}, "(only 3/7)"},
      {"two pairs of 4", {A, B, A, B}, false, {}, "WARNING: no majority of DNS TXT records matched (only 2/4)"},
      {"tie of 2 and 2 among 5", {B, A, none, A, B}, false, {}, "(only 2/5)"},
      {"3 of 4 agree", {A, B, A, A}, true, {"a", "b"}, "Found 3/4 matching records from 4 valid records"},
      {"2 of 3 agree", {B, A, A}, true, {"a", "b"}, ""},
      {"one host only", {A}, false, {}, no_two},
      {"one valid answer of 7", {none, none, A, none, none, none, none}, false, {}, no_two},
      {"bogus counts as no answer", {A, bogus_A, bogus_A}, false, {}, no_two},
      {"no DNSSEC counts as no answer", {insecure_A, A, insecure_A}, false, {}, no_two},
      {"valid but empty counts as no answer", {A, A, empty, empty}, false, {}, "Found 2/4 matching records from 2 valid"},
      {"same set in another order, with a duplicate", {A, A_shuffled}, true, {"a", "b"}, "Found 2/2"},
      {"every host fails", {none, none, none, none}, false, {}, no_two},
      {"majority despite a different minority set", {A_shuffled, B, A, B, A}, true, {"a", "b"}, "Found 3/5"},
  };
  for (const MajorityCase& c : cases) {
    const std::vector<std::string> hosts = host_names(c.answers.size());
    std::map<std::string, dns_raw_answer> table;
    for (std::size_t i = 0; i < hosts.size(); ++i)
      table[hosts[i]] = c.answers[i];
    // Rebuilt for each row, so a row's look-up sees only its own answers.
    scripted_resolver resolver(table);
    log_capture log;
    // A marker value: a failed look-up must leave the caller's vector as it was, neither cleared
    // nor partly filled.
    std::vector<std::string> out = {"untouched"};
    EXPECT_EQ(tools::dns_utils::load_txt_records_from_dns(out, hosts), c.found) << c.name;
    EXPECT_EQ(out, c.found ? c.expected : Set{"untouched"}) << c.name;
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.contains(c.log_line)) << c.name << "\n" << log.text();
    }
  }
}

// Only the third host is valid, so the look-up fails as well; the point here is which line each
// skipped host leaves in the log.
TEST(DnsMajority, SkippedHostsAreLogged) {
  const std::vector<std::string> hosts = host_names(3);
  scripted_resolver resolver({{hosts[0], insecure_txt({"a"})}, {hosts[1], bogus_txt({"a"})}, {hosts[2], secure_txt({"a"})}});
  log_capture log;
  std::vector<std::string> out;
  EXPECT_FALSE(tools::dns_utils::load_txt_records_from_dns(out, hosts));
  // Without DNSSEC a host gets both lines; a bogus answer only the second.
  EXPECT_TRUE(log.contains("DNSSEC not available for hostname: " + hosts[0] + ", skipping.")) << log.text();
  EXPECT_TRUE(log.contains("DNSSEC validation failed for hostname: " + hosts[0] + ", skipping.")) << log.text();
  EXPECT_FALSE(log.contains("DNSSEC not available for hostname: " + hosts[1])) << log.text();
  EXPECT_TRUE(log.contains("DNSSEC validation failed for hostname: " + hosts[1] + ", skipping.")) << log.text();
  EXPECT_FALSE(log.contains("hostname: " + hosts[2])) << log.text();
}

// The order is by unsigned byte: "Alpha" (0x41) precedes "alpha" (0x61), and the record starting
// with 0xff comes last, where a signed comparison would put it before the letters. The empty
// record counts as a record and sorts first.
TEST(DnsMajority, OutputInAscendingByteOrder) {
  const dns_raw_answer answer = secure_txt({"zeta", "\xff" "high", "Alpha", "beta", "", "alpha"});
  const std::vector<std::string> hosts = host_names(2);
  scripted_resolver resolver({{hosts[0], answer}, {hosts[1], answer}});
  std::vector<std::string> out;
  ASSERT_TRUE(tools::dns_utils::load_txt_records_from_dns(out, hosts));
  EXPECT_EQ(out, (Set{"", "Alpha", "alpha", "beta", "zeta", "\xff" "high"}));
}

// An empty host list is a plain failure: no query, no log line and an untouched output.
TEST(DnsMajority, NoHostsNoQueryNoLog) {
  int queries = 0;
  tools::DNSResolver::test_options options;
  // A fixed server keeps construction from probing, so the counter can only be moved by the
  // look-up.
  options.dns_public = "tcp://127.0.0.1";
  options.query = [&](const std::string&, int) {
    ++queries;
    return failed_answer();
  };
  const auto resolver = tools::DNSResolver::create_for_test(options);
  tools::DNSResolver::set_instance_for_test(resolver.get());
  // Created after the resolver, so that the lines logged during construction are not counted.
  log_capture log;
  std::vector<std::string> out = {"untouched"};
  EXPECT_FALSE(tools::dns_utils::load_txt_records_from_dns(out, {}));
  // The instance is a raw pointer to a local object, so it is reset before that object goes away.
  tools::DNSResolver::set_instance_for_test(nullptr);
  EXPECT_EQ(out, Set{"untouched"});
  EXPECT_EQ(queries, 0);
  EXPECT_EQ(log.text(), "");
}

// All host names are asked at once: each scripted answer waits until every
// host's query has started, so a look-up that queried one host after another
// would time out here instead of finding the majority.
TEST(DnsMajorityConcurrency, QueriesAllHostsAtOnce) {
  const std::vector<std::string> hosts = host_names(7);
  std::mutex mutex;
  std::condition_variable all_started;
  std::size_t started = 0;
  bool timed_out = false;
  tools::DNSResolver::test_options options;
  options.dns_public = "tcp://127.0.0.1";
  // Runs once per host and on several threads at the same time, so the mutex guards both the
  // counter and the flag.
  options.query = [&](const std::string&, int) {
    std::unique_lock<std::mutex> lock(mutex);
    if (++started == hosts.size())
      all_started.notify_all();
    // Waiting releases the mutex, which lets the other queries in to raise the counter. The
    // predicate also covers the last query, which notifies before it waits itself. The ten seconds
    // turn a sequential look-up into a failed check where it would otherwise hang.
    if (!all_started.wait_for(lock, std::chrono::seconds(10), [&] { return started >= hosts.size(); }))
      timed_out = true;
    return secure_txt({"r"});
  };
  const auto resolver = tools::DNSResolver::create_for_test(options);
  tools::DNSResolver::set_instance_for_test(resolver.get());
  std::vector<std::string> out;
  const bool found = tools::dns_utils::load_txt_records_from_dns(out, hosts);
  tools::DNSResolver::set_instance_for_test(nullptr);
  EXPECT_TRUE(found);
  EXPECT_EQ(out, Set{"r"});
  // This is the check that proves concurrency: a query that timed out still returns its record, so
  // the majority alone would be found either way.
  EXPECT_FALSE(timed_out);
}
