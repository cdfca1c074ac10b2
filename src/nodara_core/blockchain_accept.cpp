// The main road of the node: every block enters through add_new_block. A
// block that extends the top is checked in a fixed order (parent, version,
// timestamp, difficulty and proof of work, checkpoint, miner transaction form,
// supplement), its transactions are taken out of the pool or the supplement
// and their inputs checked, the miner transaction's amounts are checked
// against the reward, and only then is it stored; the pool and the caches
// follow, and every listener is told once the store holds the block (for a
// block of an incoming batch, when the batch commits). A block whose parent
// is not the top goes to the alternative-chain handling.
//
// Transactions taken from the pool go back to it on every failure, an
// exception included: a block that fails must not lose them.
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/db_txn_scope.h"
#include "clock_seam.h"
#include "common/perf_timer.h"
#include "crypto/rx_slow_hash.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/blocks_ahead_of_clock.h"
#include "nodara_core/failure_of.h"
#include "nodara_core/main_seed.h"
#include "nodara_core/refusal.h"
#include "nodara_core/tx_verification_utils.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

using steady = std::chrono::steady_clock;

// The transactions a block took out of the pool. Unless the block is stored,
// they go back to the pool when this leaves its scope, whatever the way out.
class taken_transactions {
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
                         /*relayed=*/true, m_version, m_version))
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
  lattis::scoped_lock lock(m_chain_lock);
  db_rtxn_scope rtxn(*m_db);

  int where = 0;
  if (have_block_unlocked(id, &where)) {
    MTRACE("block with id = " << id << " already exists");
    bvc.m_already_exists = true;
    if (where == 2) return refused(bvc);  // known as invalid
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
    bvc.m_missing_txs = true;
    if (extra.txs_by_txid.size() < bl.tx_hashes.size())
      return REFUSE(bvc, Debug, "blockchain",
                    "Block with id: " << id << " has at least one unknown transaction with id: " << tx_id);
    return REFUSE(bvc, Error, "verify",
                  "Block with id: " << id << " has at least one unknown transaction with id: " << tx_id);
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

// Adding one block to the top of the main chain, as the steps of
// handle_block_to_main_chain in their order: each step takes the block and
// what the earlier steps found, and returns what it finds; a refusal sets the
// verification context's flags and ends the driver with false. The block, its
// id and the context are fixed for the whole add; the timings are the one
// record every step writes into, for the closing log lines.
class Blockchain::main_chain_add {
 public:
  // Where the block goes: found by the first step, read by the later ones.
  struct position {
    std::uint64_t height = 0;  // the block's height: the chain height before the add
    std::uint8_t version = 0;  // the fork version in force before the block
  };
  // What the proof-of-work check found.
  struct proof {
    crypto::hash proof_of_work{};  // all 0xff when the block is trusted on its id
    // The block's id is the compiled-in one of its height: no proof of work,
    // supplement check or input checks.
    bool fast_check = false;
    bool precomputed = false;  // the hash came from the batch's table
  };
  // The block's transactions as taken, summed with its miner transaction;
  // returned whole by the step that takes them, read by the later ones.
  struct tx_sums {
    std::size_t coinbase_weight = 0;  // the miner transaction's weight alone
    std::size_t summed_weight = 0;    // the miner transaction's weight and every transaction's
    std::uint64_t fee_summary = 0;    // the fees of every transaction
    std::size_t pruned_txs = 0;       // the transactions taken pruned, whose full weight is unknown
    std::vector<txpool_event> pool_events;  // one per transaction taken from the supplement
  };
  // What the miner transaction was checked against; returned by its check.
  struct reward {
    std::uint64_t base_reward = 0;   // the reward without the fees, found by the check
    std::uint64_t coins_before = 0;  // generated up to the parent
  };
  // The chain's totals with the block on it, summed once the block passed
  // every check and stored with it.
  struct totals {
    difficulty_type cumulative_difficulty = 0;  // the parent's and the block's difficulty
    std::uint64_t coins_after = 0;  // up to and including the block, held at 2^64 - 1
  };
  // Milliseconds the steps took, each set when its step passes.
  struct timings {
    std::uint64_t checktx_version = 0;  // the parent and version checks
    std::uint64_t timestamp = 0;
    std::uint64_t difficulty = 0;
    std::uint64_t pow = 0;  // with the batch's share when the hash was precomputed
    std::uint64_t pre_validation = 0;  // the miner transaction's form and the supplement
    // Summed over the block's transactions: the store's look-up, the take
    // from the pool or the supplement, the input checks.
    std::uint64_t exists = 0, pool = 0, dblspnd = 0;
    std::uint64_t validate_miner = 0;
    // Times no work: it holds its field of the timings line, so that whoever
    // reads that line by position finds the fields after it in their places.
    std::uint64_t dummy = 0;
    std::uint64_t add_block = 0;
    // From before the chain lock to the chain's totals, with the batch's
    // share when the hash was precomputed.
    std::uint64_t block_processing = 0;
  };

  main_chain_add(Blockchain& chain, const block& bl, const crypto::hash& id, block_verification_context& bvc,
                 steady::time_point block_start)
      : m_chain(chain), m_bl(bl), m_id(id), m_bvc(bvc), m_block_start(block_start) {}
  // The driver; the chain lock is held.
  bool run(pool_supplement& extra);

 private:
  std::optional<position> check_parent_and_version();
  // The timestamp's rules. A block refused only for lying beyond this node's
  // clock plus FUTURE_TIME_LIMIT goes on to the proof of work, which tells
  // whether its sender is to blame: m_ahead_by says so.
  bool check_timestamp();
  // The difficulty the block must meet; 0 (logged) only on an internal
  // failure, which sets no flag.
  difficulty_type find_difficulty();
  std::optional<proof> check_pow_and_checkpoint(const position& at, difficulty_type difficulty)
      LATTIS_REQUIRES(m_chain.m_chain_lock);
  bool prevalidate(const position& at, bool fast_check, pool_supplement& extra);
  std::optional<tx_sums> take_block_txs(bool fast_check, pool_supplement& extra, taken_transactions& taken)
      LATTIS_REQUIRES(m_chain.m_chain_lock);
  // The weight the block is checked and stored with: its transactions' sum,
  // or the compiled-in weight of a block holding pruned transactions (none
  // when there is no such weight).
  std::optional<std::size_t> block_weight(const position& at, const tx_sums& sums) const
      LATTIS_REQUIRES(m_chain.m_chain_lock);
  std::optional<reward> check_miner_tx(const position& at, std::size_t weight, std::uint64_t fee_summary);
  totals sum_totals(const position& at, difficulty_type difficulty, const reward& paid) const;
  bool store(std::size_t weight, const totals& with_block, taken_transactions& taken)
      LATTIS_REQUIRES(m_chain.m_chain_lock);
  // The lines saying the block was added, with its figures and timings.
  std::vector<std::string> added_lines(const position& at, difficulty_type difficulty, const proof& work,
                                       std::size_t weight, const tx_sums& sums, const reward& paid) const;
  // The block is on the chain: the pool and the caches follow now, the lines
  // and the listeners once the store holds the block.
  void announce(const position& at, std::vector<std::string>&& added_lines, std::vector<txpool_event>&& pool_events,
                std::uint64_t coins_after) LATTIS_REQUIRES(m_chain.m_chain_lock);
  // The lines, the pool events and what the miner, block and seed listeners
  // hear of the block, read now and told by the news returned.
  std::function<void()> news_of_block(std::uint64_t new_height, std::uint8_t new_version,
                                      std::vector<std::string>&& added_lines, std::vector<txpool_event>&& pool_events,
                                      std::uint64_t coins_after) LATTIS_REQUIRES(m_chain.m_chain_lock);

  Blockchain& m_chain;
  const block& m_bl;
  const crypto::hash& m_id;
  block_verification_context& m_bvc;
  const steady::time_point m_block_start;  // taken before the chain lock
  timings m_timings;
  // Set by check_timestamp when the block's only fault so far is to lie this
  // many seconds ahead of the local clock.
  std::optional<std::uint64_t> m_ahead_by;
};

bool Blockchain::handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                            pool_supplement& extra) {
  MTRACE("Blockchain::handle_block_to_main_chain");
  const steady::time_point block_start = lattis::steady_now();
  lattis::scoped_lock lock(m_chain_lock);
  return main_chain_add(*this, bl, id, bvc, block_start).run(extra);
}

