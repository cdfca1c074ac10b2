// The weight limit of the next block: twice the effective median of recent
// block weights, recomputed after every change of the top. From hard-fork
// version 10 the median is bounded by a long-term median over a much longer
// window of long-term weights, kept in a rolling median keyed by the hash of
// its newest block so that a growing chain costs one read per block, also
// while it is shorter than the window.
#include <algorithm>

#include "common/perf_timer.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/chain_windows.h"
#include "misc_utils.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

bool Blockchain::update_next_cumulative_weight_limit(std::uint64_t* long_term_effective_median_out) {
  PERF_TIMER_L(update_next_cumulative_weight_limit, el::Level::Info);
  MTRACE("Blockchain::update_next_cumulative_weight_limit");

  const std::uint64_t db_height = m_db->height();
  const std::uint8_t version = m_hard_fork->get_current_version();
  const std::uint64_t full_reward_zone = get_min_block_weight(version);

  std::uint64_t median;
  std::vector<std::uint64_t> weights;
  if (version < LONG_TERM_WEIGHT_VERSION) {
    get_last_n_blocks_weights(weights, SHORT_TERM_WINDOW);
    median = lattis::misc_utils::median(weights);
  } else {
    const std::uint64_t nblocks = std::min<std::uint64_t>(m_long_term_weight_window, db_height);
    const std::uint64_t long_term_median = get_long_term_block_weight_median(db_height - nblocks, nblocks);
    const std::uint64_t long_term_effective = std::max(LONG_TERM_MEDIAN_FLOOR, long_term_median);
    m_long_term_effective_median = long_term_effective;

    get_last_n_blocks_weights(weights, SHORT_TERM_WINDOW);
    const std::uint64_t short_term_median = lattis::misc_utils::median(weights);
    median = version >= SCALING_2021_VERSION ? std::max(long_term_effective, short_term_median)
                           : std::max(LONG_TERM_MEDIAN_FLOOR, short_term_median);
    median = std::min(median, MAX_MEDIAN_FACTOR * long_term_effective);
  }
  if (median <= full_reward_zone) median = full_reward_zone;

  m_current_weight_median = median;
  m_current_weight_limit = median * 2;
  if (long_term_effective_median_out) *long_term_effective_median_out = m_long_term_effective_median;
  if (!m_db->is_read_only()) m_db->add_max_block_size(median * 2);
  return true;
}

std::uint64_t Blockchain::get_current_cumulative_block_weight_limit() const {
  MTRACE("Blockchain::get_current_cumulative_block_weight_limit");
  return m_current_weight_limit;
}

std::uint64_t Blockchain::get_current_cumulative_block_weight_median() const {
  MTRACE("Blockchain::get_current_cumulative_block_weight_median");
  return m_current_weight_median;
}

void Blockchain::get_last_n_blocks_weights(std::vector<std::uint64_t>& weights, std::size_t count) const {
  MTRACE("Blockchain::get_last_n_blocks_weights");
  lattis::scoped_lock lock(m_chain_lock);
  const std::uint64_t db_height = m_db->height();
  if (db_height == 0) return;
  // No weights asked for (the fee estimate with 100 grace blocks): none, rather
  // than a read starting past the top, which the store refuses.
  if (count == 0) {
    weights.clear();
    return;
  }
  const std::uint64_t start_offset = db_height >= count ? db_height - count : 0;
  weights = m_db->get_block_weights(start_offset, count);
}

std::uint64_t Blockchain::get_long_term_block_weight_median(std::uint64_t start_height, std::size_t count) const {
  MTRACE("Blockchain::get_long_term_block_weight_median");
  lattis::scoped_lock lock(m_chain_lock);
  PERF_TIMER_L(get_long_term_block_weights, el::Level::Info);

  if (count == 0) {
    MERROR("count == 0");
    throw std::runtime_error("count == 0");
  }
  const std::uint64_t db_height = m_db->height();
  const std::uint64_t tip_height = start_height + count - 1;
  const std::size_t held = m_long_term_rolling_median.size();
  const bool tip_stored = tip_height < db_height;
  const crypto::hash tip_hash = tip_stored ? m_db->get_block_hash_from_height(tip_height) : crypto::hash{};
  if (tip_stored && held == count && tip_hash == m_long_term_median_tip) {
    MTRACE("requesting " << count << " from " << start_height << ", cached");
    return m_long_term_rolling_median.median();
  }
  // One block on from the window held: a full window slides (the insertion
  // drops its oldest weight), one not yet full grows (every weight stays),
  // as the window of a chain shorter than the long-term window does.
  const bool slides = held == count && held == m_long_term_weight_window;
  const bool grows = held + 1 == count && count <= m_long_term_weight_window;
  if (tip_stored && tip_height > 0 && (slides || grows) &&
      m_db->get_block_hash_from_height(tip_height - 1) == m_long_term_median_tip) {
    MTRACE("requesting " << count << " from " << start_height << ", incremental");
    m_long_term_median_tip = tip_hash;
    m_long_term_rolling_median.insert(m_db->get_block_long_term_weight(tip_height));
    return m_long_term_rolling_median.median();
  }
  MTRACE("requesting " << count << " from " << start_height << ", uncached");
  const std::vector<std::uint64_t> weights = m_db->get_long_term_block_weights(start_height, count);
  m_long_term_median_tip = tip_hash;
  m_long_term_rolling_median.clear();
  for (std::uint64_t w : weights) m_long_term_rolling_median.insert(w);
  return m_long_term_rolling_median.median();
}

bool Blockchain::has_block_weights(std::uint64_t height, std::uint64_t nblocks) const {
  if (nblocks == 0) {
    MERROR("nblocks is 0");
    return false;
  }
  lattis::scoped_lock guard(m_blocks_hash_check_lock);
  // Compared without forming height + nblocks - 1, which a peer's range could
  // wrap past zero into the list.
  const std::uint64_t size = m_blocks_hash_check.size();
  if (height >= size || nblocks > size - height) return false;
  for (std::uint64_t h = height; h < height + nblocks; ++h)
    if (m_blocks_hash_check[h].second == 0) return false;
  return true;
}

}  // namespace nodara
