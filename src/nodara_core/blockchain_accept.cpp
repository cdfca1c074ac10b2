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

}  // namespace

// The transactions a block took out of the pool. Unless the block is stored,
// they go back to the pool when this leaves its scope, whatever the way out.
class Blockchain::taken_transactions {
 public:
  struct record {
    crypto::hash id;
    std::uint64_t weight;
    bool from_pool;
  };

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
  std::vector<record> records;

 private:
  tx_memory_pool& m_pool;
  std::uint8_t m_version;
  bool m_stored = false;
};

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

// What the steps of adding a block to the top share: the chain position read
// once at the start, the checks' results the later steps use, the sums of the
// block's transactions and the timings the closing log line reports.
struct Blockchain::main_chain_add {
  steady::time_point block_start;
  std::uint64_t height = 0;  // the chain height before the add
  std::uint8_t version = 0;
  difficulty_type current_diffic = 0;
  crypto::hash proof_of_work{};
  bool fast_check = false;
  bool precomputed = false;
  std::size_t coinbase_weight = 0;
  std::size_t cumulative_block_weight = 0;
  std::uint64_t fee_summary = 0;
  std::size_t pruned_txs = 0;
  std::vector<txpool_event> pool_events;
  std::uint64_t base_reward = 0;
  std::uint64_t already_generated_coins = 0;
  difficulty_type cumulative_difficulty = 0;
  std::uint64_t new_height = 0;  // the chain height after the add

  std::uint64_t t_checktx_version = 0, t_timestamp = 0, t_difficulty = 0, t_pow = 0, t_pre_validation = 0;
  std::uint64_t t_exists = 0, t_pool = 0, t_dblspnd = 0, t_validate_miner = 0, t_dummy = 0, t_add_block = 0;
  std::uint64_t block_processing_time = 0;
};

bool Blockchain::handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                            pool_supplement& extra) {
  MTRACE("Blockchain::handle_block_to_main_chain");
  main_chain_add add;
  add.block_start = lattis::steady_now();
  std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
  read_txn_scope rtxn(*m_db);

  if (!check_main_chain_parent_and_version(bl, id, bvc, add)) return false;
  if (!check_main_chain_timestamp(bl, id, bvc, add)) return false;
  if (!find_main_chain_difficulty(add)) return false;
  if (!check_main_chain_pow_and_checkpoint(bl, id, bvc, add)) return false;

  const steady::time_point t = lattis::steady_now();
  if (!prevalidate_main_chain_block(bl, id, bvc, extra, add)) return false;
  taken_transactions taken(m_pool, add.version);
  taken.txs.reserve(bl.tx_hashes.size());
  taken.records.reserve(bl.tx_hashes.size());
  add.t_pre_validation = lattis::milliseconds_since(t);

  if (!take_main_chain_block_txs(bl, id, bvc, extra, add, taken)) return false;  // `taken` gives them back
  if (!use_compiled_in_weight_of_pruned_block(add)) return false;
  if (!check_main_chain_miner_tx(bl, id, bvc, add)) return false;
  sum_main_chain_totals(add);
  rtxn.close();
  add.block_processing_time =
      lattis::milliseconds_since(add.block_start) + (add.precomputed ? m_prepare_pow_time : 0);

  if (bvc.m_verification_failed) {
    MERROR("Blocks that failed verification should not reach here");
    return false;
  }
  if (!store_main_chain_block(bl, id, bvc, add, taken)) return false;
  update_next_cumulative_weight_limit();
  log_main_chain_block_added(id, add);
  announce_main_chain_block(bl, id, bvc, add);
  return true;
}

bool Blockchain::check_main_chain_parent_and_version(const block& bl, const crypto::hash& id,
                                                     block_verification_context& bvc, main_chain_add& add) {
  const steady::time_point t = lattis::steady_now();
  std::uint64_t top_height = 0;
  const crypto::hash top_hash = get_tail_id(top_height);
  add.height = top_height + 1;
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

  add.version = m_hard_fork->get_current_version();
  if (!m_hard_fork->check(bl)) {
    MCERROR("verify", "Block with id: " << id << "\nhas old version: " << unsigned(bl.major_version)
                                        << "\ncurrent: " << unsigned(add.version));
    bvc.m_verification_failed = true;
    return false;
  }
  add.t_checktx_version = lattis::milliseconds_since(t);
  return true;
}

bool Blockchain::check_main_chain_timestamp(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                            main_chain_add& add) {
  const steady::time_point t = lattis::steady_now();
  if (!check_block_timestamp_main_chain(bl)) {
    MCERROR("verify", "Block with id: " << id << "\nhas invalid timestamp: " << bl.timestamp);
    bvc.m_verification_failed = true;
    return false;
  }
  add.t_timestamp = lattis::milliseconds_since(t);
  return true;
}

bool Blockchain::find_main_chain_difficulty(main_chain_add& add) {
  const steady::time_point t = lattis::steady_now();
  add.current_diffic = get_difficulty_for_next_block();
  if (!add.current_diffic) {
    MERROR("!!!!!!!!! difficulty overhead !!!!!!!!!");
    return false;
  }
  add.t_difficulty = lattis::milliseconds_since(t);
  return true;
}