bool Blockchain::main_chain_add::run(pool_supplement& extra) {
  m_chain.m_chain_lock.assert_held();
  db_rtxn_scope rtxn(*m_chain.m_db);
  const std::optional<position> at = check_parent_and_version();
  if (!at) return false;
  if (!check_timestamp()) return false;
  const difficulty_type difficulty = find_difficulty();
  if (!difficulty) return false;
  const std::optional<proof> work = check_pow_and_checkpoint(*at, difficulty);
  if (m_ahead_by) return refuse_ahead_of_clock(m_bvc, work.has_value());
  if (!work) return false;

  if (!prevalidate(*at, work->fast_check, extra)) return false;

  taken_transactions taken(m_chain.m_pool, at->version);
  std::optional<tx_sums> sums = take_block_txs(work->fast_check, extra, taken);
  if (!sums) return false;  // `taken` gives them back
  const std::optional<std::size_t> weight = block_weight(*at, *sums);
  if (!weight) return false;
  const std::optional<reward> paid = check_miner_tx(*at, *weight, sums->fee_summary);
  if (!paid) return false;
  const totals with_block = sum_totals(*at, difficulty, *paid);
  rtxn.close();
  m_timings.block_processing =
      lattis::milliseconds_since(m_block_start) + (work->precomputed ? m_chain.m_prepare_pow_time : 0);

  if (m_bvc.m_verification_failed) {
    MERROR("Blocks that failed verification should not reach here");
    return false;
  }
  if (!store(*weight, with_block, taken)) return false;
  m_chain.update_next_cumulative_weight_limit();
  announce(*at, added_lines(*at, difficulty, *work, *weight, *sums, *paid), std::move(sums->pool_events),
           with_block.coins_after);
  return true;
}

