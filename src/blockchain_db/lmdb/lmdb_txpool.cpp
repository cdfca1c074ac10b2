// Pool transactions in the LMDB store: the metadata record and the blob of
// each, under its transaction hash.
#include "blockchain_db/lmdb/lmdb_internal.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::blob_of;
using lmdb_detail::make_val;
using lmdb_detail::record_copy;
using lmdb_detail::throw0;
using lmdb_detail::throw1;
using lmdb_detail::val_of;
using lmdb_detail::walk;

namespace {

// Puts a value of `db` only where its key holds none; `exists` and `failed`
// are the messages of the two refusals.
void put_new(const BlockchainLMDB& db, MDB_cursor* c, const crypto::hash& txid, MDB_val value, const char* exists,
             const char* failed) {
  MDB_val key = val_of(txid);
  // MDB_NOOVERWRITE makes the check and the insert one step: when the key already has a record,
  // LMDB changes nothing, answers MDB_KEYEXIST and points `value` at the stored record. `value` is
  // this function's own copy, so the caller's MDB_val is unaffected.
  const int rc = mdb_cursor_put(c, &key, &value, MDB_NOOVERWRITE);
  if (rc == MDB_KEYEXIST) throw1(DB_ERROR(exists));
  if (rc) db.throw_write_failure(failed, rc);
}

void put_meta(const BlockchainLMDB& db, MDB_cursor* c, const crypto::hash& txid, const txpool_tx_meta_t& meta) {
  put_new(db, c, txid, val_of(meta), "Attempting to add txpool tx metadata that's already in the db",
          "Error adding txpool tx metadata to db transaction: ");
}

// The stored metadata, its size checked: a damaged record is refused, never
// copied past its end.
txpool_tx_meta_t meta_of(const MDB_val& v) { return record_copy<txpool_tx_meta_t>(v, "txpool_meta"); }

// The metadata of `txid` through `c`; false when none is stored.
bool find_meta(MDB_cursor* c, const crypto::hash& txid, txpool_tx_meta_t& meta) {
  MDB_val key = val_of(txid);
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  // A missing record is an ordinary answer here and leaves `meta` as it was. Other codes throw, so
  // callers only have to tell found from not found.
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw1(DB_ERROR(lmdb_error_message("Error finding txpool tx meta: ", rc)));
  meta = meta_of(value);
  return true;
}

}  // namespace

// Both tables get a record under the same hash, and for_all_txpool_txes relies on that pairing
// when it is asked for blobs. A hash already present in either table is refused. If the blob
// insert throws, the metadata has already been put into the write transaction, and this method
// does not take it back.
void BlockchainLMDB::add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& meta) {
  LMDB_TRACE("add_txpool_tx");
  require_open();
  MDB_cursor* c_meta = write_cursor(mdb_table::txpool_meta);
  MDB_cursor* c_blob = write_cursor(mdb_table::txpool_blob);
  put_meta(*this, c_meta, txid, meta);
  put_new(*this, c_blob, txid, make_val(blob.data(), blob.size()),
          "Attempting to add txpool tx blob that's already in the db", "Error adding txpool tx blob to db transaction: ");
}

// Replaces the metadata by deleting and inserting it again, and leaves the blob alone. A hash
// without metadata is not added: MDB_NOTFOUND throws like other lookup errors.
void BlockchainLMDB::update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta) {
  LMDB_TRACE("update_txpool_tx");
  require_open();
  MDB_cursor* c_meta = write_cursor(mdb_table::txpool_meta);
  MDB_val key = val_of(txid);
  MDB_val value;
  int rc = lmdb_detail::stored_get(c_meta, &key, &value, MDB_SET);
  if (rc) throw1(DB_ERROR(lmdb_error_message("Error finding txpool tx meta to update: ", rc)));
  // mdb_cursor_del removes the record the cursor stands on, which the lookup above has just set.
  // The delete must come before put_meta, whose MDB_NOOVERWRITE would otherwise refuse the old
  // record as a duplicate.
  rc = mdb_cursor_del(c_meta, 0);
  if (rc) throw_write_failure("Error adding removal of txpool tx metadata to db transaction: ", rc);
  put_meta(*this, c_meta, txid, meta);
}

std::uint64_t BlockchainLMDB::get_txpool_tx_count(relay_category category) const {
  LMDB_TRACE("get_txpool_tx_count");
  read_scope scope(*this);
  // LMDB keeps the number of entries in its table statistics, so the full count reads no record. A
  // narrower category depends on the contents of the metadata and needs the walk below.
  if (category == relay_category::all) {
    MDB_stat db_stats;
    const int rc = mdb_stat(scope.txn(), m_txpool_meta, &db_stats);
    if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to query m_txpool_meta: ", rc)));
    return db_stats.ms_entries;
  }
  std::uint64_t num_entries = 0;
  walk(
      scope.cursor(mdb_table::txpool_meta), MDB_val{}, MDB_FIRST, MDB_NEXT,
      [&](const MDB_val&, const MDB_val& value) {
        if (meta_of(value).matches(category)) ++num_entries;
        return true;
      },
      [](int rc) { throw0(DB_ERROR(lmdb_error_message("Failed to enumerate txpool tx metadata: ", rc))); });
  return num_entries;
}

