// The concrete types the daemon builds the node from.
#pragma once

#include "nodara_protocol/nodara_protocol_handler.h"
#include "p2p/net_node.h"

namespace daemonize {

using t_node_server = nodetool::node_server;
using t_protocol_handler = nodara::t_nodara_protocol_handler;

}  // namespace daemonize
