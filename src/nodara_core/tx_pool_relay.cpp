// Relay scheduling of pool transactions, taking them out for blocks, the
// sweep of stale entries, the complement of a peer's pool and the
// per-transaction views.
#include <algorithm>
#include <limits>

#include "clock_seam.h"
#include "common/perf_timer.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/failure_of.h"
#include "nodara_core/tx_pool_batch.h"
#include "nodara_core/tx_pool_entry_view.h"
#include "nodara_core/tx_pool_poisson.h"
#include "nodara_core/tx_pool_relay_rules.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Redefined after the includes, so that the messages below are logged under this category.
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

namespace {

// In seconds, while the interval of the stale-entry check below is in microseconds (30 seconds).
constexpr std::time_t RELAY_SCAN_INTERVAL = 120;
constexpr std::int64_t STUCK_CHECK_INTERVAL_US = 30000000;
// `check_relay` stops offering entries at half these ages, 302400 and 129600 seconds, so an entry
// is no longer relayed well before it is swept. Change the two pairs together.
constexpr std::uint64_t BLOCK_TX_LIFETIME = 604800;  // 7 days
constexpr std::uint64_t TX_LIFETIME = 259200;        // 3 days

bool sensitive(const txpool_tx_meta_t& meta) { return !meta.matches(relay_category::broadcasted); }

}  // namespace

// Prefers the copy in `m_parsed_txs`, which spares parsing the blob again; the blob is read only
// when the id is not there.
bool transaction_pool::parse_stored_tx(const crypto::hash& id, const txpool_tx_meta_t& meta,
                                       const blobdata_ref& blob, transaction& tx) const {
  const auto parsed = m_parsed_txs.find(id);
  if (parsed != m_parsed_txs.end()) {
    tx = parsed->second;
    return true;
  }
  return parse_stored_blob(id, meta, blob, tx);
}

bool transaction_pool::parse_stored_blob(const crypto::hash& id, const txpool_tx_meta_t& meta,
                                         const blobdata_ref& blob, transaction& tx) {
  // A pruned blob lacks part of the transaction, so only its base can be parsed; the full parser
  // is for whole blobs.
  const bool ok = meta.pruned ? parse_and_validate_tx_base_from_blob(blob, tx, false, false)
                              : parse_and_validate_tx_from_blob(blob, tx, false);
  if (!ok) {
    MERROR("Failed to parse tx from txpool");
    return false;
  }
  // The stored id is set as the hash, which avoids hashing again; a pruned blob no longer holds
  // all the bytes that would take.
  tx.set_hash(id);
  return true;
}

// False means that no scan was due and `txs` is untouched; true means that one was made, even if
// it found nothing. The time check comes before the lock, so frequent calls cost little, and a
// negative clock is turned away before the cast to unsigned.
bool transaction_pool::get_relayable_transactions(std::vector<relayable_tx>& txs) {
  const std::time_t now = now_seconds();
  if (now < 0 || now < m_next_relay_check.load()) return false;
  std::time_t next = now + RELAY_SCAN_INTERVAL;
  const auto unow = static_cast<std::uint64_t>(now);

  lattis::scoped_lock pool_lock(m_pool_lock);
  // What was found is relayed even when the store cannot keep the new relay
  // times (a full disk): those entries are only offered again at a later
  // scan, and the scans keep their pace.
  try {
    batch b(*this);
    txs.reserve(txs.size() + m_blockchain.get_txpool_tx_count());
    std::vector<std::pair<crypto::hash, txpool_tx_meta_t>> embargo_over;
    m_blockchain.for_all_txpool_txes(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          const relay_check check = check_relay(meta, unow);
          if (check.embargoed) {
            // An embargo ending before the regular interval brings the next scan forward. At now =
            // 1000 the next scan would be at 1120; an embargo ending at 1037 moves it to 1037,
            // when `check_relay` finds it over.
            next = std::min<std::time_t>(next, static_cast<std::time_t>(meta.last_relayed_time));
            return true;
          }
          // The new times are written after the scan, so the store is not changed while it is
          // being iterated. An entry too old to be relayed is still collected here.
          if (check.embargo_over) embargo_over.emplace_back(id, meta);
          if (!check.relay) return true;
          try {
            txs.emplace_back(id, m_blockchain.get_txpool_tx_blob(id, relay_category::all), meta.get_relay_method());
          } catch (const std::exception&) {
            MERROR("Failed to get transaction blob from db");
          }
          return true;
        },
        false, relay_category::relayable);

    // Until a relay is reported, an entry whose embargo ended comes back
    // after the re-relay delay.
    for (auto& [id, meta] : embargo_over) {
      // For stem and forward entries this field is the embargo's end, so a future time holds them
      // back. Received at 1000 with an embargo to 1040, an entry scanned at 1050 gets (40 + 300) /
      // 300 * 300 = 300 and returns at 1350. The next delay is then 600, as the old time goes into
      // it.
      meta.last_relayed_time =
          unow + static_cast<std::uint64_t>(rerelay_delay(meta.last_relayed_time, meta.receive_time));
      m_blockchain.update_txpool_tx(id, meta);
    }
    b.commit();
  } catch (const std::exception& e) {
    MERROR("Failed to record the relay times of pool transactions: " << e.what());
  }
  m_next_relay_check = next;
  return true;
}