std::optional<Blockchain::main_chain_add::position> Blockchain::main_chain_add::check_parent_and_version() {
  const steady::time_point t = lattis::steady_now();
  std::uint64_t top_height = 0;
  const crypto::hash top_hash = m_chain.get_tail_id(top_height);
  position at;
  at.height = top_height + 1;
  if (m_bl.prev_id != top_hash)
    return REFUSE(m_bvc, Error, "verify",
                  "Block with id: " << m_id << "\nhas wrong prev_id: " << m_bl.prev_id << "\nexpected: " << top_hash);

  static std::atomic<bool> seen_future_version{false};
  const HardFork& hard_fork = *m_chain.m_hard_fork;
  if (m_bl.major_version > hard_fork.get_ideal_version() && !seen_future_version.exchange(true)) {
    const std::string stars(70, '*');
    MCLOG_RED(el::Level::Warning, "global", stars);
    MCLOG_RED(el::Level::Warning, "global", "A block was seen on the network with a version higher than the last");
    MCLOG_RED(el::Level::Warning, "global", "known one. This may be an old version of the daemon, and a software");
    MCLOG_RED(el::Level::Warning, "global", "update may be required to sync further. Try running: update check");
    MCLOG_RED(el::Level::Warning, "global", stars);
  }

  at.version = hard_fork.get_current_version();
  if (!hard_fork.check(m_bl))
    return REFUSE(m_bvc, Error, "verify",
                  "Block with id: " << m_id << "\nhas old version: " << unsigned(m_bl.major_version)
                                    << "\ncurrent: " << unsigned(at.version));
  m_timings.checktx_version = lattis::milliseconds_since(t);
  return at;
}

bool Blockchain::main_chain_add::check_timestamp() {
  const steady::time_point t = lattis::steady_now();
  if (!m_chain.check_block_timestamp_main_chain(m_bl)) {
    REFUSE(m_bvc, Error, "verify", "Block with id: " << m_id << "\nhas invalid timestamp: " << m_bl.timestamp);
    m_ahead_by = lead_beyond_future_limit(m_bl);
    return m_ahead_by.has_value();
  }
  m_timings.timestamp = lattis::milliseconds_since(t);
  return true;
}

