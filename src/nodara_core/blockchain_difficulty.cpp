// Which blocks feed the difficulty rule, with which target, and when a cached
// answer may be reused.
//
// The window of a block is the timestamps and cumulative difficulties of up to
// the DIFFICULTY_BLOCKS_COUNT blocks before it, oldest first, never the genesis
// block. Two caches keep the main chain cheap: the window itself, extended by
// one block as the chain grows by one, and the next difficulty keyed by the
// top block's hash, which RPC readers may take under its own lock while a
// chain operation holds the chain lock.
#include <boost/multiprecision/cpp_int.hpp>

#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/difficulty_repair_progress.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

// The window read for a block: the blocks the rule uses plus the newest ones
// its cut drops.
constexpr std::uint64_t DIFFICULTY_BLOCKS_COUNT = 735;

// Blocks are due every minute before this version, every two minutes from it.
constexpr std::uint8_t TWO_MINUTE_TARGET_VERSION = 2;

std::uint64_t target_for_version(std::uint8_t version) { return version < TWO_MINUTE_TARGET_VERSION ? 60 : 120; }

}  // namespace

std::uint64_t Blockchain::get_difficulty_target() const {
  return target_for_version(m_hard_fork->get_current_version());
}

difficulty_type Blockchain::get_difficulty_for_next_block() {
  if (m_fixed_difficulty_value) return m_db->height() ? m_fixed_difficulty_value : difficulty_type(1);
  MTRACE("Blockchain::get_difficulty_for_next_block");

  crypto::hash top_hash = get_tail_id();
  {
    lattis::scoped_lock diff_lock(m_next_difficulty_lock);
    if (top_hash == m_next_difficulty_tip) return m_next_difficulty;
  }

  lattis::scoped_lock lock(m_chain_lock);
  std::uint64_t top_height = 0;
  top_hash = get_tail_id(top_height);
  const std::uint64_t height = top_height + 1;  // of the next block

  if (m_difficulty_window_reset) m_difficulty_window_height = 0;

  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> difficulties;
  if (m_difficulty_window_height != 0 && height - m_difficulty_window_height == 1 &&
      m_difficulty_window_timestamps.size() >= DIFFICULTY_BLOCKS_COUNT) {
    m_difficulty_window_timestamps.push_back(m_db->get_block_timestamp(height - 1));
    m_difficulty_window_cumulative_difficulties.push_back(m_db->get_block_cumulative_difficulty(height - 1));
    while (m_difficulty_window_timestamps.size() > DIFFICULTY_BLOCKS_COUNT)
      m_difficulty_window_timestamps.erase(m_difficulty_window_timestamps.begin());
    while (m_difficulty_window_cumulative_difficulties.size() > DIFFICULTY_BLOCKS_COUNT)
      m_difficulty_window_cumulative_difficulties.erase(m_difficulty_window_cumulative_difficulties.begin());
    m_difficulty_window_height = height;
    timestamps = m_difficulty_window_timestamps;
    difficulties = m_difficulty_window_cumulative_difficulties;
  } else {
    const std::uint64_t first = height > DIFFICULTY_BLOCKS_COUNT ? height - DIFFICULTY_BLOCKS_COUNT : 1;
    timestamps.reserve(height - first);
    difficulties.reserve(height - first);
    for (std::uint64_t h = first; h < height; ++h) {
      timestamps.push_back(m_db->get_block_timestamp(h));
      difficulties.push_back(m_db->get_block_cumulative_difficulty(h));
    }
    m_difficulty_window_height = height;
    m_difficulty_window_timestamps = timestamps;
    m_difficulty_window_cumulative_difficulties = difficulties;
  }

  const difficulty_type diff =
      next_difficulty(std::move(timestamps), std::move(difficulties), get_difficulty_target());

  sleep_for_lock_debug();
  lattis::scoped_lock diff_lock(m_next_difficulty_lock);
  m_next_difficulty_tip = top_hash;
  m_next_difficulty = diff;
  return diff;
}

