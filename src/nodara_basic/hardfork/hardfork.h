// The hard-fork state of a chain: the fork table (versions with their start
// heights, vote thresholds and announcement times), a sliding window of the
// votes of the most recent blocks, and the fork in force for the next block.
//
// A block's major version is the fork version it claims; its minor version is
// its vote, 0 counting as a vote for version 1. A vote enters the window
// capped at the highest version of the table. The fork in force is the
// highest entry whose height is reached and whose threshold share of the
// window votes for its version or a later one; it only rises while blocks are
// added, and falls only when blocks are popped, the chain is reorganised to a
// lower version, or the window is rescanned.
//
// Votes are kept twice, as the window (to know which vote leaves) and as 256
// counters (so finding the voted fork costs one pass over the table, never
// over the window).
//
// The chain database calls add after storing each block; the chain calls
// on_block_popped, the reorganisation and the checks. One recursive lock
// serialises every operation (they call one another) and is always taken
// before any database transaction. The fork table is filled before init and
// fixed afterwards; get_earliest_ideal_height_for_version reads it unlocked.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "checked_mutex.h"
#include "nodara_basic/hard_fork_tables.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

class HardFork : public hard_fork_tracker {
 public:
  // Values are reported to RPC clients as numbers.
  enum fork_state { likely_forked = 0, update_needed = 1, ready = 2 };

  // Throws the message text itself (a const char*) for a window_size of 0,
  // "window_size needs to be strictly positive", or else for a threshold
  // above 100, "default_threshold_percent needs to be between 0 and 100".
  HardFork(BlockchainDB& db, std::uint8_t base_version = HARD_FORK_BASE_VERSION,
           std::uint64_t base_version_till_height = 0,
           std::int64_t likely_forked_delay = HARD_FORK_LIKELY_FORKED_DELAY,
           std::int64_t update_needed_delay = HARD_FORK_UPDATE_NEEDED_DELAY,
           std::uint64_t window_size = HARD_FORK_WINDOW_SIZE,
           std::uint8_t default_threshold_percent = HARD_FORK_DEFAULT_THRESHOLD_PERCENT);
  // Virtual: the chain owns and deletes a HardFork, and tests derive from it.
  virtual ~HardFork() = default;
  HardFork(const HardFork&) = delete;
  HardFork& operator=(const HardFork&) = delete;

  // Appends a fork entry. False, changing nothing, for version 0, a threshold
  // above 100, or a version, height or time not strictly above the last
  // entry's. The second form uses the default threshold.
  bool add_fork(std::uint8_t version, std::uint64_t height, std::uint8_t threshold, std::int64_t time);
  bool add_fork(std::uint8_t version, std::uint64_t height, std::int64_t time);

  // After the table is filled: a table still empty gets the base version from
  // height 0; the window is refilled from the last window_size stored blocks.
  void init();

  // Whether a block may extend the main chain: its major version is the fork
  // in force and its vote is at least that version.
  bool check(const block& b) const;
  // The same for a block at `height` of an alternative chain, against the fork
  // the current votes give at that height.
  bool check_for_height(const block& b, std::uint64_t height) const;

  // A block stored at `height`: records the fork in force for it in the
  // database and slides its vote into the window. False, changing nothing,
  // when the block fails check.
  bool add(const block& b, std::uint64_t height) override;
  bool add(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height);

  // Blocks up to `height` stay; those above are applied again. False when
  // `height` is not below the chain height. The chain-height forms take the
  // number of blocks (false for 0).
  bool reorganize_from_block_height(std::uint64_t height);
  bool reorganize_from_chain_height(std::uint64_t chain_height);
  // Refills the window from the blocks at `height` and above and sets the
  // fork in force from the database's record for the top block.
  bool rescan_from_block_height(std::uint64_t height);
  bool rescan_from_chain_height(std::uint64_t chain_height);

  // After `nblocks` top blocks left the database. Throws std::runtime_error
  // "nblocks must be greater than 0" for 0.
  void on_block_popped(std::uint64_t nblocks);

