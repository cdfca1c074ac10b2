// Transactions stored in blocks: their index record and their blob, split
// into a pruned part (prefix and RingCT base) and a prunable part, with the
// prunable part's hash; and the queries that read them back.
#include <sstream>

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/stored_block.h"
#include "clock_seam.h"
#include "nodara_basic/nodara_binary_format.h"
#include "serialization/binary_archive.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::blob_of;
using lmdb_detail::find_duplicate;
using lmdb_detail::hex_of;
using lmdb_detail::make_val;
using lmdb_detail::record_copy;
using lmdb_detail::throw0;
using lmdb_detail::throw1;
using lmdb_detail::u64_at;
using lmdb_detail::val_of;
using lmdb_detail::zero_key;
using lmdb_format::tx_index;

namespace {

// The transaction index record of `h` through `c`; the LMDB code.
int find_tx_index(MDB_cursor* c, const crypto::hash& h, tx_index& out) {
  MDB_val value;
  // The index records are duplicates under one fixed key, so the hash is searched for among the
  // duplicates and not as a key.
  const int rc = find_duplicate(c, zero_key(), h, value);
  // `out` is filled only on success. The raw code goes back because callers read MDB_NOTFOUND
  // differently: add_transaction_data needs it in order to proceed, while the queries turn it into
  // false or an exception.
  if (rc == 0) out = record_copy<tx_index>(value, "tx_indices");
  return rc;
}

// Where the pruned part of a transaction's blob ends: as recorded when the
// transaction was read or written, else measured by writing its prefix and
// RingCT base.
std::uint64_t unprunable_size_of(const transaction& tx) {
  const std::uint32_t recorded = tx.unprunable_size.load();
  // Zero means that no size was recorded. A recorded size is taken as it is; add_transaction_data
  // compares the result with the blob's length.
  if (recorded != 0) return recorded;
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  bool ok = write_binary(static_cast<const transaction_prefix&>(tx), ar) && stream.good();
  // Version 1 transactions and those without inputs get no RingCT base, so their prefix alone is
  // the pruned part. Otherwise the base follows in the same stream: a 300-byte prefix and a
  // 100-byte base give 400.
  if (ok && tx.version != 1 && !tx.vin.empty())
    ok = write_binary(static_cast<const rct::rctSigBase&>(tx.rct_signatures), ar,
                      static_cast<std::uint64_t>(tx.vin.size()), static_cast<std::uint64_t>(tx.vout.size())) &&
         stream.good();
  if (!ok) throw0(DB_ERROR("Failed to serialize pruned tx"));
  return static_cast<std::uint32_t>(stream.str().size());
}

// The key a cursor stands on, as a transaction id.
std::uint64_t key_id(const MDB_val& key) { return u64_at(key, 0, "transaction table key"); }

// The block of height `h`, the cursor positioned on it with `op`.
MDB_val stored_block_at(MDB_cursor* c_blocks, std::uint64_t h, MDB_cursor_op op) {
  MDB_val key = val_of(h);
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c_blocks, &key, &value, op);
  if (rc == MDB_NOTFOUND)
    throw0(BLOCK_DNE("Attempt to get block from height " + std::to_string(h) + " failed -- block not in db"));
  if (rc) throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve a block from the db", rc)));
  // MDB_NEXT lands on whatever record follows, so success alone does not prove the height. If
  // block 7 were missing, a step from 6 would land on 8 and be refused here as block 7 not being
  // in the db.
  if (key_id(key) != h) throw0(BLOCK_DNE("Attempt to get block from height " + std::to_string(h) +
                                         " failed -- block not in db"));
  return value;
}

// The id of the block's miner transaction.
std::uint64_t coinbase_tx_id(MDB_cursor* c_indices, const block& b) {
  tx_index ti;
  // The id is found through the hash of the miner transaction inside the parsed block, which links
  // the blocks table to the tables keyed by transaction id.
  const int rc = find_tx_index(c_indices, get_transaction_hash(b.miner_tx), ti);
  if (rc)
    throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve block coinbase transaction from the db: ", rc)));
  return ti.data.tx_id;
}

// Transactions are read in id order with forward steps; each step must land
// on the id that follows, or the tables do not agree.
struct tx_blob_walk {
  MDB_cursor* pruned;
  MDB_cursor* prunable;  // null when only the pruned parts are read
  // The id the next step has to land on. It must be set before the first step; get_blocks_from
  // takes it from the first block's miner transaction, and it then rises by one per transaction
  // across block borders.
  std::uint64_t expected_id = 0;

