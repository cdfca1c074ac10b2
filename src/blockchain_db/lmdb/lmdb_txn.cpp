// Transactions of the LMDB store: the counted transaction wrapper and the
// start gate of map growth, per-thread readers, read scopes, write cursors,
// batches and block write transactions.
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "blockchain_db/lmdb/lmdb_file_room.h"
#include "blockchain_db/lmdb/lmdb_internal.h"
#include "clock_seam.h"
#include "hex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::throw0;
using lmdb_detail::throw1;

namespace {

// Process-wide accounting of live transactions (every store object).
std::atomic<std::uint64_t> active_txn_count{0};
std::atomic_flag txn_start_gate = ATOMIC_FLAG_INIT;
thread_local std::uint64_t thread_txn_depth = 0;

// The waits of map growth are short and rare: spin, but give the processor up
// now and then, so that a waiting thread never starves the one it waits for.
template <typename Done>
void spin_until(Done done) {
  for (unsigned spins = 0; !done(); ++spins) {
    if (spins % 64 == 63)
      std::this_thread::yield();
    else
      __builtin_ia32_pause();
  }
}

}  // namespace

std::string lmdb_detail::hex_of(const void* data, std::size_t size) { return lattis::hex::encode_string(data, size); }

std::string lmdb_error_message(const std::string& prefix, int code) { return prefix + mdb_strerror(code); }

// ---------------------------------------------------------------------------
// Counted transactions and the start gate
// ---------------------------------------------------------------------------

mdb_txn_safe::mdb_txn_safe(bool counted) : m_counted(counted) {
  if (!m_counted) return;
  if (thread_txn_depth > 0) {
    // The thread is inside a transaction already: a growth waiting for that
    // transaction must not hold this one up.
    adjust_active(1);
    return;
  }
  // Registered under the gate, so that no thread registers between the moment
  // a growth sees no transaction and the end of that growth.
  close_start_gate();
  adjust_active(1);
  open_start_gate();
}

// A transaction still held is aborted whether or not it is counted: an
// uncounted one (a migration's, which map growth must not wait for) left open
// would keep LMDB's writer lock and its pages after the environment closes.
mdb_txn_safe::~mdb_txn_safe() {
  MTRACE("mdb_txn_safe: destructor");
  if (m_reader) {
    m_reader->reset();
  } else if (m_txn) {
    if (m_is_batch)
      MWARNING("WARNING: mdb_txn_safe: m_txn is a batch txn and it's not NULL in destructor - calling mdb_txn_abort()");
    else
      MTRACE("mdb_txn_safe: m_txn not NULL in destructor - calling mdb_txn_abort()");
    mdb_txn_abort(m_txn);
  }
  if (m_counted) adjust_active(-1);
}

void mdb_txn_safe::commit(std::string message) {
  if (message.empty()) message = "Failed to commit a transaction to the db";
  const int rc = try_commit();
  if (!rc) return;
  if (lmdb_store_write_failure(rc)) throw0(DB_WRITE_FAILURE(lmdb_error_message(message + ": ", rc)));
  throw0(DB_ERROR(lmdb_error_message(message + ": ", rc)));
}

int mdb_txn_safe::try_commit() {
  const int rc = mdb_txn_commit(m_txn);
  m_txn = nullptr;  // LMDB frees the transaction whatever the result
  if (rc && m_store) m_store->judge_failed_commit(rc);
  return rc;
}

void mdb_txn_safe::abort() {
  MTRACE("mdb_txn_safe: abort()");
  if (m_txn) {
    mdb_txn_abort(m_txn);
    m_txn = nullptr;
  } else {
    MWARNING("WARNING: mdb_txn_safe: abort() called, but m_txn is NULL");
  }
}

void mdb_txn_safe::stop_counting() {
  if (!m_counted) return;
  adjust_active(-1);
  m_counted = false;
}

void mdb_txn_safe::adjust_active(std::int64_t n) {
  thread_txn_depth += static_cast<std::uint64_t>(n);
  active_txn_count += static_cast<std::uint64_t>(n);
}

std::uint64_t mdb_txn_safe::active_count() { return active_txn_count.load(); }

std::uint64_t mdb_txn_safe::thread_depth() { return thread_txn_depth; }

void mdb_txn_safe::close_start_gate() {
  spin_until([] { return !txn_start_gate.test_and_set(); });
}

void mdb_txn_safe::wait_until_idle() {
  spin_until([] { return active_txn_count.load() == 0; });
}

