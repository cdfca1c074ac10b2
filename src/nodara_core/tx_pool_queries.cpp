// Read-only views of the pool for the RPC servers, ZeroMQ, the console, the
// peer protocol and the chain.
#include <map>
#include <sstream>

#include "clock_seam.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/money_format.h"
#include "nodara_core/tx_pool_batch.h"
#include "nodara_core/tx_pool_entry_view.h"
#include "nodara_core/tx_pool_stats.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Redefined after the includes, so the log lines below carry this category and not one that a
// header has set.
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

namespace {

// The broadcasted category leaves out entries still in a private relay phase, such as stem.
// Callers that pass false must not learn of those, so the flag is mapped here once for the scans
// that take it.
relay_category category_of(bool include_sensitive) {
  return include_sensitive ? relay_category::all : relay_category::broadcasted;
}

}  // namespace

// Appends to `txs` without clearing it. The pool lock comes first and the chain lock second, as in
// every public query here; a method taking them the other way round could deadlock with these.
// Holding both keeps the count and the scan in step. An entry that does not parse is logged and
// skipped: returning true from the callback only moves the scan on.
void transaction_pool::get_transactions(std::vector<transaction>& txs, bool include_sensitive) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  const relay_category category = category_of(include_sensitive);
  txs.reserve(txs.size() + m_blockchain.get_db().get_txpool_tx_count(category));
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        transaction tx;
        if (!parse_stored_blob(id, meta, *blob, tx)) return true;
        txs.push_back(std::move(tx));
        return true;
      },
      true, category);
}

std::size_t transaction_pool::get_transactions_count(bool include_sensitive) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  return m_blockchain.get_txpool_tx_count(include_sensitive);
}

void transaction_pool::get_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  txs.reserve(txs.size() + m_blockchain.get_txpool_tx_count(include_sensitive));
  // The false argument asks for no blobs, as ids alone are needed; the callback must therefore not
  // touch its blob pointer.
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
        txs.push_back(id);
        return true;
      },
      false, category_of(include_sensitive));
}

// Answers a poller with either the changes since `start_time` or the whole pool, and `incremental`
// tells which. In both cases at most `max_tx_count` entries come with details and the ids over the
// limit go to `remaining_added_txids`. Removals are listed only in the incremental answer; after a
// whole one the caller has to replace what it knew.
bool transaction_pool::get_pool_info(std::time_t start_time, bool include_sensitive, std::size_t max_tx_count,
                                     std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                                     std::vector<crypto::hash>& remaining_added_txids,
                                     std::vector<crypto::hash>& removed_txs, bool& incremental) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  const std::time_t added_start = m_added_txs.start_time();
  const std::time_t removed_start = m_removed_txs.start_time();
  // Both logs must have begun strictly before `start_time`, or changes could be lacking from the
  // answer. With logs begun at 100 and 120, a start of 150 is answered with changes, while 120
  // gets the whole pool because 120 < 120 fails. Zero, for the caller or a log, also means the
  // whole pool.
  incremental = start_time != 0 && added_start != 0 && removed_start != 0 && added_start < start_time &&
                removed_start < start_time;
  added_txs.clear();
  remaining_added_txids.clear();
  removed_txs.clear();
  if (incremental) {
    std::vector<crypto::hash> ids;
    // The added log is keyed by id, so it is searched in full. The comparison includes
    // `start_time` itself: a poller may see an entry of that second twice, but does not miss one.
    for (const auto& [id, added] : m_added_txs.times())
      if (added >= start_time) ids.push_back(id);
    // Looking up the ids before applying the limit drops those that have left the pool since and,
    // without `include_sensitive`, those not broadcast. The limit and the leftover ids thus count
    // only entries the caller may see. With a limit of 2 and 5 found, 2 come with details and 3 as
    // ids.
    get_transactions_info(ids, added_txs, include_sensitive);
    if (added_txs.size() > max_tx_count) {
      for (std::size_t i = max_tx_count; i < added_txs.size(); ++i) remaining_added_txids.push_back(added_txs[i].first);
      added_txs.resize(max_tx_count);
    }
    const auto& removed = m_removed_txs.entries();
    // Removals are ordered by time, so the search starts at the first one not older than
    // `start_time`. The entry itself is gone from the store, hence the sensitive mark kept beside
    // its id: it stops a caller without the right from learning of a transaction that was never
    // broadcast to it.
    for (auto it = removed.lower_bound(start_time); it != removed.end(); ++it)
      if (!it->second.sensitive || include_sensitive) removed_txs.push_back(it->second.id);
  } else {
    MDEBUG("Giving back the whole pool");
    std::vector<crypto::hash> ids;
    get_transaction_hashes(ids, include_sensitive);
    // Here the ids are already filtered by category, so the limit is applied first and no blobs
    // are loaded for the ids beyond it.
    if (ids.size() > max_tx_count) {
      remaining_added_txids.assign(ids.begin() + static_cast<std::ptrdiff_t>(max_tx_count), ids.end());
      ids.resize(max_tx_count);
    }
    get_transactions_info(ids, added_txs, include_sensitive);
  }
  return true;
}

