// Where a new node finds its first peers, and where the network publishes
// hosts to block (the names themselves: common/network_domains.h).
//
// The literal, Tor and I2P seed lists are empty until the network has seed
// nodes of its own; the look-ups that use them stay in place, so filling a
// list is the only change needed then.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace nodetool {

// Host names whose A records are the main network's seed nodes.
const std::vector<std::string>& dns_seed_names();
// Host names whose TXT records list the hosts and subnets to block.
const std::vector<std::string>& dns_blocklist_names();

// Built-in seed addresses ("host:port") of one network type (0 main,
// 1 test, 2 stage; none for 3, the fake chain).
std::set<std::string> literal_seed_nodes(std::uint8_t nettype);
// Built-in hidden-service seeds, main network only.
std::set<std::string> tor_seed_nodes(std::uint8_t nettype);
std::set<std::string> i2p_seed_nodes(std::uint8_t nettype);

}  // namespace nodetool
