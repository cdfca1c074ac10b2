// Growth of the LMDB memory map that this process decides on: when the map
// should grow, the growth itself, and the estimate of a batch's size; and,
// when a write fails for want of room, the report of what the store lacks.
#include <boost/filesystem.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>

#include "blockchain_db/lmdb/lmdb_internal.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::throw0;

namespace {

constexpr std::uint64_t DEFAULT_MAP_INCREMENT = 1ull << 30;
// Free space demanded on the store's file system before any growth.
constexpr std::uint64_t FREE_SPACE_NEEDED = 1ull << 30;
constexpr std::uint64_t MIN_BATCH_INCREMENT = 1ull << 29;
constexpr float RESIZE_PERCENT = 0.9f;
// The batch estimate averages the weights of this many recent blocks, and
// never assumes blocks smaller than MIN_AVERAGE_BLOCK_SIZE.
constexpr std::uint64_t RECENT_BLOCKS_AVERAGED = 500;
constexpr std::uint64_t MIN_AVERAGE_BLOCK_SIZE = 4096;
// Outside a batch the map's need to grow is checked at chain heights that
// are multiples of this.
constexpr std::uint64_t RESIZE_CHECK_INTERVAL = 1024;
// A write refused with an I/O error while less than this (or less than the
// write was estimated to need) is free failed for want of space: LMDB reports
// the short write of a full file system as EIO.
constexpr std::uint64_t NEARLY_FULL = 1ull << 20;

// Whole MB (2^20 bytes), rounded up: what a write needs is never reported as 0.
std::uint64_t megabytes_up(std::uint64_t bytes) { return (bytes + (1ull << 20) - 1) >> 20; }

std::optional<std::uint64_t> free_space_of(const std::string& folder) {
  boost::system::error_code ec;
  const boost::filesystem::space_info si = boost::filesystem::space(folder, ec);
  if (ec) return std::nullopt;
  return si.available;
}

}  // namespace

bool lmdb_store_write_failure(int code) { return code == MDB_MAP_FULL || code == MDB_TXN_FULL || code > 0; }

BlockchainLMDB::room_report_t BlockchainLMDB::room_report(int code) const {
  const std::optional<std::uint64_t> available = free_space_of(m_folder);
  std::ostringstream free_text;
  if (available)
    free_text << (*available >> 20) << " MB free in " << m_folder;
  else
    free_text << "free space of " << m_folder << " unknown";

  std::ostringstream out;
  if (code == MDB_MAP_FULL) {
    MDB_envinfo mei;
    mdb_env_info(m_environment, &mei);
    MDB_stat mst;
    mdb_env_stat(m_environment, &mst);
    const std::uint64_t used = static_cast<std::uint64_t>(mst.ms_psize) * mei.me_last_pgno;
    out << "the store's map is full (" << (used >> 20) << " of " << (mei.me_mapsize >> 20) << " MiB used)";
    if (available && *available < FREE_SPACE_NEEDED)
      out << " and cannot grow: " << free_text.str() << ", " << (FREE_SPACE_NEEDED >> 20) << " MB needed";
    else
      out << ", " << free_text.str();
    return {out.str(), false};
  }
  const bool out_of_space = code == ENOSPC || code == EDQUOT ||
                            (code == EIO && available && *available < std::max(NEARLY_FULL, m_write_estimate));
  if (out_of_space) {
    out << "no space left: " << free_text.str();
    if (m_write_estimate > 0) out << ", the store needs about " << megabytes_up(m_write_estimate) << " MB more";
    return {out.str(), true};
  }
  return {free_text.str(), false};
}

void BlockchainLMDB::throw_write_failure(const std::string& prefix, int code) const {
  if (!lmdb_store_write_failure(code)) throw0(DB_ERROR(lmdb_error_message(prefix, code)));
  if (is_writer()) m_write_txn.load()->m_write_failed = true;
  // A full disk is said in words: LMDB calls its short write an I/O error.
  const room_report_t room = room_report(code);
  const DB_WRITE_FAILURE failure(room.out_of_space ? prefix + room.text
                                                   : lmdb_error_message(prefix, code) + " (" + room.text + ")");
  MDEBUG(failure.what());
  throw failure;
}

bool BlockchainLMDB::write_failed() const {
  const mdb_txn_safe* txn = m_write_txn.load();
  return is_writer() && txn && txn->m_write_failed;
}

bool BlockchainLMDB::need_resize(std::uint64_t threshold_size) const {
  LMDB_TRACE("need_resize");
  MDB_envinfo mei;
  mdb_env_info(m_environment, &mei);
  MDB_stat mst;
  mdb_env_stat(m_environment, &mst);

  const std::uint64_t size_used = static_cast<std::uint64_t>(mst.ms_psize) * mei.me_last_pgno;
  const std::uint64_t map_size = mei.me_mapsize;
  MDEBUG("DB map size:     " << map_size);
  MDEBUG("Space used:      " << size_used);
  MDEBUG("Space remaining: " << map_size - size_used);
  MDEBUG("Size threshold:  " << threshold_size);
  const double percent_used = 100.0 * static_cast<double>(size_used) / static_cast<double>(map_size);
  char line[80];
  std::snprintf(line, sizeof(line), "Percent used: %.04f  Percent threshold: %.04f", percent_used,
                100.0 * static_cast<double>(RESIZE_PERCENT));
  MDEBUG(line);

  if (threshold_size > 0 && map_size - size_used <= threshold_size) {
    MINFO("Threshold met (size-based)");
    return true;
  }
  if (static_cast<double>(size_used) / static_cast<double>(map_size) >= static_cast<double>(RESIZE_PERCENT)) {
    MINFO("Threshold met (percent-based)");
    return true;
  }
  return false;
}