difficulty_type Blockchain::main_chain_add::find_difficulty() {
  const steady::time_point t = lattis::steady_now();
  const difficulty_type difficulty = m_chain.get_difficulty_for_next_block();
  if (!difficulty) {
    MERROR("!!!!!!!!! difficulty overhead !!!!!!!!!");
    return 0;
  }
  m_timings.difficulty = lattis::milliseconds_since(t);
  return difficulty;
}

// Proof of work: a block of the compiled-in area is trusted on its id.
std::optional<Blockchain::main_chain_add::proof> Blockchain::main_chain_add::check_pow_and_checkpoint(
    const position& at, difficulty_type difficulty) {
  const steady::time_point t = lattis::steady_now();
  const std::uint64_t height = at.height;
  const std::vector<std::pair<crypto::hash, std::uint64_t>>& expected_ids = m_chain.expected_block_ids();
  proof work;
  std::memset(work.proof_of_work.data, 0xff, sizeof(work.proof_of_work.data));
  bool verify_fully = true;
  if (height < expected_ids.size()) {
    const crypto::hash& expected = expected_ids[height].first;
    if (expected != crypto::hash{}) {
      verify_fully = false;
      if (m_id != expected)
        return REFUSE(m_bvc, Error, "verify", "Block with id is INVALID: " << m_id << ", expected " << expected);
      work.fast_check = true;
    } else {
      MCINFO("verify", "No pre-validated hash at height " << height << ", verifying fully");
    }
  }
  if (verify_fully) {
    const auto precomputed_hash = m_chain.m_batch.pow_hashes.find(m_id);
    if (precomputed_hash != m_chain.m_batch.pow_hashes.end()) {
      work.proof_of_work = precomputed_hash->second;
      work.precomputed = true;
    } else {
      try {
        work.proof_of_work = block_pow_hash(m_chain.m_pow_hash, &m_chain, m_bl, height, nullptr);
      } catch (const pow_hash_unavailable&) {
        m_chain.note_pow_hash_unavailable(m_bvc, m_id);
        return std::nullopt;
      }
    }
    if (!check_hash(work.proof_of_work, difficulty)) {
      m_bvc.m_bad_pow = true;
      return REFUSE(m_bvc, Error, "verify",
                    "Block with id: " << m_id << "\ndoes not have enough proof of work: " << work.proof_of_work
                                      << " at height " << height << ", unexpected difficulty: " << difficulty);
    }
  }
  if (m_chain.m_checkpoints.is_height_covered(height) && !m_chain.m_checkpoints.check_block(height, m_id))
    return REFUSE(m_bvc, Error, "blockchain", "CHECKPOINT VALIDATION FAILED");
  m_timings.pow = lattis::milliseconds_since(t);
  if (work.precomputed) m_timings.pow += m_chain.m_prepare_pow_time;
  return work;
}

// The miner transaction's form and, unless the block is trusted on its id,
// the supplement's transactions.
bool Blockchain::main_chain_add::prevalidate(const position& at, bool fast_check, pool_supplement& extra) {
  const steady::time_point t = lattis::steady_now();
  if (!m_chain.prevalidate_miner_transaction(m_bl, at.height, at.version))
    return REFUSE(m_bvc, Error, "verify", "Block with id: " << m_id << " failed to pass prevalidation");
  if (!fast_check) {
    tx_verification_context tvc{};
    if (!ver_non_input_consensus(extra, tvc, at.version))
      return REFUSE(m_bvc, Error, "verify",
                    "Pool supplement provided for block with id: " << m_id << " failed to pass validation");
  }
  m_timings.pre_validation = lattis::milliseconds_since(t);
  return true;
}