  // Works for both ways of moving: MDB_SET uses `key` as the id to look for, while MDB_NEXT
  // overwrites it with the key it reached, which is then compared. If a prunable part has been
  // removed, the step meets either a later id or the table's end, and both throw.
  void step(MDB_cursor* c, MDB_cursor_op op, MDB_val& value) const {
    MDB_val key = val_of(expected_id);
    const int rc = lmdb_detail::stored_get(c, &key, &value, op);
    if (rc) throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve transaction data from the db: ", rc)));
    if (key_id(key) != expected_id)
      throw0(DB_ERROR("Error attempting to retrieve transaction data from the db: transaction " +
                      std::to_string(expected_id) + " is missing"));
  }

  // The miner transaction's bytes travel inside the block blob; its records
  // are stepped over either way.
  void skip_miner_tx(MDB_cursor_op op) {
    MDB_val value;
    // Both cursors have to move past the miner transaction together, so that the next MDB_NEXT in
    // each table lands on the block's first other transaction. With MDB_SET this call also gives
    // the cursors their starting position.
    step(pruned, op, value);
    if (prunable) step(prunable, op, value);
    ++expected_id;
  }

  // The blobs of the block's other transactions, into `out`; answers their bytes.
  std::uint64_t read_block_txs(const std::vector<crypto::hash>& tx_hashes,
                               std::vector<std::pair<crypto::hash, blobdata>>& out) {
    std::uint64_t size = 0;
    out.reserve(tx_hashes.size());
    for (const crypto::hash& tx_hash : tx_hashes) {
      MDB_val pruned_value;
      // Hashes and blobs are paired by position: the first hash goes with the id after the miner
      // transaction, the second with the one after that. The order in the block must therefore be
      // the order in which the transactions were stored.
      step(pruned, MDB_NEXT, pruned_value);
      blobdata tx_blob = blob_of(pruned_value);
      if (prunable) {
        MDB_val prunable_value;
        step(prunable, MDB_NEXT, prunable_value);
        // Pruned part first, prunable part second: this joins the blob again at the point where
        // add_transaction_data split it.
        tx_blob.append(static_cast<const char*>(prunable_value.mv_data), prunable_value.mv_size);
      }
      // The size is added before the blob is moved into `out`, since a moved-from string no longer
      // has a dependable length.
      size += tx_blob.size();
      out.emplace_back(tx_hash, std::move(tx_blob));
      ++expected_id;
    }
    return size;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------

std::uint64_t BlockchainLMDB::add_transaction_data(const crypto::hash& /*blk_hash*/, const transaction_with_blob& txp,
                                                   const crypto::hash& tx_hash,
                                                   const crypto::hash& tx_prunable_hash) {
  LMDB_TRACE("add_transaction_data");
  require_open();
  const transaction& tx = txp.first;
  const blobdata_ref& blob = txp.second;
  const std::uint64_t m_height = storing_height();
  // The new id is the number of stored transactions: five records hold ids 0 to 4, and the next
  // gets 5. This needs ids without gaps. With id 2 removed, four records would remain and the next
  // id would be 4, which is already taken.
  const std::uint64_t tx_id = get_tx_count();

  MDB_cursor* c_pruned = write_cursor(mdb_table::txs_pruned);
  MDB_cursor* c_prunable = write_cursor(mdb_table::txs_prunable);
  MDB_cursor* c_prunable_hash = write_cursor(mdb_table::txs_prunable_hash);
  MDB_cursor* c_indices = write_cursor(mdb_table::tx_indices);

  {
    tx_index found;
    const int rc = find_tx_index(c_indices, tx_hash, found);
    if (rc == 0)
      throw1(TX_EXISTS("Attempting to add transaction that's already in the db (tx id " +
                       std::to_string(found.data.tx_id) + ")"));
    if (rc != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error_message(
          "Error checking if tx index exists for tx hash " + hex_of(tx_hash) + ": ", rc)));
  }

  // Nothing is written before the transaction's size is known to fit its blob.
  const std::uint64_t unprunable_size = unprunable_size_of(tx);
  // Also protects the unsigned subtraction further down: with a pruned size of 400 and a blob of
  // 350 bytes, blob.size() - unprunable_size would wrap to a huge length.
  if (unprunable_size > blob.size()) throw0(DB_ERROR("pruned tx size is larger than tx size"));

  {
    // The record carries the hash it is searched by, then the id that keys the other tables, the
    // unlock time and the block height. Queries that start from a hash come through this record to
    // reach the rest.
    const tx_index ti{tx_hash, {tx_id, tx.unlock_time, m_height}};
    MDB_val key = zero_key();
    MDB_val value = val_of(ti);
    const int rc = mdb_cursor_put(c_indices, &key, &value, 0);
    if (rc) throw_write_failure("Failed to add tx data to db transaction: ", rc);
  }

  MDB_val key = val_of(tx_id);
  {
    MDB_val value = make_val(blob.data(), unprunable_size);
    // MDB_APPEND writes at the end of the table and fails unless the key is greater than the last
    // one, which rising ids ensure. A 1000-byte blob with a pruned size of 400 puts bytes 0 to 399
    // here and bytes 400 to 999 into txs_prunable.
    const int rc = mdb_cursor_put(c_pruned, &key, &value, MDB_APPEND);
    if (rc) throw_write_failure("Failed to add pruned tx blob to db transaction: ", rc);
  }
  {
    MDB_val value = make_val(blob.data() + unprunable_size, blob.size() - unprunable_size);
    const int rc = mdb_cursor_put(c_prunable, &key, &value, MDB_APPEND);
    if (rc) throw_write_failure("Failed to add prunable tx blob to db transaction: ", rc);
  }
  // Only a store with a nonzero pruning seed records the transaction in the tip table, with its
  // block height as the value. Removal therefore has to accept that this record is missing.
  if (get_blockchain_pruning_seed()) {
    MDB_cursor* c_tip = write_cursor(mdb_table::txs_prunable_tip);
    MDB_val value = val_of(m_height);
    const int rc = mdb_cursor_put(c_tip, &key, &value, 0);
    if (rc) throw_write_failure("Failed to add prunable tx id to db transaction: ", rc);
  }
  // Version 1 transactions leave gaps in this table, but the ids still rise, so MDB_APPEND holds.
  // get_mined_tx_record relies on the same split: it expects no hash for version 1 and throws when
  // a later version lacks one.
  if (tx.version > 1) {
    MDB_val value = val_of(tx_prunable_hash);
    const int rc = mdb_cursor_put(c_prunable_hash, &key, &value, MDB_APPEND);
    if (rc) throw_write_failure("Failed to add prunable tx prunable hash to db transaction: ", rc);
  }
  return tx_id;
}

// Undoes add_transaction_data table by table. `tx` must be the transaction stored under `tx_hash`,
// because its version decides whether a prunable hash record is expected. Transactions have to go
// in reverse order of adding: new ids come from the record count, so a removal from the middle
// would make the next id collide with a stored one.
void BlockchainLMDB::remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) {
  LMDB_TRACE("remove_transaction_data");
  require_open();
  MDB_cursor* c_indices = write_cursor(mdb_table::tx_indices);
  MDB_cursor* c_pruned = write_cursor(mdb_table::txs_pruned);
  MDB_cursor* c_prunable = write_cursor(mdb_table::txs_prunable);
  MDB_cursor* c_prunable_hash = write_cursor(mdb_table::txs_prunable_hash);
  MDB_cursor* c_prunable_tip = write_cursor(mdb_table::txs_prunable_tip);
  MDB_cursor* c_outputs = write_cursor(mdb_table::tx_outputs);

  tx_index ti;
  if (find_tx_index(c_indices, tx_hash, ti))
    throw1(TX_DNE("Attempting to remove transaction that isn't in the db"));

  const std::uint64_t tx_id = ti.data.tx_id;
  MDB_val value;
  {
    MDB_val key = val_of(tx_id);
    int rc = lmdb_detail::stored_get(c_pruned, &key, &value, MDB_SET);
    // The pruned part is written for every transaction, so its absence is an error, unlike that of
    // the prunable part or the tip record below.
    if (rc) throw1(DB_ERROR(lmdb_error_message("Failed to locate pruned tx for removal: ", rc)));
    rc = mdb_cursor_del(c_pruned, 0);
    if (rc) throw_write_failure("Failed to add removal of pruned tx to db transaction: ", rc);
  }
  {
    // The prunable part may have been pruned.
    MDB_val key = val_of(tx_id);
    int rc = lmdb_detail::stored_get(c_prunable, &key, &value, MDB_SET);
    if (rc == 0) {
      rc = mdb_cursor_del(c_prunable, 0);
      if (rc) throw_write_failure("Failed to add removal of prunable tx to db transaction: ", rc);
    } else if (rc != MDB_NOTFOUND) {
      throw1(DB_ERROR(lmdb_error_message("Failed to locate prunable tx for removal: ", rc)));
    }
  }
  {
    MDB_val key = val_of(tx_id);
    int rc = lmdb_detail::stored_get(c_prunable_tip, &key, &value, MDB_SET);
    if (rc == 0) {
      rc = mdb_cursor_del(c_prunable_tip, 0);
      if (rc) throw_write_failure("Error adding removal of tx id to db transaction", rc);
    } else if (rc != MDB_NOTFOUND) {
      throw1(DB_ERROR(lmdb_error_message("Failed to locate tx id for removal: ", rc)));
    }
  }
  if (tx.version > 1) {
    MDB_val key = val_of(tx_id);
    int rc = lmdb_detail::stored_get(c_prunable_hash, &key, &value, MDB_SET);
    // The hash was stored for every transaction above version 1, so in this branch MDB_NOTFOUND
    // throws like other errors.
    if (rc) throw1(DB_ERROR(lmdb_error_message("Failed to locate prunable hash tx for removal: ", rc)));
    rc = mdb_cursor_del(c_prunable_hash, 0);
    if (rc) throw_write_failure("Failed to add removal of prunable hash tx to db transaction: ", rc);
  }

  remove_tx_outputs(tx_id, tx);

  {
    MDB_val key = val_of(tx_id);
    int rc = lmdb_detail::stored_get(c_outputs, &key, &value, MDB_SET);
    // A transaction without a tx_outputs record is only logged, and the removal goes on to the
    // index record.
    if (rc == MDB_NOTFOUND) {
      MINFO("tx has no outputs to remove: <" << hex_of(tx_hash) << ">");
    } else if (rc) {
      throw1(DB_ERROR(lmdb_error_message("Failed to locate tx outputs for removal: ", rc)));
    } else {
      rc = mdb_cursor_del(c_outputs, 0);
      if (rc) throw_write_failure("Failed to add removal of tx outputs to db transaction: ", rc);
    }
  }

  // Nothing in this method has moved `c_indices` since find_tx_index placed it on this
  // transaction's record, so the delete needs no second lookup. Using that cursor for another
  // search in between would make this line remove a different record.
  const int rc = mdb_cursor_del(c_indices, 0);
  if (rc) throw_write_failure("Failed to add removal of tx index to db transaction: ", rc);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool BlockchainLMDB::tx_exists(const crypto::hash& h) const {
  LMDB_TRACE("tx_exists");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::tx_indices);
  MDB_val value;
  const std::uint64_t started = lattis::steady_ms();
  const int rc = find_duplicate(c, zero_key(), h, value);
  // The time is added before the result is examined, so lookups that miss or fail count as well.
  time_tx_exists += lattis::steady_ms() - started;
  if (rc == MDB_NOTFOUND) {
    MTRACE("transaction with hash " << hex_of(h) << " not found in db");
    return false;
  }
  if (rc)
    throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch transaction index from hash " + hex_of(h) + ": ",
                                       rc)));
  return true;
}

