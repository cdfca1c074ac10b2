// The main network's seed addresses from DNS: each seed name is resolved on
// a thread of its own, and the caller waits for all of them until one
// deadline. A look-up still running at the deadline is left to finish on its
// own; its answer is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace nodetool {

// The A records of every name as "ip:port" texts, each once. The deadline
// runs on the node's steady clock: an operator setting the system clock
// back cannot hold the caller.
std::set<std::string> resolve_dns_seeds(const std::vector<std::string>& names, std::uint16_t port,
                                        std::chrono::milliseconds deadline);

}  // namespace nodetool
