// The pool's construction, its lock, admission of one transaction, the
// key-image bookkeeping around it and the cached input check.
#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "blockchain_db/db_exceptions.h"
#include "clock_seam.h"
#include "common/perf_timer.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/failure_of.h"
#include "nodara_core/refusal.h"
#include "nodara_core/tx_pool_batch.h"
#include "nodara_core/tx_pool_poisson.h"
#include "nodara_core/tx_verification_utils.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

namespace {

constexpr double FORWARD_DELAY_MEAN = 22;
constexpr std::uint64_t NOT_RELAYED_YET = std::numeric_limits<std::uint64_t>::max();

// The store's failure ends the admission, judged as a block's is: a write
// the store refused (and what fails after it in its transaction), or damage,
// says nothing of the transaction, nor of the peer that sent it; what the
// store found of the transaction itself (its key image or id already
// recorded) refuses it.
void note_store_failure(const std::exception& e, const BlockchainDB& store, tx_verification_context& tvc) {
  if (dynamic_cast<const DB_EXCEPTION*>(&e) == nullptr) return;
  const failure_kind kind = failure_of(e, store);
  if (kind == failure_kind::sender) {
    tvc.m_verification_failed = true;
    return;
  }
  tvc.m_verification_failed = false;
  tvc.m_not_peer_offense = true;
  tvc.m_failure = kind;
}

}  // namespace

transaction_pool::transaction_pool(Blockchain& chain) : m_blockchain(chain) {
  const std::time_t now = now_seconds();
  if (now < 0) throw std::runtime_error("Unexpected time_t (system clock) value");
  m_next_relay_check = now;
}

transaction_pool::~transaction_pool() = default;

// The chain names this lock by the pool object, the pool's own steps by
// m_pool_lock: the pool object's lock functions are where the one becomes
// the other.
void transaction_pool::lock() const { m_pool_lock.lock(); }
void transaction_pool::unlock() const { m_pool_lock.unlock(); }

bool transaction_pool::add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                              std::uint8_t version, std::uint8_t verified_version) {
  const blobdata blob = tx_to_blob(tx);
  if (blob.empty()) return false;
  crypto::hash id;
  if (!get_transaction_hash(tx, id)) return false;
  const std::uint64_t weight = get_transaction_weight(tx, blob.size());
  return add_tx(tx, id, blob, weight, tvc, tx_relay, relayed, version, verified_version);
}

// What the admission of one transaction has found out about it by the time it
// stores it.
struct transaction_pool::admitted_tx {
  const crypto::hash& id;
  const blobdata& blob;
  std::uint64_t weight;
  std::uint64_t fee;
  double rate;
  std::time_t receive_time;
  bool relayed;
  const std::uint64_t& max_used_block_height;
  const crypto::hash& max_used_block_id;
};

// What the storing of a checked transaction decides for the driver: the
// relay method and fee the entry ends with, and whether it is new.
struct transaction_pool::admission_outcome {
  relay_method final_relay;
  std::uint64_t entry_fee;
  bool added;
};

// The rules a relayed transaction meets before its inputs are looked at: its
// fee, the size of its extra field, no unlock time and no key image another
// pool entry spends.
bool transaction_pool::meets_relay_rules(const transaction& tx, const crypto::hash& id, std::uint64_t tx_weight,
                                         std::uint64_t fee, tx_verification_context& tvc) {
  bool fee_good = false;
  try {
    fee_good = m_blockchain.check_fee(tx_weight, fee);
  } catch (const std::exception&) {
    fee_good = false;
  }
  if (!fee_good) {
    tvc.m_not_peer_offense = true;
    tvc.m_fee_too_low = true;
    return refused(tvc);
  }
  if (tx.extra.size() > MAX_TX_EXTRA_SIZE) {
    tvc.m_not_peer_offense = true;
    tvc.m_tx_extra_too_big = true;
    return REFUSE(tvc, Info, "txpool",
                  "transaction tx-extra is too big: " << tx.extra.size()
                                                      << " bytes, the limit is: " << MAX_TX_EXTRA_SIZE);
  }
  if (tx.unlock_time != 0) {
    tvc.m_not_peer_offense = true;
    tvc.m_nonzero_unlock_time = true;
    return REFUSE(tvc, Info, "txpool", "transaction unlock time is not zero: " << tx.unlock_time);
  }
  if (have_key_images_in_pool(tx, id)) {
    mark_double_spend(tx);
    tvc.m_not_peer_offense = true;
    tvc.m_double_spend = true;
    return REFUSE(tvc, Info, "txpool", "Transaction with id= " << id << " used already spent key images");
  }
  return true;
}