bool BlockchainLMDB::tx_exists(const crypto::hash& h, std::uint64_t& tx_id) const {
  LMDB_TRACE("tx_exists");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::tx_indices);
  tx_index ti;
  const std::uint64_t started = lattis::steady_ms();
  const int rc = find_tx_index(c, h, ti);
  time_tx_exists += lattis::steady_ms() - started;
  if (rc == MDB_NOTFOUND) {
    MTRACE("transaction with hash " << hex_of(h) << " not found in db");
    return false;
  }
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch transaction from hash", rc)));
  // The caller's `tx_id` is written only when the transaction was found; on false it keeps its old
  // value.
  tx_id = ti.data.tx_id;
  return true;
}

std::uint64_t BlockchainLMDB::get_tx_unlock_time(const crypto::hash& h) const {
  LMDB_TRACE("get_tx_unlock_time");
  read_scope scope(*this);
  tx_index ti;
  const int rc = find_tx_index(scope.cursor(mdb_table::tx_indices), h, ti);
  if (rc == MDB_NOTFOUND)
    throw1(TX_DNE(lmdb_error_message("tx data with hash " + hex_of(h) + " not found in db: ", rc)));
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch tx data from hash: ", rc)));
  return ti.data.unlock_time;
}

namespace {

// The parts of a stored transaction a blob reader wants.
enum class tx_part { whole, pruned, prunable };

}  // namespace

