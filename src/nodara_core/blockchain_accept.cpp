// The main road of the node: every block enters through add_new_block. A
// block that extends the top is checked in a fixed order (parent, version,
// timestamp, difficulty and proof of work, checkpoint, miner transaction form,
// supplement), its transactions are taken out of the pool or the supplement
// and their inputs checked, the miner transaction's amounts are checked
// against the reward, and only then is it stored; the pool, the caches and
// every listener are told afterwards. A block whose parent is not the top goes
// to the alternative-chain handling.
//
// Transactions taken from the pool go back to it on every failure, an
// exception included: a block that fails must not lose them.
#include <atomic>
#include <chrono>
#include <cstring>

#include "clock_seam.h"
#include "common/perf_timer.h"
#include "crypto/rx_slow_hash.h"
#include "misc_log_ex.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/main_seed.h"
#include "nodara_core/tx_verification_utils.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

using steady = std::chrono::steady_clock;

// A read transaction opened here when the thread holds none, closed on every
// way out.
class read_txn_scope {
 public:
  explicit read_txn_scope(const BlockchainDB& db) : m_db(db), m_opened(db.block_rtxn_start()) {}
  ~read_txn_scope() { close(); }
  void close() {
    if (m_opened) m_db.block_rtxn_stop();
    m_opened = false;
  }
  read_txn_scope(const read_txn_scope&) = delete;
  read_txn_scope& operator=(const read_txn_scope&) = delete;

 private:
  const BlockchainDB& m_db;
  bool m_opened;
};

struct taken_tx_record {
  crypto::hash id;
  std::uint64_t weight;
  bool from_pool;
};

// The transactions a block took out of the pool. Unless the block is stored,
// they go back to the pool when this leaves its scope, whatever the way out.
class taken_transactions {
 public:
  taken_transactions(tx_memory_pool& pool, std::uint8_t version) : m_pool(pool), m_version(version) {}
  ~taken_transactions() {
    try {
      give_back();
    } catch (...) {
      // Giving back is best effort on the way out of an exception.
    }
  }
  taken_transactions(const taken_transactions&) = delete;
  taken_transactions& operator=(const taken_transactions&) = delete;

  void give_back() {
    if (m_stored) return;
    m_stored = true;  // once only
    if (txs.size() != records.size()) {
      MERROR("BUG: txs_meta and txs not matching size!!!");
      return;
    }
    for (std::size_t i = 0; i < txs.size(); ++i) {
      if (!records[i].from_pool) continue;
      tx_verification_context tvc{};
      if (!m_pool.add_tx(txs[i].first, records[i].id, txs[i].second, records[i].weight, tvc, relay_method::block,
                         true, m_version, m_version))
        MERROR("Failed to return taken transaction with hash: " << records[i].id << " to tx_pool");
    }
  }
  // The block holding them is stored: they stay out of the pool.
  void stored() { m_stored = true; }

  std::vector<std::pair<transaction, blobdata>> txs;
  std::vector<taken_tx_record> records;

 private:
  tx_memory_pool& m_pool;
  std::uint8_t m_version;
  bool m_stored = false;
};

}  // namespace

bool Blockchain::add_new_block(const block& bl, block_verification_context& bvc) {
  pool_supplement extra;
  return add_new_block(bl, bvc, extra);
}

bool Blockchain::add_new_block(const block& bl, block_verification_context& bvc, pool_supplement& extra) {
  MTRACE("Blockchain::add_new_block");
  const crypto::hash id = get_block_hash(bl);
  pool_lock_guard pool_lock(m_pool);
  sleep_for_lock_debug();
  std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
  read_txn_scope rtxn(*m_db);

  int where = 0;
  bool known;
  {
    std::lock_guard<std::recursive_mutex> again(m_chain_lock);
    known = have_block_unlocked(id, &where);
  }
  if (known) {
    MTRACE("block with id = " << id << " already exists");
    bvc.m_already_exists = true;
    if (where == 2) bvc.m_verification_failed = true;
    return false;
  }
  if (bl.prev_id == get_tail_id()) {
    rtxn.close();
    return handle_block_to_main_chain(bl, id, bvc, extra);
  }
  bvc.m_added_to_main_chain = false;
  rtxn.close();
  return handle_alternative_block(bl, id, bvc, extra);
}

bool Blockchain::handle_block_to_main_chain(const block& bl, block_verification_context& bvc) {
  MTRACE("Blockchain::handle_block_to_main_chain");
  pool_supplement extra;
  return handle_block_to_main_chain(bl, get_block_hash(bl), bvc, extra);
}

