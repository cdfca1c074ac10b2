// Pruning of the LMDB store: the prunable parts of old transactions outside
// the store's stripe are deleted; the transactions of the chain's tip zone
// are tracked in txs_prunable_tip until they leave it. The worker writes in
// transactions of its own, begun as every writer's are (following a map
// another process grew) and each preceded by the map growth a transaction of
// its size may need: a growth cannot happen while the worker holds one.

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "clock_seam.h"
#include "common/pruning.h"
#include "nodara_basic/tx_parse.h"
#include "string_tools.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::find_duplicate;
using lmdb_detail::make_val;
using lmdb_detail::record_copy;
using lmdb_detail::throw0;
using lmdb_detail::u64_at;
using lmdb_detail::val_of;
using lmdb_format::tx_index;

namespace {

// Deletions between two commits of a long run.
constexpr std::uint64_t COMMIT_INTERVAL = 4096;
// Pages of the map one deletion may need: a copy of the leaf it deletes
// from and of the branch pages above it, in txs_prunable and in the tip
// table, and the free list's record of the pages it frees.
constexpr std::uint64_t PAGES_PER_DELETION = 8;

MDB_val pruning_seed_key() {
  return make_val(lmdb_format::PROPERTY_PRUNING_SEED, sizeof(lmdb_format::PROPERTY_PRUNING_SEED));
}

std::uint64_t prunable_pages(MDB_txn* txn, MDB_dbi dbi, std::uint64_t* page_size) {
  MDB_stat st;
  const int rc = mdb_stat(txn, dbi, &st);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to query m_txs_prunable: ", rc)));
  if (page_size) *page_size = st.ms_psize;
  return st.ms_branch_pages + st.ms_leaf_pages + st.ms_overflow_pages;
}

}  // namespace

namespace lmdb_pruning {

// The worker's own cursors, opened on its transaction (not the store's write
// transaction) and closed on every way out.
struct worker_cursors {
  MDB_cursor* pruned = nullptr;
  MDB_cursor* prunable = nullptr;
  MDB_cursor* tip = nullptr;
  MDB_cursor* indices = nullptr;

  ~worker_cursors() { close(); }
  void close() {
    for (MDB_cursor** c : {&pruned, &prunable, &tip, &indices}) {
      if (*c) mdb_cursor_close(*c);
      *c = nullptr;
    }
  }
  static void open(MDB_txn* txn, MDB_dbi dbi, MDB_cursor*& c, const char* name) {
    const int rc = mdb_cursor_open(txn, dbi, &c);
    if (rc) {
      c = nullptr;
      throw0(DB_ERROR(lmdb_error_message(std::string("Failed to open a cursor for ") + name + ": ", rc)));
    }
  }
};

// What a run counts for its closing line; the clock is read as the run begins.
struct prune_stats {
  std::uint64_t t0 = lattis::steady_ms();
  std::uint64_t n_total_records = 0, n_prunable_records = 0, n_pruned_records = 0;
  std::uint64_t n_bytes = 0;
  std::uint64_t page_size = 0;
  std::uint64_t pages0 = 0;
};

// One run of the worker: its statistics (first, so that its clock is read
// before the transaction waits to begin), its own write transaction and
// cursors (closed before the transaction ends on every way out), the seed and
// height the run prunes against, and what it found.
struct prune_pass {
  prune_stats stats;
  mdb_txn_safe txn;
  worker_cursors cur;
  bool checking = false;
  std::uint32_t pruning_seed = 0;
  std::uint64_t blockchain_height = 0;
  std::string seed_hex;
  std::uint64_t commit_counter = 0;
  std::uint64_t inconsistencies = 0;
};

}  // namespace lmdb_pruning