namespace {

// Hands back the LMDB code and fills `bd` only after the lookups it needs have succeeded. When the
// prunable part has been removed, `whole` and `prunable` give MDB_NOTFOUND and leave `bd` alone,
// while `pruned` still works.
int read_tx_part_rc(read_scope& scope, const crypto::hash& h, blobdata& bd, tx_part part) {
  tx_index ti;
  int rc = find_tx_index(scope.cursor(mdb_table::tx_indices), h, ti);
  if (rc) return rc;
  MDB_val key = val_of(ti.data.tx_id);
  // These point into LMDB's memory and stay unset for a part that was not asked for; the switch
  // below reads only those its case has fetched.
  MDB_val pruned, prunable;
  if (part != tx_part::prunable) {
    rc = lmdb_detail::stored_get(scope.cursor(mdb_table::txs_pruned), &key, &pruned, MDB_SET);
    if (rc) return rc;
  }
  if (part != tx_part::pruned) {
    key = val_of(ti.data.tx_id);
    rc = lmdb_detail::stored_get(scope.cursor(mdb_table::txs_prunable), &key, &prunable, MDB_SET);
    if (rc) return rc;
  }
  switch (part) {
    case tx_part::whole:
      bd.assign(static_cast<const char*>(pruned.mv_data), pruned.mv_size);
      bd.append(static_cast<const char*>(prunable.mv_data), prunable.mv_size);
      break;
    case tx_part::pruned:
      bd = blob_of(pruned);
      break;
    case tx_part::prunable:
      bd = blob_of(prunable);
      break;
  }
  return 0;
}

bool read_tx_part(read_scope& scope, const crypto::hash& h, blobdata& bd, tx_part part) {
  const int rc = read_tx_part_rc(scope, h, bd, part);
  // False covers both an unknown hash and a known transaction whose requested part is not stored.
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch tx from hash", rc)));
  return true;
}

}  // namespace

