// Alternative blocks and hard-fork versions in the LMDB store.
#include "blockchain_db/lmdb/lmdb_internal.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::hex_of;
using lmdb_detail::make_val;
using lmdb_detail::throw0;
using lmdb_detail::throw1;
using lmdb_detail::val_of;

// ---------------------------------------------------------------------------
// Alternative blocks: the 40-byte record followed by the block blob
// ---------------------------------------------------------------------------

void BlockchainLMDB::add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) {
  // The record is stored as one value under the block id. An id already present is refused with
  // its old value left as it was, so replacing an entry takes remove_alt_block first.
  LMDB_TRACE("add_alt_block");
  require_open();
  MDB_cursor* c = write_cursor(mdb_table::alt_blocks);
  // LMDB takes a value as one contiguous run of bytes, so the fixed record and the blob are joined
  // here. get_alt_block splits them again at sizeof(alt_block_data_t), so both methods must keep
  // this layout.
  std::string record(sizeof(data) + blob.size(), '\0');
  std::memcpy(&record[0], &data, sizeof(data));
  // An empty blob is skipped because its data pointer may be null, which memcpy does not allow
  // even for zero bytes.
  if (blob.size()) std::memcpy(&record[sizeof(data)], blob.data(), blob.size());
  MDB_val key = val_of(blkid);
  MDB_val value = make_val(record.data(), record.size());
  const int rc = mdb_cursor_put(c, &key, &value, MDB_NOOVERWRITE);
  if (rc == MDB_KEYEXIST) throw1(DB_ERROR("Attempting to add alternate block that's already in the db"));
  if (rc) throw_write_failure("Error adding alternate block to db transaction: ", rc);
}

// An unknown id is an ordinary outcome here and returns false with both outputs untouched; other
// failures throw. Either output pointer may be null when the caller wants just the other part, or
// merely asks whether the block exists.
bool BlockchainLMDB::get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) {
  MCTRACE(KAVREL_LMDB_CATEGORY, "BlockchainLMDB:: get_alt_block");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::alt_blocks);
  MDB_val key = val_of(blkid);
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  if (rc == MDB_NOTFOUND) return false;
  if (rc)
    throw0(DB_ERROR(
        lmdb_error_message("Error attempting to retrieve alternate block " + hex_of(blkid) + " from the db: ", rc)));
  // This check must precede the subtraction below, which would wrap for a shorter value. A value
  // of exactly the record's size passes and gives an empty blob.
  if (value.mv_size < sizeof(alt_block_data_t)) throw0(DB_ERROR("Record size is less than expected"));
  const char* bytes = static_cast<const char*>(value.mv_data);
  if (data) std::memcpy(data, bytes, sizeof(alt_block_data_t));
  // The blob is whatever follows the record: a value of 340 bytes with its 40-byte record gives
  // 300 bytes of blob. Both parts are copied out because the value points into LMDB's map and is
  // valid only while the transaction lasts.
  if (blob) blob->assign(bytes + sizeof(alt_block_data_t), value.mv_size - sizeof(alt_block_data_t));
  return true;
}

// Unlike get_alt_block, a missing id is an error here: MDB_NOTFOUND throws like any other failed
// look-up.
void BlockchainLMDB::remove_alt_block(const crypto::hash& blkid) {
  LMDB_TRACE("remove_alt_block");
  require_open();
  MDB_cursor* c = write_cursor(mdb_table::alt_blocks);
  MDB_val key = val_of(blkid);
  MDB_val value;
  int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Error locating alternate block " + hex_of(blkid) + " in the db: ", rc)));
  // The delete names no key; it removes the entry on which the look-up above left the cursor, so
  // nothing may move this cursor in between.
  rc = mdb_cursor_del(c, 0);
  if (rc) throw_write_failure("Error deleting alternate block " + hex_of(blkid) + " from the db: ", rc);
}

// The count comes from the table's statistics, so no entries are walked.
std::uint64_t BlockchainLMDB::get_alt_block_count() {
  LMDB_TRACE("get_alt_block_count");
  read_scope scope(*this);
  MDB_stat db_stats;
  const int rc = mdb_stat(scope.txn(), m_alt_blocks, &db_stats);
  if (rc == MDB_NOTFOUND) return 0;
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to query m_alt_blocks: ", rc)));
  return db_stats.ms_entries;
}

namespace {

// The write transaction of an operation that may run outside any: the batch
// when one is open, else one begun here and committed by finish().
class own_or_batch_txn {
 public:
  // With use_batch the given transaction is borrowed and m_own stays null. Otherwise the given
  // pointer is just a placeholder, replaced once `begin` has succeeded.
  own_or_batch_txn(BlockchainLMDB& db, bool use_batch, MDB_txn* m_batch_write_txn, const char* operation,
                   int (BlockchainLMDB::*begin)(mdb_txn_safe&))
      : m_own(use_batch ? nullptr : std::make_unique<mdb_txn_safe>(true)), m_txn(m_batch_write_txn) {
    if (m_own) {
      const int rc = (db.*begin)(*m_own);
      if (rc)
        throw0(DB_ERROR(
            lmdb_error_message(std::string("Failed to create a transaction for the db in ") + operation + ": ", rc)));
      m_txn = m_own->m_txn;
    }
  }
  MDB_txn* txn() const { return m_txn; }
  // An own transaction is committed nowhere else in this class, so callers must reach this call
  // after their last write. For a borrowed batch it does nothing; committing stays with whoever
  // opened the batch.
  void finish() {
    if (m_own) m_own->commit();
  }