// Records that `hashes` were sent by `method`. `just_broadcasted` gets one flag per hash in the
// same order, true where the entry became publicly visible through this call; an unknown id gets
// false.
void transaction_pool::set_relayed(const std::vector<crypto::hash>& hashes, relay_method method,
                                   std::vector<bool>& just_broadcasted) {
  just_broadcasted.clear();
  const std::int64_t now_us = lattis::wall_us();
  const std::time_t now = static_cast<std::time_t>(now_us / 1000000);
  lattis::scoped_lock pool_lock(m_pool_lock);
  std::time_t earliest = std::numeric_limits<std::time_t>::max();
  try {
    batch b(*this);
    for (const crypto::hash& id : hashes) {
      bool flag = false;
      bool rekeying = false;
      try {
        txpool_tx_meta_t meta;
        if (m_blockchain.get_txpool_tx_meta(id, meta)) {
          // Must be read before the upgrade, or the change from hidden to broadcast could not be
          // seen.
          const bool was_broadcast = meta.matches(relay_category::broadcasted);
          meta.upgrade_relay_method(method);
          meta.relayed = 1;
          if (meta.is_stem) {
            // A stem entry stores when its embargo ends, others when they were relayed;
            // `check_relay` reads the field by the method. The end is cut to whole seconds: from
            // 1000.4 s, a draw of 41 gives 1041.
            const std::int64_t embargo = poisson_embargo_end(STEM_EMBARGO_MEAN, now_us);
            meta.last_relayed_time = static_cast<std::uint64_t>(embargo);
            earliest = std::min<std::time_t>(earliest, embargo);
          } else {
            meta.last_relayed_time = static_cast<std::uint64_t>(now);
          }
          m_blockchain.update_txpool_tx(id, meta);
          if (!was_broadcast && meta.matches(relay_category::broadcasted)) {
            rekeying = true;
            // The entry's visibility has changed, so the lists in memory must follow the store,
            // with the time of the broadcast and not of receipt.
            add_tx_to_transient_lists(id, fee_per_byte(meta.fee, meta.weight), now);
            flag = true;
          }
        }
      } catch (const std::exception& e) {
        MERROR("Failed to update txpool transaction metadata: " << e.what());
        // If the lists fail after the store has been updated, the entry is still reported as
        // broadcast.
        flag = rekeying;
      }
      just_broadcasted.push_back(flag);
    }
    b.commit();
  } catch (const std::exception& e) {
    // Nothing of the batch was kept and the memory went back with it: no
    // entry became broadcast. The relay itself goes on.
    MERROR("Failed to record the relay of " << hashes.size() << " pool transaction(s): " << e.what());
    just_broadcasted.assign(hashes.size(), false);
    return;
  }
  // Reached only once the embargoes are committed, so that a scan is made when the first of them
  // ends. Without a stem entry `earliest` is still the maximum.
  lower_next_relay_check(earliest);
}