namespace {

using lmdb_pruning::prune_pass;

// The stripe the seed asks for; a seed of another base or beyond the stripes
// is refused.
std::uint32_t checked_pruning_stripe(std::uint32_t pruning_seed) {
  const std::uint32_t log_stripes = tools::get_pruning_log_stripes(pruning_seed);
  if (log_stripes && log_stripes != tools::PRUNING_LOG_STRIPES)
    throw0(DB_ERROR("Pruning seed not in range"));
  const std::uint32_t stripe = tools::get_pruning_stripe(pruning_seed);
  if (stripe > (1u << tools::PRUNING_LOG_STRIPES)) throw0(DB_ERROR("Pruning seed not in range"));
  return stripe;
}

// Deletes the prunable record the cursor stands on, counting it.
void delete_prunable_record(prune_pass& pass, const MDB_val& prunable_key, const MDB_val& prunable_value,
                            std::uint64_t block_height) {
  MDEBUG("Pruning at height " << block_height << "/" << pass.blockchain_height);
  pass.stats.n_bytes += prunable_key.mv_size + prunable_value.mv_size;
  const int rc = mdb_cursor_del(pass.cur.prunable, 0);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to delete transaction prunable data: ", rc)));
  ++pass.stats.n_pruned_records;
  ++pass.commit_counter;
}

// A transaction of the tip zone is tracked in txs_prunable_tip: a check
// reports one missing there, the other modes record it.
void track_tip_zone_tx(prune_pass& pass, const tx_index& ti, std::uint64_t block_height) {
  MDB_val tip_key = val_of(ti.data.tx_id);
  MDB_val tip_value = val_of(block_height);
  if (pass.checking) {
    const int rc = lmdb_detail::stored_get(pass.cur.tip, &tip_key, &tip_value, MDB_SET);
    if (rc && rc != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error_message("Error looking for transaction prunable data: ", rc)));
    if (rc == MDB_NOTFOUND) {
      MERROR("Transaction not found in prunable tip table for height " << block_height << "/"
                                                                        << pass.blockchain_height << ", seed "
                                                                        << pass.seed_hex);
      ++pass.inconsistencies;
    }
  } else {
    const int rc = mdb_cursor_put(pass.cur.tip, &tip_key, &tip_value, 0);
    if (rc && rc != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error_message("Failed to add transaction to the prunable tip table: ", rc)));
  }
}

// A transaction whose prunable data the stripe keeps: a check reports the
// data missing; the other modes leave it.
void check_prunable_kept(prune_pass& pass, const tx_index& ti, std::uint64_t block_height) {
  if (!pass.checking) return;
  MDB_val prunable_key = val_of(ti.data.tx_id);
  MDB_val prunable_value;
  const int rc = lmdb_detail::stored_get(pass.cur.prunable, &prunable_key, &prunable_value, MDB_SET);
  if (rc == MDB_NOTFOUND) {
    MERROR("Prunable data not found for unpruned height " << block_height << "/" << pass.blockchain_height
                                                            << ", seed " << pass.seed_hex);
    ++pass.inconsistencies;
  } else if (rc) {
    throw0(DB_ERROR(lmdb_error_message("Error looking for transaction prunable data: ", rc)));
  }
}

// A transaction whose prunable data the stripe drops: a check reports the
// data still there; the other modes delete it.
void prune_dropped_tx(prune_pass& pass, const tx_index& ti, std::uint64_t block_height) {
  MDB_val prunable_key = val_of(ti.data.tx_id);
  MDB_val prunable_value;
  const int rc = lmdb_detail::stored_get(pass.cur.prunable, &prunable_key, &prunable_value, MDB_SET);
  if (rc && rc != MDB_NOTFOUND)
    throw0(DB_ERROR(lmdb_error_message("Error looking for transaction prunable data: ", rc)));
  if (pass.checking) {
    if (rc == 0) {
      MERROR("Prunable data found for pruned height " << block_height << "/" << pass.blockchain_height
                                                        << ", seed " << pass.seed_hex);
      ++pass.inconsistencies;
    }
  } else {
    ++pass.stats.n_prunable_records;
    if (rc == MDB_NOTFOUND) {
      MDEBUG("Already pruned at height " << block_height << "/" << pass.blockchain_height);
    } else {
      delete_prunable_record(pass, prunable_key, prunable_value, block_height);
    }
  }
}

