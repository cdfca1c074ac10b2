// Batches of blocks from peers. Before the core adds a batch, the chain takes
// the pool's lock (held until the cleanup) and opens a database batch sized
// for it, parses the blocks, computes their proof-of-work hashes on the
// compute pool (a block's seed may be a block of the same batch, not stored
// yet), and reads the ring members of every input of the batch in bulk. Block
// acceptance then takes the hashes and rings from these caches. The cleanup
// commits (or aborts) the database batch, syncs by the configured policy,
// drops the caches and releases the pool's lock.
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "clock_seam.h"
#include "common/threadpool.h"
#include "crypto/slow_hash.h"
#include "misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

using steady = std::chrono::steady_clock;

// Ring-member offsets gathered before the rest of a batch goes unprepared:
// bounds the memory of the scan table.
constexpr std::uint64_t MAX_SCAN_OFFSETS = 624999;
// The list of expected block ids is dropped once the chain is this far past it.
constexpr std::uint64_t BLOCK_HASH_CHECK_DROP_MARGIN = 4096;

}  // namespace

void Blockchain::pow_hash_worker(std::uint64_t height, lattis::span<const block> blocks,
                                 std::unordered_map<crypto::hash, crypto::hash>& map) const {
  slow_hash_allocate_state();
  for (const block& bl : blocks) {
    if (m_cancel) break;
    const crypto::hash id = get_block_hash(bl);
    const crypto::hash pow = block_pow_hash(m_pow_hash, this, bl, height, nullptr);
    map.emplace(id, pow);
    ++height;
  }
  slow_hash_free_state();
}

void Blockchain::output_scan_worker(std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                                    std::vector<output_data_t>& outputs) const {
  try {
    m_db->get_output_key(lattis::span<const std::uint64_t>(&amount, 1), offsets, outputs, true);
  } catch (const std::exception& e) {
    MCERROR("verify", "EXCEPTION: " << e.what());
  } catch (...) {
  }
}

// The store's write transaction of a batch, begun under the chain lock and kept
// open between the batch's blocks, each of which takes the chain lock again:
// the store's write lock is taken both after and before the chain lock. The
// two orders never meet, because the batch holds the pool's lock from its
// preparation to its cleanup and every other writer takes the pool's lock
// before the chain lock. The chain's concurrency tests check that gate, and
// tell ThreadSanitizer about the cycle through this function alone.
bool Blockchain::begin_incoming_batch_transaction(std::uint64_t num_blocks, std::uint64_t bytes) {
  return m_db->batch_start(num_blocks, bytes);
}

void Blockchain::open_incoming_batch(std::uint64_t num_blocks, std::uint64_t bytes,
                                     std::unique_lock<std::recursive_mutex>& chain_lock) {
  // Another batch is active (the pool's, on another thread): both locks are
  // let go while waiting for it, and taken again in order.
  while (!begin_incoming_batch_transaction(num_blocks, bytes)) {
    chain_lock.unlock();
    m_pool.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    m_pool.lock();
    chain_lock.lock();
  }
  m_commit_batch = true;
  m_incoming_batch_open = true;
  m_incoming_batch_added = 0;
  m_incoming_batch_pool_txs.clear();
  m_incoming_batch_switch_failed = false;
  m_incoming_batch_popped_txs.clear();
}

// How a batch's proof-of-work hashing is spread over the compute threads:
// `batches` blocks to each thread and one more to the first `extra` ones.
struct Blockchain::incoming_prepare {
  std::uint64_t height;  // the chain height when the batch opened
  std::size_t n;         // the blocks of the batch
  std::uint64_t threads;
  std::size_t batches;
  std::size_t extra;
};

// The ring members of a batch's inputs, gathered by amount and read in bulk.
struct Blockchain::incoming_ring_scan {
  // A parsed transaction of the batch with its prefix hash.
  struct scanned_tx {
    transaction tx;
    crypto::hash prefix_hash{};
  };

  explicit incoming_ring_scan(std::size_t total_txs) : txes(total_txs) {}