void mdb_txn_safe::open_start_gate() { txn_start_gate.clear(); }

mdb_txn_safe::growth_guard::growth_guard() : m_own(thread_txn_depth) {
  active_txn_count -= m_own;
  close_start_gate();
}

mdb_txn_safe::growth_guard::~growth_guard() {
  active_txn_count += m_own;
  open_start_gate();
}

void lmdb_detail::log_map_growth(std::uint64_t old_size, std::uint64_t new_size) {
  MGINFO("LMDB Mapsize increased."
         << "  Old: " << (old_size >> 20) << "MiB"
         << ", New: " << (new_size >> 20) << "MiB");
}

void lmdb_resized(MDB_env* env, int /*caller_counted: every own transaction leaves the count*/) {
  mdb_txn_safe::growth_guard growth;
  MGINFO("LMDB map resize detected.");
  MDB_envinfo mei;
  mdb_env_info(env, &mei);
  const std::uint64_t old_size = mei.me_mapsize;
  mdb_txn_safe::wait_until_idle();
  const int rc = mdb_env_set_mapsize(env, 0);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to set new mapsize: ", rc)));
  if (lmdb_record_bounds* bounds = lmdb_record_bounds::of(env)) bounds->learn_map(env);
  mdb_env_info(env, &mei);
  lmdb_detail::log_map_growth(old_size, mei.me_mapsize);
}

// ---------------------------------------------------------------------------
// Per-thread readers
// ---------------------------------------------------------------------------

mdb_thread_reader::~mdb_thread_reader() {
  for (MDB_cursor* c : cursors.cursor)
    if (c) mdb_cursor_close(c);
  if (read_txn) mdb_txn_abort(read_txn);
}

void mdb_thread_reader::reset() {
  if (txn_active) {
    mdb_txn_reset(read_txn);
    lattis::note_read_snapshot_ended();
  }
  txn_active = false;
  for (bool& renewed : cursor_renewed) renewed = false;
}

void mdb_reader_registry::release(mdb_thread_reader* reader) {
  lattis::scoped_lock guard(lock);
  if (live.erase(reader)) delete reader;
}

void mdb_reader_registry::destroy_all() {
  lattis::scoped_lock guard(lock);
  for (mdb_thread_reader* reader : live) delete reader;
  live.clear();
}

namespace {

// The readers of the calling thread, one per open store it has read; each
// entry keeps its store's registry alive, so a registry is never mistaken for
// a later one at the same address.
struct thread_reader_slots {
  struct entry {
    std::shared_ptr<mdb_reader_registry> registry;
    mdb_thread_reader* reader;
  };
  std::vector<entry> entries;

  ~thread_reader_slots() {
    for (entry& e : entries) e.registry->release(e.reader);
  }
  mdb_thread_reader* find(const mdb_reader_registry* registry) const {
    for (const entry& e : entries)
      if (e.registry.get() == registry) return e.reader;
    return nullptr;
  }
  mdb_thread_reader* install(const std::shared_ptr<mdb_reader_registry>& registry) {
    // Entries of stores closed since (only this thread still holds their
    // registry) are dropped; close() destroyed their readers.
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->registry.use_count() == 1) {
        it->registry->release(it->reader);
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    auto reader = std::make_unique<mdb_thread_reader>();
    {
      lattis::scoped_lock guard(registry->lock);
      registry->live.insert(reader.get());
    }
    entries.push_back({registry, reader.release()});
    return entries.back().reader;
  }
};

thread_local thread_reader_slots thread_readers_of_this_thread;

}  // namespace

mdb_thread_reader* BlockchainLMDB::thread_reader() const {
  return thread_readers_of_this_thread.find(m_reader_slot.get());
}

void BlockchainLMDB::reset_thread_reader() const {
  if (mdb_thread_reader* reader = thread_reader()) reader->reset();
}

bool BlockchainLMDB::is_writer() const {
  return m_write_txn.load() != nullptr && m_write_owner.load() == std::this_thread::get_id();
}

bool BlockchainLMDB::joins_held_txn() const {
  if (is_writer()) return true;
  const mdb_thread_reader* reader = thread_reader();
  return reader && reader->txn_active;
}

// ---------------------------------------------------------------------------
// Read transactions and scopes
// ---------------------------------------------------------------------------

