// DNSSEC validation by libunbound itself, with no server anywhere: the signed
// zone kavrel.test. (tests/data/dns, made by tests/models/make_signed_dns_zone.sh)
// is loaded as a local authority, its key is the trust anchor, forwarding is
// switched off and the only root server known is the loopback address, which
// libunbound does not query. So secure, bogus and unsigned answers come from the
// real validator while nothing is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <unbound.h>

#include "common/dns_utils.h"
#include "support/scratch_files.h"
#include "support/test_paths.h"

using test_support::temp_dir;
using test_support::write_file;
using tools::DNSResolver;

namespace {

const std::string DATA = test_support::test_data_dir() + "/dns/";

class SignedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(m_dir / "root.hints", ". 3600000 IN NS a.root.test.\na.root.test. 3600000 IN A 127.0.0.1\n");
    write_file(m_dir / "unbound.conf",
               "server:\n"
               "  local-zone: \"test.\" nodefault\n"  // served below, not refused as a reserved name
               "  root-hints: \"" + (m_dir / "root.hints") + "\"\n"
               "  do-not-query-localhost: yes\n"
               "auth-zone:\n"
               "  name: \"kavrel.test.\"\n"
               "  zonefile: \"" + DATA + "kavrel.test.zone.signed\"\n"
               "  for-upstream: yes\n"
               "  for-downstream: no\n"
               "  fallback-enabled: no\n");
    std::ifstream ds(DATA + "kavrel.test.ds");
    std::getline(ds, m_anchor);
    ASSERT_FALSE(m_anchor.empty());

    DNSResolver::test_options options;
    options.dns_public = "tcp://127.0.0.1";  // no system configuration, no probe
    const std::string config = m_dir / "unbound.conf";
    const std::string anchor = m_anchor;
    options.configure = [config, anchor](ub_ctx* ctx) {
      ASSERT_EQ(ub_ctx_set_fwd(ctx, nullptr), 0);  // forwarding off
      ASSERT_EQ(ub_ctx_config(ctx, config.c_str()), 0);
      ASSERT_EQ(ub_ctx_add_ta(ctx, anchor.c_str()), 0);
      // An unsigned name outside the anchored zone.
      ASSERT_EQ(ub_ctx_zone_add(ctx, "plain.test", "static"), 0);
      ASSERT_EQ(ub_ctx_data_add(ctx, "txt.plain.test. 3600 IN TXT \"unsigned\""), 0);
    };
    m_resolver = DNSResolver::create_for_test(options);
  }

  temp_dir m_dir;
  std::string m_anchor;
  std::unique_ptr<DNSResolver> m_resolver;
};

}  // namespace

TEST_F(SignedZone, SecureBogusAndUnsignedAnswers) {
  struct Case {
    const char* host;
    std::size_t records;
    bool available;
    bool valid;
  };
  const Case cases[] = {
      {"good.kavrel.test", 2, true, true},
      {"bad.kavrel.test", 1, true, false},      // altered after signing: bogus, records still returned
      {"missing.kavrel.test", 0, true, true},   // a signed denial
      {"txt.plain.test", 1, false, false},      // no DNSSEC at all
  };
  for (const Case& c : cases) {
    bool available = !c.available, valid = !c.valid;
    EXPECT_EQ(m_resolver->get_txt_record(c.host, available, valid).size(), c.records) << c.host;
    EXPECT_EQ(available, c.available) << c.host;
    EXPECT_EQ(valid, c.valid) << c.host;
  }
  bool available = false, valid = false;
  EXPECT_EQ(m_resolver->get_ipv4("host.kavrel.test", available, valid), (std::vector<std::string>{"192.0.2.7"}));
  EXPECT_TRUE(valid);
  EXPECT_EQ(m_resolver->get_ipv6("host.kavrel.test", available, valid), (std::vector<std::string>{"2001:db8::7"}));
  EXPECT_TRUE(valid);
}

// The majority look-up through the real validator, its queries running at once
// on the one context: two signed host names publishing the same records in
// another order outvote the bogus one.
TEST_F(SignedZone, MajorityOverValidatedAnswers) {
  DNSResolver::set_instance_for_test(m_resolver.get());
  std::vector<std::string> records;
  const bool found =
      tools::dns_utils::load_txt_records_from_dns(records, {"good.kavrel.test", "bad.kavrel.test", "mirror.kavrel.test"});
  std::vector<std::string> unused;
  const bool found_without_mirror =
      tools::dns_utils::load_txt_records_from_dns(unused, {"good.kavrel.test", "bad.kavrel.test", "txt.plain.test"});
  DNSResolver::set_instance_for_test(nullptr);
  ASSERT_TRUE(found);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].rfind("kavreld:linux-x64:1.2.3:", 0), 0u);
  EXPECT_EQ(records[1].rfind("kavreld:linux-x64:1.2.4:", 0), 0u);
  EXPECT_FALSE(found_without_mirror);
}