  std::vector<scanned_tx> txes;
  std::map<std::uint64_t, std::vector<std::uint64_t>> offset_map;
  std::map<std::uint64_t, std::vector<output_data_t>> tx_map;
};

namespace {

struct incoming_batch_size {
  std::uint64_t bytes = 0;
  std::size_t total_txs = 0;
};

incoming_batch_size measure_incoming_batch(const std::vector<block_complete_entry>& blocks_entry) {
  incoming_batch_size size;
  for (const block_complete_entry& entry : blocks_entry) {
    size.bytes += entry.block.size();
    for (const tx_blob_entry& tx : entry.txs) size.bytes += tx.blob.size();
    size.total_txs += entry.txs.size();
  }
  return size;
}

}  // namespace

bool Blockchain::prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                                std::vector<block>& blocks) {
  MTRACE("Blockchain::prepare_handle_incoming_blocks");
  const steady::time_point prepare_start = lattis::steady_now();
  blocks.clear();

  m_pool.lock();
  sleep_for_lock_debug();
  std::unique_lock<std::recursive_mutex> chain_lock(m_chain_lock);

  if (blocks_entry.empty()) return false;

  const incoming_batch_size size = measure_incoming_batch(blocks_entry);
  m_bytes_since_sync += size.bytes;

  open_incoming_batch(blocks_entry.size(), size.bytes, chain_lock);

  const std::uint64_t height = m_db->height();
  if (height + blocks_entry.size() < m_blocks_hash_check.size()) return true;

  const incoming_prepare plan = plan_incoming_prepare(height, blocks_entry.size(), blocks);
  if (const std::optional<bool> ended = parse_incoming_blocks(blocks_entry, blocks, plan)) return *ended;
  if (!hash_incoming_blocks(blocks, plan)) return false;
  record_incoming_pow_time(prepare_start, plan);

  const steady::time_point scan_start = lattis::steady_now();
  incoming_ring_scan scan(size.total_txs);
  if (!collect_incoming_ring_offsets(blocks_entry, scan)) return false;
  if (!read_incoming_ring_outputs(scan)) return false;
  if (!fill_incoming_rings(blocks_entry, scan)) return false;
  record_incoming_scan_time(scan_start, size.total_txs);
  return true;
}

// A configured limit of 0 threads still prepares on the calling thread.
Blockchain::incoming_prepare Blockchain::plan_incoming_prepare(std::uint64_t height, std::size_t n,
                                                               std::vector<block>& blocks) const {
  std::uint64_t threads = std::min<std::uint64_t>(tools::threadpool::compute_instance().get_max_concurrency(),
                                                  m_prepare_thread_limit);
  if (threads == 0) threads = 1;
  blocks.resize(n);
  const std::size_t batches = n / threads;
  const std::size_t extra = n % threads;
  MDEBUG("block_batches: " << batches);
  return incoming_prepare{height, n, threads, batches, extra};
}

// Parses the batch's blocks; a value when the preparation ends here with it:
// a block that does not parse fails it, a batch that does not extend the top
// or holds a known block is left unprepared.
std::optional<bool> Blockchain::parse_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                                      std::vector<block>& blocks, const incoming_prepare& plan) {
  const crypto::hash tophash = m_db->top_block_hash();
  std::size_t blockidx = 0;
  bool blocks_exist = false;
  for (std::uint64_t i = 0; i < plan.threads; ++i) {
    for (std::size_t j = 0; j < plan.batches; ++j) {
      block& bl = blocks[blockidx];
      crypto::hash id;
      if (!parse_and_validate_block_from_blob(to_blobdata_ref(blocks_entry[blockidx].block), bl, id)) return false;
      if (blockidx == 0 && bl.prev_id != tophash) {
        MDEBUG("Skipping prepare blocks. New blocks don't belong to chain.");
        blocks.clear();
        return true;
      }
      {
        std::lock_guard<std::recursive_mutex> again(m_chain_lock);
        if (have_block_unlocked(id)) blocks_exist = true;
      }
      ++blockidx;
    }
  }
  for (std::size_t i = 0; i < plan.extra && !blocks_exist; ++i) {
    block& bl = blocks[blockidx];
    crypto::hash id;
    if (!parse_and_validate_block_from_blob(to_blobdata_ref(blocks_entry[blockidx].block), bl, id)) return false;
    {
      std::lock_guard<std::recursive_mutex> again(m_chain_lock);
      if (have_block_unlocked(id)) blocks_exist = true;
    }
    ++blockidx;
  }

  if (blocks_exist) {
    if (m_cancel) return false;
    MDEBUG("Skipping remainder of prepare blocks. Blocks exist.");
    // Parsing stopped at the known block: the entries after it were never
    // parsed, and a caller taking them as parsed would reject good blocks
    // and drop their sender. Nothing handed back makes it parse each blob.
    blocks.clear();
    return true;
  }
  return std::nullopt;
}

