// The pool rebuilt from the database at start-up, examined again under a
// hard-fork version's rules, told of chain changes; membership tests.
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/tx_pool_batch.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

// Takes the pool's lock before the chain's, as validate and have_tx do; the opposite order
// elsewhere could deadlock. The memory indexes are emptied first, so that a repeated call does not
// count entries twice. An entry that cannot be parsed is only dropped, but one whose key images
// cannot be entered makes the whole start fail.
bool transaction_pool::init(std::size_t max_txpool_weight, bool mine_stem_txes) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  // Zero asks for the default limit.
  m_max_pool_weight = max_txpool_weight ? max_txpool_weight : DEFAULT_MAX_POOL_WEIGHT;
  m_sorted_txs.clear();
  m_added_txs.clear();
  m_removed_txs.clear();
  m_key_image_spenders.clear();
  m_pool_weight = 0;

  // Ids are only collected during the scan and removed after it, so that the table does not change
  // while it is being walked.
  std::vector<crypto::hash> corrupt;
  // Entries not kept by block first, so that a block's transaction that
  // spends what a pool transaction spends is recorded beside it.
  for (const bool kept_by_block : {false, true}) {
    // The callback's false only stops the scan; this flag carries the failure out to init.
    bool failed = false;
    // The `true` after the callback asks for the blobs, which the callback dereferences without a
    // check; validate passes false there and ignores the blob.
    m_blockchain.for_all_txpool_txes(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob)
            LATTIS_REQUIRES(m_pool_lock) {
          // Each entry is handled in just one of the two passes. If A came by relay and B with a
          // block, both spending one image, A is entered alone and B then joins it; with B first,
          // A would be refused.
          if (static_cast<bool>(meta.kept_by_block) != kept_by_block) return true;
          transaction_prefix prefix;
          if (!parse_and_validate_tx_prefix_from_blob(*blob, prefix, false)) {
            MWARNING("Failed to parse tx from txpool, removing");
            corrupt.push_back(id);
            return true;
          }
          if (!insert_key_images(prefix, id, meta.get_relay_method())) {
            MFATAL("Failed to insert key images from txpool tx");
            failed = true;
            return false;
          }
          add_tx_to_transient_lists(id, fee_per_byte(meta.fee, meta.weight),
                                    static_cast<std::time_t>(meta.receive_time));
          m_pool_weight += meta.weight;
          return true;
        },
        true, relay_category::all);
    if (failed) return false;
  }

  // Corrupt entries failed before reaching any index or the weight, so only their database records
  // have to go. A removal that throws is logged and the others are still committed.
  if (!corrupt.empty()) {
    LockedTXN txn(m_blockchain.get_db());
    for (const crypto::hash& id : corrupt) {
      try {
        m_blockchain.remove_txpool_tx(id);
      } catch (const std::exception&) {
        MWARNING("Failed to remove corrupt transaction: " << id);
      }
    }
    txn.commit();
  }
  m_allow_stem_mining = mine_stem_txes;
  m_change_counter = 0;
  return true;
}

// Takes each unpruned entry out and offers it to add_tx again under the rules of `version`; what
// fails stays out, and the number of such entries is returned. The batch takes the chain lock a
// second time on this thread, so that lock has to be recursive.
std::size_t transaction_pool::validate(std::uint8_t version) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  m_added_txs.clear();
  m_removed_txs.clear();
  MINFO("Validating txpool contents for v" << static_cast<unsigned>(version));

  // Taking an entry out and adding it back each count as changes; a pass
  // that keeps every entry leaves the pool as it was and the counter too.
  const std::uint64_t counter_before = m_change_counter.load();
  std::size_t kept = 0;
  // Copied before the loop, because the loop removes and adds records in the table being scanned.
  // Pruned entries are left as they are and do not count as dropped.
  std::vector<std::pair<crypto::hash, txpool_tx_meta_t>> entries;
  {
    batch b(*this);
    m_blockchain.for_all_txpool_txes(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          if (!meta.pruned) entries.emplace_back(id, meta);
          return true;
        },
        false, relay_category::all);
    for (const auto& [id, meta] : entries) {
      try {
        transaction tx;
        blobdata blob;
        std::size_t weight = 0;
        std::uint64_t fee = 0;
        bool relayed = false, do_not_relay = false, double_spend_seen = false, pruned = false;
        // An entry that cannot be taken out is not counted as kept, so it ends up in the dropped
        // total.
        if (!take_tx(id, tx, blob, weight, fee, relayed, do_not_relay, double_spend_seen, pruned, false)) {
          MERROR("Failed to get tx " << id << " from txpool for re-validation");
          continue;
        }
        tx_verification_context tvc{};
        if (!add_tx(tx, id, blob, meta.weight, tvc, meta.get_relay_method(), relayed, version, 0)) {
          MINFO("Failed to re-validate tx " << id << " for v" << static_cast<unsigned>(version) << ", dropped");
          continue;
        }
        // Puts back the record copied before the entry was taken out, so that its receive time and
        // relay state outlast the re-adding.
        m_blockchain.update_txpool_tx(id, meta);
        ++kept;
      } catch (const std::exception&) {
        MERROR("Failed to re-validate tx from pool");
      }
    }
    b.commit();
  }
  const std::size_t dropped = entries.size() - kept;
  // Any number of drops counts as one change: with the counter at 40 and 10 entries, keeping 8
  // returns 2 and sets 41, while keeping all 10 sets 40 again.
  m_change_counter = counter_before + (dropped != 0 ? 1 : 0);
  return dropped;
}

// A new block can spend what a cached input check found unspent, so the results are dropped whole,
// whatever the height or id.
bool transaction_pool::on_blockchain_inc(std::uint64_t, const crypto::hash&) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  m_inputs_check_cache.clear();
  forget_parsed_txs();
  return true;
}

// Removing a block can take away outputs that a cached check relied on, so the caches go here too.
bool transaction_pool::on_blockchain_dec(std::uint64_t, const crypto::hash&) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  m_inputs_check_cache.clear();
  forget_parsed_txs();
  return true;
}

bool transaction_pool::have_tx(const crypto::hash& id, relay_category tx_category) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  return m_blockchain.get_db().txpool_has_tx(id, tx_category);
}

bool transaction_pool::have_key_image_in_pool(const crypto::key_image& key_im, const crypto::hash& asking_id) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  // The spender map stores ids without their relay state, so the pool supplies the visibility test
  // as a callback.
  return m_key_image_spenders.spent_for(key_im, asking_id, [this](const crypto::hash& h) { return is_public(h); });
}

}  // namespace nodara
