// What the peer-to-peer node keeps per connection on top of the chain
// synchronisation state: who the peer said it is in its handshake, what it
// can do, and which addresses this node has already offered it.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/network_address.h"
#include "nodara_protocol/defs/offered_addresses.h"

namespace nodetool {

using peerid_type = std::uint64_t;

template <typename t_base_context>
struct p2p_connection_context_t : t_base_context {
  p2p_connection_context_t() = default;
  p2p_connection_context_t(const p2p_connection_context_t& other) : t_base_context(other) { copy_fields(other); }
  p2p_connection_context_t& operator=(const p2p_connection_context_t& other) {
    if (this != &other) {
      t_base_context::operator=(other);
      copy_fields(other);
    }
    return *this;
  }

  // Written by the connection's own thread, read by the peer-sync job and
  // the walks of other threads.
  std::atomic<peerid_type> peer_id{0};  // 0 until a handshake succeeds
  std::atomic<std::uint32_t> support_flags{0};
  // Set while a timed-sync request to the peer awaits its answer; the
  // peer-sync job and the answer run on different threads.
  std::atomic<bool> m_in_timed_sync{false};
  // Addresses already offered to this peer: each goes out at most once.
  offered_addresses sent_addresses;

 private:
  void copy_fields(const p2p_connection_context_t& other) {
    peer_id = other.peer_id.load();
    support_flags = other.support_flags.load();
    m_in_timed_sync = other.m_in_timed_sync.load();
    sent_addresses = other.sent_addresses;
  }
};

}  // namespace nodetool