// The proof-of-work hashes of the batch, on the compute threads, into the
// table block acceptance reads them from.
bool Blockchain::hash_incoming_blocks(const std::vector<block>& blocks, const incoming_prepare& plan) {
  const std::uint64_t height = plan.height;
  std::vector<std::unordered_map<crypto::hash, crypto::hash>> maps(plan.threads);
  m_pow_hash_table.clear();
  {
    std::unique_lock<std::shared_mutex> publish(m_prepared_lock);
    m_prepared_start_height = height;
    m_prepared_count = plan.n;
    m_prepared_blocks = &blocks;
  }
  bool hashed = true;
  {
    tools::threadpool& tpool = tools::threadpool::compute_instance();
    tools::threadpool::waiter waiter(tpool);
    std::uint64_t running_height = height;
    for (std::uint64_t i = 0; i < plan.threads; ++i) {
      const std::size_t count = plan.batches + (i < plan.extra ? 1 : 0);
      if (count == 0) break;
      const lattis::span<const block> span(&blocks[running_height - height], count);
      std::unordered_map<crypto::hash, crypto::hash>& map = maps[i];
      const std::uint64_t job_height = running_height;
      tpool.submit(&waiter, [this, job_height, span, &map] { pow_hash_worker(job_height, span, map); }, true);
      running_height += count;
    }
    hashed = waiter.wait();
  }
  {
    std::unique_lock<std::shared_mutex> withdraw(m_prepared_lock);
    m_prepared_start_height = 0;
    m_prepared_count = 0;
    m_prepared_blocks = nullptr;
  }
  if (!hashed) return false;
  if (m_cancel) return false;
  for (const auto& map : maps)
    for (const auto& entry : map) m_pow_hash_table.emplace(entry.first, entry.second);
  if (m_cancel) return false;
  return true;
}

void Blockchain::record_incoming_pow_time(steady::time_point prepare_start, const incoming_prepare& plan) {
  m_prepare_pow_time = 0;
  m_prepare_scan_time = 0;
  m_output_scan_table.clear();
  const std::uint64_t elapsed = lattis::milliseconds_since(prepare_start);
  m_prepare_pow_time = elapsed / plan.n;
  if (plan.threads > 1 && plan.n > 1 && m_log_timings) MDEBUG("Prepare blocks took: " << elapsed << " ms");
}

bool Blockchain::drop_incoming_ring_scan(const char* reason) {
  MCERROR("verify", reason);
  m_output_scan_table.clear();
  return false;
}