bool BlockchainLMDB::block_rtxn_start(MDB_txn** mtxn, mdb_txn_cursors** mcur) const {
  require_open();
  if (is_writer()) {
    // The writer reads its own uncommitted records.
    *mtxn = m_write_txn.load()->m_txn;
    *mcur = &m_write_cursors;
    return false;
  }
  mdb_thread_reader* reader = thread_reader();
  if (reader && reader->txn_active) {
    *mtxn = reader->read_txn;
    *mcur = &reader->cursors;
    return false;
  }
  if (!reader) reader = thread_readers_of_this_thread.install(m_reader_slot);
  if (reader->read_txn) {
    int rc = mdb_txn_renew(reader->read_txn);
    if (rc == MDB_MAP_RESIZED) {
      lmdb_resized(m_environment, 1);
      rc = mdb_txn_renew(reader->read_txn);
    }
    if (rc) throw0(DB_ERROR_TXN_START(lmdb_error_message("Failed to renew a read transaction for the db: ", rc)));
  } else {
    int rc = mdb_txn_begin(m_environment, nullptr, MDB_RDONLY, &reader->read_txn);
    if (rc == MDB_MAP_RESIZED) {
      lmdb_resized(m_environment, 1);
      rc = mdb_txn_begin(m_environment, nullptr, MDB_RDONLY, &reader->read_txn);
    }
    if (rc) {
      reader->read_txn = nullptr;
      throw0(DB_ERROR_TXN_START(lmdb_error_message("Failed to create a read transaction for the db: ", rc)));
    }
  }
  reader->txn_active = true;
  lattis::note_read_snapshot_begun();
  *mtxn = reader->read_txn;
  *mcur = &reader->cursors;
  LMDB_TRACE("block_rtxn_start");
  return true;
}

bool BlockchainLMDB::block_rtxn_start() const {
  require_open();
  mdb_txn_safe counted;
  MDB_txn* txn;
  mdb_txn_cursors* cursors;
  const bool started = block_rtxn_start(&txn, &cursors);
  // The held read transaction stays counted after the wrapper is gone.
  if (started) counted.hand_over_count();
  return started;
}

void BlockchainLMDB::block_rtxn_stop() const {
  LMDB_TRACE("block_rtxn_stop");
  if (mdb_thread_reader* reader = thread_reader()) reader->reset();
  // A stop without its start must not push the count below what is live: a
  // growth would then never see it reach zero.
  if (mdb_txn_safe::thread_depth() == 0) {
    MERROR("block_rtxn_stop called without a read transaction held");
    return;
  }
  mdb_txn_safe::adjust_active(-1);
}

// Ends the held read transaction like block_rtxn_stop, count included, so that
// a caller using it after a start that returned true leaves the count balanced.
void BlockchainLMDB::block_rtxn_abort() const {
  LMDB_TRACE("block_rtxn_abort");
  block_rtxn_stop();
}

const BlockchainLMDB& read_scope::opened(const BlockchainLMDB& db) {
  db.require_open();
  return db;
}

// A scope that joins a held transaction is covered by that one's count.
read_scope::read_scope(const BlockchainLMDB& db) : m_db(opened(db)), m_counted(!db.joins_held_txn()) {
  if (m_db.block_rtxn_start(&m_txn, &m_cursors)) {
    m_reader = m_db.thread_reader();
    m_counted.m_reader = m_reader;
  } else {
    // The transaction belongs to an outer scope, a held read transaction or
    // the write transaction, and is left exactly as it is.
    m_counted.stop_counting();
    if (m_cursors != &m_db.m_write_cursors) m_reader = m_db.thread_reader();
  }
}

MDB_cursor* read_scope::cursor(mdb_table table) {
  const std::size_t i = static_cast<std::size_t>(table);
  MDB_cursor*& c = m_cursors->cursor[i];
  if (!c) {
    const int rc = mdb_cursor_open(m_txn, m_db.table_handle(table), &c);
    if (rc) {
      c = nullptr;
      throw0(DB_ERROR(lmdb_error_message("Failed to open cursor: ", rc)));
    }
    if (m_reader) m_reader->cursor_renewed[i] = true;
  } else if (m_reader && !m_reader->cursor_renewed[i]) {
    const int rc = mdb_cursor_renew(m_txn, c);
    if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to renew cursor: ", rc)));
    m_reader->cursor_renewed[i] = true;
  }
  return c;
}