difficulty_type Blockchain::get_next_difficulty_for_alternative_chain(const std::list<block_extended_info>& alt_chain,
                                                                      const block_extended_info& bei) const {
  if (m_fixed_difficulty_value) return m_db->height() ? m_fixed_difficulty_value : difficulty_type(1);
  MTRACE("Blockchain::get_next_difficulty_for_alternative_chain");

  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> difficulties;
  if (alt_chain.size() < DIFFICULTY_BLOCKS_COUNT) {
    lattis::scoped_lock lock(m_chain_lock);
    const std::uint64_t stop_height = alt_chain.empty() ? bei.height : alt_chain.front().height;
    const std::uint64_t count = std::min<std::uint64_t>(DIFFICULTY_BLOCKS_COUNT - alt_chain.size(), stop_height);
    std::uint64_t start_height = stop_height - count;
    if (start_height == 0) start_height = 1;
    timestamps.reserve(DIFFICULTY_BLOCKS_COUNT);
    difficulties.reserve(DIFFICULTY_BLOCKS_COUNT);
    for (std::uint64_t h = start_height; h < stop_height; ++h) {
      timestamps.push_back(m_db->get_block_timestamp(h));
      difficulties.push_back(m_db->get_block_cumulative_difficulty(h));
    }
    if (alt_chain.size() + timestamps.size() > DIFFICULTY_BLOCKS_COUNT) {
      MERROR("Internal error, alt_chain.size()[" << alt_chain.size() << "] + vtimestampsec.size()["
                                                 << timestamps.size() << "] NOT <= DIFFICULTY_WINDOW[]"
                                                 << DIFFICULTY_BLOCKS_COUNT);
      return 0;
    }
    for (const block_extended_info& b : alt_chain) {
      timestamps.push_back(b.bl.timestamp);
      difficulties.push_back(b.cumulative_difficulty);
    }
  } else {
    auto it = alt_chain.end();
    std::advance(it, -static_cast<std::ptrdiff_t>(DIFFICULTY_BLOCKS_COUNT));
    for (; it != alt_chain.end(); ++it) {
      timestamps.push_back(it->bl.timestamp);
      difficulties.push_back(it->cumulative_difficulty);
    }
  }
  // The version the schedule gives the new block's height, not the one in force.
  const std::uint64_t target = target_for_version(m_hard_fork->get_ideal_version_for_height(bei.height));
  return next_difficulty(std::move(timestamps), std::move(difficulties), target);
}

difficulty_type Blockchain::block_difficulty(std::uint64_t height) const {
  MTRACE("Blockchain::block_difficulty");
  try {
    return m_db->get_block_difficulty(height);
  } catch (const BLOCK_DNE&) {
    MERROR("Attempted to get block difficulty for height above blockchain height");
  }
  return 0;
}

std::pair<bool, std::uint64_t> Blockchain::compare_difficulty_checkpoints() const {
  m_chain_lock.assert_held();
  const std::uint64_t chain_height = m_db->height();
  std::uint64_t last = 0;
  for (const auto& point : m_checkpoints.get_difficulty_points()) {
    if (point.first >= chain_height) break;
    if (m_db->get_block_cumulative_difficulty(point.first) != point.second) return {false, last};
    last = point.first;
  }
  return {true, last};
}