// First pass: collect every ring member's offset, by amount.
bool Blockchain::collect_incoming_ring_offsets(const std::vector<block_complete_entry>& blocks_entry,
                                               incoming_ring_scan& scan) {
  std::uint64_t total_offsets = 0;
  std::size_t tx_index = 0;
  for (const block_complete_entry& entry : blocks_entry) {
    if (m_cancel) return false;
    if (total_offsets > MAX_SCAN_OFFSETS) break;
    bool cache_full = false;
    for (const tx_blob_entry& tx_blob : entry.txs) {
      if (tx_index >= scan.txes.size()) return drop_incoming_ring_scan("tx_index is out of sync");
      incoming_ring_scan::scanned_tx& slot = scan.txes[tx_index];
      if (!parse_and_validate_tx_base_from_blob(to_blobdata_ref(tx_blob.blob), slot.tx, false, false))
        return drop_incoming_ring_scan("Could not parse tx from incoming blocks.");
      slot.prefix_hash = get_transaction_prefix_hash(slot.tx);
      if (m_output_scan_table.count(slot.prefix_hash))
        return drop_incoming_ring_scan("Duplicate tx found from incoming blocks.");
      m_output_scan_table.emplace(slot.prefix_hash,
                                  std::unordered_map<crypto::key_image, std::vector<output_data_t>>());
      for (const txin_variant& in : slot.tx.vin) {
        const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
        // Only key inputs have ring members; anything else is refused here
        // with its own error rather than half-scanned.
        if (!in_to_key)
          return drop_incoming_ring_scan("Input of an unexpected kind in a transaction from incoming blocks.");
        scan.offset_map[in_to_key->amount];
        scan.tx_map[in_to_key->amount];
      }
      for (const txin_variant& in : slot.tx.vin) {
        const txin_to_key& in_to_key = std::get<txin_to_key>(in);
        for (std::uint64_t offset : relative_offsets_to_absolute(in_to_key.key_offsets)) {
          scan.offset_map[in_to_key.amount].push_back(offset);
          ++total_offsets;
        }
      }
      ++tx_index;
      if (total_offsets > MAX_SCAN_OFFSETS) {
        MWARNING("Preparing large batch to sync, we exceeded our cache limit");
        cache_full = true;
        break;
      }
    }
    if (cache_full) break;
  }
  return true;
}

// The offsets sorted and made unique, then the outputs read for each amount,
// on the compute threads when the store allows.
bool Blockchain::read_incoming_ring_outputs(incoming_ring_scan& scan) {
  for (auto& amount_offsets : scan.offset_map) {
    std::vector<std::uint64_t>& offsets = amount_offsets.second;
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  }

  tools::threadpool& tpool = tools::threadpool::compute_instance();
  const unsigned read_threads = m_db->supports_threaded_bulk_queries() ? tpool.get_max_concurrency() : 1;
  if (read_threads > 1 && scan.offset_map.size() > 1) {
    tools::threadpool::waiter waiter(tpool);
    for (auto& amount_offsets : scan.offset_map) {
      const std::uint64_t amount = amount_offsets.first;
      const std::vector<std::uint64_t>& offsets = amount_offsets.second;
      std::vector<output_data_t>& outputs = scan.tx_map[amount];
      tpool.submit(&waiter, [this, amount, &offsets, &outputs] { output_scan_worker(amount, offsets, outputs); },
                   true);
    }
    if (!waiter.wait()) return false;
  } else {
    for (auto& amount_offsets : scan.offset_map)
      output_scan_worker(amount_offsets.first, amount_offsets.second, scan.tx_map[amount_offsets.first]);
  }
  return true;
}

// Second pass: each input's ring members, as far as they were read.
bool Blockchain::fill_incoming_rings(const std::vector<block_complete_entry>& blocks_entry,
                                     incoming_ring_scan& scan) {
  std::size_t tx_index = 0;
  bool found_missing = false;
  for (const block_complete_entry& entry : blocks_entry) {
    if (m_cancel) return false;
    if (found_missing) break;
    for (std::size_t i = 0; i < entry.txs.size(); ++i) {
      if (tx_index >= scan.txes.size()) return drop_incoming_ring_scan("tx_index is out of sync");
      const incoming_ring_scan::scanned_tx& slot = scan.txes[tx_index];
      const auto its = m_output_scan_table.find(slot.prefix_hash);
      if (its == m_output_scan_table.end()) {
        found_missing = true;
        break;
      }
      for (const txin_variant& in : slot.tx.vin) {
        const txin_to_key& in_to_key = std::get<txin_to_key>(in);
        const std::vector<std::uint64_t> absolute = relative_offsets_to_absolute(in_to_key.key_offsets);
        const auto offsets = scan.offset_map.find(in_to_key.amount);
        const auto outputs = scan.tx_map.find(in_to_key.amount);
        if (offsets == scan.offset_map.end() || outputs == scan.tx_map.end())
          return drop_incoming_ring_scan("Amount not found on scan table from incoming blocks.");
        std::vector<output_data_t> ring;
        for (std::uint64_t offset : absolute) {
          const auto pos = std::lower_bound(offsets->second.begin(), offsets->second.end(), offset);
          if (pos == offsets->second.end() || *pos != offset) break;
          const std::size_t index = static_cast<std::size_t>(pos - offsets->second.begin());
          if (index >= outputs->second.size()) break;
          ring.push_back(outputs->second[index]);
        }
        its->second.emplace(in_to_key.k_image, std::move(ring));
      }
      ++tx_index;
    }
  }
  return true;
}