// The seed the run prunes with: the stored one, or one of `stripe` (a
// random stripe for 0) stored now when pruning begins; none, with `txn`
// aborted, when the store is not pruned and the run only updates or checks.
std::optional<std::uint32_t> settle_pruning_seed(mdb_txn_safe& txn, MDB_dbi properties, bool pruning,
                                                 std::uint32_t stripe) {
  MDB_val k = pruning_seed_key();
  MDB_val v;
  const int rc = lmdb_detail::stored_get(txn.m_txn, properties, &k, &v);
  if (rc == MDB_NOTFOUND) {
    if (!pruning) {
      txn.abort();
      MDEBUG("Pruning not enabled, nothing to do");
      return std::nullopt;
    }
    if (stripe == 0) stripe = tools::get_random_stripe();
    const std::uint32_t pruning_seed = tools::make_pruning_seed(stripe, tools::PRUNING_LOG_STRIPES);
    MDB_val seed_value = val_of(pruning_seed);
    if (mdb_put(txn.m_txn, properties, &k, &seed_value, 0)) throw0(DB_ERROR("Failed to save pruning seed"));
    return pruning_seed;
  }
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to retrieve or create pruning seed: ", rc)));
  if (v.mv_size != sizeof(std::uint32_t))
    throw0(DB_ERROR("Failed to retrieve or create pruning seed: unexpected value size"));
  std::uint32_t stored;
  std::memcpy(&stored, v.mv_data, sizeof(stored));
  if (stripe == 0) stripe = tools::get_pruning_stripe(stored);
  if (tools::get_pruning_stripe(stored) != stripe) throw0(DB_ERROR("Blockchain already pruned with different seed"));
  if (tools::get_pruning_log_stripes(stored) != tools::PRUNING_LOG_STRIPES)
    throw0(DB_ERROR("Blockchain already pruned with different base"));
  return tools::make_pruning_seed(stripe, tools::PRUNING_LOG_STRIPES);
}

// The run's closing line; the clock is read once the run has committed.
void log_prune_summary(bool checking, const lmdb_pruning::prune_stats& stats, std::uint64_t pages1) {
  const std::uint64_t t1 = lattis::steady_ms();
  MINFO((checking ? "Checked" : "Pruned")
        << " blockchain in " << t1 - stats.t0 << " ms: " << static_cast<float>(stats.n_bytes) / 1024.0f / 1024.0f
        << " MB (" << static_cast<float>(stats.page_size * (stats.pages0 - pages1)) / 1024.0f / 1024.0f
        << " MB) pruned in " << stats.n_pruned_records << " records (" << stats.pages0 - pages1 << "/"
        << stats.pages0 << " " << stats.page_size << " byte pages), " << stats.n_prunable_records << "/"
        << stats.n_total_records << " pruned records");
}

}  // namespace

// The steps of one run of prune_worker that reach the store, on the run's
// state: its transaction, cursors, seed and counts.
class BlockchainLMDB::prune_steps {
 public:
  prune_steps(BlockchainLMDB& db, prune_pass& pass) : m_db(db), m_pass(pass) {}
  // Grows the map when less is free than one of the worker's transactions
  // may need; called only while the worker holds no transaction.
  void grow_map_for_prune_txn();
  // Begins the run's transaction, following a growth by another process once.
  void begin_prune_txn();
  void open_prune_cursors(bool with_indices);
  // Commits the run's transaction and goes on in a fresh one.
  void prune_checkpoint(bool with_indices);
  // The update: prunes the transactions that left the tip zone, and forgets them there.
  void prune_tip_zone_leavers();
  // The pruning or check of every transaction.
  void walk_tx_indices();

 private:
  BlockchainLMDB& m_db;
  prune_pass& m_pass;
};

std::uint32_t BlockchainLMDB::get_blockchain_pruning_seed() const {
  LMDB_TRACE("get_blockchain_pruning_seed");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::properties);
  MDB_val key = pruning_seed_key();
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  if (rc == MDB_NOTFOUND) return 0;
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to retrieve pruning seed: ", rc)));
  if (value.mv_size != sizeof(std::uint32_t))
    throw0(DB_ERROR("Failed to retrieve or create pruning seed: unexpected value size"));
  std::uint32_t seed;
  std::memcpy(&seed, value.mv_data, sizeof(seed));
  return seed;
}