bool BlockchainLMDB::get_tx_blob(const crypto::hash& h, blobdata& bd) const {
  LMDB_TRACE("get_tx_blob");
  // The scope is opened here and passed down, so the index record and both parts are read under
  // the same read scope.
  read_scope scope(*this);
  return read_tx_part(scope, h, bd, tx_part::whole);
}

bool BlockchainLMDB::get_pruned_tx_blob(const crypto::hash& h, blobdata& bd) const {
  LMDB_TRACE("get_pruned_tx_blob");
  read_scope scope(*this);
  return read_tx_part(scope, h, bd, tx_part::pruned);
}

bool BlockchainLMDB::get_prunable_tx_blob(const crypto::hash& h, blobdata& bd) const {
  LMDB_TRACE("get_prunable_tx_blob");
  read_scope scope(*this);
  return read_tx_part(scope, h, bd, tx_part::prunable);
}

bool BlockchainLMDB::get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const {
  LMDB_TRACE("get_prunable_tx_hash");
  read_scope scope(*this);
  tx_index ti;
  int rc = find_tx_index(scope.cursor(mdb_table::tx_indices), tx_hash, ti);
  MDB_val value;
  // The second lookup needs the id from the first. MDB_NOTFOUND from either gives the same false,
  // so a version 1 transaction, which has no hash record, is answered like an unknown one.
  if (rc == 0) {
    MDB_val key = val_of(ti.data.tx_id);
    rc = lmdb_detail::stored_get(scope.cursor(mdb_table::txs_prunable_hash), &key, &value, MDB_SET);
  }
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch tx prunable hash from tx hash", rc)));
  prunable_hash = record_copy<crypto::hash>(value, "txs_prunable_hash");
  return true;
}

