// Batches of blocks from peers. The batch (incoming_batch.h) holds the pool's
// lock from before the preparation to after the cleanup. The preparation
// opens a database batch sized for it, parses the blocks, computes their proof-of-work hashes on the
// compute pool (a block's seed may be a block of the same batch, not stored
// yet), and reads the ring members of every input of the batch in bulk. Block
// acceptance then takes the hashes and rings from these caches. The cleanup
// commits (or aborts) the database batch, syncs by the configured policy and
// drops the caches.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "clock_seam.h"
#include "common/threadpool.h"
#include "crypto/slow_hash.h"
#include "log/misc_log_ex.h"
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
  slow_hash_allocate_scratchpad();
  for (const block& bl : blocks) {
    if (m_cancel) break;
    const crypto::hash id = get_block_hash(bl);
    crypto::hash pow{};
    try {
      pow = block_pow_hash(m_pow_hash, this, bl, height, nullptr);
    } catch (const pow_hash_unavailable&) {
      // The machine cannot hash (the node stops): the blocks of the span left
      // out are hashed by their own checks, which class that failure as the
      // node's, not as the blocks'.
      break;
    }
    map.emplace(id, pow);
    ++height;
  }
  // The thread keeps its RandomX machines until it ends. The job runs on pool
  // workers and on the waiting caller alike (an RPC thread mining block after
  // block): a 2 MiB machine freed and made again for every batch fragments
  // that thread's heap, which then grows with every block.
  slow_hash_free_scratchpad();
}

