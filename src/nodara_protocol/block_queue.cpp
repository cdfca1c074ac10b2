/*
 * Keeps the block download schedule as spans ordered by start height. reserve_span picks ids that
 * no span holds yet and schedules them without blocks; add_blocks later puts a filled span in the
 * place of the scheduled one, and erase_block takes spans out. Two indexes follow the spans:
 * m_requested_hashes has the ids attached to them, and m_downloaded_heights the ids whose blocks
 * have arrived. Public methods take m_lock and some call each other while holding it, so the lock
 * must admit the same thread again.
 */
#include "nodara_protocol/block_queue.h"

#include <algorithm>
#include <boost/uuid/uuid_io.hpp>
#include <limits>
#include <stdexcept>

#include "common/pruning.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd.block_queue"

namespace nodara {

namespace {

// Past a stripe's worth of heights, waiting for the peer's own stripe is
// slower than fetching from the ideal height elsewhere.
constexpr std::uint64_t NEXT_UNPRUNED_SPAN_LIMIT = tools::PRUNING_STRIPE_SIZE;

// Meant for calls that break a precondition; ordinary misses are reported through return values
// instead.
[[noreturn]] void fail(const char* message) {
  MERROR(message);
  throw std::runtime_error(message);
}

using offered_hashes = std::vector<std::pair<crypto::hash, std::uint64_t>>;

// Where a reservation stands in the offered ids: the height the first id
// stands for, the height considered, and the index of its id.
struct reserve_cursor {
  // Stays fixed while the other two move. Between steps, start equals this height plus index: with
  // a first height of 101, index 4 belongs to height 105.
  std::uint64_t first_offered_height;
  std::uint64_t start;
  std::uint64_t index;
};

// Whether the heights and the ids offered leave anything to reserve at all.
bool reserve_bounds_usable(std::uint64_t first_height, std::uint64_t last_height, std::uint64_t max_blocks,
                           std::uint64_t offered) {
  if (last_height < first_height || max_blocks == 0) {
    MDEBUG("reserve_span: early out: first_block_height " << first_height << ", last_block_height " << last_height
                                                          << ", max_blocks " << max_blocks);
    return false;
  }
  // Keeps the subtraction in reserve_span from wrapping: with last_height 10, ten ids put the
  // first at height 1, while twelve would fall below zero.
  if (offered > last_height) {
    MDEBUG("reserve_span: more block hashes than fit within last_block_height: " << offered << " and "
                                                                                 << last_height);
    return false;
  }
  return true;
}

// Moves the cursor past the ids some span already holds.
void skip_requested_ids(reserve_cursor& cursor, const offered_hashes& block_hashes,
                        const std::unordered_set<crypto::hash>& requested) {
  // Height and index advance together, so the cursor still pairs an id with its height. The
  // skipping ends at the first id that is not held, or at the end of the list.
  while (cursor.index < block_hashes.size() && requested.count(block_hashes[cursor.index].first) != 0) {
    ++cursor.start;
    ++cursor.index;
  }
}

// The height the span starts at: the first id not yet held, or a little
// further on where the peer keeps full blocks; false when that is past the
// offered ids.
bool find_reserve_start(reserve_cursor& cursor, std::uint64_t last_height, bool sync_pruned_blocks,
                        std::uint32_t peer_pruning_seed, std::uint64_t blockchain_height,
                        const offered_hashes& block_hashes, const std::unordered_set<crypto::hash>& requested) {
  skip_requested_ids(cursor, block_hashes, requested);
  if (!sync_pruned_blocks) {
    const std::uint64_t start = cursor.start;
    const std::uint64_t next = tools::get_next_unpruned_block_height(start, blockchain_height, peer_pruning_seed);
    MDEBUG("reserve_span: next_unpruned_height " << next << " from " << start << " and seed " << std::hex
                                                 << peer_pruning_seed << std::dec << ", limit "
                                                 << start + NEXT_UNPRUNED_SPAN_LIMIT);
    // The jump goes forward and by less than a stripe. When the peer's next full block is further
    // away, start stays where it is, collect_reserve_ids finds the peer lacks that height, and the
    // reservation comes back empty.
    if (next > start && next < start + NEXT_UNPRUNED_SPAN_LIMIT) {
      MDEBUG("We can download from next span: ideal height " << start << ", next unpruned height " << next << "(+"
                                                            << next - start << "), current seed "
                                                            << peer_pruning_seed);
      cursor.start = next;
    }
  }
  MDEBUG("span_start_height: " << cursor.start);
  // The offered ids end at last_height, so a start beyond it has no id. An empty offer ends here
  // as well, since its start is last_height + 1.
  if (cursor.start > last_height) {
    MDEBUG("Out of hashes, cannot reserve");
    return false;
  }
  // A jump changed the height alone, so the index is derived again: ids offered from height 101
  // and a jump to 105 give index 4.
  cursor.index = cursor.start - cursor.first_offered_height;
  // The ids at the new start may be held already, hence a second pass. If it runs off the end of
  // the list, collect_reserve_ids returns nothing and reserve_span gives up.
  skip_requested_ids(cursor, block_hashes, requested);
  return true;
}

// The ids of the span from the cursor on: at most `max_blocks`, and only
// while the blocks stay of the one kind (full or pruned) we need from them.
std::vector<crypto::hash> collect_reserve_ids(const reserve_cursor& cursor, std::uint64_t max_blocks,
                                              bool sync_pruned_blocks, std::uint32_t local_pruning_seed,
                                              std::uint32_t peer_pruning_seed, std::uint64_t blockchain_height,
                                              const offered_hashes& block_hashes) {
  const std::uint64_t offered = block_hashes.size();
  // Tells whether our own pruning seed calls for the full block at the first height. The span ends
  // where that answer changes, so that it does not mix full and pruned blocks.
  const bool local_full =
      sync_pruned_blocks && tools::has_unpruned_block(cursor.start, blockchain_height, local_pruning_seed);
  std::vector<crypto::hash> ids;
  std::uint64_t i = cursor.index;
  for (std::uint64_t height = cursor.start; i < offered; ++height) {
    if (sync_pruned_blocks) {
      if (tools::has_unpruned_block(height, blockchain_height, local_pruning_seed) != local_full) {
        MDEBUG("Stopping at " << height << " for peer on stripe " << tools::get_pruning_stripe(peer_pruning_seed)
                              << " as we need full data for " << tools::get_pruning_stripe(local_pruning_seed));
        break;
      }
    } else if (!tools::has_unpruned_block(height, blockchain_height, peer_pruning_seed)) {
      // A span is stored as a start and a count, so its heights must be consecutive; it has to end
      // before the first block the peer has pruned.
      break;
    }
    ids.push_back(block_hashes[i].first);
    ++i;
    // Tested after the push, so a limit of 0 would still let one id through; reserve_bounds_usable
    // has ruled that value out.
    if (ids.size() >= max_blocks) break;
  }
  return ids;
}

}  // namespace

// Takes no lock and does not report whether the span went in, so the caller must hold m_lock and
// free the height first when it means to replace a span.
void block_queue::insert_span(span s) {
  const std::uint64_t start = s.start_block_height;
  m_blocks.emplace(start, std::move(s));  // an older span at this height stays
}

// Schedules a span that has neither blocks nor ids. reserve_span attaches the ids right afterwards
// under the same lock. A count of 0 throws before the queue is touched.
void block_queue::add_blocks(std::uint64_t height, std::uint64_t count, const connection_id& connection,
                             const lattis::net_utils::network_address& origin, time_point time) {
  if (count == 0) fail("Empty span");
  lattis::scoped_lock lock(m_lock);
  span s;
  s.start_block_height = height;
  s.connection = connection;
  s.nblocks = count;
  s.time = time;
  s.origin = origin;
  insert_span(std::move(s));
}

void block_queue::add_blocks(std::uint64_t height, std::vector<block_complete_entry> blocks,
                             const connection_id& connection, const lattis::net_utils::network_address& origin,
                             float rate, std::uint64_t size) {
  lattis::scoped_lock lock(m_lock);
  std::vector<crypto::hash> hashes;
  // The scheduled span must leave first, or insert_span would keep it and drop the blocks that
  // arrived. Its ids are saved on the way out, because erasing the span also removes them from
  // both indexes.
  const bool had_scheduled = pop_span(height, &hashes);
  span s;
  s.start_block_height = height;
  s.nblocks = blocks.size();
  s.blocks = std::move(blocks);
  s.connection = connection;
  s.rate = rate;
  s.size = size;
  s.time = filled_span_time();
  s.origin = origin;
  insert_span(std::move(s));
  // Blocks that nobody had scheduled at this height are queued without ids, so this call adds
  // nothing to the indexes for them.
  if (!had_scheduled) return;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    // Ids and blocks share one order: in a span starting at 500 the third id is recorded at height
    // 502.
    m_requested_hashes.insert(hashes[i]);
    m_downloaded_heights.emplace(hashes[i], height + i);  // an id seen before keeps its height
  }
  // The span inserted above has no ids yet, so the erase inside this call removes none from the
  // indexes and the heights recorded in the loop survive.
  attach_span_hashes(height, connection, std::move(hashes));
}

