// The small services of the chain for the pool, the core and the servers:
// the pool's storage in the chain database, the chain lock for the pool's
// guard, the user options, the listeners, the pruning operations under both
// locks, and forwarders of the hard-fork state and the database's walks.
#include "blockchain_db/stored_block.h"
#include "log/misc_log_ex.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

// The pool-store calls from here to for_all_txpool_txes go straight to m_db and take neither the
// pool lock nor the chain lock. A caller that needs several of them to agree with each other must
// hold a lock across the sequence itself.
void Blockchain::add_txpool_tx(const crypto::hash& txid, const blobdata& blob, const txpool_tx_meta_t& meta) {
  m_db->add_txpool_tx(txid, to_blobdata_ref(blob), meta);
}

void Blockchain::update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta) {
  m_db->update_txpool_tx(txid, meta);
}

void Blockchain::remove_txpool_tx(const crypto::hash& txid) { m_db->remove_txpool_tx(txid); }

// Without include_sensitive the count covers just the transactions in the broadcasted category, so
// it can be lower than the number of entries stored.
std::uint64_t Blockchain::get_txpool_tx_count(bool include_sensitive) const {
  return m_db->get_txpool_tx_count(include_sensitive ? relay_category::all : relay_category::broadcasted);
}

bool Blockchain::get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const {
  return m_db->get_txpool_tx_meta(txid, meta);
}

bool Blockchain::get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const {
  return m_db->get_txpool_tx_blob(txid, bd, tx_category);
}

blobdata Blockchain::get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const {
  return m_db->get_txpool_tx_blob(txid, tx_category);
}

bool Blockchain::for_all_txpool_txes(
    std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f, bool include_blob,
    relay_category tx_category) const {
  return m_db->for_all_txpool_txes(std::move(f), include_blob, tx_category);
}

bool Blockchain::txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category) {
  return m_db->txpool_tx_matches_category(tx_hash, category);
}

bool Blockchain::for_all_key_images(std::function<bool(const crypto::key_image&)> f) const {
  return m_db->for_all_key_images(std::move(f));
}

// The lambda captures f by reference, so it is valid only while this call runs. The value f
// returns goes back to the walk unchanged.
bool Blockchain::for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                                  std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const {
  // The walk hands over the hash of the block it parsed: one that is not the
  // id recorded for its height is damage, and ends the walk.
  return m_db->for_blocks_range(h1, h2, [&](std::uint64_t height, const crypto::hash& hash, const block& b) {
    // Runs before f, so the callback is handed a block only once its hash has been compared with
    // the recorded id. The cost is one more look-up by height for each block walked.
    require_recorded_id(m_db->damage_log(), height, hash, m_db->get_block_hash_from_height(height));
    return f(height, hash, b);
  });
}

bool Blockchain::for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                                      bool pruned) const {
  return m_db->for_all_transactions(std::move(f), pruned);
}

bool Blockchain::for_all_outputs(
    std::function<bool(std::uint64_t, const crypto::hash&, std::uint64_t, std::size_t)> f) const {
  return m_db->for_all_outputs(std::move(f));
}

bool Blockchain::for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t)>& f) const {
  return m_db->for_all_outputs(amount, f);
}

std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> Blockchain::get_output_histogram(
    const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
    std::uint64_t min_count) const {
  return m_db->get_output_histogram(amounts, unlocked, recent_cutoff, min_count);
}

HardFork::fork_state Blockchain::get_hard_fork_state() const { return m_hard_fork->get_state(); }

bool Blockchain::get_hard_fork_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                                           std::uint32_t& threshold, std::uint64_t& earliest_height,
                                           std::uint8_t& voting) const {
  return m_hard_fork->get_voting_info(version, window, votes, threshold, earliest_height, voting);
}

// db_defaultsync is not stored as such: it becomes db_async, and m_sync_mode_defaulted remembers
// that the user made no choice. That flag is what later lets safesyncmode switch the mode.
void Blockchain::set_user_options(std::uint64_t maxthreads, bool sync_on_blocks, std::uint64_t sync_threshold,
                                  db_sync_mode sync_mode, bool fast_sync) {
  if (sync_mode == db_defaultsync) {
    m_sync_mode_defaulted = true;
    sync_mode = db_async;
  }
  m_sync_mode = sync_mode;
  m_use_block_hash_data = fast_sync;
  m_sync_by_blocks = sync_on_blocks;
  m_sync_threshold = sync_threshold;
  m_prepare_thread_limit = maxthreads;
}

void Blockchain::safesyncmode(bool onoff) {
  // Only a mode the user left to its default may be switched.
  if (!m_sync_mode_defaulted) return;
  m_db->safesyncmode(onoff);
  // Mirrors in memory what the store was just told: true records db_nosync, false goes back to
  // db_async, the mode set_user_options puts in place of the default.
  m_sync_mode = onoff ? db_nosync : db_async;
}

