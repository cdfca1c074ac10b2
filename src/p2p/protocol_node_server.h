// The peer-to-peer node over the chain synchronisation's protocol handler:
// the node the daemon runs. Compiled once, in protocol_node_server.cpp.
#pragma once

#include "nodara_protocol/nodara_protocol_handler.h"
#include "p2p/net_node.h"

namespace nodetool {

extern template class node_server<nodara::t_nodara_protocol_handler>;
using protocol_node_server = node_server<nodara::t_nodara_protocol_handler>;

}  // namespace nodetool