// Removes the span's ids from both indexes along with the span, which makes them free for
// reserve_span again. The caller must hold m_lock, and its iterator is dead afterwards.
void block_queue::erase_block(span_map::iterator it) {
  if (it == m_blocks.end()) fail("Invalid iterator");
  for (const crypto::hash& id : it->second.hashes) {
    m_requested_hashes.erase(id);
    m_downloaded_heights.erase(id);
  }
  m_blocks.erase(it);
}

// A null `hashes` means the caller does not want the ids. They are copied before the erase
// destroys them, and the output is left untouched when no span starts at this height.
bool block_queue::pop_span(std::uint64_t height, std::vector<crypto::hash>* hashes) {
  lattis::scoped_lock lock(m_lock);
  const auto it = m_blocks.find(height);
  if (it == m_blocks.end()) return false;
  if (hashes) *hashes = it->second.hashes;
  erase_block(it);
  return true;
}

// Gives the span at this height a new list of ids, provided it still belongs to this connection;
// otherwise another peer's span could be marked with ids it was never asked for.
bool block_queue::attach_span_hashes(std::uint64_t height, const connection_id& connection,
                                     std::vector<crypto::hash> hashes) {
  lattis::scoped_lock lock(m_lock);
  const auto it = m_blocks.find(height);
  if (it == m_blocks.end() || it->second.connection != connection) return false;
  // Taking the span out and putting a copy back lets erase_block drop the old ids from both
  // indexes before the new ones are added.
  span copy = it->second;
  erase_block(it);
  copy.hashes = std::move(hashes);
  m_requested_hashes.insert(copy.hashes.begin(), copy.hashes.end());
  insert_span(std::move(copy));
  return true;
}