std::optional<Blockchain::main_chain_add::tx_sums> Blockchain::main_chain_add::take_block_txs(
    bool fast_check, pool_supplement& extra, taken_transactions& taken) {
  taken.txs.reserve(m_bl.tx_hashes.size());
  taken.records.reserve(m_bl.tx_hashes.size());
  tx_sums sums;
  sums.coinbase_weight = get_transaction_weight(m_bl.miner_tx);
  sums.summed_weight = sums.coinbase_weight;
  for (const crypto::hash& tx_id : m_bl.tx_hashes) {
    steady::time_point tt = lattis::steady_now();
    if (m_chain.m_db->tx_exists(tx_id))
      return REFUSE(m_bvc, Error, "blockchain",
                    "Block with id: " << m_id << " attempting to add transaction already in blockchain with id: "
                                      << tx_id);
    m_timings.exists += lattis::milliseconds_since(tt);

    tt = lattis::steady_now();
    // Taken into a local first: the lists of taken transactions and their
    // records always match, whatever the pool throws.
    main_chain_taken_tx tx;
    bool relayed = false, do_not_relay = false, double_spend_seen = false;
    const bool from_pool = m_chain.m_pool.take_tx(tx_id, tx.entry.first, tx.entry.second, tx.weight, tx.fee,
                                                  relayed, do_not_relay, double_spend_seen, tx.pruned,
                                                  /*suppress_missing_msg=*/true);
    if (!from_pool && !take_main_chain_tx_from_supplement(m_bl, m_id, tx_id, m_bvc, extra, tx, sums.pool_events))
      return std::nullopt;
    taken.txs.push_back(std::move(tx.entry));
    taken.records.push_back(taken_transactions::record{tx_id, tx.weight, from_pool});
    m_timings.pool += lattis::milliseconds_since(tt);

    if (!fast_check) {
      tt = lattis::steady_now();
      tx_verification_context tvc{};
      if (!m_chain.check_tx_inputs(taken.txs.back().first, tvc)) {
        MCERROR("verify", "Block with id: " << m_id << " has at least one transaction (id: " << tx_id
                                            << ") with wrong inputs.");
        m_chain.add_block_as_invalid(m_bl, m_id);
        return REFUSE(m_bvc, Error, "verify",
                      "Block with id " << m_id << " added as invalid because of wrong inputs in transactions");
      }
      m_timings.dblspnd += lattis::milliseconds_since(tt);
    }
    sums.summed_weight += tx.weight;
    sums.fee_summary += tx.fee;
    if (tx.pruned) ++sums.pruned_txs;
  }
  return sums;
}

// A pruned transaction's full weight is unknown: a block holding one takes
// its weight from the compiled-in data.
std::optional<std::size_t> Blockchain::main_chain_add::block_weight(const position& at, const tx_sums& sums) const {
  if (sums.pruned_txs == 0) return sums.summed_weight;
  const std::vector<std::pair<crypto::hash, std::uint64_t>>& expected_ids = m_chain.expected_block_ids();
  if (at.height >= expected_ids.size() || expected_ids[at.height].second == 0) {
    MERROR("Block at " << at.height << " is pruned, but we do not have a weight for it");
    return std::nullopt;
  }
  return expected_ids[at.height].second;
}

std::optional<Blockchain::main_chain_add::reward> Blockchain::main_chain_add::check_miner_tx(
    const position& at, std::size_t weight, std::uint64_t fee_summary) {
  const steady::time_point t = lattis::steady_now();
  reward paid;
  paid.coins_before = at.height ? m_chain.m_db->get_block_already_generated_coins(at.height - 1) : 0;
  if (!m_chain.validate_miner_transaction(m_bl, weight, fee_summary, paid.base_reward, paid.coins_before,
                                          m_bvc.m_partial_block_reward, m_chain.m_hard_fork->get_current_version()))
    return REFUSE(m_bvc, Error, "verify", "Block with id: " << m_id << " has incorrect miner transaction");
  m_timings.validate_miner = lattis::milliseconds_since(t);
  // The timings line's slot before the miner transaction's: two clock readings
  // in a row (about 0), so that the fields after it keep their positions.
  const steady::time_point t_dummy_start = lattis::steady_now();
  m_timings.dummy = lattis::milliseconds_since(t_dummy_start);
  return paid;
}