bool BlockchainLMDB::get_pruned_tx_blobs_from(const crypto::hash& h, std::size_t count,
                                              std::vector<blobdata>& bs) const {
  LMDB_TRACE("get_pruned_tx_blobs_from");
  require_open();
  // Zero has to be answered before the loop: there `count` is lowered only after a record has been
  // read, so a start value of 0 would wrap to the largest size_t.
  if (count == 0) return true;
  read_scope scope(*this);
  MDB_cursor* c_indices = scope.cursor(mdb_table::tx_indices);
  MDB_cursor* c_pruned = scope.cursor(mdb_table::txs_pruned);

  tx_index ti;
  int rc = find_tx_index(c_indices, h, ti);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch tx from hash", rc)));
  // The reservation is bounded by what can exist from this id on.
  bs.reserve(bs.size() + std::min<std::uint64_t>(count, get_tx_count() - ti.data.tx_id));

  std::uint64_t expected_id = ti.data.tx_id;
  MDB_val key = val_of(expected_id);
  MDB_val value;
  MDB_cursor_op op = MDB_SET;
  while (true) {
    // Starting at id 7 with a count of 3, MDB_SET finds 7 and MDB_NEXT steps to 8 and 9, after
    // which the count is 0 and the answer is true. If 8 were the last record, the answer would be
    // false, with the blobs of 7 and 8 left in `bs`.
    rc = lmdb_detail::stored_get(c_pruned, &key, &value, op);
    if (rc == MDB_NOTFOUND) return false;
    if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch tx blob", rc)));
    // Ids are dense: the next record must be the next transaction's.
    if (key_id(key) != expected_id)
      throw0(DB_ERROR("Transaction " + std::to_string(expected_id) + " is missing from txs_pruned"));
    bs.push_back(blob_of(value));
    if (--count == 0) return true;
    ++expected_id;
    op = MDB_NEXT;
  }
}

// Runs two forward walks side by side, one over blocks by height and one over transactions by id,
// so only the first block needs lookups. `min_block_count` overrides the size and transaction
// limits, but `max_block_count` holds regardless.
bool BlockchainLMDB::get_blocks_from(std::uint64_t start_height, std::size_t min_block_count,
                                     std::size_t max_block_count, std::size_t max_tx_count, std::size_t max_size,
                                     std::vector<block_blob_entry>& blocks, bool pruned, bool skip_coinbase,
                                     bool get_miner_tx_hash) const {
  LMDB_TRACE("get_blocks_from");
  read_scope scope(*this);
  MDB_cursor* c_blocks = scope.cursor(mdb_table::blocks);
  MDB_cursor* c_indices = scope.cursor(mdb_table::tx_indices);
  MDB_cursor* c_pruned = scope.cursor(mdb_table::txs_pruned);
  // The null cursor tells tx_blob_walk to leave the prunable table alone, so pruned reads do not
  // need those records to exist.
  MDB_cursor* c_prunable = pruned ? nullptr : scope.cursor(mdb_table::txs_prunable);

  // `max_block_count` may be far above what will be found, so the memory reserved up front is
  // capped; the vector can still grow beyond the cap.
  blocks.reserve(std::min<std::size_t>(max_block_count, 10000));
  const std::uint64_t m_height = height();
  // A start at or above the chain's height is not an error: the answer is true with no blocks
  // added.
  if (m_height <= start_height) return true;

  tx_blob_walk txs{c_pruned, c_prunable};
  std::size_t num_txes = 0;
  std::uint64_t size = 0;
  for (std::uint64_t h = start_height; h < m_height; ++h) {
    if (blocks.size() >= max_block_count) break;
    // The size is tested before a block is read, so the last block may carry the total past the
    // limit. With a minimum of 1, a limit of 1000 and blocks of 600 bytes, the second block is
    // still read at 600 and the loop stops at 1200.
    if (size >= max_size && blocks.size() >= min_block_count) break;

    const MDB_cursor_op op = h == start_height ? MDB_SET : MDB_NEXT;
    const MDB_val value = stored_block_at(c_blocks, h, op);
    blocks.emplace_back();
    block_blob_entry& entry = blocks.back();
    entry.first.first = blob_of(value);
    size += value.mv_size;

    block b;
    if (!parse_and_validate_block_from_blob(to_blobdata_ref(entry.first.first), b))
      refuse_unparsable_block(m_damage_log, h);
    entry.first.second = get_miner_tx_hash ? get_transaction_hash(b.miner_tx) : crypto::null_hash;

    // Later blocks need no lookup: the id after one block's last transaction is that of the next
    // block's miner transaction.
    if (h == start_height) txs.expected_id = coinbase_tx_id(c_indices, b);
    txs.skip_miner_tx(op);
    size += txs.read_block_txs(b.tx_hashes, entry.second);

    // `skip_coinbase` changes only this count. The miner transaction stays in the block blob, and
    // its records are stepped over in both cases.
    num_txes += b.tx_hashes.size() + (skip_coinbase ? 0 : 1);
    if (blocks.size() >= min_block_count && num_txes >= max_tx_count) break;
  }
  return true;
}

