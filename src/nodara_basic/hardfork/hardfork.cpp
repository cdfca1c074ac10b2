/*
 * Keeps an index into the fork table in step with the stored chain, and so decides which version a
 * block must carry. A new block passes through add, which checks it against the entry at the
 * index, records that version, counts the vote and may then raise the index. Rescans and the
 * reorganisation rebuild the window from stored blocks, while a pop adjusts it in place. Window
 * and counters must change together, since thresholds are judged from the counters alone. Checks
 * index the table directly and need an entry there, which init guarantees.
 */
#include "nodara_basic/hardfork/hardfork.h"

#include <ctime>
#include <limits>
#include <stdexcept>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/db_txn_scope.h"
#include "clock_seam.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "hardfork"

namespace nodara {

namespace {

// Blocks from before voting carry a minor version of 0; it counts as a vote
// for version 1, the version of every block since the genesis block.
std::uint8_t block_vote(const block& b) { return b.minor_version == 0 ? 1 : b.minor_version; }

}  // namespace

HardFork::HardFork(BlockchainDB& db, std::uint8_t base_version, std::uint64_t base_version_till_height,
                   std::int64_t likely_forked_delay, std::int64_t update_needed_delay, std::uint64_t window_size,
                   std::uint8_t default_threshold_percent)
    : m_db(db),
      m_likely_forked_delay(likely_forked_delay),
      m_update_needed_delay(update_needed_delay),
      m_window_size(window_size),
      m_default_threshold_percent(default_threshold_percent),
      m_base_version(base_version),
      m_base_version_till_height(base_version_till_height) {
  // A window of 0 would make the loop in add that slides votes out run on an empty deque, as
  // size() >= 0 holds for any length.
  if (window_size == 0) throw "window_size needs to be strictly positive";
  if (default_threshold_percent > 100) throw "default_threshold_percent needs to be between 0 and 100";
}

bool HardFork::add_fork(std::uint8_t version, std::uint64_t height, std::uint8_t threshold, std::int64_t time) {
  lattis::scoped_lock lock(m_lock);
  if (version == 0) return false;
  if (!m_forks.empty()) {
    const hard_fork_entry& last = m_forks.back();
    // Lookups walk the table from its end and stop at the first match, so entries have to rise;
    // equal values are refused too.
    if (version <= last.version || height <= last.height || time <= last.time) return false;
  }
  if (threshold > 100) return false;
  m_forks.push_back({version, height, threshold, time});
  return true;
}

bool HardFork::add_fork(std::uint8_t version, std::uint64_t height, std::int64_t time) {
  return add_fork(version, height, m_default_threshold_percent, time);
}

// The share is of the configured window, even while fewer votes are held. With a window of 10080,
// 80 percent is 8064 votes and 1 percent is 101 (100.8 rounded up); 0 percent needs no votes, so
// height alone decides.
std::uint64_t HardFork::threshold_votes(std::uint8_t threshold_percent) const {
  // ceil(window x percent / 100)
  return (m_window_size * threshold_percent + 99) / 100;
}

std::uint32_t HardFork::get_voted_fork_index(std::uint64_t height) const {
  // Votes for an entry's version count for every earlier entry too: walking
  // down from the last entry, `votes` is the support of this entry or later.
  std::uint32_t votes = 0;
  // With a window of 100, thresholds of 80 percent and all heights reached, 50 votes for version 3
  // and 40 for version 2 pick version 2: entry 3 has 50, entry 2 has 90.
  for (std::size_t n = m_forks.size(); n-- > 0;) {
    const hard_fork_entry& fork = m_forks[n];
    votes += m_vote_counts[fork.version];
    if (height >= fork.height && votes >= static_cast<std::uint32_t>(threshold_votes(fork.threshold)))
      return static_cast<std::uint32_t>(n);
  }
  return m_current_fork_index;
}

// With 16 as the last version, a vote of 20 counts as 16. Uncapped, it would land in a counter
// get_voted_fork_index does not read, and its support would be lost.
std::uint8_t HardFork::get_effective_vote(std::uint8_t vote) const {
  if (m_forks.empty()) return vote;
  return vote <= m_forks.back().version ? vote : m_forks.back().version;
}

bool HardFork::check_versions(std::uint8_t block_version, std::uint8_t vote) const {
  const std::uint8_t version = m_forks[m_current_fork_index].version;
  return block_version == version && vote >= version;
}

bool HardFork::check_versions_for_height(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height) const {
  const std::uint8_t version = m_forks[get_voted_fork_index(height)].version;
  return block_version == version && vote >= version;
}

bool HardFork::check(const block& b) const {
  lattis::scoped_lock lock(m_lock);
  return check_versions(b.major_version, block_vote(b));
}

bool HardFork::check_for_height(const block& b, std::uint64_t height) const {
  lattis::scoped_lock lock(m_lock);
  return check_versions_for_height(b.major_version, block_vote(b), height);
}

void HardFork::clear_votes() {
  m_vote_window.clear();
  m_vote_counts.fill(0);
}

void HardFork::count_vote(std::uint8_t vote) {
  ++m_vote_counts[vote];
  m_vote_window.push_back(vote);
}

bool HardFork::add(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height) {
  lattis::scoped_lock lock(m_lock);
  if (!check_versions(block_version, vote)) return false;

  // Recorded before the vote is counted, so the block gets the version it was checked against, not
  // one its own vote brings in.
  m_db.set_hard_fork_version(height, m_forks[m_current_fork_index].version);

  vote = get_effective_vote(vote);
  // A loop, not a single removal: a rescan can leave more votes than the window size, and the next
  // add trims the excess.
  while (m_vote_window.size() >= m_window_size) {
    --m_vote_counts[m_vote_window.front()];
    m_vote_window.pop_front();
  }
  count_vote(vote);

  // The index describes the next block, hence height + 1: a fork at 1009827 with threshold 0 comes
  // into force once block 1009826 is added.
  const std::uint8_t voted = static_cast<std::uint8_t>(get_voted_fork_index(height + 1));
  if (voted > m_current_fork_index) m_current_fork_index = voted;
  return true;
}

bool HardFork::add(const block& b, std::uint64_t height) {
  lattis::scoped_lock lock(m_lock);
  return add(b.major_version, block_vote(b), height);
}

void HardFork::init() {
  lattis::scoped_lock lock(m_lock);
  if (m_forks.empty()) m_forks.push_back({m_base_version, 0, 0, 0});

  clear_votes();
  m_current_fork_index = 0;

  const std::uint64_t chain_height = m_db.height();
  // A chain of 15000 blocks with a window of 10080 starts at 4920, so 10080 votes are read. An
  // empty chain returns at once and keeps the cleared window and index 0.
  rescan_from_block_height(chain_height > m_window_size ? chain_height - m_window_size : 0);
  MDEBUG("init done");
}

bool HardFork::rescan_from_block_height(std::uint64_t height) {
  lattis::scoped_lock lock(m_lock);
  db_rtxn_scope read(m_db);
  const std::uint64_t chain_height = m_db.height();
  if (height >= chain_height) return false;

  // Every block read goes into the window; nothing slides out here.
  clear_votes();
  for (std::uint64_t h = height; h < chain_height; ++h)
    count_vote(get_effective_vote(block_vote(m_db.get_unverified_block_from_height(h))));

  const std::uint8_t top_version = m_db.get_hard_fork_version(chain_height - 1);
  m_current_fork_index = static_cast<std::uint32_t>(m_forks.size() - 1);
  for (std::size_t n = 0; n < m_forks.size(); ++n) {
    if (m_forks[n].version == top_version) {
      m_current_fork_index = static_cast<std::uint32_t>(n);
      break;
    }
  }
  const std::uint32_t voted = get_voted_fork_index(chain_height);
  if (voted > m_current_fork_index) m_current_fork_index = voted;
  return true;
}

bool HardFork::rescan_from_chain_height(std::uint64_t chain_height) {
  lattis::scoped_lock lock(m_lock);
  if (chain_height == 0) return false;
  return rescan_from_block_height(chain_height - 1);
}

bool HardFork::reorganize_from_block_height(std::uint64_t height) {
  lattis::scoped_lock lock(m_lock);
  const std::uint64_t chain_height = m_db.height();
  if (height >= chain_height) return false;

  // A batch this call opens is committed only when every block went
  // through; on an exception it stays open for the caller to abort.
  const bool started_batch = m_db.batch_start(0, 0);

  clear_votes();
  // The window includes the block at height, hence the - 1: height 20000 with a window of 10080
  // reads 9921 to 20000. The comparison keeps the unsigned subtraction from wrapping near the
  // start of the chain.
  const std::uint64_t rescan_height = height >= m_window_size - 1 ? height - (m_window_size - 1) : 0;
  // The index is first walked down to this version, because the vote step further on can only
  // raise it.
  const std::uint8_t start_version = height == 0 ? m_base_version : m_db.get_hard_fork_version(height);
  while (m_current_fork_index > 0 && m_forks[m_current_fork_index].version > start_version) --m_current_fork_index;

  for (std::uint64_t h = rescan_height; h <= height; ++h)
    count_vote(get_effective_vote(block_vote(m_db.get_unverified_block_from_height(h))));

  const std::uint8_t voted = static_cast<std::uint8_t>(get_voted_fork_index(height + 1));
  if (voted > m_current_fork_index) m_current_fork_index = voted;

  // The blocks above are checked again and their versions recorded anew; one
  // that no longer fits is left as it is.
  for (std::uint64_t h = height + 1; h < chain_height; ++h) add(m_db.get_unverified_block_from_height(h), h);

  if (started_batch) m_db.batch_stop();
  return true;
}

bool HardFork::reorganize_from_chain_height(std::uint64_t chain_height) {
  lattis::scoped_lock lock(m_lock);
  if (chain_height == 0) return false;
  return reorganize_from_block_height(chain_height - 1);
}

void HardFork::on_block_popped(std::uint64_t nblocks) {
  if (nblocks == 0) {
    MERROR("nblocks must be greater than 0");
    throw std::runtime_error("nblocks must be greater than 0");
  }

  lattis::scoped_lock lock(m_lock);
  // The blocks must have left the database already: popping 3 from a chain of 100 reads 97 here,
  // and the loop visits 99, 98 and 97.
  const std::uint64_t new_chain_height = m_db.height();
  const std::uint64_t old_chain_height = new_chain_height + nblocks;
  // Each popped block takes its vote out at the back; the front is refilled
  // with the version recorded for the popped height, so the window keeps its
  // length.
  for (std::uint64_t h = old_chain_height; h-- > new_chain_height;) {
    if (!m_vote_window.empty()) {
      --m_vote_counts[m_vote_window.back()];
      m_vote_window.pop_back();
    }
    const std::uint8_t version = m_db.get_hard_fork_version(h);
    m_vote_window.push_front(version);
    ++m_vote_counts[version];
  }

  // The fork in force follows the height alone; votes are not consulted.
  m_current_fork_index = static_cast<std::uint32_t>(m_forks.size() - 1);
  while (m_current_fork_index > 0 && m_forks[m_current_fork_index].height > new_chain_height) --m_current_fork_index;
}

HardFork::fork_state HardFork::get_state(std::int64_t t) const {
  lattis::scoped_lock lock(m_lock);
  if (m_forks.size() < 2) return ready;
  // Wide arithmetic: the sums of a time and a delay may exceed 64 bits.
  const __int128 elapsed = static_cast<__int128>(t) - m_forks.back().time;
  // The longer delay is tested first, or update_needed would hide it. With the main network's last
  // time, 1656629118, and the default delays, update_needed starts at 1672407918 and likely_forked
  // at 1688186718.
  if (elapsed >= m_likely_forked_delay) return likely_forked;
  if (elapsed >= m_update_needed_delay) return update_needed;
  return ready;
}

HardFork::fork_state HardFork::get_state() const {
  return get_state(static_cast<std::int64_t>(lattis::wall_time_t()));
}

std::uint8_t HardFork::get_version_at_height(std::uint64_t height) const {
  lattis::scoped_lock lock(m_lock);
  const std::uint64_t chain_height = m_db.height();
  if (height > chain_height) return 255;
  // No block is stored at the chain height yet, so the tracker's own state answers. The call locks
  // again, which the recursive mutex allows.
  if (height == chain_height) return get_current_version();
  return m_db.get_hard_fork_version(height);
}

std::uint8_t HardFork::get_current_version() const {
  lattis::scoped_lock lock(m_lock);
  return m_forks[m_current_fork_index].version;
}

std::uint8_t HardFork::get_ideal_version() const {
  lattis::scoped_lock lock(m_lock);
  return m_forks.back().version;
}

std::uint8_t HardFork::get_ideal_version_for_height(std::uint64_t height) const {
  lattis::scoped_lock lock(m_lock);
  // Stops before index 0: in the main network's table height 1009827 gives 2, while 1009826 falls
  // through to the base version.
  for (std::size_t n = m_forks.size(); n-- > 1;)
    if (m_forks[n].height <= height) return m_forks[n].version;
  return m_base_version;
}

// A version missing from the table resolves to the next higher one: with version 1 at height 0 and
// 16 at height 1, asking for 8 gives height 1.
std::uint64_t HardFork::get_earliest_ideal_height_for_version(std::uint8_t version) const {
  if (m_forks.empty() || m_forks.back().version < version) return std::numeric_limits<std::uint64_t>::max();
  std::size_t first = m_forks.size() - 1;
  while (first > 0 && m_forks[first - 1].version >= version) --first;
  return m_forks[first].height;
}

std::uint8_t HardFork::get_next_version() const {
  lattis::scoped_lock lock(m_lock);
  const std::uint64_t chain_height = m_db.height();
  for (std::size_t n = m_forks.size(); n-- > 0;) {
    // The last entry has no successor and answers with its own version. In the main network's
    // table, chain height 2000000 falls under version 12, so 13 is returned.
    if (m_forks[n].height <= chain_height) return n + 1 < m_forks.size() ? m_forks[n + 1].version : m_forks[n].version;
  }
  return m_base_version;
}

std::vector<hard_fork_entry> HardFork::get_fork_table() const {
  lattis::scoped_lock lock(m_lock);
  return m_forks;
}

bool HardFork::get_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                               std::uint32_t& threshold, std::uint64_t& earliest_height,
                               std::uint8_t& voting) const {
  lattis::scoped_lock lock(m_lock);
  const hard_fork_entry& current = m_forks[m_current_fork_index];
  window = static_cast<std::uint32_t>(m_vote_window.size());
  votes = 0;
  // The counter is wider than a byte: a std::uint8_t would wrap from 255 to 0 and the loop would
  // not end.
  for (unsigned v = version; v < 256; ++v) votes += m_vote_counts[v];
  // Taken from the votes held, unlike threshold_votes: 101 votes at 80 percent give 81 (80.8
  // rounded up).
  threshold = (window * current.threshold + 99) / 100;
  earliest_height = get_earliest_ideal_height_for_version(version);
  voting = m_forks.back().version;
  return current.version >= version;
}

std::uint8_t HardFork::get_block_version(std::uint64_t height) const {
  lattis::scoped_lock lock(m_lock);
  // The limit is inclusive, and up to it no block is read from the database.
  if (height <= m_base_version_till_height) return m_base_version;
  return m_db.get_unverified_block_from_height(height).major_version;
}

}  // namespace nodara
