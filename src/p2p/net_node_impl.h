// The peer-to-peer node's member functions. Only a file that instantiates
// node_server for a protocol handler includes this; the others include
// net_node.h and link that one instantiation.
#pragma once

#include "p2p/net_node.h"

#include "p2p/net_node.inl"
#include "p2p/net_node_startup.inl"
#include "p2p/net_node_run.inl"
#include "p2p/net_node_commands.inl"
#include "p2p/net_node_handshake.inl"
#include "p2p/net_node_timed_sync.inl"
#include "p2p/net_node_outgoing.inl"
#include "p2p/net_node_services.inl"
#include "p2p/net_node_peer_counts.inl"
#include "p2p/net_node_connect.inl"