bool Blockchain::handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                            pool_supplement& extra) {
  MTRACE("Blockchain::handle_block_to_main_chain");
  const steady::time_point block_start = lattis::steady_now();
  std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
  read_txn_scope rtxn(*m_db);

  steady::time_point t = lattis::steady_now();
  std::uint64_t top_height = 0;
  const crypto::hash top_hash = get_tail_id(top_height);
  const std::uint64_t height = top_height + 1;  // the chain height before the add
  if (bl.prev_id != top_hash) {
    MCERROR("verify", "Block with id: " << id << "\nhas wrong prev_id: " << bl.prev_id << "\nexpected: " << top_hash);
    bvc.m_verification_failed = true;
    return false;
  }

  static std::atomic<bool> seen_future_version{false};
  if (bl.major_version > m_hard_fork->get_ideal_version() && !seen_future_version.exchange(true)) {
    const std::string stars(70, '*');
    MCLOG_RED(el::Level::Warning, "global", stars);
    MCLOG_RED(el::Level::Warning, "global", "A block was seen on the network with a version higher than the last");
    MCLOG_RED(el::Level::Warning, "global", "known one. This may be an old version of the daemon, and a software");
    MCLOG_RED(el::Level::Warning, "global", "update may be required to sync further. Try running: update check");
    MCLOG_RED(el::Level::Warning, "global", stars);
  }

  const std::uint8_t version = m_hard_fork->get_current_version();
  if (!m_hard_fork->check(bl)) {
    MCERROR("verify", "Block with id: " << id << "\nhas old version: " << unsigned(bl.major_version)
                                        << "\ncurrent: " << unsigned(version));
    bvc.m_verification_failed = true;
    return false;
  }
  const std::uint64_t t_checktx_version = lattis::milliseconds_since(t);

  t = lattis::steady_now();
  if (!check_block_timestamp_main_chain(bl)) {
    MCERROR("verify", "Block with id: " << id << "\nhas invalid timestamp: " << bl.timestamp);
    bvc.m_verification_failed = true;
    return false;
  }
  const std::uint64_t t_timestamp = lattis::milliseconds_since(t);

  t = lattis::steady_now();
  const difficulty_type current_diffic = get_difficulty_for_next_block();
  if (!current_diffic) {
    MERROR("!!!!!!!!! difficulty overhead !!!!!!!!!");
    return false;
  }
  const std::uint64_t t_difficulty = lattis::milliseconds_since(t);

  // Proof of work: a block of the compiled-in area is trusted on its id.
  t = lattis::steady_now();
  crypto::hash proof_of_work;
  std::memset(proof_of_work.data, 0xff, sizeof(proof_of_work.data));
  bool fast_check = false;
  bool precomputed = false;
  bool verify_fully = true;
  if (height < m_blocks_hash_check.size()) {
    const crypto::hash& expected = m_blocks_hash_check[height].first;
    if (expected != crypto::hash{}) {
      verify_fully = false;
      if (id != expected) {
        MCERROR("verify", "Block with id is INVALID: " << id << ", expected " << expected);
        bvc.m_verification_failed = true;
        return false;
      }
      fast_check = true;
    } else {
      MCINFO("verify", "No pre-validated hash at height " << height << ", verifying fully");
    }
  }
  if (verify_fully) {
    const auto precomputed_hash = m_pow_hash_table.find(id);
    if (precomputed_hash != m_pow_hash_table.end()) {
      proof_of_work = precomputed_hash->second;
      precomputed = true;
    } else {
      proof_of_work = block_pow_hash(m_pow_hash, this, bl, height, nullptr);
    }
    if (!check_hash(proof_of_work, current_diffic)) {
      MCERROR("verify", "Block with id: " << id << "\ndoes not have enough proof of work: " << proof_of_work
                                          << " at height " << height << ", unexpected difficulty: " << current_diffic);
      bvc.m_verification_failed = true;
      bvc.m_bad_pow = true;
      return false;
    }
  }
  if (m_checkpoints.is_height_covered(height) && !m_checkpoints.check_block(height, id)) {
    MERROR("CHECKPOINT VALIDATION FAILED");
    bvc.m_verification_failed = true;
    return false;
  }
  std::uint64_t t_pow = lattis::milliseconds_since(t);
  if (precomputed) t_pow += m_prepare_pow_time;

  t = lattis::steady_now();
  if (!prevalidate_miner_transaction(bl, height, version)) {
    MCERROR("verify", "Block with id: " << id << " failed to pass prevalidation");
    bvc.m_verification_failed = true;
    return false;
  }
  if (!fast_check) {
    tx_verification_context tvc{};
    if (!ver_non_input_consensus(extra, tvc, version)) {
      MCERROR("verify", "Pool supplement provided for block with id: " << id << " failed to pass validation");
      bvc.m_verification_failed = true;
      return false;
    }
  }
  const std::size_t coinbase_weight = get_transaction_weight(bl.miner_tx);
  std::size_t cumulative_block_weight = coinbase_weight;
  std::uint64_t fee_summary = 0;
  std::size_t pruned_txs = 0;
  taken_transactions taken(m_pool, version);
  taken.txs.reserve(bl.tx_hashes.size());
  taken.records.reserve(bl.tx_hashes.size());
  std::vector<txpool_event> pool_events;
  const std::uint64_t t_pre_validation = lattis::milliseconds_since(t);

  std::uint64_t t_exists = 0, t_pool = 0, t_dblspnd = 0;
  for (const crypto::hash& tx_id : bl.tx_hashes) {
    steady::time_point tt = lattis::steady_now();
    if (m_db->tx_exists(tx_id)) {
      MERROR("Block with id: " << id << " attempting to add transaction already in blockchain with id: " << tx_id);
      bvc.m_verification_failed = true;
      return false;  // `taken` gives the transactions back
    }
    t_exists += lattis::milliseconds_since(tt);

    tt = lattis::steady_now();
    // Taken into a local first: the lists of taken transactions and their
    // records always match, whatever the pool throws.
    std::pair<transaction, blobdata> entry;
    std::size_t tx_weight = 0;
    std::uint64_t fee = 0;
    bool relayed = false, do_not_relay = false, double_spend_seen = false, pruned = false;
    const bool from_pool = m_pool.take_tx(tx_id, entry.first, entry.second, tx_weight, fee, relayed, do_not_relay,
                                          double_spend_seen, pruned, true);
    if (!from_pool) {
      const auto supplied = extra.txs_by_txid.find(tx_id);
      if (supplied == extra.txs_by_txid.end()) {
        if (extra.txs_by_txid.size() < bl.tx_hashes.size())
          MDEBUG("Block with id: " << id << " has at least one unknown transaction with id: " << tx_id);
        else
          MCERROR("verify", "Block with id: " << id << " has at least one unknown transaction with id: " << tx_id);
        bvc.m_verification_failed = true;
        bvc.m_missing_txs = true;
        return false;
      }
      entry.first = supplied->second.first;
      entry.second = supplied->second.second;
      pruned = entry.first.pruned;
      tx_weight = pruned ? get_pruned_transaction_weight(entry.first)
                         : get_transaction_weight(entry.first, entry.second.size());
      fee = get_tx_fee(entry.first);
      extra.txs_by_txid.erase(supplied);
      pool_events.push_back(txpool_event{entry.first, tx_id, entry.second.size(), tx_weight, true});
    }
    taken.txs.push_back(std::move(entry));
    taken.records.push_back(taken_tx_record{tx_id, tx_weight, from_pool});
    t_pool += lattis::milliseconds_since(tt);

    if (!fast_check) {
      tt = lattis::steady_now();
      tx_verification_context tvc{};
      if (!check_tx_inputs(taken.txs.back().first, tvc)) {
        MCERROR("verify", "Block with id: " << id << " has at least one transaction (id: " << tx_id
                                            << ") with wrong inputs.");
        add_block_as_invalid(bl, id);
        MCERROR("verify", "Block with id " << id << " added as invalid because of wrong inputs in transactions");
        bvc.m_verification_failed = true;
        return false;
      }
      t_dblspnd += lattis::milliseconds_since(tt);
    }
    cumulative_block_weight += tx_weight;
    fee_summary += fee;
    if (pruned) ++pruned_txs;
  }

  if (pruned_txs > 0) {
    if (height >= m_blocks_hash_check.size() || m_blocks_hash_check[height].second == 0) {
      MERROR("Block at " << height << " is pruned, but we do not have a weight for it");
      return false;
    }
    cumulative_block_weight = m_blocks_hash_check[height].second;
  }

  t = lattis::steady_now();
  std::uint64_t already_generated_coins = height ? m_db->get_block_already_generated_coins(height - 1) : 0;
  std::uint64_t base_reward = 0;
  if (!validate_miner_transaction(bl, cumulative_block_weight, fee_summary, base_reward, already_generated_coins,
                                  bvc.m_partial_block_reward, m_hard_fork->get_current_version())) {
    MCERROR("verify", "Block with id: " << id << " has incorrect miner transaction");
    bvc.m_verification_failed = true;
    return false;
  }
  const std::uint64_t t_validate_miner = lattis::milliseconds_since(t);
  const steady::time_point t_dummy_start = lattis::steady_now();
  const std::uint64_t t_dummy = lattis::milliseconds_since(t_dummy_start);

  difficulty_type cumulative_difficulty = current_diffic;
  if (height > 0) cumulative_difficulty += m_db->get_block_cumulative_difficulty(height - 1);
  already_generated_coins = base_reward < std::numeric_limits<std::uint64_t>::max() - already_generated_coins
                                ? already_generated_coins + base_reward
                                : std::numeric_limits<std::uint64_t>::max();
  rtxn.close();
  const std::uint64_t block_processing_time = lattis::milliseconds_since(block_start) + (precomputed ? m_prepare_pow_time : 0);

  if (bvc.m_verification_failed) {
    MERROR("Blocks that failed verification should not reach here");
    return false;
  }

  t = lattis::steady_now();
  // The chain height after the add: the block's own height plus one.
  const std::uint64_t new_height = height + 1;
  try {
    const std::uint64_t long_term_block_weight = get_next_long_term_block_weight(cumulative_block_weight);
    const blobdata block_blob = block_to_blob(bl);
    m_db->add_block(std::make_pair(bl, block_blob), cumulative_block_weight, long_term_block_weight,
                                 cumulative_difficulty, already_generated_coins, taken.txs);
  } catch (const std::exception& e) {
    MERROR("Error adding block with hash: " << id << " to blockchain, what = " << e.what());
    m_commit_batch = false;
    bvc.m_verification_failed = true;
    return false;
  }
  taken.stored();
  if (m_incoming_batch_open) {
    ++m_incoming_batch_added;
    for (std::size_t i = 0; i < taken.txs.size(); ++i)
      if (taken.records[i].from_pool) m_incoming_batch_pool_txs.push_back(taken.txs[i].first);
  }
  const std::uint64_t t_add_block = lattis::milliseconds_since(t);

  update_next_cumulative_weight_limit();

  MINFO("+++++ BLOCK SUCCESSFULLY ADDED\nid:\t" << id << "\nPoW:\t" << proof_of_work << "\nHEIGHT " << new_height - 1
                                              << ", difficulty:\t" << current_diffic << "\nblock reward: "
                                              << print_money(fee_summary + base_reward) << "("
                                              << print_money(base_reward) << " + " << print_money(fee_summary)
                                              << "), coinbase_weight: " << coinbase_weight
                                              << ", cumulative weight: " << cumulative_block_weight << ", "
                                              << block_processing_time << "("
                                              << t_difficulty << "/" << t_pow << ")ms");
  if (m_log_timings) {
    MINFO("Height: " << new_height << " coinbase weight: " << coinbase_weight << " cumm: " << cumulative_block_weight
                     << " p/t: " << block_processing_time << " (" << t_difficulty << "/" << t_pow << "/"
                     << t_checktx_version << "/" << t_timestamp << "/" << t_pre_validation << "/" << t_exists << "/"
                     << t_pool << "/" << t_dblspnd << "/" << t_dummy << "/" << t_validate_miner << "/" << t_add_block
                     << ")ms");
  }

  bvc.m_added_to_main_chain = true;
  ++m_blocks_since_sync;

  m_pool.on_blockchain_inc(new_height, id);
  get_difficulty_for_next_block();
  invalidate_block_template_cache();

  const std::uint8_t new_version = m_hard_fork->get_current_version();
  if (new_height != 1 && new_version != version) {
    MGINFO("Validating txpool for v" << unsigned(new_version));
    m_pool.validate(new_version);
  }

  notify_txpool_event(std::move(pool_events));
  // A reorganisation tells the listeners once, for all the blocks it added,
  // when it is done (or nothing, when it was undone).
  if (!m_switching_chains) {
    const crypto::hash seed = get_block_id_by_height(rx_seedheight(new_height));
    notify_miner_data(new_height, seed, id, already_generated_coins);
    for (const block_notify_t& notifier : m_block_listeners) notifier(new_height - 1, {&bl, 1});
    if (new_version >= 12) announce_main_seed(seed);
  }
  return true;
}

void Blockchain::notify_miner_data(std::uint64_t height, const crypto::hash& seed_hash, const crypto::hash& prev_id,
                                   std::uint64_t already_generated_coins) {
  if (m_miner_listeners.empty()) return;
  const std::uint8_t major_version = m_hard_fork->get_ideal_version_for_height(height);
  const difficulty_type diff = get_difficulty_for_next_block();
  const std::uint64_t median_weight = m_current_weight_median;
  std::vector<tx_block_template_backlog_entry> tx_backlog;
  m_pool.get_block_template_backlog(tx_backlog, false);
  for (const miner_notify_t& notifier : m_miner_listeners)
    notifier(major_version, height, prev_id, seed_hash, diff, median_weight, already_generated_coins, tx_backlog);
}

}  // namespace nodara
