// The Blockchain object: construction, shutdown, the explicit database sync,
// and the small queries of the chain's height, top and block ids.
#include "nodara_core/blockchain.h"

#include <chrono>
#include <thread>

#include "clock_seam.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {
// Blocks in the long-term weight window unless the test options shorten it.
constexpr std::uint64_t default_long_term_weight_window = 100000;

std::atomic<unsigned> lock_debug_delay_ms{0};
}  // namespace

void set_lock_debug_delay(unsigned milliseconds) { lock_debug_delay_ms = milliseconds; }

void sleep_for_lock_debug() {
  const unsigned delay = lock_debug_delay_ms.load();
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

Blockchain::Blockchain(tx_memory_pool& tx_pool, pow_hash_fn pow_hash)
    : m_pool(tx_pool),
      m_pow_hash(pow_hash),
      m_long_term_weight_window(default_long_term_weight_window),
      m_long_term_rolling_median(default_long_term_weight_window) {
  MTRACE("Blockchain::Blockchain");
}

Blockchain::~Blockchain() {
  try {
    deinit();
  } catch (const std::exception&) {
    // Nothing can be reported from a destructor.
  }
}

bool Blockchain::deinit() {
  MTRACE("Blockchain::deinit");
  MTRACE("Stopping blockchain read/write activity");
  // Work posted before (a pending sync) runs to its end first.
  m_worker.stop();
  bool closed = true;
  if (m_db) {
    try {
      m_db->close();
      MTRACE("Local blockchain read/write activity stopped successfully");
    } catch (const std::exception& e) {
      MERROR("Error closing blockchain db: " << e.what());
      closed = false;
    } catch (...) {
      MERROR("There was an issue closing/storing the blockchain, shutting down now to prevent issues!");
      closed = false;
    }
  }
  delete m_hard_fork;
  m_hard_fork = nullptr;
  delete m_db;
  m_db = nullptr;
  return closed;
}

void Blockchain::set_failure_stop(void (*request_stop)()) { m_db->set_failure_stop(request_stop); }

bool Blockchain::store_blockchain() {
  MTRACE("Blockchain::store_blockchain");
  // The database's own lock, not the chain lock: the sync posted to the worker
  // thread must never wait for (or hold up) a chain operation, and deinit joins
  // that thread.
  m_db->lock();
  struct unlock_db {
    BlockchainDB& db;
    ~unlock_db() { db.unlock(); }
  } unlock{*m_db};
  const auto start = lattis::steady_now();
  // The store refuses every block after a failed sync, and asks for the
  // node's orderly stop itself, as the line says.
  try {
    m_db->sync();
  } catch (const std::exception& e) {
    MERROR("Error syncing blockchain db: " << e.what() << "-- shutting down now to prevent issues!");
    throw;
  } catch (...) {
    MERROR("There was an issue storing the blockchain, shutting down now to prevent issues!");
    throw;
  }
  if (m_log_timings) {
    MINFO("Blockchain stored OK, took: " << lattis::milliseconds_since(start) << " ms");
  }
  return true;
}

std::uint64_t Blockchain::get_current_blockchain_height() const {
  MTRACE("Blockchain::get_current_blockchain_height");
  return m_db->height();
}

crypto::hash Blockchain::get_tail_id(std::uint64_t& height) const {
  MTRACE("Blockchain::get_tail_id");
  lattis::scoped_lock lock(m_chain_lock);
  return m_db->top_block_hash(&height);
}

crypto::hash Blockchain::get_tail_id() const {
  MTRACE("Blockchain::get_tail_id");
  return m_db->top_block_hash();
}

Blockchain::chain_top Blockchain::get_chain_top() const {
  MTRACE("Blockchain::get_chain_top");
  const db_rtxn_scope snapshot(*m_db);
  chain_top top;
  top.id = m_db->top_block_hash(&top.height);
  top.cumulative_difficulty = m_db->get_block_cumulative_difficulty(top.height);
  return top;
}

Blockchain::timed_chain_top Blockchain::get_timed_chain_top() const {
  const db_rtxn_scope snapshot(*m_db);
  timed_chain_top timed;
  timed.top = get_chain_top();
  timed.adjusted_time = get_adjusted_time(timed.top.height + 1);
  timed.total_transactions = m_db->get_tx_count();
  return timed;
}

bool Blockchain::have_tx(const crypto::hash& id) const {
  MTRACE("Blockchain::have_tx");
  return m_db->tx_exists(id);
}

bool Blockchain::have_tx_keyimg_as_spent(const crypto::key_image& key_im) const {
  MTRACE("Blockchain::have_tx_keyimg_as_spent");
  return m_db->has_key_image(key_im);
}

void Blockchain::invalidate_block_template_cache() {
  MDEBUG("Invalidating block template cache");
  m_template_valid = false;
}

crypto::hash Blockchain::get_block_id_by_height(std::uint64_t height) const {
  MTRACE("Blockchain::get_block_id_by_height");
  try {
    return m_db->get_block_hash_from_height(height);
  } catch (const BLOCK_DNE&) {
    return crypto::hash{};
  } catch (const std::exception& e) {
    MERROR("Something went wrong fetching block hash by height: " << e.what());
    throw;
  } catch (...) {
    MERROR("Something went wrong fetching block hash by height");
    throw;
  }
}

crypto::hash Blockchain::get_pending_block_id_by_height(std::uint64_t height) const {
  {
    const lattis::scoped_shared_lock guard(m_prepared_lock);
    if (m_prepared_start_height > 0 && height >= m_prepared_start_height &&
        height < m_prepared_start_height + m_prepared_count)
      return get_block_hash((*m_prepared_blocks)[height - m_prepared_start_height]);
  }
  return get_block_id_by_height(height);
}

std::vector<std::uint64_t> Blockchain::get_recent_block_timestamps(unsigned int blocks) {
  lattis::scoped_lock lock(m_chain_lock);
  const std::uint64_t height = m_db->height();
  const std::uint64_t count = std::min<std::uint64_t>(blocks, height);
  std::vector<std::uint64_t> timestamps;
  timestamps.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) timestamps.push_back(m_db->get_block_timestamp(height - 1 - i));
  return timestamps;
}

}  // namespace nodara
