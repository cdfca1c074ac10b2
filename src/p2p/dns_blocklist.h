// The block list that the network publishes as DNS TXT records: each record
// a list of IPv4 subnets ("a.b.c.d/n") and addresses separated by ";".
// Records are outside input; what does not parse is returned for the log,
// never applied.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net/network_address.h"

namespace nodetool {

struct blocklist_pieces {
  std::vector<lattis::net_utils::ipv4_network_subnet> subnets;
  std::vector<lattis::net_utils::network_address> hosts;
  // Each refused piece with the reason ("category:code").
  std::vector<std::pair<std::string, std::string>> refused;
};

// Splits every record at ";" (empty pieces are skipped); a piece with a
// prefix length is a subnet, even "/32", anything else that parses an
// address.
blocklist_pieces parse_dns_blocklist(const std::vector<std::string>& records);

}  // namespace nodetool
