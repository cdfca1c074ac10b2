#include "p2p/seed_nodes.h"

namespace nodetool {

const std::vector<std::string>& dns_seed_names() {
  static const std::vector<std::string> names{"seeds.kavrel.org", "seeds.kavrel.net", "seeds.kavrel.com",
                                              "seeds.kavrel.io"};
  return names;
}

const std::vector<std::string>& dns_blocklist_names() {
  static const std::vector<std::string> names{"blocklist.kavrel.org", "blocklist.kavrel.net", "blocklist.kavrel.com",
                                              "blocklist.kavrel.io",  "blocklist.kavrel.info", "blocklist.kavrel.eu",
                                              "blocklist.kavrel.de"};
  return names;
}

// No network has seed nodes yet.
std::set<std::string> literal_seed_nodes(std::uint8_t) { return {}; }
std::set<std::string> tor_seed_nodes(std::uint8_t) { return {}; }
std::set<std::string> i2p_seed_nodes(std::uint8_t) { return {}; }

}  // namespace nodetool
