// The published block list's records taken apart: subnets, hosts and the
// pieces that are neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/dns_blocklist.h"

namespace {

// Feeds record strings to parse_dns_blocklist and compares the subnets, hosts and refused pieces
// it returns with the three lists of each row, order included.
TEST(DnsBlocklist, PiecesOfRecords) {
  struct row {
    std::vector<std::string> records;
    std::vector<std::string> subnets;
    std::vector<std::string> hosts;
    std::vector<std::string> refused;
  };
  // Empty pieces, as in ";;;", land in no list. A /32 stays a subnet, while a prefix of 33 or port
  // 99999 is refused.
  const std::vector<row> rows = {
      {{"1.2.3.0/24;5.6.7.8;;bogus"}, {"1.2.3.0/24"}, {"5.6.7.8"}, {"bogus"}},
      {{"5.6.7.8/32"}, {"5.6.7.8/32"}, {}, {}},
      {{";;;", ""}, {}, {}, {}},
      {{"9.9.9.9;", ";10.0.0.0/8"}, {"10.0.0.0/8"}, {"9.9.9.9"}, {}},
      {{"1.2.3.4/33", "[::1]", "1.2.3.4:99999"}, {}, {"[::1]"}, {"1.2.3.4/33", "1.2.3.4:99999"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.records.empty() ? "" : r.records[0]);
    const auto pieces = nodetool::parse_dns_blocklist(r.records);
    std::vector<std::string> subnets, hosts, refused;
    for (const auto& s : pieces.subnets) subnets.push_back(s.str());
    // host_str gives the IPv6 loopback without brackets, so they are put back to match the row.
    for (const auto& h : pieces.hosts) hosts.push_back(h.host_str() == "::1" ? "[::1]" : h.host_str());
    for (const auto& bad : pieces.refused) refused.push_back(bad.first);
    EXPECT_EQ(r.subnets, subnets);
    EXPECT_EQ(r.hosts, hosts);
    EXPECT_EQ(r.refused, refused);
  }
}

}  // namespace