Blockchain::main_chain_add::totals Blockchain::main_chain_add::sum_totals(const position& at,
                                                                          difficulty_type difficulty,
                                                                          const reward& paid) const {
  totals with_block;
  with_block.cumulative_difficulty = difficulty;
  if (at.height > 0) with_block.cumulative_difficulty += m_chain.m_db->get_block_cumulative_difficulty(at.height - 1);
  with_block.coins_after = paid.base_reward < std::numeric_limits<std::uint64_t>::max() - paid.coins_before
                               ? paid.coins_before + paid.base_reward
                               : std::numeric_limits<std::uint64_t>::max();
  return with_block;
}

bool Blockchain::main_chain_add::store(std::size_t weight, const totals& with_block, taken_transactions& taken) {
  const steady::time_point t = lattis::steady_now();
  try {
    const std::uint64_t long_term_block_weight = m_chain.get_next_long_term_block_weight(weight);
    const blobdata block_blob = block_to_blob(m_bl);
    m_chain.m_db->add_block(std::make_pair(m_bl, block_blob), weight, long_term_block_weight,
                            with_block.cumulative_difficulty, with_block.coins_after, taken.txs);
  } catch (const std::exception& e) {
    const failure_kind kind = failure_of(e, *m_chain.m_db);
    m_chain.m_batch.failure = kind;
    if (kind == failure_kind::sender)
      return REFUSE(m_bvc, Error, "blockchain",
                    "Error adding block with hash: " << m_id << " to blockchain, what = " << e.what());
    // The machine could not store the block: nothing was found wrong with it.
    m_bvc.m_failure = kind;
    MERROR("Error adding block with hash: " << m_id << " to blockchain, what = " << e.what());
    return false;
  }
  taken.stored();
  if (m_chain.m_batch.open) {
    ++m_chain.m_batch.added;
    for (std::size_t i = 0; i < taken.txs.size(); ++i)
      if (taken.records[i].from_pool) m_chain.m_batch.pool_txs.push_back(taken.txs[i].first);
  }
  m_timings.add_block = lattis::milliseconds_since(t);
  return true;
}

std::vector<std::string> Blockchain::main_chain_add::added_lines(const position& at, difficulty_type difficulty,
                                                                const proof& work, std::size_t weight,
                                                                const tx_sums& sums, const reward& paid) const {
  const std::uint64_t new_height = at.height + 1;
  const timings& ms = m_timings;
  std::vector<std::string> lines;
  std::ostringstream added;
  added << "+++++ BLOCK SUCCESSFULLY ADDED\nid:\t" << m_id << "\nPoW:\t" << work.proof_of_work << "\nHEIGHT "
        << new_height - 1 << ", difficulty:\t" << difficulty
        << "\nblock reward: " << print_money(sums.fee_summary + paid.base_reward) << "("
        << print_money(paid.base_reward) << " + " << print_money(sums.fee_summary)
        << "), coinbase_weight: " << sums.coinbase_weight << ", cumulative weight: " << weight << ", "
        << ms.block_processing << "(" << ms.difficulty << "/" << ms.pow << ")ms";
  lines.push_back(added.str());
  if (m_chain.m_log_timings) {
    std::ostringstream timed;
    timed << "Height: " << new_height << " coinbase weight: " << sums.coinbase_weight << " cumm: " << weight
          << " p/t: " << ms.block_processing << " (" << ms.difficulty << "/" << ms.pow << "/" << ms.checktx_version
          << "/" << ms.timestamp << "/" << ms.pre_validation << "/" << ms.exists << "/" << ms.pool << "/"
          << ms.dblspnd << "/" << ms.dummy << "/" << ms.validate_miner << "/" << ms.add_block << ")ms";
    lines.push_back(timed.str());
  }
  return lines;
}

void Blockchain::main_chain_add::announce(const position& at, std::vector<std::string>&& added_lines,
                                          std::vector<txpool_event>&& pool_events, std::uint64_t coins_after) {
  const std::uint64_t new_height = at.height + 1;
  m_bvc.m_added_to_main_chain = true;
  ++m_chain.m_blocks_since_sync;

  m_chain.m_pool.on_blockchain_inc(new_height, m_id);
  m_chain.get_difficulty_for_next_block();
  m_chain.invalidate_block_template_cache();

  const std::uint8_t new_version = m_chain.m_hard_fork->get_current_version();
  if (new_height != 1 && new_version != at.version) {
    MGINFO("Validating txpool for v" << unsigned(new_version));
    m_chain.m_pool.validate(new_version);
  }

  m_chain.tell_when_stored(
      news_of_block(new_height, new_version, std::move(added_lines), std::move(pool_events), coins_after));
}