bool BlockchainLMDB::prune_blockchain(std::uint32_t pruning_seed) { return prune_worker(prune_mode_prune, pruning_seed); }

bool BlockchainLMDB::update_pruning() { return prune_worker(prune_mode_update, 0); }

bool BlockchainLMDB::check_pruning() { return prune_worker(prune_mode_check, 0); }

bool BlockchainLMDB::pruned_tx_is_v1(MDB_cursor* c, MDB_val* key) const {
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c, key, &value, MDB_SET);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to find transaction pruned data: ", rc)));
  if (value.mv_size == 0) throw0(DB_ERROR("Invalid transaction pruned data"));
  try {
    return is_v1_tx(blobdata_ref(static_cast<const std::uint8_t*>(value.mv_data), value.mv_size));
  } catch (const std::exception& e) {
    throw0(DB_ERROR(std::string("Invalid transaction pruned data: ") + e.what()));
  }
}

bool BlockchainLMDB::prune_worker(int mode, std::uint32_t pruning_seed) {
  LMDB_TRACE("prune_worker");
  const std::uint32_t stripe = checked_pruning_stripe(pruning_seed);
  require_open();

  prune_pass pass;
  prune_steps steps(*this, pass);
  steps.grow_map_for_prune_txn();
  steps.begin_prune_txn();
  pass.stats.pages0 = prunable_pages(pass.txn.m_txn, m_txs_prunable, &pass.stats.page_size);

  const std::optional<std::uint32_t> seed =
      settle_pruning_seed(pass.txn, m_properties, mode == prune_mode_prune, stripe);
  if (!seed) return true;

  if (mode == prune_mode_check)
    MINFO("Checking blockchain pruning...");
  else
    MINFO("Pruning blockchain...");

  pass.checking = mode == prune_mode_check;
  pass.pruning_seed = *seed;
  steps.open_prune_cursors(false);

  pass.blockchain_height = height();
  pass.seed_hex = lattis::string_tools::uint32_to_hex_string(pass.pruning_seed);

  if (mode == prune_mode_update)
    steps.prune_tip_zone_leavers();
  else
    steps.walk_tx_indices();

  const std::uint64_t pages1 = prunable_pages(pass.txn.m_txn, m_txs_prunable, nullptr);
  pass.cur.close();
  pass.txn.commit();
  log_prune_summary(pass.checking, pass.stats, pages1);

  // A check that found the store inconsistent reports it to its caller, not
  // only in the log.
  return pass.inconsistencies == 0;
}

std::uint64_t BlockchainLMDB::prune_txn_room() const {
  MDB_stat st;
  mdb_env_stat(m_environment, &st);
  return COMMIT_INTERVAL * PAGES_PER_DELETION * st.ms_psize;
}

void BlockchainLMDB::prune_steps::grow_map_for_prune_txn() {
  // While another thread holds the store's write transaction the map cannot
  // grow; the worker's begin waits for that writer, as it always has.
  if (m_db.m_write_txn.load() || !m_db.need_resize(m_db.prune_txn_room())) return;
  MWARNING("LMDB memory map needs to be resized, doing that now.");
  m_db.do_resize();
}

void BlockchainLMDB::prune_steps::begin_prune_txn() {
  if (const int rc = m_db.begin_write_txn(m_pass.txn))
    throw0(DB_ERROR(lmdb_error_message("Failed to create a transaction for the db: ", rc)));
}


void BlockchainLMDB::prune_steps::open_prune_cursors(bool with_indices) {
  using lmdb_pruning::worker_cursors;
  MDB_txn* const txn = m_pass.txn.m_txn;
  worker_cursors& cur = m_pass.cur;
  worker_cursors::open(txn, m_db.m_txs_pruned, cur.pruned, "txs_pruned");
  worker_cursors::open(txn, m_db.m_txs_prunable, cur.prunable, "txs_prunable");
  worker_cursors::open(txn, m_db.m_txs_prunable_tip, cur.tip, "txs_prunable_tip");
  if (with_indices) worker_cursors::open(txn, m_db.m_tx_indices, cur.indices, "tx_indices");
}

