// The per-peer state of chain synchronisation, carried by every peer
// connection on top of the network layer's connection record. The protocol
// handler drives the state; the message layer asks get_max_bytes for the
// largest body it accepts per command.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "connection_context_base.h"
#include "crypto/hash.h"

namespace nodara {

struct nodara_connection_context : lattis::net_utils::connection_context_base {
  // Values appear in log lines and listings; see connection_state_name.
  enum state : std::uint32_t {
    state_before_handshake = 0,
    state_synchronizing = 1,
    state_standby = 2,
    state_idle = 3,
    state_normal = 4,
  };

  nodara_connection_context() = default;
  // The base starts its traffic afresh (see connection_context_base); the
  // fields here are copied as they are.
  nodara_connection_context(const nodara_connection_context& other);
  nodara_connection_context& operator=(const nodara_connection_context& other);

  // The largest message body accepted for a command; unlimited (the largest
  // std::size_t) for any command without its own limit.
  static std::size_t get_max_bytes(std::int32_t command) noexcept;

  // Back to the normal state with nothing expected or requested; the lists
  // give their storage back.
  void set_state_normal();

  // The block hash the peer announced for `height`, when it is within
  // m_expected_hashes.
  std::optional<crypto::hash> get_expected_hash(std::uint64_t height) const;

  state m_state = state_before_handshake;
  // (block hash, block weight) still to be requested from the peer.
  std::vector<std::pair<crypto::hash, std::uint64_t>> m_needed_objects;
  // Block hashes the peer announced, in height order from m_expected_hashes_start.
  std::vector<crypto::hash> m_expected_hashes;
  std::uint64_t m_expected_hashes_start = 0;
  // Requested from the peer and not yet received.
  std::unordered_set<crypto::hash> m_requested_objects;

  // Bookkeeping of the protocol handler, which alone reads and writes it.
  std::uint64_t m_remote_blockchain_height = 0;
  std::uint64_t m_last_response_height = 0;
  std::atomic<std::int32_t> m_callback_request_count{0};
};

// "before_handshake", "synchronizing", "standby", "idle", "normal", or
// "unknown" for any other value.
const char* connection_state_name(std::uint32_t state) noexcept;

}  // namespace nodara
