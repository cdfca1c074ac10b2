/*
 * Holds the explicit instantiation that the header's extern template declaration relies on.
 */
#include "p2p/protocol_node_server.h"

#include "p2p/net_node_impl.h"

namespace nodetool {

template class node_server<nodara::t_nodara_protocol_handler>;

}  // namespace nodetool