void transaction_pool::get_transaction_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  const auto now = static_cast<std::uint64_t>(now_seconds());
  backlog.reserve(backlog.size() + m_blockchain.get_txpool_tx_count(include_sensitive));
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash&, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        // A receive time ahead of the clock, possible after the clock is set back, gives an age of
        // 0 instead of wrapping round in unsigned arithmetic.
        backlog.push_back({meta.weight, meta.fee, meta.receive_time > now ? 0 : now - meta.receive_time});
        return true;
      },
      false, category_of(include_sensitive));
}

// Gathers all figures in one scan without blobs. Totals, counters and extremes build on what
// `stats` already holds, so the caller passes a zeroed one.
void transaction_pool::get_transaction_stats(txpool_stats& stats, bool include_sensitive) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  const auto now = static_cast<std::uint64_t>(now_seconds());
  stats.txs_total = static_cast<std::uint32_t>(m_blockchain.get_txpool_tx_count(include_sensitive));
  std::vector<std::uint32_t> weights;
  weights.reserve(stats.txs_total);
  std::map<std::uint64_t, age_bucket> ages;
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash&, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        const auto weight = static_cast<std::uint32_t>(meta.weight);
        weights.push_back(weight);
        stats.bytes_total += meta.weight;
        // Zero stands for "none seen yet" in the minimum here and in `oldest` below, so the first
        // entry sets both.
        if (!stats.bytes_min || weight < stats.bytes_min) stats.bytes_min = weight;
        if (weight > stats.bytes_max) stats.bytes_max = weight;
        if (!meta.relayed) ++stats.num_not_relayed;
        stats.fee_total += meta.fee;
        if (!stats.oldest || meta.receive_time < stats.oldest) stats.oldest = meta.receive_time;
        if (meta.receive_time < now - 600) ++stats.num_10m;
        if (meta.last_failed_height) ++stats.num_failing;
        // Buckets are one second wide, and an entry received this very second counts as one second
        // old, so age 0 is not used for it. At now = 1000, receive times 1000 and 999 share bucket
        // 1, and 940 goes to bucket 60.
        const std::uint64_t age = now - meta.receive_time + (now == meta.receive_time ? 1 : 0);
        age_bucket& bucket = ages[age];
        ++bucket.txs;
        bucket.bytes += meta.weight;
        if (meta.double_spend_seen) ++stats.num_double_spends;
        return true;
      },
      false, category_of(include_sensitive));
  stats.bytes_med = median_weight(weights);
  // A histogram is built only from two entries up; with fewer, `histo` and `histo_98pc` stay as
  // the caller passed them.
  if (stats.txs_total > 1) {
    const age_histogram histogram = build_age_histogram(ages, stats.txs_total, now, stats.oldest);
    stats.histo_98pc = histogram.histo_98pc;
    stats.histo.clear();
    for (const age_bucket& b : histogram.bins) stats.histo.push_back({b.txs, b.bytes});
  }
}

bool transaction_pool::get_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                            std::vector<spent_key_image_info>& key_image_infos,
                                                            bool include_sensitive) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  const relay_category category = category_of(include_sensitive);
  const std::uint64_t count = m_blockchain.get_txpool_tx_count(include_sensitive);
  tx_infos.reserve(tx_infos.size() + count);
  key_image_infos.reserve(key_image_infos.size() + count);
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        tx_details details;
        if (!parse_stored_blob(id, meta, *blob, details.tx)) return true;
        fill_tx_details(meta, blob->size(), include_sensitive, details);
        tx_infos.push_back(to_tx_info(id, details, *blob));
        return true;
      },
      true, category);
  // The spender map also covers transactions that are not broadcast, so each id is checked against
  // the category. A key image with no id left is omitted altogether, since naming it would give
  // away that a hidden transaction spends it.
  for (const auto& [image, ids] : m_key_image_spenders.map()) {
    spent_key_image_info info;
    info.id_hash = lattis::string_tools::pod_to_hex(image);
    for (const crypto::hash& id : ids)
      if (m_blockchain.txpool_tx_matches_category(id, category))
        info.txs_hashes.push_back(lattis::string_tools::pod_to_hex(id));
    if (!info.txs_hashes.empty()) key_image_infos.push_back(std::move(info));
  }
  return true;
}