void Blockchain::record_incoming_scan_time(steady::time_point scan_start, std::size_t total_txs) {
  if (total_txs > 0) {
    const std::uint64_t scan_ms = lattis::milliseconds_since(scan_start);
    m_prepare_scan_time = scan_ms / total_txs;
    if (m_log_timings) MDEBUG("Prepare scantable took: " << scan_ms << " ms");
  }
}

void Blockchain::prepare_single_incoming_block(std::uint64_t byte_estimate) {
  MTRACE("Blockchain::prepare_single_incoming_block");
  m_pool.lock();
  sleep_for_lock_debug();
  std::unique_lock<std::recursive_mutex> chain_lock(m_chain_lock);
  m_bytes_since_sync += byte_estimate;
  open_incoming_batch(1, byte_estimate, chain_lock);
}

bool Blockchain::cleanup_handle_incoming_blocks(bool force_sync) {
  MTRACE("Blockchain::cleanup_handle_incoming_blocks");
  bool success = true;
  // The pool's lock taken by the preparation goes on every way out, a failed
  // synchronous sync included, after the chain lock.
  pool_lock_guard pool_lock(m_pool, std::adopt_lock);
  {
    sleep_for_lock_debug();
    std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
    bool aborted = false;
    try {
      if (m_commit_batch) {
        m_db->batch_stop();
        if (m_difficulty_window_reset) {
          m_difficulty_window_height = 0;
          m_difficulty_window_reset = false;
        }
      } else {
        m_db->batch_abort();
        aborted = true;
      }
    } catch (const std::exception& e) {
      MERROR("Exception in cleanup_handle_incoming_blocks: " << e.what());
      success = false;
    }
    if (aborted && (m_incoming_batch_added > 0 || m_incoming_batch_switch_failed))
      restore_after_aborted_incoming_batch();
    m_incoming_batch_open = false;
    m_incoming_batch_added = 0;
    m_incoming_batch_pool_txs.clear();
    m_incoming_batch_switch_failed = false;
    m_incoming_batch_popped_txs.clear();

    if (success && m_blocks_since_sync > 0) {
      if (force_sync) {
        if (m_sync_mode != db_nosync) store_blockchain();
        m_blocks_since_sync = 0;
      } else if (m_sync_threshold &&
                 ((m_sync_by_blocks && m_blocks_since_sync >= m_sync_threshold) ||
                  (!m_sync_by_blocks && m_bytes_since_sync >= m_sync_threshold))) {
        MDEBUG("Sync threshold met, syncing");
        if (m_sync_mode == db_sync) {
          store_blockchain();
        } else if (m_sync_mode == db_async) {
          m_blocks_since_sync = 0;
          m_bytes_since_sync = 0;
          m_worker.post([this] { store_blockchain(); });
        }
      }
    }

    m_pow_hash_table.clear();
    m_output_scan_table.clear();

    std::lock_guard<std::mutex> guard(m_blocks_hash_check_lock);
    if (!m_blocks_hash_check.empty() &&
        m_db->height() > m_blocks_hash_check.size() + BLOCK_HASH_CHECK_DROP_MARGIN) {
      MINFO("Dumping block hashes, we're now 4k past " << m_blocks_hash_check.size());
      m_blocks_hash_check.clear();
      m_blocks_hash_check.shrink_to_fit();
    }
  }
  pool_lock.unlock();
  update_blockchain_pruning();
  return success;
}

}  // namespace nodara