// With `all` false the filled spans stay, so blocks already downloaded from this connection can
// still be used.
void block_queue::flush_connection_spans(const connection_id& connection, bool all) {
  lattis::scoped_lock lock(m_lock);
  for (auto it = m_blocks.begin(); it != m_blocks.end();) {
    // Fetched before the erase, which invalidates the iterator to the erased element and leaves
    // the others of the map valid.
    const auto next = std::next(it);
    if (it->second.connection == connection && (all || !it->second.filled())) erase_block(it);
    it = next;
  }
}

// A filled span outlives its connection, since its blocks are already here; a scheduled one whose
// connection is gone would hold its ids back from other peers.
void block_queue::flush_orphan_spans(const std::set<connection_id>& live_connections) {
  lattis::scoped_lock lock(m_lock);
  for (auto it = m_blocks.begin(); it != m_blocks.end();) {
    const auto next = std::next(it);
    if (!it->second.filled() && live_connections.count(it->second.connection) == 0) erase_block(it);
    it = next;
  }
}

// Goes by the start height alone: with height 95, a span of 20 blocks starting at 90 is removed
// although it reaches 109. The map's order lets the loop stop at the first start above the limit.
void block_queue::remove_spans_up_to(const connection_id& connection, std::uint64_t height) {
  lattis::scoped_lock lock(m_lock);
  for (auto it = m_blocks.begin(); it != m_blocks.end() && it->first <= height;) {
    const auto next = std::next(it);
    if (it->second.connection == connection) erase_block(it);
    it = next;
  }
}

