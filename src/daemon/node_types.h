// The concrete types the daemon builds the node from.
#pragma once

#include "p2p/protocol_node_server.h"

namespace daemonize {

using t_node_server = nodetool::protocol_node_server;

}  // namespace daemonize
