// Where a new node finds its first peers, and where the network publishes
// hosts to block (the names themselves: common/network_domains.h).
//
// The literal, Tor and I2P seed lists are empty until the network has seed
// nodes of its own; the look-ups that use them stay in place, so filling a
// list is the only change needed then.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/network_type.h"

namespace nodetool {

// Host names whose A records are the main network's seed nodes.
const std::vector<std::string>& dns_seed_names();
// Host names whose TXT records list the hosts and subnets to block.
const std::vector<std::string>& dns_blocklist_names();

// Built-in seed addresses ("host:port") of one network type (none for the
// fake chain).
std::set<std::string> literal_seed_nodes(nodara::network_type nettype);
// Built-in hidden-service seeds, main network only.
std::set<std::string> tor_seed_nodes(nodara::network_type nettype);
std::set<std::string> i2p_seed_nodes(nodara::network_type nettype);

namespace test_seams {

// The built-in lists of one network type.
struct seed_lists {
  std::set<std::string> literal;
  std::set<std::string> tor;
  std::set<std::string> i2p;
};

// Test-only: while it lives, the three functions above answer from `table`
// (network type to its lists; a type it lacks has none) in place of the
// built-in lists, so a test can see which list each network and zone uses.
class scoped_seed_table {
 public:
  explicit scoped_seed_table(std::map<nodara::network_type, seed_lists> table);
  ~scoped_seed_table();
  scoped_seed_table(const scoped_seed_table&) = delete;
  scoped_seed_table& operator=(const scoped_seed_table&) = delete;

 private:
  std::map<nodara::network_type, seed_lists> m_table;
};

}  // namespace test_seams
}  // namespace nodetool