MDB_dbi BlockchainLMDB::table_handle(mdb_table table) const {
  switch (table) {
    case mdb_table::blocks: return m_blocks;
    case mdb_table::block_heights: return m_block_heights;
    case mdb_table::block_info: return m_block_info;
    case mdb_table::output_txs: return m_output_txs;
    case mdb_table::output_amounts: return m_output_amounts;
    case mdb_table::txs: return m_txs;
    case mdb_table::txs_pruned: return m_txs_pruned;
    case mdb_table::txs_prunable: return m_txs_prunable;
    case mdb_table::txs_prunable_hash: return m_txs_prunable_hash;
    case mdb_table::txs_prunable_tip: return m_txs_prunable_tip;
    case mdb_table::tx_indices: return m_tx_indices;
    case mdb_table::tx_outputs: return m_tx_outputs;
    case mdb_table::spent_keys: return m_spent_keys;
    case mdb_table::txpool_meta: return m_txpool_meta;
    case mdb_table::txpool_blob: return m_txpool_blob;
    case mdb_table::alt_blocks: return m_alt_blocks;
    case mdb_table::hf_versions: return m_hf_versions;
    case mdb_table::properties: return m_properties;
  }
  throw0(DB_ERROR("Unknown table"));
}

MDB_cursor* BlockchainLMDB::write_cursor(mdb_table table) {
  // Writes go through the store's one write transaction, on the thread that
  // holds it; anything else is refused before a table is touched.
  mdb_txn_safe* w = m_write_txn.load();
  if (!w || !w->m_txn || m_write_owner.load() != std::this_thread::get_id())
    throw0(DB_ERROR("Attempted to write without holding the store's write transaction"));
  MDB_cursor*& c = m_write_cursors.cursor[static_cast<std::size_t>(table)];
  if (!c) {
    const int rc = mdb_cursor_open(w->m_txn, table_handle(table), &c);
    if (rc) {
      c = nullptr;
      throw0(DB_ERROR(lmdb_error_message("Failed to open cursor: ", rc)));
    }
  }
  return c;
}

// ---------------------------------------------------------------------------
// Write transactions
// ---------------------------------------------------------------------------

int BlockchainLMDB::begin_write_txn(mdb_txn_safe& txn, std::uint64_t estimate) {
  txn.m_write_failed = false;
  txn.m_store = this;
  int rc = mdb_txn_begin(m_environment, nullptr, 0, &txn.m_txn);
  if (rc == MDB_MAP_RESIZED) {
    reset_thread_reader();
    lmdb_resized(m_environment, 1);
    rc = mdb_txn_begin(m_environment, nullptr, 0, &txn.m_txn);
  }
  if (rc == 0 && (rc = make_write_room(estimate)) != 0) mdb_txn_abort(txn.m_txn);
  if (rc) txn.m_txn = nullptr;
  return rc;
}

namespace {

// The room allocated ahead of every write transaction: the largest
// transaction a block holds (1 MB) in overflow pages, with room to spare for
// the pages its tables copy on write. A transaction of blocks wants it, or
// its estimate when larger, and is refused where the disk has no more, as a
// commit on a full disk refuses it in the other modes.
constexpr std::uint64_t WRITE_ROOM = 4ull << 20;
// A transaction without an estimate (the pool's, an alternative block, a
// pop, the chain's initialisation) goes on while this many pages lie
// allocated ahead already: most write a few pages or none (the pool's batch
// around a block template), and a new store's first start writes its 20 in
// the 32 pages its open allocated.
constexpr std::uint64_t UNESTIMATED_PAGES_KEPT = 8;

}  // namespace

int BlockchainLMDB::make_write_room(std::uint64_t estimate) {
  unsigned int flags = 0;
  if (mdb_env_get_flags(m_environment, &flags) || !(flags & MDB_WRITEMAP)) return 0;
  MDB_envinfo info;
  MDB_stat st;
  int fd = -1;
  if (mdb_env_info(m_environment, &info) || mdb_env_stat(m_environment, &st) || mdb_env_get_fd(m_environment, &fd))
    return 0;
  // The transaction's first new page follows the last one in use; the writer
  // lock held, no other commit moves it.
  const std::uint64_t pages_end = (static_cast<std::uint64_t>(info.me_last_pgno) + 1) * st.ms_psize;
  const std::uint64_t wanted = std::max(estimate, WRITE_ROOM);
  const std::uint64_t end = std::min<std::uint64_t>(pages_end + wanted, info.me_mapsize);
  const std::uint64_t begin = std::max(pages_end, m_write_room_end);
  if (end <= begin) return 0;
  if (const int error = lmdb_file_room::allocate_range(fd, begin, end - begin)) {
    if (estimate == 0 && begin - pages_end >= UNESTIMATED_PAGES_KEPT * st.ms_psize) return 0;
    // What the refusal says the store needs.
    if (estimate > 0) m_write_estimate = std::max(m_write_estimate, end - begin);
    return error;
  }
  m_write_room_end = end;
  return 0;
}