// Proof of work: a block of the compiled-in area is trusted on its id.
bool Blockchain::check_main_chain_pow_and_checkpoint(const block& bl, const crypto::hash& id,
                                                     block_verification_context& bvc, main_chain_add& add) {
  const steady::time_point t = lattis::steady_now();
  const std::uint64_t height = add.height;
  std::memset(add.proof_of_work.data, 0xff, sizeof(add.proof_of_work.data));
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
      add.fast_check = true;
    } else {
      MCINFO("verify", "No pre-validated hash at height " << height << ", verifying fully");
    }
  }
  if (verify_fully) {
    const auto precomputed_hash = m_pow_hash_table.find(id);
    if (precomputed_hash != m_pow_hash_table.end()) {
      add.proof_of_work = precomputed_hash->second;
      add.precomputed = true;
    } else {
      add.proof_of_work = block_pow_hash(m_pow_hash, this, bl, height, nullptr);
    }
    if (!check_hash(add.proof_of_work, add.current_diffic)) {
      MCERROR("verify", "Block with id: " << id << "\ndoes not have enough proof of work: " << add.proof_of_work
                                          << " at height " << height
                                          << ", unexpected difficulty: " << add.current_diffic);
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
  add.t_pow = lattis::milliseconds_since(t);
  if (add.precomputed) add.t_pow += m_prepare_pow_time;
  return true;
}

bool Blockchain::prevalidate_main_chain_block(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                              pool_supplement& extra, main_chain_add& add) {
  if (!prevalidate_miner_transaction(bl, add.height, add.version)) {
    MCERROR("verify", "Block with id: " << id << " failed to pass prevalidation");
    bvc.m_verification_failed = true;
    return false;
  }
  if (!add.fast_check) {
    tx_verification_context tvc{};
    if (!ver_non_input_consensus(extra, tvc, add.version)) {
      MCERROR("verify", "Pool supplement provided for block with id: " << id << " failed to pass validation");
      bvc.m_verification_failed = true;
      return false;
    }
  }
  add.coinbase_weight = get_transaction_weight(bl.miner_tx);
  add.cumulative_block_weight = add.coinbase_weight;
  return true;
}

namespace {

// A transaction of a block, as taken from the pool or the supplement.
struct main_chain_taken_tx {
  std::pair<transaction, blobdata> entry;
  std::size_t weight = 0;
  std::uint64_t fee = 0;
  bool pruned = false;
};

// A transaction the pool does not hold comes from the supplement, or the
// block cannot be added yet.
bool take_main_chain_tx_from_supplement(const block& bl, const crypto::hash& id, const crypto::hash& tx_id,
                                        block_verification_context& bvc, pool_supplement& extra,
                                        main_chain_taken_tx& tx, std::vector<txpool_event>& pool_events) {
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
  tx.entry.first = supplied->second.first;
  tx.entry.second = supplied->second.second;
  tx.pruned = tx.entry.first.pruned;
  tx.weight = tx.pruned ? get_pruned_transaction_weight(tx.entry.first)
                        : get_transaction_weight(tx.entry.first, tx.entry.second.size());
  tx.fee = get_tx_fee(tx.entry.first);
  extra.txs_by_txid.erase(supplied);
  pool_events.push_back(txpool_event{tx.entry.first, tx_id, tx.entry.second.size(), tx.weight, true});
  return true;
}

}  // namespace

bool Blockchain::take_main_chain_block_txs(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                           pool_supplement& extra, main_chain_add& add, taken_transactions& taken) {
  for (const crypto::hash& tx_id : bl.tx_hashes) {
    steady::time_point tt = lattis::steady_now();
    if (m_db->tx_exists(tx_id)) {
      MERROR("Block with id: " << id << " attempting to add transaction already in blockchain with id: " << tx_id);
      bvc.m_verification_failed = true;
      return false;
    }
    add.t_exists += lattis::milliseconds_since(tt);

    tt = lattis::steady_now();
    // Taken into a local first: the lists of taken transactions and their
    // records always match, whatever the pool throws.
    main_chain_taken_tx tx;
    bool relayed = false, do_not_relay = false, double_spend_seen = false;
    const bool from_pool = m_pool.take_tx(tx_id, tx.entry.first, tx.entry.second, tx.weight, tx.fee, relayed,
                                          do_not_relay, double_spend_seen, tx.pruned, true);
    if (!from_pool && !take_main_chain_tx_from_supplement(bl, id, tx_id, bvc, extra, tx, add.pool_events))
      return false;
    taken.txs.push_back(std::move(tx.entry));
    taken.records.push_back(taken_transactions::record{tx_id, tx.weight, from_pool});
    add.t_pool += lattis::milliseconds_since(tt);

    if (!add.fast_check) {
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
      add.t_dblspnd += lattis::milliseconds_since(tt);
    }
    add.cumulative_block_weight += tx.weight;
    add.fee_summary += tx.fee;
    if (tx.pruned) ++add.pruned_txs;
  }
  return true;
}

// A pruned transaction's full weight is unknown: a block holding one takes
// its weight from the compiled-in data.
bool Blockchain::use_compiled_in_weight_of_pruned_block(main_chain_add& add) {
  if (add.pruned_txs > 0) {
    if (add.height >= m_blocks_hash_check.size() || m_blocks_hash_check[add.height].second == 0) {
      MERROR("Block at " << add.height << " is pruned, but we do not have a weight for it");
      return false;
    }
    add.cumulative_block_weight = m_blocks_hash_check[add.height].second;
  }
  return true;
}

bool Blockchain::check_main_chain_miner_tx(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                           main_chain_add& add) {
  const steady::time_point t = lattis::steady_now();
  add.already_generated_coins = add.height ? m_db->get_block_already_generated_coins(add.height - 1) : 0;
  if (!validate_miner_transaction(bl, add.cumulative_block_weight, add.fee_summary, add.base_reward,
                                  add.already_generated_coins, bvc.m_partial_block_reward,
                                  m_hard_fork->get_current_version())) {
    MCERROR("verify", "Block with id: " << id << " has incorrect miner transaction");
    bvc.m_verification_failed = true;
    return false;
  }
  add.t_validate_miner = lattis::milliseconds_since(t);
  const steady::time_point t_dummy_start = lattis::steady_now();
  add.t_dummy = lattis::milliseconds_since(t_dummy_start);
  return true;
}

// The chain's totals once the block is on it.
void Blockchain::sum_main_chain_totals(main_chain_add& add) {
  add.cumulative_difficulty = add.current_diffic;
  if (add.height > 0) add.cumulative_difficulty += m_db->get_block_cumulative_difficulty(add.height - 1);
  const std::uint64_t generated = add.already_generated_coins;
  add.already_generated_coins = add.base_reward < std::numeric_limits<std::uint64_t>::max() - generated
                                    ? generated + add.base_reward
                                    : std::numeric_limits<std::uint64_t>::max();
}

bool Blockchain::store_main_chain_block(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                        main_chain_add& add, taken_transactions& taken) {
  const steady::time_point t = lattis::steady_now();
  add.new_height = add.height + 1;
  try {
    const std::uint64_t long_term_block_weight = get_next_long_term_block_weight(add.cumulative_block_weight);
    const blobdata block_blob = block_to_blob(bl);
    m_db->add_block(std::make_pair(bl, block_blob), add.cumulative_block_weight, long_term_block_weight,
                    add.cumulative_difficulty, add.already_generated_coins, taken.txs);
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
  add.t_add_block = lattis::milliseconds_since(t);
  return true;
}

void Blockchain::log_main_chain_block_added(const crypto::hash& id, const main_chain_add& add) const {
  MINFO("+++++ BLOCK SUCCESSFULLY ADDED\nid:\t" << id << "\nPoW:\t" << add.proof_of_work << "\nHEIGHT "
                                              << add.new_height - 1 << ", difficulty:\t" << add.current_diffic
                                              << "\nblock reward: " << print_money(add.fee_summary + add.base_reward)
                                              << "(" << print_money(add.base_reward) << " + "
                                              << print_money(add.fee_summary)
                                              << "), coinbase_weight: " << add.coinbase_weight
                                              << ", cumulative weight: " << add.cumulative_block_weight << ", "
                                              << add.block_processing_time << "(" << add.t_difficulty << "/"
                                              << add.t_pow << ")ms");
  if (m_log_timings) {
    MINFO("Height: " << add.new_height << " coinbase weight: " << add.coinbase_weight
                     << " cumm: " << add.cumulative_block_weight << " p/t: " << add.block_processing_time << " ("
                     << add.t_difficulty << "/" << add.t_pow << "/" << add.t_checktx_version << "/" << add.t_timestamp
                     << "/" << add.t_pre_validation << "/" << add.t_exists << "/" << add.t_pool << "/"
                     << add.t_dblspnd << "/" << add.t_dummy << "/" << add.t_validate_miner << "/" << add.t_add_block
                     << ")ms");
  }
}

// The block is on the chain: the pool, the caches and the listeners follow.
void Blockchain::announce_main_chain_block(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                           main_chain_add& add) {
  const std::uint64_t new_height = add.new_height;
  bvc.m_added_to_main_chain = true;
  ++m_blocks_since_sync;

  m_pool.on_blockchain_inc(new_height, id);
  get_difficulty_for_next_block();
  invalidate_block_template_cache();

  const std::uint8_t new_version = m_hard_fork->get_current_version();
  if (new_height != 1 && new_version != add.version) {
    MGINFO("Validating txpool for v" << unsigned(new_version));
    m_pool.validate(new_version);
  }

  notify_txpool_event(std::move(add.pool_events));
  // A reorganisation tells the listeners once, for all the blocks it added,
  // when it is done (or nothing, when it was undone).
  if (!m_switching_chains) {
    const crypto::hash seed = get_block_id_by_height(rx_seedheight(new_height));
    notify_miner_data(new_height, seed, id, add.already_generated_coins);
    for (const block_notify_t& notifier : m_block_listeners) notifier(new_height - 1, {&bl, 1});
    if (new_version >= 12) announce_main_seed(seed);
  }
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
