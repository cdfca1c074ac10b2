// Connections this node made to itself: one of its own addresses among the
// peers it was told to dial (--add-peer, --add-priority-node, ...).
//
// Both ends of such a connection are connections of this process. The
// answering end refuses the handshake, which carries the node's own peer id,
// and answers nothing the dialling end could tell from a peer of another
// network. The two ends name the same two addresses the other way round:
// so the answering end notes them when it refuses, and the dialling end
// takes the note back as it judges the answer on its connection, and says
// the true reason. The note only names the reason; what follows from the
// refusal is the same as without it.
//
// Both records are bounded. A note nobody took back (its dialler stopped
// waiting) leaves with the oldest once MAX_NOTES are kept. An address said
// once stays said while the node runs; past MAX_SAID addresses, further
// ones are said as the repeats are, at debug level only.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "checked_mutex.h"
#include "net/network_address.h"

namespace nodetool {

class self_connections {
 public:
  // A connection's two ends, as its dialling end names them.
  struct ends {
    lattis::net_utils::network_address from;  // the dialling end's local address
    lattis::net_utils::network_address to;    // the address it dialled
    bool operator==(const ends& other) const { return from == other.from && to == other.to; }
  };

  // Handshakes to itself a node may have under way at once: a few connection
  // makers, each with one handshake in flight.
  static constexpr std::size_t MAX_NOTES = 16;
  // Own addresses an operator may have listed among the peers.
  static constexpr std::size_t MAX_SAID = 32;

  // The answering end: the handshake on `connection` carried this node's
  // own peer id.
  void note_refused(const ends& connection);
  // The dialling end: whether the answer on `connection` is this node
  // refusing itself. True once per note; ends the socket could not name
  // are never noted nor taken.
  bool take_refused(const ends& connection);
  // Whether the connection to self at `dialled` is to be said at the default
  // log rules: the first time for each address, while there is room.
  bool first_report(const lattis::net_utils::network_address& dialled);

 private:
  lattis::checked_mutex m_lock;  // taken with no other lock
  std::deque<ends> m_notes LATTIS_GUARDED_BY(m_lock);
  std::vector<lattis::net_utils::network_address> m_said LATTIS_GUARDED_BY(m_lock);
};

}  // namespace nodetool
