// Peers named on the command line by host name: the name is looked up in
// both address families and every address found is kept. A look-up that
// hangs (a resolver that never answers) must not hang start-up, so each one
// is waited for at most a bounded time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/network_address.h"

namespace nodetool {

// Longer than the system resolver's own retries against a slow server take.
constexpr std::chrono::milliseconds HOST_RESOLVE_TIME_LIMIT{20000};

// Resolves "host", "host:port", "[v6]:port" (the port defaults to
// `default_port`) and appends every address it names to `addresses`. False,
// with `addresses` unchanged, when the name does not resolve, resolves to
// nothing, or does not answer within `limit`.
bool append_net_address(std::vector<lattis::net_utils::network_address>& addresses, const std::string& addr,
                        std::uint16_t default_port,
                        std::chrono::milliseconds limit = HOST_RESOLVE_TIME_LIMIT);

}  // namespace nodetool