// Returns the start height and the block count, or {0, 0} when nothing was reserved. The lock is
// held from the search to the insertion, so two connections cannot pick the same ids in between.
std::pair<std::uint64_t, std::uint64_t> block_queue::reserve_span(
    std::uint64_t first_height, std::uint64_t last_height, std::uint64_t max_blocks, const connection_id& connection,
    const lattis::net_utils::network_address& origin, bool sync_pruned_blocks, std::uint32_t local_pruning_seed,
    std::uint32_t peer_pruning_seed, std::uint64_t blockchain_height,
    const std::vector<std::pair<crypto::hash, std::uint64_t>>& block_hashes, time_point time) {
  lattis::scoped_lock lock(m_lock);
  const std::uint64_t offered = block_hashes.size();
  MDEBUG("reserve_span: first_block_height " << first_height << ", last_block_height " << last_height << ", max "
                                             << max_blocks << ", peer seed " << std::hex << peer_pruning_seed
                                             << std::dec << ", blockchain_height " << blockchain_height
                                             << ", block hashes size " << offered << ", local seed " << std::hex
                                             << local_pruning_seed << std::dec << ", sync_pruned_blocks "
                                             << (sync_pruned_blocks ? 1 : 0));
  if (!reserve_bounds_usable(first_height, last_height, max_blocks, offered)) return {0, 0};

  // The first offered id stands for this height.
  const std::uint64_t first_offered_height = last_height - offered + 1;
  // With last_height 120 and 20 offered ids, the cursor starts at height 101 and index 0.
  reserve_cursor cursor{first_offered_height, first_offered_height, 0};
  if (!find_reserve_start(cursor, last_height, sync_pruned_blocks, peer_pruning_seed, blockchain_height, block_hashes,
                          m_requested_hashes))
    return {0, 0};

  std::vector<crypto::hash> ids = collect_reserve_ids(cursor, max_blocks, sync_pruned_blocks, local_pruning_seed,
                                                      peer_pruning_seed, blockchain_height, block_hashes);
  if (ids.empty()) {
    MDEBUG("span_length 0, cannot reserve");
    return {0, 0};
  }

  const std::uint64_t start = cursor.start;
  const std::uint64_t count = ids.size();
  // The queue keeps one span per start height, the older one: a span already
  // there (another connection's, or this one's for other ids) would stay,
  // and the reservation would be of blocks nobody scheduled.
  if (m_blocks.count(start) != 0) {
    MDEBUG("reserve_span: a span already starts at height " << start << ", cannot reserve");
    return {0, 0};
  }
  MDEBUG("Reserving span " << start << " - " << start + count - 1 << " for " << boost::uuids::to_string(connection));
  add_blocks(start, count, connection, origin, time);
  // Must follow add_blocks, because it finds the span by its height and connection. It also enters
  // the ids in m_requested_hashes, which makes the next reservation skip them.
  attach_span_hashes(start, connection, std::move(ids));
  return {start, count};
}

// Restarts the clock of the lowest span while it still waits for its blocks. An empty queue or a
// filled head is logged and leaves the queue as it was.
void block_queue::reset_next_span_time(time_point time) {
  lattis::scoped_lock lock(m_lock);
  if (m_blocks.empty()) {
    MERROR("No next span to reset time");
    return;
  }
  span& head = m_blocks.begin()->second;
  if (head.filled()) {
    MERROR("Next span is not empty");
    return;
  }
  head.time = time;
}

// Scheduled spans count as covered just like filled ones. With a chain height of 100 and spans
// 100-119, 120-139 and 150-159, the result is 140.
std::uint64_t block_queue::first_missing_height(std::uint64_t blockchain_height) const {
  lattis::scoped_lock lock(m_lock);
  std::uint64_t missing = blockchain_height;
  for (const auto& entry : m_blocks) {
    const span& s = entry.second;
    // Spans that lie wholly below the chain height say nothing about what is missing.
    if (s.start_block_height + s.nblocks - 1 < blockchain_height) continue;
    if (s.start_block_height > missing) break;
    // Spans may overlap; taking the maximum keeps a short one inside a longer one from pulling the
    // result back.
    missing = std::max(missing, s.start_block_height + s.nblocks);
  }
  return missing;
}

bool block_queue::is_requested(const crypto::hash& id) const {
  lattis::scoped_lock lock(m_lock);
  return m_requested_hashes.count(id) != 0;
}

// True once the blocks of a scheduled span have arrived. An id that is still awaited is known to
// is_requested but not here.
bool block_queue::has_block(const crypto::hash& id) const {
  lattis::scoped_lock lock(m_lock);
  return m_downloaded_heights.count(id) != 0;
}

// The largest 64-bit value stands for an unknown id, because 0 is a real height.
std::uint64_t block_queue::block_height_of(const crypto::hash& id) const {
  lattis::scoped_lock lock(m_lock);
  const auto it = m_downloaded_heights.find(id);
  return it == m_downloaded_heights.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
}

// {0, 0} means that the queue is empty or its head is already filled; the output arguments keep
// their old values in both cases.
std::pair<std::uint64_t, std::uint64_t> block_queue::scheduled_head_span(std::vector<crypto::hash>& hashes,
                                                                         connection_id& connection,
                                                                         time_point& time) const {
  lattis::scoped_lock lock(m_lock);
  if (m_blocks.empty()) return {0, 0};
  const span& head = m_blocks.begin()->second;
  if (head.filled()) return {0, 0};
  hashes = head.hashes;
  connection = head.connection;
  time = head.time;
  return {head.start_block_height, head.nblocks};
}

