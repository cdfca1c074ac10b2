// What a node remembers of another peer: the entries of a zone's white and
// gray lists (peers heard of, and peers this node itself talked to) and of
// its anchor list (peers it connected out to, tried first after a restart).
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "net/network_address.h"

namespace nodetool {

using peerid_type = std::uint64_t;

template <typename AddressType>
struct peerlist_entry_base {
  AddressType adr;
  peerid_type id = 0;
  std::int64_t last_seen = 0;       // seconds since the epoch; 0: never seen
  std::uint32_t pruning_seed = 0;   // 0: an unpruned peer, or one that did not say
  std::uint16_t rpc_port = 0;       // 0: none announced
  std::uint32_t rpc_credits_per_hash = 0;
};
using peerlist_entry = peerlist_entry_base<lattis::net_utils::network_address>;

template <typename AddressType>
struct anchor_peerlist_entry_base {
  AddressType adr;
  peerid_type id = 0;
  std::int64_t first_seen = 0;  // when this node first connected out to the peer
};
using anchor_peerlist_entry = anchor_peerlist_entry_base<lattis::net_utils::network_address>;

// The three lists of one zone, or of every zone, as plain vectors: what the
// state file holds and what the lists are filled from at start-up.
struct peerlist_types {
  std::vector<peerlist_entry> white;
  std::vector<peerlist_entry> gray;
  std::vector<anchor_peerlist_entry> anchor;
};

}  // namespace nodetool