// Lists broadcast entries and their key images whatever `include_sensitive` says; the flag only
// affects which details `fill_tx_details` puts in. The count for the reservation is therefore
// taken with false.
bool transaction_pool::get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos,
                                        rpc::key_images_with_tx_hashes& key_image_infos,
                                        bool include_sensitive) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  tx_infos.reserve(tx_infos.size() + m_blockchain.get_txpool_tx_count(false));
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        tx_details details;
        if (!parse_stored_blob(id, meta, *blob, details.tx)) return true;
        fill_tx_details(meta, blob->size(), include_sensitive, details);
        tx_infos.push_back(to_tx_in_pool(id, std::move(details)));
        return true;
      },
      true, relay_category::broadcasted);
  for (const auto& [image, ids] : m_key_image_spenders.map()) {
    std::vector<crypto::hash> matching;
    for (const crypto::hash& id : ids)
      if (m_blockchain.txpool_tx_matches_category(id, relay_category::broadcasted)) matching.push_back(id);
    if (!matching.empty()) key_image_infos[image] = std::move(matching);
  }
  return true;
}

// Gives one flag per queried key image, in the same order, duplicates included. If only the second
// of three is spent, the answer is false, true, false.
bool transaction_pool::are_key_images_spent_in_pool(const std::vector<crypto::key_image>& key_images,
                                                    std::vector<bool>& spent) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  spent.clear();
  for (const crypto::key_image& image : key_images) {
    bool is_spent = false;
    if (const key_image_spenders::id_set* ids = m_key_image_spenders.spenders(image)) {
      for (const crypto::hash& id : *ids) {
        // One broadcast spender is enough. A key image spent only by a transaction not yet
        // broadcast is reported as unspent, so the query cannot be used to probe for it.
        if (m_blockchain.txpool_tx_matches_category(id, relay_category::broadcasted)) {
          is_spent = true;
          break;
        }
      }
    }
    spent.push_back(is_spent);
  }
  return true;
}

// An exception from the store becomes false, so callers cannot tell a failed read from an id that
// is absent or outside `tx_category`.
bool transaction_pool::get_transaction_blob(const crypto::hash& id, blobdata& txblob,
                                            relay_category tx_category) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  try {
    return m_blockchain.get_txpool_tx_blob(id, txblob, tx_category);
  } catch (const std::exception&) {
    return false;
  }
}

// Prints entries of all categories, those not broadcast included, so the text is not for peers or
// public callers. The short format does not ask the scan for blobs, which is why it prints "-" for
// the size and no JSON.
std::string transaction_pool::print_pool(bool short_format) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  std::ostringstream out;
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        out << "id: " << id << "\n";
        if (!short_format) {
          transaction tx;
          if (!parse_stored_blob(id, meta, *blob, tx)) return true;
          out << obj_to_json_str(tx) << "\n";
        }
        out << "blob_size: " << (short_format ? "-" : std::to_string(blob->size())) << "\n"
            << "weight: " << meta.weight << "\n"
            << "fee: " << print_money(meta.fee) << "\n"
            << "kept_by_block: " << (meta.kept_by_block ? 'T' : 'F') << "\n"
            << "is_local" << (meta.is_local ? 'T' : 'F') << "\n"
            << "double_spend_seen: " << (meta.double_spend_seen ? 'T' : 'F') << "\n"
            << "max_used_block_height: " << meta.max_used_block_height << "\n"
            << "max_used_block_id: " << meta.max_used_block_id << "\n"
            << "last_failed_height: " << meta.last_failed_height << "\n"
            << "last_failed_id: " << meta.last_failed_id << "\n";
        return true;
      },
      !short_format, relay_category::all);
  return out.str();
}

}  // namespace nodara
