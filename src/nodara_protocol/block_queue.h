// The bookkeeping of a parallel chain download.
//
// The chain is fetched from several peers at once in spans: runs of
// consecutive blocks. A span is scheduled when a connection has been told to
// fetch it (its `blocks` are empty), and filled once the blocks arrived; the
// adding step then moves the blocks into the chain and removes the span. The
// queue knows nothing of the network or the chain: it stores, orders and
// reports the heights, block ids, connection ids, addresses and times it is
// handed.
//
// Invariants:
//  - at most one span per start height: a second span at a queued height is
//    dropped and the older one stays (spans may still overlap in range);
//  - `m_requested_hashes` holds the hashes of every queued span, and an id
//    leaves it, and `m_downloaded_heights`, when any span holding it is
//    erased;
//  - a filled span never turns back into a scheduled one.
//
// Span times are readings of the steady clock: they measure how long a
// connection has held a span, which must not jump when the operator sets the
// system time. Every operation takes the queue's one recursive lock for its
// whole duration (filling and reserving call the other operations under it);
// `foreach` calls its function under the lock, so that function must not wait
// for anything that waits for the queue.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checked_mutex.h"
#include "crypto/hash.h"
#include "net/network_address.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"

namespace nodara {

class block_queue {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using connection_id = boost::uuids::uuid;

  // The time a filled span carries: it is no longer waited for.
  static constexpr time_point filled_span_time() { return time_point::min(); }

  struct span {
    std::uint64_t start_block_height = 0;
    std::vector<crypto::hash> hashes;
    std::vector<block_complete_entry> blocks;
    connection_id connection{};
    std::uint64_t nblocks = 0;
    float rate = 0;         // bytes per second of the download, 0 while scheduled
    std::uint64_t size = 0; // bytes of block and transaction blobs, 0 while scheduled
    time_point time{};      // when a scheduled span was scheduled
    lattis::net_utils::network_address origin;

    bool filled() const { return !blocks.empty(); }
  };

  block_queue() = default;
  block_queue(const block_queue&) = delete;
  block_queue& operator=(const block_queue&) = delete;

  // Queues a scheduled span of `count` blocks. Throws std::runtime_error
  // "Empty span" for a count of 0.
  void add_blocks(std::uint64_t height, std::uint64_t count, const connection_id& connection,
                  const lattis::net_utils::network_address& origin, time_point time);
  // Replaces the span at `height` (whichever connection scheduled it) by a
  // filled one, which takes over the scheduled span's ids.
  void add_blocks(std::uint64_t height, std::vector<block_complete_entry> blocks, const connection_id& connection,
                  const lattis::net_utils::network_address& origin, float rate, std::uint64_t size);

  // Removes the span starting at `height`, copying its ids out first.
  bool pop_span(std::uint64_t height, std::vector<crypto::hash>* hashes = nullptr);
  // Gives the span of `connection` starting at `height` these ids.
  bool attach_span_hashes(std::uint64_t height, const connection_id& connection, std::vector<crypto::hash> hashes);
  void flush_connection_spans(const connection_id& connection, bool all);
  void flush_orphan_spans(const std::set<connection_id>& live_connections);
  void remove_spans_up_to(const connection_id& connection, std::uint64_t height);

  // Schedules the next span a connection should fetch from the ids it offered
  // (one per height, the last for `last_height`); returns (start, count), or
  // (0, 0) when nothing can be reserved, also when a span already starts at
  // the height the reservation would start at.
  std::pair<std::uint64_t, std::uint64_t> reserve_span(
      std::uint64_t first_height, std::uint64_t last_height, std::uint64_t max_blocks,
      const connection_id& connection, const lattis::net_utils::network_address& origin, bool sync_pruned_blocks,
      std::uint32_t local_pruning_seed, std::uint32_t peer_pruning_seed, std::uint64_t blockchain_height,
      const std::vector<std::pair<crypto::hash, std::uint64_t>>& block_hashes, time_point time);
  // Restamps the first span when it is still scheduled, so that the race for
  // it starts again from now.
  void reset_next_span_time(time_point time);

  // The lowest height at or above the chain height that the queue does not
  // cover contiguously from the chain height.
  std::uint64_t first_missing_height(std::uint64_t blockchain_height) const;
  bool is_requested(const crypto::hash& id) const;
  bool has_block(const crypto::hash& id) const;
  // The height a downloaded id arrived at, or the all-ones value.
  std::uint64_t block_height_of(const crypto::hash& id) const;
  // The first span when it is scheduled: (start, count) with its ids,
  // connection and time copied out; otherwise (0, 0).
  std::pair<std::uint64_t, std::uint64_t> scheduled_head_span(std::vector<crypto::hash>& hashes,
                                                              connection_id& connection, time_point& time) const;
  // The first span, or with `filled` the first filled span; its blocks are
  // copied out and it stays queued.
  bool next_span(std::uint64_t& height, std::vector<block_complete_entry>& blocks, connection_id& connection,
                 lattis::net_utils::network_address& origin, bool filled) const;
  // The first span when it starts at or below `height`.
  bool head_span_at(std::uint64_t height, bool& filled, time_point& time, connection_id& connection) const;
  std::uint64_t queued_bytes() const;
  std::size_t filled_span_count() const;
  // The connection's download rate relative to the best connection's, from
  // their filled spans; 1 when either is unknown.
  float get_speed(const connection_id& connection) const;
  // One letter per span: m the next to add, o a later filled span, . a
  // scheduled span, _ a span-sized gap, < a span below the expected height.
  std::string get_overview(std::uint64_t blockchain_height) const;
  // Calls `f` on each span in height order until it returns false; true when
  // every span was visited.
  bool foreach(const std::function<bool(const span&)>& f) const;

 private:
  using span_map = std::map<std::uint64_t, span>;  // keyed by start_block_height

  void insert_span(span s) LATTIS_REQUIRES(m_lock);
  void erase_block(span_map::iterator it) LATTIS_REQUIRES(m_lock);

  // Guards all three containers. Recursive: filling and reserving call the
  // public operations while holding it.
  mutable lattis::checked_recursive_mutex m_lock;
  span_map m_blocks LATTIS_GUARDED_BY(m_lock);
  std::unordered_set<crypto::hash> m_requested_hashes LATTIS_GUARDED_BY(m_lock);
  std::unordered_map<crypto::hash, std::uint64_t> m_downloaded_heights LATTIS_GUARDED_BY(m_lock);
};

}  // namespace nodara
