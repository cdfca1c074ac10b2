// The status line's values that a node-information reply holds, read the same
// way wherever a reply becomes a status line.
#pragma once

#include "daemon/command_output_format.h"
#include "rpc/core_rpc_server_commands.h"

namespace daemonize {

// Everything but the hard-fork and mining parts, which come from other calls.
// The difficulty is passed in, as each caller treats an unreadable one its way.
status_values status_values_from_info(const nodara::COMMAND_RPC_GET_INFO::response_t& info,
                                      const nodara::difficulty_type& difficulty);

}  // namespace daemonize
