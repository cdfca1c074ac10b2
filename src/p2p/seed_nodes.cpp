#include "p2p/seed_nodes.h"

#include <iterator>

#include "common/network_domains.h"

namespace nodetool {

const std::vector<std::string>& dns_seed_names() {
  static const std::vector<std::string> names{std::begin(tools::network_domains::DNS_SEED_HOSTS),
                                              std::end(tools::network_domains::DNS_SEED_HOSTS)};
  return names;
}

const std::vector<std::string>& dns_blocklist_names() {
  static const std::vector<std::string> names{std::begin(tools::network_domains::DNS_BLOCKLIST_HOSTS),
                                              std::end(tools::network_domains::DNS_BLOCKLIST_HOSTS)};
  return names;
}

// No network has seed nodes yet.
std::set<std::string> literal_seed_nodes(std::uint8_t) { return {}; }
std::set<std::string> tor_seed_nodes(std::uint8_t) { return {}; }
std::set<std::string> i2p_seed_nodes(std::uint8_t) { return {}; }

}  // namespace nodetool