// Removes an entry and hands over its contents. Store, pool weight, key images and lists change
// within one batch, so leaving before `commit` undoes them together. On false the outputs may be
// partly filled and must not be used.
bool transaction_pool::take_tx(const crypto::hash& id, transaction& tx, blobdata& txblob, std::size_t& tx_weight,
                               std::uint64_t& fee, bool& relayed, bool& do_not_relay, bool& double_spend_seen,
                               bool& pruned, bool suppress_missing_msg) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  bool was_sensitive = false;
  try {
    batch b(*this);
    txpool_tx_meta_t meta;
    if (!m_blockchain.get_txpool_tx_meta(id, meta)) {
      if (!suppress_missing_msg) MERROR("Failed to find tx_meta in txpool");
      return false;
    }
    txblob = m_blockchain.get_txpool_tx_blob(id, relay_category::all);
    // Parsing comes before any removal because the key images to release are read from `tx`. A
    // blob that does not parse leaves the entry in the pool.
    if (!parse_stored_tx(id, meta, to_blobdata_ref(txblob), tx)) return false;
    tx_weight = meta.weight;
    fee = meta.fee;
    relayed = meta.relayed;
    do_not_relay = meta.do_not_relay;
    double_spend_seen = meta.double_spend_seen;
    pruned = meta.pruned;
    was_sensitive = sensitive(meta);
    m_blockchain.remove_txpool_tx(id);
    reduce_txpool_weight(meta.weight);
    remove_transaction_keyimages(tx, id);
    remove_tx_from_transient_lists(id, was_sensitive);
    b.commit();
  } catch (const std::exception& e) {
    MERROR("Failed to remove tx from txpool: " << e.what());
    // The store's failure is not the transaction's absence: the block whose
    // batch took it learns whose the failure is.
    rethrow_store_failure(m_blockchain.get_db());
    return false;
  }
  note_change();
  return true;
}

void transaction_pool::on_idle() {
  lattis::scoped_lock pool_lock(m_pool_lock);
  // `remove_stuck_transactions` takes the pool lock again, so this relies on the lock being
  // recursive. The time is stored after the sweep, so the pause counts from its end, however long
  // it took.
  if (lattis::wall_us() - m_stuck_check_interval.last_run_us <= m_stuck_check_interval.interval_us) return;
  remove_stuck_transactions();
  m_stuck_check_interval.last_run_us = lattis::wall_us();
  m_stuck_check_interval.interval_us = STUCK_CHECK_INTERVAL_US;
}

// Collects the stale ids in a scan, then removes them in a second pass, so that the store is not
// altered during its own iteration. The result is true even when the sweep fails; failures are
// only logged.
bool transaction_pool::remove_stuck_transactions() {
  lattis::scoped_lock pool_lock(m_pool_lock);
  struct stale {
    crypto::hash id;
    std::uint64_t weight;
  };
  std::vector<stale> remove;
  try {
    batch b(*this);
    const auto now = static_cast<std::uint64_t>(now_seconds());
    m_blockchain.for_all_txpool_txes(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) LATTIS_REQUIRES(m_pool_lock) {
          const std::uint64_t age = now - meta.receive_time;
          // An entry goes only when older than its limit: at 259200 seconds it stays, at 259201 it
          // goes, unless `kept_by_block` gives it until 604800.
          if (age <= (meta.kept_by_block ? BLOCK_TX_LIFETIME : TX_LIFETIME)) return true;
          MINFO("Tx " << id << " removed from tx pool due to outdated, age: " << age);
          remove_tx_from_transient_lists(id, sensitive(meta));
          // The undo step is registered before the insertion, so an insertion can never lack one;
          // erasing an id that is not there does no harm.
          m_journal.on_abort([this, id]() LATTIS_REQUIRES(m_pool_lock) { m_timed_out_txs.erase(id); });
          m_timed_out_txs.insert(id);
          remove.push_back({id, meta.weight});
          return true;
        },
        false, relay_category::all);
    if (remove.empty()) return true;
    for (const stale& entry : remove) {
      try {
        const blobdata blob = m_blockchain.get_txpool_tx_blob(entry.id, relay_category::all);
        // The inputs, and so the key images to release, are in the prefix. The rest need not be
        // parsed, which also makes this work for pruned entries.
        transaction_prefix prefix;
        if (!parse_and_validate_tx_prefix_from_blob(to_blobdata_ref(blob), prefix, false)) {
          MERROR("Failed to parse tx from txpool");
          continue;
        }
        m_blockchain.remove_txpool_tx(entry.id);
        reduce_txpool_weight(entry.weight);
        remove_transaction_keyimages(prefix, entry.id);
      } catch (const std::exception&) {
        MWARNING("Failed to remove stuck transaction: " << entry.id);
      }
    }
    b.commit();
  } catch (const std::exception& e) {
    MERROR("Failed to remove stuck transactions: " << e.what());
    return true;
  }
  note_change();
  return true;
}