void Blockchain::output_scan_worker(std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                                    std::vector<output_data_t>& outputs) const {
  try {
    m_db->get_output_key(lattis::span<const std::uint64_t>(&amount, 1), offsets, outputs, /*allow_partial=*/true);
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

void Blockchain::open_incoming_batch(std::uint64_t num_blocks, std::uint64_t bytes) {
  // Another batch is active (the pool's, on another thread): both locks are
  // let go while waiting for it, and taken again in order.
  while (!begin_incoming_batch_transaction(num_blocks, bytes)) {
    m_chain_lock.unlock();
    m_pool.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    m_pool.lock();
    m_chain_lock.lock();
  }
  m_batch = incoming_batch_state{};
  m_batch.open = true;
}

namespace {

// How a batch's proof-of-work hashing is spread over the compute threads:
// `batches` blocks to each thread and one more to the first `extra` ones.
// Made once, before the blocks are parsed; read by the steps after.
struct incoming_hash_plan {
  std::uint64_t height;  // the chain height when the batch opened
  std::size_t n;         // the blocks of the batch
  std::uint64_t threads;
  std::size_t batches;
  std::size_t extra;
};

// A configured limit of 0 threads still prepares on the calling thread.
incoming_hash_plan plan_incoming_hashing(std::uint64_t thread_limit, std::uint64_t height, std::size_t n) {
  std::uint64_t threads =
      std::min<std::uint64_t>(tools::threadpool::compute_instance().get_max_concurrency(), thread_limit);
  if (threads == 0) threads = 1;
  const std::size_t batches = n / threads;
  const std::size_t extra = n % threads;
  MDEBUG("block_batches: " << batches);
  return incoming_hash_plan{height, n, threads, batches, extra};
}

// What parsing the batch's blocks decided.
enum class incoming_parse {
  parsed,      // every block parsed and new: the preparation goes on
  unprepared,  // the batch does not extend the top or holds a known block: it stays unprepared
  failed       // a block does not parse (or the node stops): the preparation fails
};

// The first pass over the batch's transactions: each one parsed, and the
// ring members' offsets of their inputs by amount, sorted and unique.
struct incoming_ring_offsets {
  // A parsed transaction of the batch with its prefix hash.
  struct scanned_tx {
    transaction tx;
    crypto::hash prefix_hash{};
  };

  explicit incoming_ring_offsets(std::size_t total_txs) : txes(total_txs) {}

  std::vector<scanned_tx> txes;  // one per transaction of the batch, filled in order as far as the pass went
  // Per amount, the absolute offsets of the ring members gathered, sorted
  // and unique once the pass ends.
  std::map<std::uint64_t, std::vector<std::uint64_t>> by_amount;
};

// The outputs read for the offsets of each amount, in the offsets' order.
using incoming_ring_outputs = std::map<std::uint64_t, std::vector<output_data_t>>;

// The batch's size, measured before the store's batch opens.
struct incoming_batch_size {
  std::uint64_t bytes = 0;     // the blobs of its blocks and their transactions
  std::size_t total_txs = 0;  // the transactions of all its blocks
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

// The steps of preparing a batch of incoming blocks, in their order, under
// the chain lock prepare_handle_incoming_blocks holds. Each fills the chain's
// batch caches (the proof-of-work table, the ring-member table) or the
// timings block acceptance reports.
class Blockchain::incoming_preparation {
 public:
  explicit incoming_preparation(Blockchain& chain) : m_chain(chain) {}
  incoming_parse parse_blocks(const std::vector<block_complete_entry>& blocks_entry, std::vector<block>& blocks,
                              const incoming_hash_plan& plan);
  // The proof-of-work hashes of the batch, on the compute threads, into the
  // table block acceptance reads them from.
  bool hash_blocks(const std::vector<block>& blocks, const incoming_hash_plan& plan);
  void record_pow_time(steady::time_point prepare_start, const incoming_hash_plan& plan);
  // None when the scan fails (its ring-member table dropped) or the node stops.
  std::optional<incoming_ring_offsets> collect_ring_offsets(const std::vector<block_complete_entry>& blocks_entry,
                                                            std::size_t total_txs);
  // The outputs read for each amount, on the compute threads when the store
  // allows; none when a thread failed.
  std::optional<incoming_ring_outputs> read_ring_outputs(const incoming_ring_offsets& offsets);
  // Second pass: each input's ring members, as far as they were read.
  bool fill_rings(const std::vector<block_complete_entry>& blocks_entry, const incoming_ring_offsets& offsets,
                  const incoming_ring_outputs& outputs);
  void record_scan_time(steady::time_point scan_start, std::size_t total_txs);

 private:
  // Drops the ring-member table of a batch whose scan failed: nothing the
  // scan found stays.
  void drop_ring_scan(const char* reason) LATTIS_REQUIRES(m_chain.m_chain_lock);

  Blockchain& m_chain;
};

bool Blockchain::prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                                std::vector<block>& blocks) {
  MTRACE("Blockchain::prepare_handle_incoming_blocks");
  const steady::time_point prepare_start = lattis::steady_now();
  blocks.clear();

  m_pool.assert_held();  // by the batch, from before this step to after its cleanup
  sleep_for_lock_debug();
  lattis::scoped_lock chain_lock(m_chain_lock);

  if (blocks_entry.empty()) return false;

  const incoming_batch_size size = measure_incoming_batch(blocks_entry);
  m_bytes_since_sync += size.bytes;

  open_incoming_batch(blocks_entry.size(), size.bytes);

  const std::uint64_t height = m_db->height();
  if (height + blocks_entry.size() < expected_block_ids().size()) return true;

  incoming_preparation steps(*this);
  const incoming_hash_plan plan = plan_incoming_hashing(m_prepare_thread_limit, height, blocks_entry.size());
  blocks.resize(plan.n);
  const incoming_parse parsed = steps.parse_blocks(blocks_entry, blocks, plan);
  if (parsed != incoming_parse::parsed) return parsed == incoming_parse::unprepared;
  if (!steps.hash_blocks(blocks, plan)) return false;
  steps.record_pow_time(prepare_start, plan);

  const steady::time_point scan_start = lattis::steady_now();
  const std::optional<incoming_ring_offsets> offsets = steps.collect_ring_offsets(blocks_entry, size.total_txs);
  if (!offsets) return false;
  const std::optional<incoming_ring_outputs> outputs = steps.read_ring_outputs(*offsets);
  if (!outputs) return false;
  if (!steps.fill_rings(blocks_entry, *offsets, *outputs)) return false;
  steps.record_scan_time(scan_start, size.total_txs);
  return true;
}

// A block that does not parse fails the preparation; a batch that does not
// extend the top or holds a known block is left unprepared, with nothing
// handed back.
incoming_parse Blockchain::incoming_preparation::parse_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                                              std::vector<block>& blocks,
                                                              const incoming_hash_plan& plan) {
  m_chain.m_chain_lock.assert_held();
  const crypto::hash tophash = m_chain.m_db->top_block_hash();
  std::size_t blockidx = 0;
  bool blocks_exist = false;
  for (std::uint64_t i = 0; i < plan.threads; ++i) {
    for (std::size_t j = 0; j < plan.batches; ++j) {
      block& bl = blocks[blockidx];
      crypto::hash id;
      if (!parse_and_validate_block_from_blob(to_blobdata_ref(blocks_entry[blockidx].block), bl, id))
        return incoming_parse::failed;
      if (blockidx == 0 && bl.prev_id != tophash) {
        MDEBUG("Skipping prepare blocks. New blocks don't belong to chain.");
        blocks.clear();
        return incoming_parse::unprepared;
      }
      if (m_chain.have_block_unlocked(id)) blocks_exist = true;
      ++blockidx;
    }
  }
  for (std::size_t i = 0; i < plan.extra && !blocks_exist; ++i) {
    block& bl = blocks[blockidx];
    crypto::hash id;
    if (!parse_and_validate_block_from_blob(to_blobdata_ref(blocks_entry[blockidx].block), bl, id))
      return incoming_parse::failed;
    if (m_chain.have_block_unlocked(id)) blocks_exist = true;
    ++blockidx;
  }

  if (blocks_exist) {
    if (m_chain.m_cancel) return incoming_parse::failed;
    MDEBUG("Skipping remainder of prepare blocks. Blocks exist.");
    // Parsing stopped at the known block: the entries after it were never
    // parsed, and a caller taking them as parsed would reject good blocks
    // and drop their sender. Nothing handed back makes it parse each blob.
    blocks.clear();
    return incoming_parse::unprepared;
  }
  return incoming_parse::parsed;
}

bool Blockchain::incoming_preparation::hash_blocks(const std::vector<block>& blocks, const incoming_hash_plan& plan) {
  Blockchain& chain = m_chain;
  chain.m_chain_lock.assert_held();
  const std::uint64_t height = plan.height;
  std::vector<std::unordered_map<crypto::hash, crypto::hash>> maps(plan.threads);
  chain.m_batch.pow_hashes.clear();
  {
    lattis::scoped_lock publish(chain.m_prepared_lock);
    chain.m_prepared_start_height = height;
    chain.m_prepared_count = plan.n;
    chain.m_prepared_blocks = &blocks;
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
      tpool.submit(&waiter, [&chain, job_height, span, &map] { chain.pow_hash_worker(job_height, span, map); },
                   true);
      running_height += count;
    }
    hashed = waiter.wait();
  }
  {
    lattis::scoped_lock withdraw(chain.m_prepared_lock);
    chain.m_prepared_start_height = 0;
    chain.m_prepared_count = 0;
    chain.m_prepared_blocks = nullptr;
  }
  if (!hashed) return false;
  if (chain.m_cancel) return false;
  for (const auto& map : maps)
    for (const auto& entry : map) chain.m_batch.pow_hashes.emplace(entry.first, entry.second);
  if (chain.m_cancel) return false;
  return true;
}

void Blockchain::incoming_preparation::record_pow_time(steady::time_point prepare_start,
                                                       const incoming_hash_plan& plan) {
  m_chain.m_chain_lock.assert_held();
  m_chain.m_prepare_pow_time = 0;
  m_chain.m_prepare_scan_time = 0;
  m_chain.m_batch.output_scan.clear();
  const std::uint64_t elapsed = lattis::milliseconds_since(prepare_start);
  m_chain.m_prepare_pow_time = elapsed / plan.n;
  if (plan.threads > 1 && plan.n > 1 && m_chain.m_log_timings) MDEBUG("Prepare blocks took: " << elapsed << " ms");
}

void Blockchain::incoming_preparation::drop_ring_scan(const char* reason) {
  MCERROR("verify", reason);
  m_chain.m_batch.output_scan.clear();
}

// Each transaction gets its entry in the ring-member table, and the offsets
// of its inputs' ring members are gathered, until they reach the bound of the
// table's memory.
std::optional<incoming_ring_offsets> Blockchain::incoming_preparation::collect_ring_offsets(
    const std::vector<block_complete_entry>& blocks_entry, std::size_t total_txs) {
  m_chain.m_chain_lock.assert_held();
  auto& scan_table = m_chain.m_batch.output_scan;
  incoming_ring_offsets offsets(total_txs);
  std::uint64_t total_offsets = 0;
  std::size_t tx_index = 0;
  for (const block_complete_entry& entry : blocks_entry) {
    if (m_chain.m_cancel) return std::nullopt;
    if (total_offsets > MAX_SCAN_OFFSETS) break;
    bool cache_full = false;
    for (const tx_blob_entry& tx_blob : entry.txs) {
      if (tx_index >= offsets.txes.size()) {
        drop_ring_scan("tx_index is out of sync");
        return std::nullopt;
      }
      incoming_ring_offsets::scanned_tx& slot = offsets.txes[tx_index];
      if (!parse_and_validate_tx_base_from_blob(to_blobdata_ref(tx_blob.blob), slot.tx, /*apply_size_limit=*/false,
                                                /*refuse_trailing_data=*/false)) {
        drop_ring_scan("Could not parse tx from incoming blocks.");
        return std::nullopt;
      }
      slot.prefix_hash = get_transaction_prefix_hash(slot.tx);
      if (scan_table.count(slot.prefix_hash)) {
        drop_ring_scan("Duplicate tx found from incoming blocks.");
        return std::nullopt;
      }
      scan_table.emplace(slot.prefix_hash, std::unordered_map<crypto::key_image, std::vector<output_data_t>>());
      for (const txin_variant& in : slot.tx.vin) {
        const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
        // Only key inputs have ring members; anything else is refused here
        // with its own error rather than half-scanned.
        if (!in_to_key) {
          drop_ring_scan("Input of an unexpected kind in a transaction from incoming blocks.");
          return std::nullopt;
        }
        offsets.by_amount[in_to_key->amount];
      }
      for (const txin_variant& in : slot.tx.vin) {
        const txin_to_key& in_to_key = std::get<txin_to_key>(in);
        for (std::uint64_t offset : relative_offsets_to_absolute(in_to_key.key_offsets)) {
          offsets.by_amount[in_to_key.amount].push_back(offset);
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
  for (auto& amount_offsets : offsets.by_amount) {
    std::vector<std::uint64_t>& sorted = amount_offsets.second;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  }
  return offsets;
}

std::optional<incoming_ring_outputs> Blockchain::incoming_preparation::read_ring_outputs(
    const incoming_ring_offsets& offsets) {
  incoming_ring_outputs outputs;
  // Every amount's slot exists before a thread writes into one.
  for (const auto& amount_offsets : offsets.by_amount) outputs[amount_offsets.first];
  Blockchain& chain = m_chain;
  tools::threadpool& tpool = tools::threadpool::compute_instance();
  const unsigned read_threads = chain.m_db->supports_threaded_bulk_queries() ? tpool.get_max_concurrency() : 1;
  if (read_threads > 1 && offsets.by_amount.size() > 1) {
    tools::threadpool::waiter waiter(tpool);
    for (const auto& amount_offsets : offsets.by_amount) {
      const std::uint64_t amount = amount_offsets.first;
      const std::vector<std::uint64_t>& amount_indexes = amount_offsets.second;
      std::vector<output_data_t>& amount_outputs = outputs[amount];
      tpool.submit(
          &waiter,
          [&chain, amount, &amount_indexes, &amount_outputs] {
            chain.output_scan_worker(amount, amount_indexes, amount_outputs);
          },
          true);
    }
    if (!waiter.wait()) return std::nullopt;
  } else {
    for (const auto& amount_offsets : offsets.by_amount)
      chain.output_scan_worker(amount_offsets.first, amount_offsets.second, outputs[amount_offsets.first]);
  }
  return outputs;
}

bool Blockchain::incoming_preparation::fill_rings(const std::vector<block_complete_entry>& blocks_entry,
                                                  const incoming_ring_offsets& offsets,
                                                  const incoming_ring_outputs& outputs) {
  m_chain.m_chain_lock.assert_held();
  auto& scan_table = m_chain.m_batch.output_scan;
  std::size_t tx_index = 0;
  bool found_missing = false;
  for (const block_complete_entry& entry : blocks_entry) {
    if (m_chain.m_cancel) return false;
    if (found_missing) break;
    for (std::size_t i = 0; i < entry.txs.size(); ++i) {
      if (tx_index >= offsets.txes.size()) {
        drop_ring_scan("tx_index is out of sync");
        return false;
      }
      const incoming_ring_offsets::scanned_tx& slot = offsets.txes[tx_index];
      const auto its = scan_table.find(slot.prefix_hash);
      if (its == scan_table.end()) {
        found_missing = true;
        break;
      }
      for (const txin_variant& in : slot.tx.vin) {
        const txin_to_key& in_to_key = std::get<txin_to_key>(in);
        const std::vector<std::uint64_t> absolute = relative_offsets_to_absolute(in_to_key.key_offsets);
        const auto amount_offsets = offsets.by_amount.find(in_to_key.amount);
        const auto amount_outputs = outputs.find(in_to_key.amount);
        if (amount_offsets == offsets.by_amount.end() || amount_outputs == outputs.end()) {
          drop_ring_scan("Amount not found on scan table from incoming blocks.");
          return false;
        }
        std::vector<output_data_t> ring;
        for (std::uint64_t offset : absolute) {
          const std::vector<std::uint64_t>& sorted = amount_offsets->second;
          const auto pos = std::lower_bound(sorted.begin(), sorted.end(), offset);
          if (pos == sorted.end() || *pos != offset) break;
          const std::size_t index = static_cast<std::size_t>(pos - sorted.begin());
          if (index >= amount_outputs->second.size()) break;
          ring.push_back(amount_outputs->second[index]);
        }
        its->second.emplace(in_to_key.k_image, std::move(ring));
      }
      ++tx_index;
    }
  }
  return true;
}

void Blockchain::incoming_preparation::record_scan_time(steady::time_point scan_start, std::size_t total_txs) {
  m_chain.m_chain_lock.assert_held();
  if (total_txs > 0) {
    const std::uint64_t scan_ms = lattis::milliseconds_since(scan_start);
    m_chain.m_prepare_scan_time = scan_ms / total_txs;
    if (m_chain.m_log_timings) MDEBUG("Prepare scantable took: " << scan_ms << " ms");
  }
}

void Blockchain::prepare_single_incoming_block(std::uint64_t byte_estimate) {
  MTRACE("Blockchain::prepare_single_incoming_block");
  m_pool.assert_held();  // by the batch, from before this step to after its cleanup
  sleep_for_lock_debug();
  lattis::scoped_lock chain_lock(m_chain_lock);
  m_bytes_since_sync += byte_estimate;
  open_incoming_batch(1, byte_estimate);
}

// The store batch of an incoming batch ends in a commit, or in an abort when
// a block failed in it or the store failed one of its writes (its commit
// would fail the same way); a commit the store refuses keeps nothing of the
// batch either. Either way the chain must then follow the store back.
failure_kind Blockchain::end_incoming_store_batch() {
  // The store refused to begin the batch and said why (a full disk): there is
  // no batch to end.
  if (!m_batch.open) return failure_kind::store_failed;
  const bool write_failed = m_db->write_failed();
  if (m_batch.failure != failure_kind::none || write_failed) {
    try {
      m_db->batch_abort();
    } catch (const std::exception& e) {
      MERROR("Exception in cleanup_handle_incoming_blocks: " << e.what());
      return failure_kind::store_failed;
    }
    if (m_batch.added > 0 || m_batch.switch_failed)
      MERROR("The store batch of incoming blocks was aborted: " << m_batch.added
                                                                << " added blocks of it are undone");
    follow_store_back_after_incoming_batch();
    return write_failed ? failure_kind::store_failed : m_batch.failure;
  }
  try {
    m_db->batch_stop();
    return failure_kind::none;
  } catch (const std::exception& e) {
    // A batch that was open is gone with the failed commit.
    if (!m_batch.open) {
      MERROR("Exception in cleanup_handle_incoming_blocks: " << e.what());
      return failure_kind::store_failed;
    }
    MERROR("Exception in cleanup_handle_incoming_blocks: " << e.what() << "; the batch is not stored, its "
                                                           << m_batch.added << " added blocks are undone");
    follow_store_back_after_incoming_batch();
    return failure_kind::store_failed;
  }
}

void Blockchain::follow_store_back_after_incoming_batch() {
  if (m_batch.added > 0 || m_batch.switch_failed || !m_batch.popped_txs.empty())
    restore_after_aborted_incoming_batch();
}

failure_kind Blockchain::cleanup_handle_incoming_blocks(bool force_sync) {
  MTRACE("Blockchain::cleanup_handle_incoming_blocks");
  failure_kind ended = failure_kind::store_failed;
  m_pool.assert_held();  // by the batch, which gives it back after this step
  {
    sleep_for_lock_debug();
    lattis::scoped_lock lock(m_chain_lock);
    ended = end_incoming_store_batch();
    const bool committed = ended == failure_kind::none;
    if (committed && m_difficulty_window_reset) {
      m_difficulty_window_height = 0;
      m_difficulty_window_reset = false;
    }
    end_batch_news(committed);
    m_batch = incoming_batch_state{};

    // Unless the store failed at the end, what earlier batches wrote is
    // synced by the policy.
    if (ended != failure_kind::store_failed) sync_after_incoming_batch(force_sync);

    lattis::scoped_lock guard(m_blocks_hash_check_lock);
    if (!m_blocks_hash_check.empty() &&
        m_db->height() > m_blocks_hash_check.size() + BLOCK_HASH_CHECK_DROP_MARGIN) {
      MINFO("Dumping block hashes, we're now 4k past " << m_blocks_hash_check.size());
      m_blocks_hash_check.clear();
      m_blocks_hash_check.shrink_to_fit();
    }
  }
  // What the commit said is the batch's end: a pruning update that fails
  // after it (its deletes on a full map, its commit on a full disk) is said
  // and left to its timed idle job.
  try {
    update_blockchain_pruning();
  } catch (const std::exception& e) {
    MERROR("Blockchain pruning update failed: " << e.what());
  }
  return ended;
}

// A sync that fails after the batch was committed leaves the batch stored:
// it is said (by store_blockchain) and tried again after the next batch.
void Blockchain::sync_after_incoming_batch(bool force_sync) {
  if (m_blocks_since_sync == 0) return;
  try {
    if (force_sync) {
      if (m_sync_mode != db_nosync) store_blockchain();
      m_blocks_since_sync = 0;
    } else if (m_sync_threshold && ((m_sync_by_blocks && m_blocks_since_sync >= m_sync_threshold) ||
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
  } catch (...) {
    // Said where it failed; the counters stay, so the next batch syncs again.
  }
}

}  // namespace nodara