bool BlockchainLMDB::txpool_has_tx(const crypto::hash& txid, relay_category category) const {
  LMDB_TRACE("txpool_has_tx");
  read_scope scope(*this);
  txpool_tx_meta_t meta;
  if (!find_meta(scope.cursor(mdb_table::txpool_meta), txid, meta)) return false;
  // For `all` the presence of the record is enough, and its contents are not consulted.
  return category == relay_category::all || meta.matches(category);
}

// Absence is tolerated in both tables: without metadata the blob is still looked up and deleted,
// and with neither record the call returns quietly. Removing the same hash twice therefore does
// not throw.
void BlockchainLMDB::remove_txpool_tx(const crypto::hash& txid) {
  LMDB_TRACE("remove_txpool_tx");
  require_open();
  MDB_cursor* c_meta = write_cursor(mdb_table::txpool_meta);
  MDB_cursor* c_blob = write_cursor(mdb_table::txpool_blob);
  MDB_val key = val_of(txid);
  MDB_val value;
  int rc = lmdb_detail::stored_get(c_meta, &key, &value, MDB_SET);
  if (rc == 0) {
    rc = mdb_cursor_del(c_meta, 0);
    if (rc) throw_write_failure("Error adding removal of txpool tx metadata to db transaction: ", rc);
  } else if (rc != MDB_NOTFOUND) {
    throw1(DB_ERROR(lmdb_error_message("Error finding txpool tx meta to remove: ", rc)));
  }
  // The first lookup was given the address of `key`, so the key is set again before the second
  // table is searched.
  key = val_of(txid);
  rc = lmdb_detail::stored_get(c_blob, &key, &value, MDB_SET);
  if (rc == MDB_NOTFOUND) return;
  if (rc) throw1(DB_ERROR(lmdb_error_message("Error finding txpool tx blob to remove: ", rc)));
  rc = mdb_cursor_del(c_blob, 0);
  if (rc) throw_write_failure("Error adding removal of txpool tx blob to db transaction: ", rc);
}

bool BlockchainLMDB::get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const {
  LMDB_TRACE("get_txpool_tx_meta");
  read_scope scope(*this);
  return find_meta(scope.cursor(mdb_table::txpool_meta), txid, meta);
}

bool BlockchainLMDB::get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category category) const {
  LMDB_TRACE("get_txpool_tx_blob");
  read_scope scope(*this);
  MDB_cursor* c_blob = scope.cursor(mdb_table::txpool_blob);
  MDB_val key = val_of(txid);
  MDB_val value;
  // The category is checked before the blob is fetched. A transaction outside it gives the same
  // false as an unknown one, with `bd` unchanged; for `all` the metadata table is not read.
  if (category != relay_category::all) {
    txpool_tx_meta_t meta;
    if (!find_meta(scope.cursor(mdb_table::txpool_meta), txid, meta) || !meta.matches(category)) return false;
  }
  const int rc = lmdb_detail::stored_get(c_blob, &key, &value, MDB_SET);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw1(DB_ERROR(lmdb_error_message("Error finding txpool tx blob: ", rc)));
  // `value` points into memory owned by LMDB, which is only valid while the read transaction
  // lasts, so the bytes are copied before `scope` ends.
  bd = blob_of(value);
  return true;
}

blobdata BlockchainLMDB::get_txpool_tx_blob(const crypto::hash& txid, relay_category category) const {
  blobdata bd;
  // This form turns false into an exception, so a transaction in another category throws just as
  // an unknown one does.
  if (!get_txpool_tx_blob(txid, bd, category)) throw1(DB_ERROR("Tx not found in txpool: "));
  return bd;
}

bool BlockchainLMDB::for_all_txpool_txes(
    std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f, bool include_blob,
    relay_category category) const {
  LMDB_TRACE("for_all_txpool_txes");
  read_scope scope(*this);
  MDB_cursor* c_meta = scope.cursor(mdb_table::txpool_meta);
  MDB_cursor* c_blob = scope.cursor(mdb_table::txpool_blob);

  return walk(
      c_meta, MDB_val{}, MDB_FIRST, MDB_NEXT,
      [&](const MDB_val& key, const MDB_val& value) {
        const crypto::hash txid = record_copy<crypto::hash>(key, "txpool_meta key");
        const txpool_tx_meta_t meta = meta_of(value);
        // True moves the walk on to the next record; false would end it for the records behind
        // this one too.
        if (!meta.matches(category)) return true;
        blobdata_ref blob;
        if (include_blob) {
          MDB_val blob_key = key;
          MDB_val blob_value;
          const int rc = lmdb_detail::stored_get(c_blob, &blob_key, &blob_value, MDB_SET);
          if (rc == MDB_NOTFOUND) throw0(DB_ERROR("Failed to find txpool tx blob to match metadata"));
          if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to enumerate txpool tx blob: ", rc)));
          blob = blobdata_ref(static_cast<const std::uint8_t*>(blob_value.mv_data), blob_value.mv_size);
        }
        // The pointer is not null even without `include_blob`; it then leads to a
        // default-constructed blobdata_ref. `blob` is local to this call and views LMDB's memory,
        // so a visitor that wants to keep the bytes has to copy them.
        return f(txid, meta, &blob);
      },
      [](int rc) { throw0(DB_ERROR(lmdb_error_message("Failed to enumerate txpool tx metadata: ", rc))); });
}

}  // namespace nodara