std::uint64_t BlockchainLMDB::get_tx_count() const {
  LMDB_TRACE("get_tx_count");
  read_scope scope(*this);
  MDB_stat db_stats;
  // txs_pruned has one record for each transaction, whatever its version and whether or not its
  // prunable part is still stored, so its entry count is the transaction count.
  // add_transaction_data uses the same number as the next id.
  const int rc = mdb_stat(scope.txn(), m_txs_pruned, &db_stats);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to query m_txs_pruned: ", rc)));
  return db_stats.ms_entries;
}

std::vector<transaction> BlockchainLMDB::get_tx_list(const std::vector<crypto::hash>& hlist) const {
  LMDB_TRACE("get_tx_list");
  require_open();
  std::vector<transaction> v;
  // The result follows the order of `hlist`, and a repeated hash is fetched and returned again.
  for (const crypto::hash& h : hlist) v.push_back(get_tx(h));
  return v;
}

std::uint64_t BlockchainLMDB::get_tx_block_height(const crypto::hash& h) const {
  LMDB_TRACE("get_tx_block_height");
  read_scope scope(*this);
  tx_index ti;
  const int rc = find_tx_index(scope.cursor(mdb_table::tx_indices), h, ti);
  if (rc == MDB_NOTFOUND) throw1(TX_DNE("tx_data_t with hash " + hex_of(h) + " not found in db"));
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch tx height from hash", rc)));
  // `block_id` holds the block height that add_transaction_data put into the index record.
  return ti.data.block_id;
}

// Gathers what several tables hold about one transaction under a single read scope. False means
// that the hash is unknown or its pruned part is not stored. `out` is filled step by step, so
// after an exception it may be partly written.
bool BlockchainLMDB::get_mined_tx_record(const crypto::hash& h, bool with_prunable, mined_tx_record& out) const {
  LMDB_TRACE("get_mined_tx_record");
  read_scope scope(*this);
  tx_index ti;
  int rc = find_tx_index(scope.cursor(mdb_table::tx_indices), h, ti);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch tx from hash", rc)));
  // Every other record of the transaction is keyed by its id.
  const auto read_by_id = [&](mdb_table table, MDB_val& value) {
    MDB_val key = val_of(ti.data.tx_id);
    // Codes other than success and MDB_NOTFOUND throw, so the lambda's result says only whether
    // the record exists, and each caller decides what a missing one means.
    const int found = lmdb_detail::stored_get(scope.cursor(table), &key, &value, MDB_SET);
    if (found != 0 && found != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch tx data from its id", found)));
    return found == 0;
  };
  MDB_val value;
  if (!read_by_id(mdb_table::txs_pruned, value)) return false;
  out.pruned = blob_of(value);
  // Only transactions after version 1 have a prunable hash stored.
  out.prunable_hash = crypto::null_hash;
  // The version is read from the pruned blob, which `value` still refers to at this point; the
  // next read_by_id reuses `value`, so the test has to come first.
  if (!is_v1_tx(lmdb_detail::ref_of(value))) {
    if (!read_by_id(mdb_table::txs_prunable_hash, value))
      throw0(DB_ERROR("Prunable data hash not found for " + hex_of(h)));
    out.prunable_hash = record_copy<crypto::hash>(value, "txs_prunable_hash");
  }
  // A prunable part that was asked for but is not stored is no error: `out.prunable` ends up
  // empty, as when it was not requested. Clearing it also drops bytes left over in a reused `out`.
  if (with_prunable && read_by_id(mdb_table::txs_prunable, value))
    out.prunable = blob_of(value);
  else
    out.prunable.clear();
  out.block_height = ti.data.block_id;
  out.block_timestamp = get_block_timestamp(out.block_height);
  // Indices are requested for one transaction starting at this id, so the first list is the one
  // that belongs to it.
  std::vector<std::vector<std::uint64_t>> indices = get_tx_amount_output_indices(ti.data.tx_id, 1);
  out.output_indices = std::move(indices.front());
  return true;
}

}  // namespace nodara
