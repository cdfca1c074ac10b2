// Block timestamps: not more than two hours ahead of the node's clock and,
// once 60 blocks precede a block, not below the median of their timestamps.
// And the adjusted network time, a clock taken from recent block timestamps
// that the unlock rules use instead of the local clock from version 13.
#include <algorithm>

#include "clock_seam.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "misc_utils.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/blocks_ahead_of_clock.h"
#include "nodara_core/refusal.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {
// Blocks whose median timestamp a new block must reach.
constexpr std::size_t TIMESTAMP_CHECK_WINDOW = 60;
// The adjusted time is at most the newest of the last 60 timestamps plus a
// block time, and at most their median plus an hour and a block time.
constexpr std::uint64_t ADJUSTED_TIME_TOP_MARGIN = 120;
constexpr std::uint64_t ADJUSTED_TIME_MEDIAN_MARGIN = 3660;
}  // namespace

std::optional<std::uint64_t> lead_beyond_future_limit(const block& b) {
  const auto now = static_cast<std::uint64_t>(lattis::wall_time_t());
  if (b.timestamp <= now + FUTURE_TIME_LIMIT) return std::nullopt;
  return b.timestamp - now;
}

bool refuse_ahead_of_clock(block_verification_context& bvc, bool pow_holds) {
  // Whom the refusal charges is the timestamp check's, which runs first: a
  // failing proof of work adds no charge of its own to it.
  bvc.m_bad_pow = false;
  if (!pow_holds || bvc.m_failure != failure_kind::none) return refused(bvc);
  // A fact of the clocks, not a check the block failed: the timestamp's
  // refusal gives way to it, so that a road reading the failed checks first
  // finds nothing to charge its sender for.
  bvc.m_verification_failed = false;
  bvc.m_failure = failure_kind::clock;
  return false;
}

bool Blockchain::check_block_timestamp(std::vector<std::uint64_t>& timestamps, const block& b,
                                       std::uint64_t* median_ts) {
  MTRACE("Blockchain::check_block_timestamp");
  if (median_ts) *median_ts = 0;
  if (lead_beyond_future_limit(b)) {
    MCERROR("verify", "Timestamp of block with id: " << get_block_hash(b) << ", " << b.timestamp
                                                     << ", bigger than local time + 2 hours");
    return false;
  }
  if (timestamps.size() < TIMESTAMP_CHECK_WINDOW) return true;
  const std::uint64_t median = lattis::misc_utils::median(timestamps);
  if (median_ts) *median_ts = median;
  if (b.timestamp < median) {
    MCERROR("verify", "Timestamp of block with id: " << get_block_hash(b) << ", " << b.timestamp
                                                     << ", less than median of last " << TIMESTAMP_CHECK_WINDOW
                                                     << " blocks, " << median);
    return false;
  }
  return true;
}

bool Blockchain::check_block_timestamp_main_chain(const block& b, std::uint64_t* median_ts) const {
  MTRACE("Blockchain::check_block_timestamp_main_chain");
  const std::uint64_t height = m_db->height();
  const std::uint64_t first = height < TIMESTAMP_CHECK_WINDOW ? 0 : height - TIMESTAMP_CHECK_WINDOW;
  std::vector<std::uint64_t> timestamps;
  timestamps.reserve(height - first);
  for (std::uint64_t h = first; h < height; ++h) timestamps.push_back(m_db->get_block_timestamp(h));
  return check_block_timestamp(timestamps, b, median_ts);
}

bool Blockchain::complete_timestamps_vector(std::uint64_t start_top_height,
                                            std::vector<std::uint64_t>& timestamps) const {
  MTRACE("Blockchain::complete_timestamps_vector");
  if (timestamps.size() >= TIMESTAMP_CHECK_WINDOW) return true;
  lattis::scoped_lock lock(m_chain_lock);
  const std::uint64_t db_height = m_db->height();
  if (start_top_height >= db_height) {
    MERROR("internal error: passed start_height not < "
           << " m_db->height() -- " << start_top_height << " >= " << db_height);
    return false;
  }
  const std::size_t need = TIMESTAMP_CHECK_WINDOW - timestamps.size();
  const std::uint64_t stop_offset = start_top_height > need ? start_top_height - need : 0;
  // The block at the stop height itself is not read, so block 0 never is.
  for (std::uint64_t h = start_top_height; h > stop_offset; --h) timestamps.push_back(m_db->get_block_timestamp(h));
  return true;
}

std::uint64_t Blockchain::get_adjusted_time(std::uint64_t height) const {
  MTRACE("Blockchain::get_adjusted_time");
  if (height < TIMESTAMP_CHECK_WINDOW) return static_cast<std::uint64_t>(lattis::wall_time_t());
  std::vector<std::uint64_t> timestamps;
  timestamps.reserve(TIMESTAMP_CHECK_WINDOW);
  for (std::uint64_t h = height - TIMESTAMP_CHECK_WINDOW; h < height; ++h)
    timestamps.push_back(m_db->get_block_timestamp(h));
  const std::uint64_t median_plus = lattis::misc_utils::median(timestamps) + ADJUSTED_TIME_MEDIAN_MARGIN;
  const std::uint64_t newest_plus = timestamps.back() + ADJUSTED_TIME_TOP_MARGIN;
  return std::min(median_plus, newest_plus);
}

}  // namespace nodara