void Blockchain::set_enforce_dns_checkpoints(bool enforce) { m_enforce_dns = enforce; }

// Takes no chain lock, so a request to stop does not have to wait for the thread that is holding
// the chain.
void Blockchain::cancel() { m_cancel.exchange(true); }

// The same thread may take this lock again, as pop_blocks does through pop_block_from_blockchain,
// so each lock() needs its own unlock(). Code that also needs the pool's lock takes that one
// first.
void Blockchain::lock() { m_chain_lock.lock(); }

void Blockchain::unlock() { m_chain_lock.unlock(); }

// There is a single pool listener: a new one replaces the old, and an empty one switches the
// notices off. It has its own lock, so setting it does not wait for the chain.
void Blockchain::set_txpool_notify(txpool_notify_t&& notify) {
  lattis::scoped_lock guard(m_pool_listener_lock);
  m_pool_listener = std::move(notify);
}

// Listeners add up here, in order of registration. An empty one is ignored, so that this method
// never puts an entry in the list that cannot be called.
void Blockchain::add_block_notify(block_notify_t&& notify) {
  if (!notify) return;
  lattis::scoped_lock lock(m_chain_lock);
  m_block_listeners.push_back(std::move(notify));
}

void Blockchain::add_miner_notify(miner_notify_t&& notify) {
  if (!notify) return;
  lattis::scoped_lock lock(m_chain_lock);
  m_miner_listeners.push_back(std::move(notify));
}

void Blockchain::notify_txpool_event(std::vector<txpool_event>&& event) const {
  lattis::scoped_lock guard(m_pool_listener_lock);
  if (!m_pool_listener) return;
  try {
    // The listener runs with m_pool_listener_lock held, so set_txpool_notify waits for it to
    // return, and a slow listener delays the thread that reports the event. What it throws as a
    // std::exception is logged and goes no further.
    m_pool_listener(std::move(event));
  } catch (const std::exception& e) {
    MERROR("During Blockchain::notify_txpool_event(), ignored exception: " << e.what());
  }
}

// Holds the pool's lock over the whole loop, so nothing changes between have_tx and the removal.
// An id the pool lacks is no failure, and a failed removal does not stop the rest: with ids A
// absent, B failing and C removed, the result is false although C is gone.
bool Blockchain::flush_txes_from_pool(const std::vector<crypto::hash>& txids) {
  pool_lock_guard pool_lock(m_pool);
  bool res = true;
  for (const crypto::hash& txid : txids) {
    MINFO("Removing txid " << txid << " from the pool");
    if (!m_pool.have_tx(txid, relay_category::all)) continue;
    if (!take_from_pool(txid, /*suppress_missing_msg=*/false)) {
      MERROR("Failed to remove txid " << txid << " from the pool");
      res = false;
    }
  }
  return res;
}

// Removes the transaction and throws away what take_tx hands back; the locals exist only to
// receive it. An exception becomes false, so callers see one kind of failure.
bool Blockchain::take_from_pool(const crypto::hash& id, bool suppress_missing_msg) {
  transaction tx;
  blobdata txblob;
  std::size_t tx_weight;
  std::uint64_t fee;
  bool relayed, do_not_relay, double_spend_seen, pruned;
  // The pool said why (the store's failure included): these removals tidy
  // the pool after the chain moved, and a failed one leaves it as it was.
  try {
    return m_pool.take_tx(id, tx, txblob, tx_weight, fee, relayed, do_not_relay, double_spend_seen, pruned,
                          suppress_missing_msg);
  } catch (const std::exception&) {
    return false;
  }
}

// The pool's lock comes before the chain lock, the same order as in pop_blocks and
// reset_and_set_genesis_block. Taking them the other way round in one place could deadlock two
// threads.
bool Blockchain::prune_blockchain(std::uint32_t pruning_seed) {
  pool_lock_guard pool_lock(m_pool);
  lattis::scoped_lock lock(m_chain_lock);
  return m_db->prune_blockchain(pruning_seed);
}

bool Blockchain::update_blockchain_pruning() {
  pool_lock_guard pool_lock(m_pool);
  lattis::scoped_lock lock(m_chain_lock);
  return m_db->update_pruning();
}

bool Blockchain::check_blockchain_pruning() {
  pool_lock_guard pool_lock(m_pool);
  lattis::scoped_lock lock(m_chain_lock);
  return m_db->check_pruning();
}

// Replaces the whole set; nothing of the previous checkpoints is merged in.
void Blockchain::set_checkpoints(checkpoints&& points) {
  lattis::scoped_lock lock(m_chain_lock);
  m_checkpoints = std::move(points);
}

checkpoints Blockchain::get_checkpoints() const {
  lattis::scoped_lock lock(m_chain_lock);
  // The copy is made before the lock is released, so the caller gets a consistent set that later
  // calls of set_checkpoints do not change.
  return m_checkpoints;
}

}  // namespace nodara
