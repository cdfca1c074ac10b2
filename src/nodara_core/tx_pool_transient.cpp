// The pool's transient lists (fee order, added and removed lists), its
// weight, and pruning to the weight limit.
#include <atomic>

#include "clock_seam.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/tx_pool_batch.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

namespace {

std::atomic<bool> g_prune_missing_meta_logged{false};

}  // namespace

void transaction_pool::add_tx_to_transient_lists(const crypto::hash& id, double fee_per_byte,
                                                 std::time_t receive_time) {
  const std::time_t now = now_seconds();
  const auto old_entry = m_sorted_txs.find(id);
  const bool had_entry = old_entry != m_sorted_txs.end();
  const sorted_tx_entry previous = had_entry ? *old_entry : sorted_tx_entry{};
  const auto old_time = m_added_txs.times().find(id);
  const bool was_added = old_time != m_added_txs.times().end();
  const std::time_t previous_time = was_added ? old_time->second : 0;
  const std::time_t previous_start = m_added_txs.start_time();
  m_journal.on_abort([this, id, had_entry, previous, was_added, previous_time, previous_start]() LATTIS_REQUIRES(m_pool_lock) {
    const auto placed = m_sorted_txs.find(id);
    if (placed != m_sorted_txs.end()) m_sorted_txs.erase(placed);
    if (had_entry) m_sorted_txs.insert(previous);
    if (was_added)
      m_added_txs.record(id, previous_time);
    else
      m_added_txs.erase(id);
    m_added_txs.reset_start_time(previous_start);
  });

  if (m_added_txs.record(id, now) && !had_entry) {
    MDEBUG("Re-adding tx " << id << " to tx pool, but it was not found in the sorted txs container");
  }
  m_sorted_txs.insert({fee_per_byte, receive_time, id});
}

void transaction_pool::remove_tx_from_transient_lists(const crypto::hash& id, bool sensitive) {
  const auto entry = m_sorted_txs.find(id);
  const bool had_entry = entry != m_sorted_txs.end();
  const sorted_tx_entry previous = had_entry ? *entry : sorted_tx_entry{};
  const auto old_time = m_added_txs.times().find(id);
  const bool was_added = old_time != m_added_txs.times().end();
  const std::time_t previous_time = was_added ? old_time->second : 0;
  m_journal.on_abort([this, id, had_entry, previous, was_added, previous_time]() LATTIS_REQUIRES(m_pool_lock) {
    if (had_entry) m_sorted_txs.insert(previous);
    if (was_added) m_added_txs.record(id, previous_time);
  });
  // The removal becomes visible to the incremental query only once the
  // database no longer holds the entry.
  m_journal.on_commit([this, id, sensitive]() LATTIS_REQUIRES(m_pool_lock) { track_removed_tx(id, sensitive); });

  if (had_entry) {
    m_sorted_txs.erase(entry);
  } else {
    MINFO("Removing tx " << id << " from tx pool, but it was not found in the sorted txs container!");
  }
  if (!m_added_txs.erase(id)) {
    MDEBUG("Removing tx " << id << " from tx pool, but it was not found in the map of added txs");
  }
}

void transaction_pool::track_removed_tx(const crypto::hash& id, bool sensitive) {
  m_removed_txs.track(id, sensitive, now_seconds());
}

void transaction_pool::add_txpool_weight(std::size_t weight) {
  const std::size_t previous = m_pool_weight;
  m_journal.on_abort([this, previous]() LATTIS_REQUIRES(m_pool_lock) { m_pool_weight = previous; });
  m_pool_weight += weight;
}

void transaction_pool::reduce_txpool_weight(std::size_t weight) {
  const std::size_t previous = m_pool_weight;
  m_journal.on_abort([this, previous]() LATTIS_REQUIRES(m_pool_lock) { m_pool_weight = previous; });
  if (m_pool_weight >= weight) {
    m_pool_weight -= weight;
  } else {
    MERROR("Underflow in txpool weight");
    m_pool_weight = 0;
  }
}

std::size_t transaction_pool::get_pool_weight() const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  return m_pool_weight;
}

void transaction_pool::set_max_pool_weight(std::size_t bytes) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  m_max_pool_weight = bytes;
}

void transaction_pool::prune(std::size_t bytes) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  if (m_sorted_txs.empty()) return;
  if (bytes == 0) bytes = m_max_pool_weight;
  bool changed = false;
  try {
    batch b(*this);
    auto it = std::prev(m_sorted_txs.end());
    while (it != m_sorted_txs.begin() && m_pool_weight > bytes) {
      const crypto::hash id = it->id;
      const double rate = it->fee_per_byte;
      txpool_tx_meta_t meta;
      if (!m_blockchain.get_txpool_tx_meta(id, meta)) {
        if (!g_prune_missing_meta_logged.exchange(true)) {
          MERROR("Failed to find tx_meta in txpool (will only print once)");
        }
        --it;
        continue;
      }
      if (meta.kept_by_block) {
        --it;
        continue;
      }
      const blobdata blob = m_blockchain.get_txpool_tx_blob(id, relay_category::all);
      transaction_prefix prefix;
      if (!parse_and_validate_tx_prefix_from_blob(to_blobdata_ref(blob), prefix, false)) {
        MERROR("Failed to parse tx from txpool");
        return;  // the batch and the memory changes of this call are thrown away
      }
      MINFO("Pruning tx " << id << " from txpool: weight: " << meta.weight << ", fee/byte: " << rate);
      m_blockchain.remove_txpool_tx(id);
      reduce_txpool_weight(meta.weight);
      remove_transaction_keyimages(prefix, id);
      MINFO("Pruned tx " << id << " from txpool: weight: " << meta.weight << ", fee/byte: " << rate);
      auto previous = std::prev(it);
      remove_tx_from_transient_lists(id, !meta.matches(relay_category::broadcasted));
      it = previous;
      changed = true;
    }
    b.commit();
  } catch (const std::exception& e) {
    MERROR("Error while pruning txpool: " << e.what());
    return;
  }
  if (changed) note_change();
  if (m_pool_weight > bytes) {
    MINFO("Pool weight after pruning is larger than limit: " << m_pool_weight << "/" << bytes);
  }
}

}  // namespace nodara