// A transaction of a block that cannot be verified now: kept for the block,
// marked as never having passed its input check.
bool transaction_pool::store_unverified_block_tx(const transaction& tx, const admitted_tx& entry,
                                                 tx_verification_context& tvc) {
  txpool_tx_meta_t meta{};
  meta.weight = entry.weight;
  meta.fee = entry.fee;
  meta.receive_time = static_cast<std::uint64_t>(entry.receive_time);
  meta.last_relayed_time = static_cast<std::uint64_t>(now_seconds());
  meta.relayed = entry.relayed;
  meta.set_relay_method(relay_method::block);
  meta.double_spend_seen = have_key_images_in_pool(tx, entry.id);
  meta.pruned = tx.pruned;
  try {
    batch b(*this);
    remember_parsed_tx(entry.id, tx, entry.blob.size());
    if (!insert_key_images(tx, entry.id, relay_method::block)) return false;
    m_blockchain.add_txpool_tx(entry.id, entry.blob, meta);
    add_tx_to_transient_lists(entry.id, entry.rate, entry.receive_time);
    add_txpool_weight(entry.weight);
    b.commit();
  } catch (const std::exception& e) {
    MERROR("Error adding transaction to txpool: " << e.what());
    note_store_failure(e, m_blockchain.get_db(), tvc);
    return false;
  }
  return true;
}

// The pool entry a checked transaction is stored with: when it may first be
// relayed (after a random embargo for the forwarded and stem phases) and
// what its admission found.
void transaction_pool::fill_admitted_meta(txpool_tx_meta_t& meta, const transaction& tx, const admitted_tx& entry,
                                          relay_method tx_relay) {
  if (tx_relay == relay_method::forward || tx_relay == relay_method::stem) {
    const double mean = tx_relay == relay_method::forward ? FORWARD_DELAY_MEAN : STEM_EMBARGO_MEAN;
    const std::int64_t embargo = poisson_embargo_end(mean, lattis::wall_us());
    meta.last_relayed_time = static_cast<std::uint64_t>(embargo);
    lower_next_relay_check(embargo);
  } else {
    meta.last_relayed_time = NOT_RELAYED_YET;
  }
  meta.receive_time = static_cast<std::uint64_t>(entry.receive_time);
  meta.weight = entry.weight;
  meta.fee = entry.fee;
  meta.max_used_block_id = entry.max_used_block_id;
  meta.max_used_block_height = entry.max_used_block_height;
  meta.last_failed_id = crypto::hash{};
  meta.last_failed_height = 0;
  meta.relayed = entry.relayed;
  meta.double_spend_seen = 0;
  meta.pruned = tx.pruned;
  meta.bf_padding = 0;
  std::fill(std::begin(meta.reserved), std::end(meta.reserved), 0);
}

// Stores a transaction whose inputs passed, or upgrades the relay method of
// its entry when it is in the pool already (a stem offer of an entry in the
// stem phase is broadcast at once).
bool transaction_pool::store_checked_tx(const transaction& tx, const admitted_tx& entry, relay_method tx_relay,
                                        bool kept_by_block, admission_outcome& outcome,
                                        tx_verification_context& tvc) {
  try {
    batch b(*this);
    if (kept_by_block || room_for_parsed_tx(entry.blob.size())) remember_parsed_tx(entry.id, tx, entry.blob.size());
    txpool_tx_meta_t meta{};
    const bool existing = m_blockchain.get_txpool_tx_meta(entry.id, meta);
    bool write = true;
    if (existing) {
      if (tx_relay == relay_method::stem && meta.is_stem) tx_relay = relay_method::fluff;
      outcome.final_relay = tx_relay;
      if (!meta.upgrade_relay_method(tx_relay)) {
        write = false;
        outcome.entry_fee = meta.fee;
      }
    } else {
      meta = txpool_tx_meta_t{};
      meta.set_relay_method(relay_method::none);
      meta.upgrade_relay_method(tx_relay);
    }
    if (write) {
      fill_admitted_meta(meta, tx, entry, tx_relay);
      if (!insert_key_images(tx, entry.id, tx_relay)) return false;
      m_blockchain.remove_txpool_tx(entry.id);
      m_blockchain.add_txpool_tx(entry.id, entry.blob, meta);
      add_tx_to_transient_lists(entry.id, entry.rate, entry.receive_time);
      outcome.added = !existing;
      if (outcome.added) add_txpool_weight(entry.weight);
    }
    b.commit();
  } catch (const std::exception& e) {
    MERROR("internal error: error adding transaction to txpool: " << e.what());
    note_store_failure(e, m_blockchain.get_db(), tvc);
    return false;
  }
  return true;
}