bool BlockchainLMDB::batch_start(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes) {
  LMDB_TRACE("batch_start");
  if (!m_batch_enabled) throw0(DB_ERROR("batch transactions not enabled"));
  if (m_batch_in_progress) return false;
  if (m_write_txn.load()) throw0(DB_ERROR("batch transaction attempted, but m_write_txn already in use"));
  require_open();

  m_write_owner = std::this_thread::get_id();
  // Before the batch is counted: a growth waits until no transaction is.
  check_and_resize_for_batch(batch_num_blocks, batch_bytes);

  auto txn = std::make_unique<mdb_txn_safe>(true);
  const int rc = begin_write_txn(*txn, m_write_estimate);
  if (rc) throw_write_failure("Failed to create a transaction for the db: ", rc);
  txn->m_is_batch = true;
  m_write_changes_chain = false;
  m_batch_write_txn = std::move(txn);
  m_write_cursors.clear();
  m_write_txn = m_batch_write_txn.get();
  m_batch_in_progress = true;
  // The thread's later reads go through the batch.
  reset_thread_reader();
  LMDB_TRACE("batch transaction: begin");
  return true;
}

void BlockchainLMDB::discard_batch_state() {
  m_write_txn = nullptr;
  m_batch_write_txn.reset();
  m_batch_in_progress = false;
  m_write_cursors.clear();
}

// The refusals shared by the operations that end or commit a batch.
void BlockchainLMDB::check_batch_owner() const {
  if (!m_batch_enabled) throw0(DB_ERROR("batch transactions not enabled"));
  if (!m_batch_in_progress || !m_batch_write_txn) throw1(DB_ERROR("batch transaction not in progress"));
  if (m_write_owner.load() != std::this_thread::get_id()) throw1(DB_ERROR("batch transaction owned by other thread"));
  require_open();
}

namespace {

const char* const COMMIT_FAILED = "Failed to commit a transaction to the db: ";

}  // namespace

std::string BlockchainLMDB::data_file() const { return (boost::filesystem::path(m_folder) / "data.mdb").string(); }

std::string BlockchainLMDB::removed_data_file() const {
  int fd = -1;
  struct stat st;
  if (mdb_env_get_fd(m_environment, &fd) || ::fstat(fd, &st) != 0 || st.st_nlink > 0) return {};
  return "the store's file " + data_file() +
         " was deleted while the node ran (the file, or a folder holding it): nothing stored in it is kept";
}

void BlockchainLMDB::judge_failed_commit(int code) {
  if (code == EIO && !room_report(code).out_of_space) m_failed_sync.keep(data_file(), code);
}

std::string BlockchainLMDB::unkept_data_file() const {
  const std::string removed = removed_data_file();
  return removed.empty() ? m_failed_sync.text() : removed;
}

void BlockchainLMDB::refuse_chain_commit_to_unkept_file(mdb_txn_safe& txn) {
  if (!m_write_changes_chain) return;
  const std::string unkept = unkept_data_file();
  if (unkept.empty()) return;
  txn.abort();
  m_write_cursors.clear();
  throw DB_WRITE_FAILURE(COMMIT_FAILED + unkept);
}

void BlockchainLMDB::commit_batch_txn() {
  LMDB_TRACE("batch transaction: committing...");
  try {
    refuse_chain_commit_to_unkept_file(*m_batch_write_txn);
  } catch (const DB_WRITE_FAILURE&) {
    // Nothing of the batch is stored; no batch is left behind.
    discard_batch_state();
    throw;
  }
  const std::uint64_t started = lattis::steady_ms();
  const int rc = m_write_txn.load()->try_commit();
  if (rc) {
    // Nothing of the batch is stored; no batch is left behind.
    discard_batch_state();
    throw_write_failure(COMMIT_FAILED, rc);
  }
  time_commit1 += lattis::steady_ms() - started;
}

void BlockchainLMDB::batch_stop() {
  LMDB_TRACE("batch_stop");
  check_batch_owner();
  commit_batch_txn();
  discard_batch_state();
  LMDB_TRACE("batch transaction: end");
}

