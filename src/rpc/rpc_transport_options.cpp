#include "rpc/rpc_transport_options.h"

namespace nodara {
namespace rpc_transport_options {

const command_line::arg_descriptor<std::string> rpc_restricted_bind_port = {
    "rpc-restricted-bind-port", "Port for restricted RPC server", ""};
const command_line::arg_descriptor<std::uint64_t> rpc_max_connections_per_public_ip = {
    "rpc-max-connections-per-public-ip",
    "Max RPC connections permitted per public IPv4 address or shared across a public IPv6 /64 subnet", 3};
const command_line::arg_descriptor<std::uint64_t> rpc_max_connections_per_private_ip = {
    "rpc-max-connections-per-private-ip", "Max RPC connections per private and localhost IP permitted", 25};
const command_line::arg_descriptor<std::uint64_t> rpc_max_connections = {
    "rpc-max-connections", "Max RPC connections permitted", 100};
const command_line::arg_descriptor<std::uint64_t> rpc_response_soft_limit = {
    "rpc-response-soft-limit", "Max response bytes that can be queued, enforced at next response attempt",
    26214400};

}  // namespace rpc_transport_options
}  // namespace nodara