bool transaction_pool::add_tx(transaction& tx, const crypto::hash& id, const blobdata& blob,
                              std::uint64_t tx_weight, tx_verification_context& tvc, relay_method tx_relay,
                              bool relayed, std::uint8_t version, std::uint8_t verified_version) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  PERF_TIMER(add_tx);
  const bool kept_by_block = tx_relay == relay_method::block;
  if (!kept_by_block && m_timed_out_txs.count(id)) return refused(tvc);

  const std::uint64_t fee = get_tx_fee(tx);
  if (!kept_by_block && !meets_relay_rules(tx, id, tx_weight, fee, tvc)) return false;

  if (version != verified_version && !ver_non_input_consensus(tx, tvc, version))
    return REFUSE(tvc, Info, "txpool", "transaction " << id << " failed non-input consensus rule checks");

  tvc.m_verification_failed = true;  // until the transaction is stored
  const std::time_t receive_time = now_seconds();
  // The input check's cache entry and what the storing below changes in
  // memory stay only when the admission ends as the rules say; an error that
  // throws the database batch away takes them back too.
  tx_pool_journal::scope admission(m_journal);
  std::uint64_t max_used_block_height = 0;
  crypto::hash max_used_block_id{};
  const bool inputs_ok = check_tx_inputs([&tx]() -> transaction& { return tx; }, id, max_used_block_height,
                                         max_used_block_id, tvc, kept_by_block);
  const admitted_tx entry{id, blob, tx_weight, fee, fee_per_byte(fee, tx_weight), receive_time, relayed,
                          max_used_block_height, max_used_block_id};
  admission_outcome outcome{tx_relay, fee, false};

  if (!inputs_ok && !kept_by_block) {
    REFUSE(tvc, Info, "txpool", "tx used wrong inputs, rejected");
    tvc.m_invalid_input = true;
    admission.commit();  // the failed check stays cached until the chain moves
    return false;
  }

  if (!inputs_ok) {
    if (!store_unverified_block_tx(tx, entry, tvc)) return false;
    tvc.m_verification_impossible = true;
    tvc.m_added_to_pool = true;
    outcome.final_relay = relay_method::block;
  } else {
    if (!store_checked_tx(tx, entry, tx_relay, kept_by_block, outcome, tvc)) return false;
    tvc.m_added_to_pool = outcome.added;
  }

  admission.commit();
  tvc.m_verification_failed = false;
  if (outcome.final_relay != relay_method::forward && outcome.entry_fee != 0) tvc.m_relay = outcome.final_relay;
  note_change();
  MINFO("Transaction added to pool: txid " << id << " weight: " << tx_weight << " fee/byte: " << entry.rate
                                           << ", count: " << m_added_txs.size());
  prune(m_max_pool_weight);
  return true;
}

bool transaction_pool::is_public(const crypto::hash& id) const {
  return m_blockchain.txpool_tx_matches_category(id, relay_category::legacy);
}

bool transaction_pool::insert_key_images(const transaction_prefix& tx, const crypto::hash& id,
                                         relay_method tx_relay) {
  std::vector<crypto::key_image> recorded;
  if (!m_key_image_spenders.insert(tx, id, tx_relay, [this](const crypto::hash& h) { return is_public(h); },
                                   &recorded))
    return false;
  try {
    m_journal.on_abort([this, recorded, id]() LATTIS_REQUIRES(m_pool_lock) { m_key_image_spenders.forget(recorded, id); });
  } catch (...) {
    m_key_image_spenders.forget(recorded, id);
    throw;
  }
  note_change();
  return true;
}