 private:
  std::unique_ptr<mdb_txn_safe> m_own;
  MDB_txn* m_txn;
};

}  // namespace

void BlockchainLMDB::drop_alt_blocks() {
  LMDB_TRACE("drop_alt_blocks");
  require_open();
  // The batch of this thread when one is open; otherwise a transaction of its
  // own, which the callers (reset, start-up) run outside any write transaction.
  const bool in_batch = m_batch_in_progress && is_writer();
  // LMDB admits one write transaction at a time, so beginning another here would block. Even a
  // write transaction of this same thread is refused unless it belongs to a batch.
  if (!in_batch && m_write_txn.load())
    throw0(DB_ERROR("Attempted to drop alternative blocks while another write transaction is open"));
  own_or_batch_txn txn(*this, in_batch, in_batch ? m_write_txn.load()->m_txn : nullptr, "drop_alt_blocks",
                       &BlockchainLMDB::begin_write_txn);
  // The final 0 empties the table but keeps it and its handle, so alternative blocks can be added
  // again afterwards.
  const int rc = mdb_drop(txn.txn(), m_alt_blocks, 0);
  if (rc) throw1(DB_ERROR(lmdb_error_message("Error dropping alternative blocks: ", rc)));
  txn.finish();
}

// ---------------------------------------------------------------------------
// Hard-fork versions: one byte per height
// ---------------------------------------------------------------------------

void BlockchainLMDB::set_hard_fork_version(std::uint64_t height, std::uint8_t version) {
  LMDB_TRACE("set_hard_fork_version");
  require_open();
  // Any write transaction held by this thread is joined, batch or not, which is wider than the
  // batch-only test in the two drop methods. Another thread's transaction is refused below.
  const bool in_write_txn = is_writer();
  if (!in_write_txn && m_write_txn.load())
    throw0(DB_ERROR("Attempted to set a hard fork version while another thread holds the write transaction"));
  own_or_batch_txn txn(*this, in_write_txn, in_write_txn ? m_write_txn.load()->m_txn : nullptr,
                       "set_hard_fork_version", &BlockchainLMDB::begin_write_txn);
  MDB_val key = val_of(height);
  MDB_val value = val_of(version);
  // MDB_APPEND skips the search for the insertion point but accepts only a key above the last one.
  // With heights 0 to 9 stored, height 10 is appended; setting height 4 again yields MDB_KEYEXIST,
  // and the plain put below then replaces its version.
  int rc = mdb_put(txn.txn(), m_hf_versions, &key, &value, MDB_APPEND);
  if (rc == MDB_KEYEXIST) rc = mdb_put(txn.txn(), m_hf_versions, &key, &value, 0);
  if (rc) throw_write_failure("Error adding hard fork version to db transaction: ", rc);
  txn.finish();
}

std::uint8_t BlockchainLMDB::get_hard_fork_version(std::uint64_t height) const {
  LMDB_TRACE("get_hard_fork_version");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::hf_versions);
  MDB_val key = val_of(height);
  MDB_val value;
  int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  // An empty value holds no version to read.
  if (rc == 0 && value.mv_size == 0) rc = MDB_BAD_VALSIZE;
  if (rc)
    throw0(DB_ERROR(lmdb_error_message(
        "Error attempting to retrieve a hard fork version at height " + std::to_string(height) + " from the db: ", rc)));
  // The byte is read from LMDB's map while the read scope is still alive; returning the value, not
  // the pointer, lets it outlive the scope.
  return *static_cast<const std::uint8_t*>(value.mv_data);
}

void BlockchainLMDB::check_hard_fork_info() {}

void BlockchainLMDB::drop_hard_fork_info() {
  LMDB_TRACE("drop_hard_fork_info");
  require_open();
  const bool in_batch = m_batch_in_progress && is_writer();
  if (!in_batch && m_write_txn.load())
    throw0(DB_ERROR("Attempted to drop hard fork info while another write transaction is open"));
  own_or_batch_txn txn(*this, in_batch, in_batch ? m_write_txn.load()->m_txn : nullptr, "drop_hard_fork_info",
                       &BlockchainLMDB::begin_write_txn);
  // The store deleted the obsolete starting heights when it was opened for
  // writing; there is nothing of them left to drop then.
  if (!is_read_only()) {
    MDB_dbi starting_heights;
    // Opened without MDB_CREATE, a missing table gives MDB_NOTFOUND instead of being created, and
    // the check below accepts that result.
    int rc = mdb_dbi_open(txn.txn(), "hf_starting_heights", 0, &starting_heights);
    if (rc == 0) rc = mdb_drop(txn.txn(), starting_heights, 1);
    if (rc && rc != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error_message("Error dropping hard fork starting heights db: ", rc)));
  }
  // The final 1 deletes the table itself and closes its handle, unlike the 0 in drop_alt_blocks,
  // so m_hf_versions has to be opened anew before it is used again.
  const int rc = mdb_drop(txn.txn(), m_hf_versions, 1);
  if (rc) throw1(DB_ERROR(lmdb_error_message("Error dropping hard fork versions db: ", rc)));
  txn.finish();
}

}  // namespace nodara
