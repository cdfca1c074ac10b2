// Block template filling over the pool's fee order, the readiness check
// with its cache of input checks, and the template backlog.
#include <algorithm>
#include <cstring>
#include <optional>

#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/tx_pool_batch.h"
#include "nodara_core/tx_pool_template_walk.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

namespace {

// The pool as the template walk reads it: records from the database, the
// readiness check with its failure marks written back in the walk's batch.
class pool_walk_source : public template_walk_source {
 public:
  pool_walk_source(const transaction_pool& pool, Blockchain& chain) : m_pool(pool), m_chain(chain) {}

  bool get_meta(const crypto::hash& id, txpool_tx_meta_t& meta) override {
    return m_chain.get_txpool_tx_meta(id, meta);
  }

  bool ready(const crypto::hash& id, txpool_tx_meta_t& meta, transaction& tx) override {
    // A missing blob is an error of the store, not of the transaction: it
    // leaves the walk and the template fails.
    const blobdata blob = m_chain.get_txpool_tx_blob(id, relay_category::all);
    const txpool_tx_meta_t original = meta;
    bool is_ready = false;
    try {
      is_ready = m_pool.is_transaction_ready_to_go(meta, id, to_blobdata_ref(blob), tx);
    } catch (const std::exception& e) {
      MERROR("Failed to check transaction readiness: " << e.what());
      is_ready = false;
    }
    if (std::memcmp(&original, &meta, sizeof(meta)) != 0) {
      try {
        m_chain.update_txpool_tx(id, meta);
      } catch (const std::exception& e) {
        MERROR("Failed to update tx meta: " << e.what());
      }
    }
    return is_ready;
  }

 private:
  const transaction_pool& m_pool;
  Blockchain& m_chain;
};

}  // namespace

bool transaction_pool::fill_block_template(block& bl, std::size_t median_weight,
                                           std::uint64_t already_generated_coins, std::size_t& total_weight,
                                           std::uint64_t& fee, std::uint64_t& expected_reward,
                                           std::uint8_t version, bool include_do_not_relay) {
  lattis::scoped_lock pool_lock(m_pool_lock);
  batch b(*this);
  template_walk_params params;
  params.median_weight = median_weight;
  params.already_generated_coins = already_generated_coins;
  params.version = version;
  params.include_do_not_relay = include_do_not_relay;
  params.allow_stem = m_allow_stem_mining;
  pool_walk_source source(*this, m_blockchain);
  template_walk_result result;
  total_weight = 0;
  fee = 0;
  struct report {
    template_walk_result& from;
    std::size_t& total_weight;
    std::uint64_t& fee;
    // The totals are reported also when the walk leaves with an error.
    ~report() {
      total_weight = static_cast<std::size_t>(from.total_weight);
      fee = from.fee;
    }
  } reported{result, total_weight, fee};
  if (!walk_block_template(m_sorted_txs, params, source, bl, result)) return false;
  b.commit();
  expected_reward = result.expected_reward;
  return true;
}

bool transaction_pool::is_transaction_ready_to_go(txpool_tx_meta_t& meta, const crypto::hash& id,
                                                  const blobdata& blob, transaction& tx) const {
  return is_transaction_ready_to_go(meta, id, to_blobdata_ref(blob), tx);
}

bool transaction_pool::is_transaction_ready_to_go(txpool_tx_meta_t& meta, const crypto::hash& id,
                                                  const blobdata_ref& blob, transaction& tx) const {
  m_pool_lock.assert_held();
  const std::uint64_t height = m_blockchain.get_current_blockchain_height();
  const crypto::hash top = m_blockchain.get_block_id_by_height(height - 1);
  if (meta.last_failed_id == top) return false;

  bool parsed = false;
  auto lazy_tx = [&]() -> transaction& {
    if (!parsed) {
      if (!parse_and_validate_tx_from_blob(blob, tx, false)) throw std::runtime_error("failed to parse transaction blob");
      tx.set_hash(id);
      parsed = true;
    }
    return tx;
  };

  bool result;
  const auto cached = m_inputs_check_cache.find(id);
  if (cached != m_inputs_check_cache.end()) {
    meta.max_used_block_height = cached->second.max_used_block_height;
    meta.max_used_block_id = cached->second.max_used_block_id;
    result = cached->second.result;
  } else {
    tx_verification_context tvc{};
    std::uint64_t max_used_block_height = 0;
    crypto::hash max_used_block_id{};
    result = m_blockchain.check_tx_inputs(lazy_tx(), max_used_block_height, max_used_block_id, tvc, false);
    meta.max_used_block_height = max_used_block_height;
    meta.max_used_block_id = max_used_block_id;
    m_journal.on_abort([this, id]() LATTIS_REQUIRES(m_pool_lock) { m_inputs_check_cache.erase(id); });
    m_inputs_check_cache.emplace(id, input_check{result, tvc, max_used_block_height, max_used_block_id});
  }
  if (result) {
    lazy_tx();
  } else {
    meta.last_failed_height = height - 1;
    meta.last_failed_id = top;
  }
  return result;
}

void transaction_pool::get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                                  bool include_sensitive) const {
  lattis::scoped_lock pool_lock(m_pool_lock);
  blockchain_lock_guard chain_lock(m_blockchain);
  std::vector<tx_block_template_backlog_entry> candidates;
  std::uint64_t total = 0;
  m_blockchain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        candidates.push_back({id, meta.weight, meta.fee});
        total += meta.weight;
        return true;
      },
      false, include_sensitive ? relay_category::all : relay_category::broadcasted);

  const std::uint64_t median = m_blockchain.get_current_cumulative_block_weight_median();
  const std::uint64_t budget = median + median / 8;
  if (total > budget) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const tx_block_template_backlog_entry& a, const tx_block_template_backlog_entry& b) {
                       return a.fee * b.weight > b.fee * a.weight;
                     });
  }

  backlog.clear();
  key_image_set key_images;
  std::uint64_t running = 0;
  for (const tx_block_template_backlog_entry& e : candidates) {
    try {
      txpool_tx_meta_t meta;
      blobdata blob;
      if (!m_blockchain.get_txpool_tx_meta(e.id, meta)) continue;
      if (!m_blockchain.get_txpool_tx_blob(e.id, blob, relay_category::all)) continue;
      transaction tx;
      if (!is_transaction_ready_to_go(meta, e.id, blob, tx)) continue;
      if (have_key_images(key_images, tx)) continue;
      append_key_images(key_images, tx);
      backlog.push_back(e);
      running += e.weight;
      if (running > budget) break;
    } catch (const std::exception& ex) {
      MERROR("Failed to check transaction readiness: " << ex.what());
    }
  }
}

}  // namespace nodara
