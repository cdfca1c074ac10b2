// The options of an RPC server's transport: the restricted server's port and
// the limits on connections and queued answers. The HTTP front reads them;
// the server registers them among its own, in the order the help shows.
#pragma once

#include <cstdint>
#include <string>

#include "common/command_line.h"

namespace nodara {
namespace rpc_transport_options {

extern const command_line::arg_descriptor<std::string> rpc_restricted_bind_port;
extern const command_line::arg_descriptor<std::uint64_t> rpc_max_connections_per_public_ip;
extern const command_line::arg_descriptor<std::uint64_t> rpc_max_connections_per_private_ip;
extern const command_line::arg_descriptor<std::uint64_t> rpc_max_connections;
extern const command_line::arg_descriptor<std::uint64_t> rpc_response_soft_limit;

}  // namespace rpc_transport_options
}  // namespace nodara