void BlockchainLMDB::prune_steps::prune_checkpoint(bool with_indices) {
  prune_pass& pass = m_pass;
  MDEBUG("Committing txn at checkpoint...");
  // Cursors of a committed write transaction are gone with it.
  pass.cur.pruned = pass.cur.prunable = pass.cur.tip = pass.cur.indices = nullptr;
  pass.txn.commit();
  grow_map_for_prune_txn();
  begin_prune_txn();
  open_prune_cursors(with_indices);
  pass.commit_counter = 0;
}

void BlockchainLMDB::prune_steps::prune_tip_zone_leavers() {
  prune_pass& pass = m_pass;
  MDB_val k, v;
  MDB_cursor_op op = MDB_FIRST;
  while (true) {
    int rc = lmdb_detail::stored_get(pass.cur.tip, &k, &v, op);
    op = MDB_NEXT;
    if (rc == MDB_NOTFOUND) break;
    if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to enumerate transactions: ", rc)));
    const std::uint64_t block_height = u64_at(v, 0, "txs_prunable_tip");
    if (block_height + tools::PRUNING_TIP_BLOCKS >= pass.blockchain_height) continue;
    MDB_val id_key = k;
    if (!tools::has_unpruned_block(block_height, pass.blockchain_height, pass.pruning_seed) &&
        !m_db.pruned_tx_is_v1(pass.cur.pruned, &id_key)) {
      ++pass.stats.n_prunable_records;
      MDB_val prunable_key = k;
      MDB_val prunable_value;
      rc = lmdb_detail::stored_get(pass.cur.prunable, &prunable_key, &prunable_value, MDB_SET);
      if (rc == MDB_NOTFOUND) {
        MDEBUG("Already pruned at height " << block_height << "/" << pass.blockchain_height);
      } else if (rc) {
        throw0(DB_ERROR(lmdb_error_message("Failed to find transaction prunable data: ", rc)));
      } else {
        delete_prunable_record(pass, prunable_key, prunable_value, block_height);
      }
    }
    rc = mdb_cursor_del(pass.cur.tip, 0);
    if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to delete transaction tip data: ", rc)));
    ++pass.stats.n_total_records;
    if (pass.commit_counter >= COMMIT_INTERVAL) {
      prune_checkpoint(false);
      // A fresh cursor's first step lands on the first record: the records
      // handled are gone, the young ones are passed over again.
      op = MDB_FIRST;
    }
  }
}

void BlockchainLMDB::prune_steps::walk_tx_indices() {
  prune_pass& pass = m_pass;
  lmdb_pruning::worker_cursors::open(pass.txn.m_txn, m_db.m_tx_indices, pass.cur.indices, "tx_indices");
  MDB_val k, v;
  MDB_cursor_op op = MDB_FIRST;
  while (true) {
    int rc = lmdb_detail::stored_get(pass.cur.indices, &k, &v, op);
    op = MDB_NEXT;
    if (rc == MDB_NOTFOUND) break;
    if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to enumerate transactions: ", rc)));
    const tx_index ti = record_copy<tx_index>(v, "tx_indices");
    const std::uint64_t block_height = ti.data.block_id;
    MDB_val id_key = val_of(ti.data.tx_id);

    if (block_height + tools::PRUNING_TIP_BLOCKS >= pass.blockchain_height) track_tip_zone_tx(pass, ti, block_height);
    if (tools::has_unpruned_block(block_height, pass.blockchain_height, pass.pruning_seed) ||
        m_db.pruned_tx_is_v1(pass.cur.pruned, &id_key))
      check_prunable_kept(pass, ti, block_height);
    else
      prune_dropped_tx(pass, ti, block_height);
    if (!pass.checking && pass.commit_counter >= COMMIT_INTERVAL) {
      prune_checkpoint(true);
      MDB_val restore_value;
      rc = find_duplicate(pass.cur.indices, lmdb_detail::zero_key(), ti, restore_value);
      if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to restore cursor for tx_indices: ", rc)));
    }
    ++pass.stats.n_total_records;
  }
}

}  // namespace nodara