// Returns the blobs of broadcast entries that a peer holding `hashes` lacks. The list is taken by
// value because it is sorted here for the binary search.
bool transaction_pool::get_complement(std::vector<crypto::hash> hashes, std::vector<blobdata>& txes) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  std::sort(hashes.begin(), hashes.end());
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        const relay_method method = meta.get_relay_method();
        // The broadcasted category also admits the method none, which this narrower test leaves
        // out.
        if (method != relay_method::fluff && method != relay_method::block) return true;
        if (std::binary_search(hashes.begin(), hashes.end(), id)) return true;
        try {
          blobdata blob;
          if (m_blockchain.get_txpool_tx_blob(id, blob, relay_category::broadcasted))
            txes.push_back(std::move(blob));
          else
            MERROR("Failed to get blob for txpool transaction " << id);
        } catch (const std::exception& e) {
          MERROR("Failed to get blob for txpool transaction " << id << ": " << e.what());
        }
        return true;
      },
      false, relay_category::broadcasted);
  return true;
}

bool transaction_pool::get_transaction_info(const crypto::hash& id, tx_details& td, bool include_sensitive_data,
                                            bool include_blob) const {
  PERF_TIMER(get_transaction_info);
  lattis::scoped_lock pool_lock(m_pool_lock);
  try {
    batch b(*this);  // for reading only: never committed
    txpool_tx_meta_t meta;
    if (!m_blockchain.get_txpool_tx_meta(id, meta)) {
      MDEBUG("Failed to find tx in txpool: " << id);
      return false;
    }
    // A hidden entry gives the same false as an absent one, so the caller cannot learn from the
    // result that it exists.
    if (!include_sensitive_data && sensitive(meta)) return false;
    const blobdata blob = m_blockchain.get_txpool_tx_blob(id, relay_category::all);
    if (!parse_stored_tx(id, meta, to_blobdata_ref(blob), td.tx)) return false;
    fill_tx_details(meta, blob.size(), include_sensitive_data, td);
    if (include_blob) td.tx_blob = blob;
  } catch (const std::exception& e) {
    MERROR("Failed to get tx from txpool: " << e.what());
    return false;
  }
  return true;
}

// Ids that are absent, hidden from the caller or unreadable are skipped, so `txs` can be shorter
// than `txids`; match results by the id in each pair and not by position. The locks are held
// throughout, so all entries come from one state of the pool.
bool transaction_pool::get_transactions_info(const std::vector<crypto::hash>& txids,
                                             std::vector<std::pair<crypto::hash, tx_details>>& txs,
                                             bool include_sensitive_data) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  txs.clear();
  for (const crypto::hash& id : txids) {
    tx_details details;
    if (get_transaction_info(id, details, include_sensitive_data, true)) txs.emplace_back(id, std::move(details));
  }
  return true;
}

}  // namespace nodara
