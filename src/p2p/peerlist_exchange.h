// Peer lists received from peers: which entries a node may keep at all, and
// whether a received list is acceptable as a whole.
//
// A peer can put anything into its list. An entry is useless or dangerous
// when it would make this node dial itself, its own network, a broadcast or
// nothing at all, or when it names the peer's RPC port as its peer port; such
// entries are dropped one by one. A list that is too long or mixes networks
// is refused whole: the peer is misbehaving.
#pragma once

#include <cstddef>
#include <vector>

#include "net/network_address.h"
#include "p2p/peerlist_types.h"

namespace nodetool {

// Whether an entry must be left out of any list (see the file comment).
bool is_unusable_peer_entry(const peerlist_entry& entry);

// Drops the unusable entries (the last entry takes a dropped one's place, so
// the order changes) and clears the last-seen time of the rest.
bool sanitize_peerlist(std::vector<peerlist_entry>& list);

enum class remote_peerlist_verdict { accepted, too_many, other_zone };

// Sanitises `list` in place and checks that what is left belongs to `zone`.
// A list of more than P2P_DEFAULT_PEERS_IN_HANDSHAKE entries is refused
// before any entry is looked at.
remote_peerlist_verdict check_remote_peerlist(std::vector<peerlist_entry>& list, lattis::net_utils::zone zone);

}  // namespace nodetool