std::function<void()> Blockchain::main_chain_add::news_of_block(std::uint64_t new_height, std::uint8_t new_version,
                                                                std::vector<std::string>&& added_lines,
                                                                std::vector<txpool_event>&& pool_events,
                                                                std::uint64_t coins_after) {
  // What is told is read now, while the block is the top.
  std::function<void()> miner_news;
  std::vector<block> told_block;
  std::optional<crypto::hash> seed_announced;
  // A reorganisation tells the listeners once, for all the blocks it added,
  // when it is done (or nothing, when it was undone).
  if (!m_chain.m_switching_chains) {
    const crypto::hash seed = m_chain.get_block_id_by_height(rx_seedheight(new_height));
    miner_news = m_chain.miner_data_news(new_height, seed, m_id, coins_after);
    if (!m_chain.m_block_listeners.empty()) told_block.push_back(m_bl);
    if (new_version >= RANDOMX_MAJOR_VERSION) seed_announced = seed;
  }
  return [&chain = m_chain, new_height, lines = std::move(added_lines), events = std::move(pool_events),
          miner_news = std::move(miner_news), told_block = std::move(told_block), seed_announced]() mutable {
    chain.m_chain_lock.assert_held();  // told under the chain lock (tell_when_stored)
    for (const std::string& line : lines) MINFO(line);
    chain.notify_txpool_event(std::move(events));
    if (miner_news) miner_news();
    if (!told_block.empty())
      for (const block_notify_t& notifier : chain.m_block_listeners) notifier(new_height - 1, {told_block.data(), 1});
    if (seed_announced) announce_main_seed(*seed_announced);
  };
}

bool Blockchain::note_pow_hash_unavailable(block_verification_context& bvc, const crypto::hash& id) {
  m_batch.failure = failure_kind::machine;
  bvc.m_failure = failure_kind::machine;
  MERROR("Block " << id << " not added: its proof-of-work hash could not be computed on this machine");
  return false;
}

std::function<void()> Blockchain::miner_data_news(std::uint64_t height, const crypto::hash& seed_hash,
                                                  const crypto::hash& prev_id, std::uint64_t already_generated_coins) {
  if (m_miner_listeners.empty()) return {};
  const std::uint8_t major_version = m_hard_fork->get_ideal_version_for_height(height);
  difficulty_type diff = 0;
  std::vector<tx_block_template_backlog_entry> tx_backlog;
  try {
    diff = get_difficulty_for_next_block();
    m_pool.get_block_template_backlog(tx_backlog, /*include_sensitive=*/false);
  } catch (const std::exception& e) {
    // The new top is in the store batch already: a failed read says nothing
    // about it, and its miners hear nothing rather than a wrong backlog.
    MERROR("The miner data of height " << height << " could not be read: " << e.what());
    return {};
  }
  const std::uint64_t median_weight = m_current_weight_median;
  return [this, major_version, height, prev_id, seed_hash, diff, median_weight, already_generated_coins,
          tx_backlog = std::move(tx_backlog)] {
    m_chain_lock.assert_held();  // told under the chain lock (tell_when_stored)
    for (const miner_notify_t& notifier : m_miner_listeners)
      notifier(major_version, height, prev_id, seed_hash, diff, median_weight, already_generated_coins, tx_backlog);
  };
}

void Blockchain::tell_when_stored(std::function<void()> news) {
  m_chain_lock.assert_held();
  if (m_batch.open)
    m_batch.news.push_back(std::move(news));
  else
    news();
}

void Blockchain::end_batch_news(bool committed) {
  m_chain_lock.assert_held();
  std::vector<std::function<void()>> news;
  news.swap(m_batch.news);
  if (!committed) return;
  for (std::function<void()>& told : news) {
    try {
      told();
    } catch (const std::exception& e) {
      MERROR("A listener of a stored block failed: " << e.what());
    }
  }
}

}  // namespace nodara