void BlockchainLMDB::batch_commit() {
  LMDB_TRACE("batch_commit");
  check_batch_owner();
  commit_batch_txn();
  LMDB_TRACE("batch transaction: committed");
  // Batch mode goes on in a fresh transaction, so that the batch state always
  // has a transaction to write through.
  m_write_cursors.clear();
  m_write_changes_chain = false;
  const int rc = begin_write_txn(*m_batch_write_txn, m_write_estimate);
  if (rc) {
    discard_batch_state();
    throw_write_failure("Failed to create a transaction for the db: ", rc);
  }
}

void BlockchainLMDB::batch_abort() {
  LMDB_TRACE("batch_abort");
  check_batch_owner();
  m_write_txn = nullptr;
  if (m_batch_write_txn->m_txn) m_batch_write_txn->abort();
  discard_batch_state();
  LMDB_TRACE("batch transaction: aborted");
}

void BlockchainLMDB::set_batch_transactions(bool enabled) {
  LMDB_TRACE("set_batch_transactions");
  if (enabled && m_batch_enabled) MINFO("batch transaction mode already enabled, but asked to enable batch mode");
  m_batch_enabled = enabled;
  MINFO("batch transactions " << (enabled ? "enabled" : "disabled"));
}

void BlockchainLMDB::block_wtxn_start() {
  LMDB_TRACE("block_wtxn_start");
  if (!m_batch_in_progress && m_write_txn.load())
    throw0(DB_ERROR_TXN_START(
        "Attempted to start new write txn when write txn already exists in block_wtxn_start"));
  if (m_batch_in_progress) {
    if (m_write_owner.load() == std::this_thread::get_id()) return;
    throw0(DB_ERROR_TXN_START(
        "Attempted to start new write txn when batch txn already exists in block_wtxn_start"));
  }
  require_open();
  // A block added outside a batch is written in this transaction, and the
  // map cannot grow inside one: its growth every 1024th block happens here.
  check_and_resize_at_block_interval();
  m_write_estimate = 0;
  m_write_owner = std::this_thread::get_id();
  auto txn = std::make_unique<mdb_txn_safe>(true);
  const int rc = begin_write_txn(*txn);
  if (rc == ENOSPC || rc == EDQUOT) throw_write_failure("Failed to create a transaction for the db: ", rc);
  if (rc) throw0(DB_ERROR_TXN_START(lmdb_error_message("Failed to create a transaction for the db: ", rc)));
  m_write_cursors.clear();
  m_write_changes_chain = false;
  m_write_txn = txn.release();
  reset_thread_reader();
}

void BlockchainLMDB::block_wtxn_stop() {
  LMDB_TRACE("block_wtxn_stop");
  mdb_txn_safe* txn = m_write_txn.load();
  if (!txn) throw0(DB_ERROR_TXN_START("Attempted to stop write txn when no such txn exists in block_wtxn_stop"));
  if (m_write_owner.load() != std::this_thread::get_id())
    throw0(DB_ERROR_TXN_START("Attempted to stop write txn from the wrong thread in block_wtxn_stop"));
  if (m_batch_in_progress) return;
  // Refused like a failed commit: the wrapper stays until block_wtxn_abort
  // clears it.
  refuse_chain_commit_to_unkept_file(*txn);
  const std::uint64_t started = lattis::steady_ms();
  const int rc = txn->try_commit();
  if (rc) {
    // LMDB freed the transaction and its cursors; the wrapper stays until
    // block_wtxn_abort clears it.
    m_write_cursors.clear();
    throw_write_failure(COMMIT_FAILED, rc);
  }
  time_commit1 += lattis::steady_ms() - started;
  m_write_txn = nullptr;
  delete txn;
  m_write_cursors.clear();
}

void BlockchainLMDB::block_wtxn_abort() {
  LMDB_TRACE("block_wtxn_abort");
  mdb_txn_safe* txn = m_write_txn.load();
  if (!txn) throw0(DB_ERROR_TXN_START("Attempted to abort write txn when no such txn exists in block_wtxn_abort"));
  if (m_write_owner.load() != std::this_thread::get_id())
    throw0(DB_ERROR_TXN_START("Attempted to abort write txn from the wrong thread in block_wtxn_abort"));
  if (m_batch_in_progress) return;
  m_write_txn = nullptr;
  delete txn;  // aborts the LMDB transaction
  m_write_cursors.clear();
}

}  // namespace nodara