namespace {

// The state one recalculation carries from height to height: the window the
// rule reads, the cumulative difficulty below the height, and what changed.
// Started by start_difficulty_repair, moved on by each height's step.
struct difficulty_repair {
  std::uint64_t top_height = 0;  // the chain's top, fixed for the whole repair
  // The window of the blocks before the height being recalculated.
  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> difficulties;
  difficulty_type last_cum_diff = 0;  // the recalculated cumulative difficulty just below the height
  // 0 until a recalculated value differs from the stored one.
  std::uint64_t drift_start_height = 0;
  std::vector<difficulty_type> new_cumulative_difficulties;  // from drift_start_height on
};

// The height of the last difficulty checkpoint before the first one the
// chain disagrees with (0 when none matches).
std::uint64_t last_matching_difficulty_checkpoint(const checkpoints& points, const BlockchainDB& db,
                                                  std::uint64_t chain_height) {
  std::uint64_t start_height = 0;
  for (const auto& point : points.get_difficulty_points()) {
    if (point.first >= chain_height || db.get_block_cumulative_difficulty(point.first) != point.second) break;
    start_height = point.first;
  }
  return start_height;
}

// The window of the blocks before `start_height`, and the cumulative
// difficulty just below it.
difficulty_repair start_difficulty_repair(const BlockchainDB& db, std::uint64_t start_height,
                                          std::uint64_t top_height) {
  difficulty_repair repair;
  repair.top_height = top_height;
  repair.timestamps.reserve(DIFFICULTY_BLOCKS_COUNT + 1);
  repair.difficulties.reserve(DIFFICULTY_BLOCKS_COUNT + 1);
  if (start_height > 1) {
    for (std::uint64_t i = 0; i < DIFFICULTY_BLOCKS_COUNT; ++i) {
      const std::uint64_t h = start_height - 1 - i;
      if (h == 0) break;
      repair.timestamps.insert(repair.timestamps.begin(), db.get_block_timestamp(h));
      repair.difficulties.insert(repair.difficulties.begin(), db.get_block_cumulative_difficulty(h));
    }
  }
  repair.last_cum_diff = start_height;
  if (start_height > 1) repair.last_cum_diff = repair.difficulties.back();
  return repair;
}

// From the first height whose stored value differs, keeps every
// recalculated value, logging the progress.
void note_difficulty_drift(const BlockchainDB& db, std::uint64_t height, const difficulty_type& recalculated_cum_diff,
                           difficulty_repair& repair) {
  if (repair.drift_start_height == 0) {
    const difficulty_type existing_cum_diff = db.get_block_cumulative_difficulty(height);
    if (recalculated_cum_diff != existing_cum_diff) {
      repair.drift_start_height = height;
      repair.new_cumulative_difficulties.reserve(repair.top_height + 1 - height);
      MERROR("Difficulty drift found at height:"
             << height << ", hash:" << lattis::string_tools::pod_to_hex(db.get_block_hash_from_height(height))
             << ", existing:" << existing_cum_diff << ", recalculated:" << recalculated_cum_diff);
    }
  }
  if (repair.drift_start_height > 0) {
    repair.new_cumulative_difficulties.push_back(recalculated_cum_diff);
    if (height % 100000 == 0) MERROR(difficulty_repair_progress(height, repair.drift_start_height, repair.top_height));
  }
}

void slide_repaired_difficulty_window(const BlockchainDB& db, std::uint64_t height,
                                      const difficulty_type& recalculated_cum_diff, difficulty_repair& repair) {
  if (height > 0) {
    repair.timestamps.push_back(db.get_block_timestamp(height));
    repair.difficulties.push_back(recalculated_cum_diff);
  }
  if (repair.timestamps.size() > DIFFICULTY_BLOCKS_COUNT) {
    if (repair.timestamps.size() != DIFFICULTY_BLOCKS_COUNT + 1) {
      MERROR("Wrong timestamps size: " << repair.timestamps.size());
      throw std::runtime_error("Wrong timestamps size: " + std::to_string(repair.timestamps.size()));
    }
    repair.timestamps.erase(repair.timestamps.begin());
    repair.difficulties.erase(repair.difficulties.begin());
  }
}

void recalculate_difficulty_at(const BlockchainDB& db, const HardFork& hard_fork, std::uint64_t height,
                               difficulty_repair& repair) {
  const std::uint64_t target = target_for_version(hard_fork.get_ideal_version_for_height(height));
  const difficulty_type diff = next_difficulty(repair.timestamps, repair.difficulties, target);

  const boost::multiprecision::uint256_t sum =
      boost::multiprecision::uint256_t(diff) + boost::multiprecision::uint256_t(repair.last_cum_diff);
  if (sum > boost::multiprecision::uint256_t(std::numeric_limits<difficulty_type>::max())) {
    MERROR("Difficulty overflow!");
    throw std::runtime_error("Difficulty overflow!");
  }
  const difficulty_type recalculated_cum_diff = static_cast<difficulty_type>(sum);

  note_difficulty_drift(db, height, recalculated_cum_diff, repair);
  slide_repaired_difficulty_window(db, height, recalculated_cum_diff, repair);
  repair.last_cum_diff = recalculated_cum_diff;
}

// Stores the kept values; a store that refuses them leaves none kept.
void write_corrected_difficulties(BlockchainDB& db, difficulty_repair& repair) {
  MERROR("Writing to the DB...");
  try {
    db.correct_block_cumulative_difficulties(repair.drift_start_height, repair.new_cumulative_difficulties);
  } catch (const std::exception& e) {
    MERROR("Error correcting cumulative difficulties from height " << repair.drift_start_height
                                                                   << ", what = " << e.what());
    // Nothing was corrected: saying otherwise would hide that the drift stays.
    repair.new_cumulative_difficulties.clear();
  }
  MERROR("Corrected difficulties for " << repair.new_cumulative_difficulties.size() << " blocks");
}

}  // namespace

std::size_t Blockchain::recalculate_difficulties(std::optional<std::uint64_t> start_height_opt) {
  if (m_fixed_difficulty_value) return 0;
  MTRACE("Blockchain::recalculate_difficulties");
  // The pool's lock first, as every writer takes it: a batch of incoming
  // blocks holds it, and the store's write transaction, from its preparation
  // to its cleanup. Without it the repair would run while that batch is open
  // on another thread, find the store's writes taken, and leave the drift.
  pool_lock_guard pool_lock(m_pool);
  lattis::scoped_lock lock(m_chain_lock);

  const std::uint64_t chain_height = m_db->height();
  if (chain_height == 0) return 0;
  const std::uint64_t start_height =
      start_height_opt ? *start_height_opt : last_matching_difficulty_checkpoint(m_checkpoints, *m_db, chain_height);
  const std::uint64_t top_height = chain_height - 1;
  MGINFO("Recalculating difficulties from height " << start_height << " to height " << top_height);

  difficulty_repair repair = start_difficulty_repair(*m_db, start_height, top_height);
  for (std::uint64_t height = start_height; height <= top_height; ++height)
    recalculate_difficulty_at(*m_db, *m_hard_fork, height, repair);
  if (repair.drift_start_height > 0) {
    write_corrected_difficulties(*m_db, repair);
    // The difficulty caches hold values built on the old ones.
    {
      lattis::scoped_lock diff_lock(m_next_difficulty_lock);
      m_next_difficulty_tip = crypto::hash{};
    }
    m_difficulty_window_height = 0;
  }
  return repair.new_cumulative_difficulties.size();
}

}  // namespace nodara
