/*
 * Copies a node-information reply into a fresh status_values field by field, so the result shares
 * no state with the reply.
 */
#include "daemon/status_from_info.h"

#include <cstdint>

namespace daemonize {

status_values status_values_from_info(const nodara::COMMAND_RPC_GET_INFO::response_t& info,
                                      const nodara::difficulty_type& difficulty) {
  // Members without an assignment below stay as this default construction leaves them; a caller
  // that prints them has to fill them in first.
  status_values v;
  v.height = info.height;
  v.target_height = info.target_height;
  v.target = info.target;
  v.difficulty = difficulty;
  v.testnet = info.testnet;
  v.stagenet = info.stagenet;
  v.start_time = info.start_time;
  v.was_bootstrap_ever_used = info.was_bootstrap_ever_used;
  v.bootstrap_daemon_address = info.bootstrap_daemon_address;
  v.untrusted = info.untrusted;
  v.height_without_bootstrap = info.height_without_bootstrap;
  // The counts are 32-bit in the line; a reply cannot hold more connections.
  v.outgoing_connections = static_cast<std::uint32_t>(info.outgoing_connections_count);
  v.incoming_connections = static_cast<std::uint32_t>(info.incoming_connections_count);
  return v;
}

}  // namespace daemonize