// Copies the span out and leaves it in the queue. With `filled` true it passes over scheduled
// spans at the front, so the caller must compare the height with its chain before using the
// blocks.
bool block_queue::next_span(std::uint64_t& height, std::vector<block_complete_entry>& blocks,
                            connection_id& connection, lattis::net_utils::network_address& origin,
                            bool filled) const {
  lattis::scoped_lock lock(m_lock);
  for (const auto& entry : m_blocks) {
    const span& s = entry.second;
    if (filled && !s.filled()) continue;
    height = s.start_block_height;
    blocks = s.blocks;
    connection = s.connection;
    origin = s.origin;
    return true;
  }
  return false;
}

bool block_queue::head_span_at(std::uint64_t height, bool& filled, time_point& time,
                               connection_id& connection) const {
  lattis::scoped_lock lock(m_lock);
  if (m_blocks.empty()) return false;
  const span& head = m_blocks.begin()->second;
  // Tests the start alone; true does not promise that the span reaches as far as `height`.
  if (head.start_block_height > height) return false;
  filled = head.filled();
  time = head.time;
  connection = head.connection;
  return true;
}

// Adds up the sizes the callers of add_blocks stated, without measuring the blocks.
std::uint64_t block_queue::queued_bytes() const {
  lattis::scoped_lock lock(m_lock);
  std::uint64_t bytes = 0;
  for (const auto& entry : m_blocks) bytes += entry.second.size;
  return bytes;
}

std::size_t block_queue::filled_span_count() const {
  lattis::scoped_lock lock(m_lock);
  return static_cast<std::size_t>(
      std::count_if(m_blocks.begin(), m_blocks.end(), [](const auto& entry) { return entry.second.filled(); }));
}

float block_queue::get_speed(const connection_id& connection) const {
  lattis::scoped_lock lock(m_lock);
  // Each later span halves the weight of the ones before it.
  std::map<connection_id, float> rates;
  // The walk follows heights, not arrival times. Rates of 100, 200 and 400 for one connection
  // become 150 and then 275.
  for (const auto& entry : m_blocks) {
    const span& s = entry.second;
    if (!s.filled()) continue;
    const auto found = rates.find(s.connection);
    if (found == rates.end())
      rates.emplace(s.connection, s.rate);
    else
      found->second = (found->second + s.rate) * 0.5f;
  }
  float best = 0.0f;
  for (const auto& rate : rates) best = std::max(best, rate.second);
  const auto own = rates.find(connection);
  // A connection without a filled span gets -1 and so ends up with 1.0 below, the same as the
  // fastest one; a peer not yet measured does not look slow.
  const float conn_rate = own == rates.end() ? -1.0f : own->second;
  if (conn_rate <= 0.0f || best == 0.0f) return 1.0f;
  // The divisor is not zero here, and the result is at most 1 because the best rate includes this
  // connection's own.
  const float speed = conn_rate / best;
  MTRACE(" Relative speed for " << boost::uuids::to_string(connection) << ": " << speed << " (" << conn_rate << "/"
                                << best);
  return speed;
}

// Draws the queue as text. With a chain height of 100, filled spans at 100 and 180, a scheduled
// one at 120 and 20 blocks in each, the result is [m.__o].
std::string block_queue::get_overview(std::uint64_t blockchain_height) const {
  lattis::scoped_lock lock(m_lock);
  if (m_blocks.empty()) return "[]";
  std::string text = "[";
  std::uint64_t expected = blockchain_height;
  for (const auto& entry : m_blocks) {
    const span& s = entry.second;
    // A span starting below the expected height is marked and otherwise ignored; it does not move
    // the expected height.
    if (s.start_block_height < expected) {
      text += '<';
      continue;
    }
    if (s.start_block_height > expected) {
      // Gaps are drawn in units of the span that follows: 60 missing heights before a span of 20
      // give three underscores, and a smaller gap gives at least one. The replacement by 1 avoids
      // a division by zero.
      const std::uint64_t span_size = s.nblocks == 0 ? 1 : s.nblocks;
      const std::uint64_t gaps = std::max<std::uint64_t>(1, (s.start_block_height - expected) / span_size);
      text.append(gaps, '_');
    }
    // A dot is a span still waiting for blocks, m a filled one that starts exactly at the chain
    // height, and o a filled one further on.
    text += !s.filled() ? '.' : s.start_block_height == blockchain_height ? 'm' : 'o';
    expected = s.start_block_height + s.nblocks;
  }
  text += ']';
  return text;
}

// Visits the spans by rising height and returns false as soon as f does; an empty queue gives
// true. The lock is held throughout, and f must not remove spans, since that could invalidate the
// loop's iterator.
bool block_queue::foreach(const std::function<bool(const span&)>& f) const {
  lattis::scoped_lock lock(m_lock);
  for (const auto& entry : m_blocks)
    if (!f(entry.second)) return false;
  return true;
}

}  // namespace nodara