void BlockchainLMDB::do_resize(std::uint64_t increase_size) {
  LMDB_TRACE("do_resize");
  lattis::scoped_lock lock(store_lock);

  try {
    const boost::filesystem::space_info si = boost::filesystem::space(m_folder);
    if (si.available < FREE_SPACE_NEEDED) {
      MERROR("!! WARNING: Insufficient free space to extend database !!: " << (si.available >> 20)
                                                                            << " MB available, "
                                                                            << (FREE_SPACE_NEEDED >> 20)
                                                                            << " MB needed");
      return;
    }
  } catch (...) {
    MWARNING("Unable to query free disk space.");
  }

  MDB_envinfo mei;
  mdb_env_info(m_environment, &mei);
  MDB_stat mst;
  mdb_env_stat(m_environment, &mst);
  std::uint64_t new_mapsize = mei.me_mapsize + (increase_size > 0 ? increase_size : DEFAULT_MAP_INCREMENT);
  new_mapsize += new_mapsize % mst.ms_psize;

  // The thread's own snapshot of this store must not be live while the map
  // moves; its next read renews it.
  reset_thread_reader();
  mdb_txn_safe::growth_guard growth;
  if (m_write_txn.load()) {
    if (m_batch_in_progress)
      throw0(DB_ERROR("lmdb resizing not yet supported when batch transactions enabled!"));
    else
      throw0(DB_ERROR("attempting resize with write transaction in progress, this should not happen!"));
  }
  mdb_txn_safe::wait_until_idle();
  const int rc = mdb_env_set_mapsize(m_environment, new_mapsize);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to set new mapsize: ", rc)));
  m_record_bounds.learn_map(m_environment);
  lmdb_detail::log_map_growth(mei.me_mapsize, new_mapsize);
}

void BlockchainLMDB::check_and_resize_at_block_interval() {
  if (height() % RESIZE_CHECK_INTERVAL != 0 || !need_resize()) return;
  MWARNING("LMDB memory map needs to be resized, doing that now.");
  do_resize();
}

void BlockchainLMDB::check_and_resize_for_batch(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes) {
  LMDB_TRACE("check_and_resize_for_batch");
  MTRACE("[" << __func__ << "] checking DB size");
  std::uint64_t threshold_size = 0;
  std::uint64_t increase_size = 0;
  m_write_estimate = 0;
  if (batch_num_blocks > 0) {
    threshold_size = get_estimated_batch_size(batch_num_blocks, batch_bytes);
    m_write_estimate = threshold_size;
    MDEBUG("calculated batch size: " << threshold_size);
    increase_size = threshold_size > MIN_BATCH_INCREMENT ? threshold_size : MIN_BATCH_INCREMENT;
    MDEBUG("increase size: " << increase_size);
  }
  if (need_resize(threshold_size)) {
    MGINFO("[batch] DB resize needed");
    do_resize(increase_size);
  }
}

std::uint64_t BlockchainLMDB::get_estimated_batch_size(std::uint64_t batch_num_blocks,
                                                       std::uint64_t batch_bytes) const {
  LMDB_TRACE("get_estimated_batch_size");
  std::uint64_t threshold_size = 0;
  const std::uint64_t m_height = height();
  const std::uint64_t block_stop = m_height > 0 ? m_height - 1 : 0;
  const std::uint64_t block_start = m_height >= RECENT_BLOCKS_AVERAGED ? m_height - RECENT_BLOCKS_AVERAGED : 0;
  MDEBUG("[" << __func__ << "] "
             << "m_height: " << m_height << "  block_start: " << block_start << "  block_stop: " << block_stop);

  std::uint64_t avg_block_size = 0;
  if (batch_bytes) {
    avg_block_size = batch_bytes / batch_num_blocks;
  } else if (m_height == 0) {
    MDEBUG("No existing blocks to check for average block size");
    avg_block_size = MIN_AVERAGE_BLOCK_SIZE;
  } else if (m_added_block_count >= RECENT_BLOCKS_AVERAGED) {
    avg_block_size = m_added_weight_sum / m_added_block_count;
    MDEBUG("average block size across recent " << m_added_block_count << " blocks: " << avg_block_size);
    m_added_weight_sum = 0;
    m_added_block_count = 0;
  } else {
    read_scope scope(*this);
    std::uint64_t total_block_size = 0;
    std::uint64_t num_blocks_used = 0;
    for (std::uint64_t block_num = block_start; block_num <= block_stop; ++block_num) {
      total_block_size += get_block_weight(block_num);
      ++num_blocks_used;
    }
    avg_block_size = total_block_size / (num_blocks_used ? num_blocks_used : 1);
    MDEBUG("average block size across recent " << num_blocks_used << " blocks: " << avg_block_size);
  }
  if (avg_block_size < MIN_AVERAGE_BLOCK_SIZE) avg_block_size = MIN_AVERAGE_BLOCK_SIZE;
  MDEBUG("estimated average block size for batch: " << avg_block_size);

  // Room for the batch: 1.7 times its blocks (never fewer than 5000) at 4.5
  // stored bytes per block byte, in single precision as the estimate has
  // always been made.
  const float batch_fudge_factor = 1.7f * static_cast<float>(batch_num_blocks);
  const float factor =
      (batch_fudge_factor < 5000.0f && batch_bytes == 0) ? 22500.0f : 7.65f * static_cast<float>(batch_num_blocks);
  threshold_size = static_cast<std::uint64_t>(factor * static_cast<float>(avg_block_size));
  return threshold_size;
}

}  // namespace nodara