bool transaction_pool::remove_transaction_keyimages(const transaction_prefix& tx, const crypto::hash& id) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  std::vector<crypto::key_image> removed;
  const bool done = m_key_image_spenders.remove(tx, id, &removed);
  try {
    m_journal.on_abort([this, removed, id]() LATTIS_REQUIRES(m_pool_lock) { m_key_image_spenders.restore(removed, id); });
  } catch (...) {
    m_key_image_spenders.restore(removed, id);
    throw;
  }
  if (done) note_change();
  return done;
}

bool transaction_pool::have_key_images_in_pool(const transaction_prefix& tx, const crypto::hash& id) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = std::get_if<txin_to_key>(&in);
    if (!key) continue;
    if (have_key_image_in_pool(key->k_image, id)) return true;
  }
  return false;
}

void transaction_pool::mark_double_spend(const transaction& tx) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  bool changed = false;
  batch b(*this);
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = std::get_if<txin_to_key>(&in);
    if (!key) return;  // the batch is thrown away with what it marked
    const key_image_spenders::id_set* ids = m_key_image_spenders.spenders(key->k_image);
    if (!ids) continue;
    for (const crypto::hash& spender : *ids) {
      txpool_tx_meta_t meta;
      if (!m_blockchain.get_txpool_tx_meta(spender, meta)) {
        MERROR("Failed to find tx meta in txpool");
        continue;
      }
      if (meta.double_spend_seen) continue;
      MDEBUG("Marking " << spender << " as double spending " << key->k_image);
      meta.double_spend_seen = 1;
      changed = true;
      try {
        m_blockchain.update_txpool_tx(spender, meta);
      } catch (const std::exception& e) {
        MERROR("Failed to update tx meta: " << e.what());
      }
    }
  }
  b.commit();
  if (changed) note_change();
}

bool transaction_pool::check_tx_inputs(const std::function<transaction&()>& get_tx, const crypto::hash& id,
                                       std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                                       tx_verification_context& tvc, bool kept_by_block) const {
  if (kept_by_block)
    return m_blockchain.check_tx_inputs(get_tx(), max_used_block_height, max_used_block_id, tvc, true);
  const auto cached = m_inputs_check_cache.find(id);
  if (cached != m_inputs_check_cache.end()) {
    max_used_block_height = cached->second.max_used_block_height;
    max_used_block_id = cached->second.max_used_block_id;
    tvc = cached->second.tvc;
    return cached->second.result;
  }
  const bool result = m_blockchain.check_tx_inputs(get_tx(), max_used_block_height, max_used_block_id, tvc, false);
  m_journal.on_abort([this, id]() LATTIS_REQUIRES(m_pool_lock) { m_inputs_check_cache.erase(id); });
  m_inputs_check_cache.emplace(id, input_check{result, tvc, max_used_block_height, max_used_block_id});
  return result;
}

void transaction_pool::remember_parsed_tx(const crypto::hash& id, const transaction& tx, std::size_t blob_size) {
  if (m_parsed_txs.count(id)) return;
  m_journal.on_abort([this, id, blob_size]() LATTIS_REQUIRES(m_pool_lock) {
    if (m_parsed_txs.erase(id) != 0) m_parsed_bytes -= blob_size;
  });
  m_parsed_txs.emplace(id, tx);
  m_parsed_bytes += blob_size;
}

bool transaction_pool::room_for_parsed_tx(std::size_t blob_size) const {
  const std::uint64_t room = m_blockchain.get_current_cumulative_block_weight_limit();
  return m_parsed_bytes <= room && blob_size <= room - m_parsed_bytes;
}

void transaction_pool::forget_parsed_txs() {
  m_parsed_txs.clear();
  m_parsed_bytes = 0;
}

void transaction_pool::lower_next_relay_check(std::time_t when) {
  if (m_next_relay_check.load() > when) m_next_relay_check.exchange(when);
}

}  // namespace nodara
