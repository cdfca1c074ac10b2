// The per-peer state of chain synchronisation, carried by every peer
// connection on top of the network layer's connection record. The protocol
// handler drives the state; the message layer asks get_max_bytes for the
// largest body it accepts per command.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/connection_context_base.h"
#include "crypto/hash.h"
#include "nodara_basic/difficulty.h"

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

  // The time a request was sent to the peer, on the steady clock: the age
  // of a request must not jump when the operator sets the system time.
  using time_point = std::chrono::steady_clock::time_point;
  void set_request_time(time_point time) { m_request_time = time.time_since_epoch().count(); }
  void clear_request_time() { m_request_time = 0; }
  std::optional<time_point> request_time() const;

  // Written on the connection's own strand; read by the idle jobs and the
  // connection walks of other threads, hence atomic.
  std::atomic<state> m_state{state_before_handshake};
  // (block hash, block weight) still to be requested from the peer.
  std::vector<std::pair<crypto::hash, std::uint64_t>> m_needed_objects;
  // Block hashes the peer announced, in height order from m_expected_hashes_start.
  std::vector<crypto::hash> m_expected_hashes;
  std::uint64_t m_expected_hashes_start = 0;
  // Requested from the peer and not yet received.
  std::unordered_set<crypto::hash> m_requested_objects;
  // What the object request the idle kick last gave up on asked for: the
  // peer may still answer it, late, and a late answer is no fault of its.
  std::unordered_set<crypto::hash> m_given_up_objects;

  // Bookkeeping of the protocol handler, which alone writes it.
  std::atomic<std::uint64_t> m_remote_blockchain_height{0};
  // The cumulative difficulty of the peer's top block, as it last announced
  // it (sync data or chain entry); 0 until then.
  difficulty_type m_remote_cumulative_difficulty = 0;
  std::uint64_t m_last_response_height = 0;
  std::atomic<std::int32_t> m_callback_request_count{0};
  // The last block received from the peer, or the last known id skipped from
  // its chain list; the next chain request resumes from it. Zero when unset.
  crypto::hash m_last_peer_block_hash{};
  std::atomic<std::uint32_t> m_pruning_seed{0};  // 0: the peer keeps the whole chain
  std::uint16_t m_rpc_port = 0;
  std::uint32_t m_rpc_credits_per_hash = 0;
  bool m_anchor = false;  // opened to a peer of the anchor list
  std::int32_t m_score = 0;  // lowered for misbehaviour; the peer is dropped at -2
  // The command of the response awaited from the peer (2007 or 2004), 0 for none.
  std::atomic<std::int32_t> m_expected_response{0};
  std::uint64_t m_expected_height = 0;  // the chain height an awaited response builds on
  std::uint64_t m_requested_count = 0;  // objects requested in the current request cycle
  std::atomic<bool> m_new_stripe_flag{false};  // a stripe the peer holds became needed
  std::atomic<bool> m_idle_peer_flag{false};   // the idle job found the peer late
  // The peer asked us for our chain: it syncs from us, so it is on another
  // fork and not a stranger pushing blocks.
  std::atomic<bool> m_syncs_from_us{false};
  // A span of a chain no heavier than ours came from this peer that syncs
  // from us: the next request decision on its own strand stops syncing from
  // it (a request still outstanding is answered first).
  std::atomic<bool> m_fork_not_heavier_flag{false};
  // Compact blocks whose missing transactions were asked of the peer, and
  // those whose missing transactions the peer was sent (the newest few):
  // one exchange per block each way, so that two nodes cannot pass a block
  // back and forth for ever.
  std::deque<crypto::hash> m_missing_txs_requested;
  std::deque<crypto::hash> m_missing_txs_answered;

 private:
  // Steady-clock ticks since its epoch; 0 while nothing is outstanding.
  std::atomic<time_point::rep> m_request_time{0};

  void copy_sync_fields(const nodara_connection_context& other);
};

// "before_handshake", "synchronizing", "standby", "idle", "normal", or
// "unknown" for any other value.
const char* connection_state_name(std::uint32_t state) noexcept;

}  // namespace nodara