  // Whether the fork table looks out of date at Unix time `t`: ready until the
  // last fork's time plus update_needed_delay, then update_needed until plus
  // likely_forked_delay, then likely_forked. Always ready with fewer than two
  // forks. The second form uses the current time.
  fork_state get_state(std::int64_t t) const;
  fork_state get_state() const;

  // The version of the block at `height`: the database's record below the
  // chain height, the current version at it, 255 above it.
  std::uint8_t get_version_at_height(std::uint64_t height) const;
  // The fork in force for the next block.
  std::uint8_t get_current_version() const;
  // The last version of the table.
  std::uint8_t get_ideal_version() const;
  // The version the table schedules for `height` (the first entry is never
  // consulted: below the second entry's height this is the base version).
  std::uint8_t get_ideal_version_for_height(std::uint64_t height) const;
  // The first height of the run of entries, ending at the last, whose
  // versions are all at least `version`; 2^64 - 1 when there is none. Reads
  // the table without the lock: it is fixed once init ran.
  std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t version) const
      LATTIS_NO_THREAD_SAFETY_ANALYSIS;
  // The version after the one the table schedules for the chain height.
  std::uint8_t get_next_version() const;
  // A copy of the fork table, in table order.
  std::vector<hard_fork_entry> get_fork_table() const;
  // The window's length, its votes for `version` or later, the number of
  // votes the fork in force needs out of that window, the earliest ideal
  // height of `version`, and the last version of the table. True when the
  // current version is at least `version`.
  bool get_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes, std::uint32_t& threshold,
                       std::uint64_t& earliest_height, std::uint8_t& voting) const;


 protected:
  // The internal steps, reachable by tests through a subclass. The lock must
  // be held, except by get_block_version, which takes it.
  std::uint32_t get_voted_fork_index(std::uint64_t height) const LATTIS_REQUIRES(m_lock);
  std::uint8_t get_effective_vote(std::uint8_t vote) const LATTIS_REQUIRES(m_lock);
  bool check_versions(std::uint8_t block_version, std::uint8_t vote) const LATTIS_REQUIRES(m_lock);
  bool check_versions_for_height(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height) const
      LATTIS_REQUIRES(m_lock);
  // The base version up to base_version_till_height, else the major version
  // of the stored block.
  std::uint8_t get_block_version(std::uint64_t height) const;
  // The lock the steps above need, for a subclass that calls them.
  lattis::snapshot_outside_recursive_mutex& steps_lock() const LATTIS_RETURN_CAPABILITY(m_lock) { return m_lock; }

 private:
  void clear_votes() LATTIS_REQUIRES(m_lock);
  void count_vote(std::uint8_t vote) LATTIS_REQUIRES(m_lock);  // appends at the back
  std::uint64_t threshold_votes(std::uint8_t threshold_percent) const;

  BlockchainDB& m_db;  // not owned
  const std::int64_t m_likely_forked_delay;
  const std::int64_t m_update_needed_delay;
  const std::uint64_t m_window_size;
  const std::uint8_t m_default_threshold_percent;
  const std::uint8_t m_base_version;
  const std::uint64_t m_base_version_till_height;

  // m_lock guards every member below it. Lock order: m_lock, then any
  // database transaction it opens. Its holder reads the store, so no thread
  // takes it first inside a read snapshot (checked_mutex.h).
  mutable lattis::snapshot_outside_recursive_mutex m_lock;
  // Versions, heights and times strictly increase along the table.
  std::vector<hard_fork_entry> m_forks LATTIS_GUARDED_BY(m_lock);
  // Effective votes, oldest at the front.
  std::deque<std::uint8_t> m_vote_window LATTIS_GUARDED_BY(m_lock);
  // Entry v: votes equal to v in the window.
  std::array<std::uint32_t, 256> m_vote_counts LATTIS_GUARDED_BY(m_lock){};
  std::uint32_t m_current_fork_index LATTIS_GUARDED_BY(m_lock) = 0;
};

}  // namespace nodara
