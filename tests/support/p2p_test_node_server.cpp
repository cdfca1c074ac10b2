// The node over the tests' stand-in protocol handler, compiled once for every
// test and benchmark program that runs it.
#include "p2p/net_node_impl.h"
#include "p2p/node_test_support.h"

namespace nodetool {

template class node_server<p2p_test::test_payload_handler>;
// The tests hand the connection maker their own list of peers.
template bool node_server<p2p_test::test_payload_handler>::connect_to_listed_peers(
    const std::vector<lattis::net_utils::network_address>&);

}  // namespace nodetool
