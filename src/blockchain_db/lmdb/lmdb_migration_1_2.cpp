// The upgrade of version 1: every stored transaction blob is split into its
// pruned part, its prunable part and, from version 2 on, its prunable hash.
#include <sstream>
#include <string>

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/lmdb/lmdb_migration_frame.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Moves transactions by id from m_txs into the split tables. pruned_part serializes the front part
// of a parsed transaction, migrate_1_2 cuts the stored blob at that length, and put_record writes
// the pieces. The tables themselves hold the progress: an id leaves m_txs in the same LMDB
// transaction that adds its split records. The version goes up only once m_txs is empty.
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::throw0;
using lmdb_migration::BATCH_SIZE;
using lmdb_migration::batch_cursors;

namespace {

// The pruned part of a transaction: its prefix, and for a RingCT transaction
// with inputs the RingCT base after it.
blobdata pruned_part(const transaction& tx) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  bool ok = write_binary(static_cast<const transaction_prefix&>(tx), ar);
  // Without a RingCT base, as for version 1 or a transaction with no inputs, whatever follows the
  // prefix in the blob ends up in the prunable part.
  if (ok && tx.version != 1 && !tx.vin.empty())
    ok = write_binary(static_cast<const rct::rctSigBase&>(tx.rct_signatures), ar, std::uint64_t(tx.vin.size()),
                      std::uint64_t(tx.vout.size()));
  if (!ok || !stream.good()) throw0(DB_ERROR("Failed to serialize pruned tx"));
  return stream.str();
}

void put_record(MDB_cursor* c, MDB_val key, MDB_val value, const char* table) {
  if (const int rc = mdb_cursor_put(c, &key, &value, 0))
    throw0(DB_ERROR(lmdb_error_message(std::string("Failed to put a record into ") + table + ": ", rc)));
}

}  // namespace

void BlockchainLMDB::migrate_1_2() {
  migration_steps steps(*this);
  lmdb_migration::opening_messages("migrate_1_2", 1);
  MINFO("updating txs_pruned and txs_prunable tables...");
  mdb_txn_safe txn(false);
  steps.begin_migration_txn(txn);
  const std::uint64_t left = lmdb_migration::entries_of(txn.m_txn, m_txs, "m_txs");
  const std::uint64_t pruned = lmdb_migration::entries_of(txn.m_txn, m_txs_pruned, "m_txs_pruned");
  const std::uint64_t prunable = lmdb_migration::entries_of(txn.m_txn, m_txs_prunable, "m_txs_prunable");
  // This count is not compared with the others: version 1 transactions get no prunable hash, so
  // this table may be shorter.
  lmdb_migration::entries_of(txn.m_txn, m_txs_prunable_hash, "m_txs_prunable_hash");
  // Both records of a transaction are put in one LMDB transaction, so the two counts grow together
  // and a difference means there is no sound point to continue from.
  if (pruned != prunable) throw0(DB_ERROR("Mismatched sizes for txs_pruned and txs_prunable"));
  // Finished only when txs is empty: equal counts in txs and txs_pruned may
  // just mean that half of the transactions were split.
  if (left == 0) {
    MINFO("txs already migrated");
    steps.put_version(txn.m_txn, 2);
    steps.commit_migration_txn(txn);
    return;
  }
  MINFO("updating txs tables:");

  steps.move_in_batches(
      txn, BATCH_SIZE, "m_txs_pruned",
      [&](MDB_txn* t, batch_cursors& cursors) {
        cursors.open(t, m_txs_pruned, "txs_pruned");
        cursors.open(t, m_txs_prunable, "txs_prunable");
        cursors.open(t, m_txs_prunable_hash, "txs_prunable_hash");
        // Opened last, so it is cursors[3] in the step below; the indexes there follow the order
        // of these calls.
        cursors.open(t, m_txs, "txs");
        return m_txs_pruned;
      },
      [&](const batch_cursors& cursors, std::uint64_t id) {
        MDB_val key = lmdb_detail::val_of(id), value;
        int rc = lmdb_detail::stored_get(cursors[3], &key, &value, MDB_SET);
        // The end is reached only if txs is empty. If id 2 is missing while id 3 is still stored,
        // the count is 1 and the upgrade throws.
        if (rc == MDB_NOTFOUND) {
          // Transactions after a gap would stay unsplit behind version 2.
          if (lmdb_migration::entries_of(mdb_cursor_txn(cursors[3]), m_txs, "m_txs") != 0)
            throw0(DB_ERROR("Transaction id " + std::to_string(id) +
                            " is missing from txs while later ones are still there"));
          return false;
        }
        if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to get a record from txs: ", rc)));
        // LMDB memory returned by a get is valid only until the next write in the transaction, and
        // the blob is still needed after the first put.
        const blobdata stored = lmdb_detail::blob_of(value);
        transaction tx;
        if (!parse_and_validate_tx_from_blob(to_blobdata_ref(stored), tx, false))
          throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
        const blobdata part = pruned_part(tx);
        // Keeps the subtraction below from wrapping. With the prefix check after it, the two parts
        // joined give back the exact blob: 1500 stored bytes with a pruned part of 400 leave bytes
        // 400 to 1499, 1100 in all, as prunable.
        if (part.size() > stored.size()) throw0(DB_ERROR("Pruned tx is larger than raw tx"));
        if (stored.compare(0, part.size(), part) != 0) throw0(DB_ERROR("Pruned tx is not a prefix of the raw tx"));
        const MDB_val tx_id = lmdb_detail::val_of(id);
        put_record(cursors[0], tx_id, lmdb_detail::make_val(part.data(), part.size()), "txs_pruned");
        put_record(cursors[1], tx_id, lmdb_detail::make_val(stored.data() + part.size(), stored.size() - part.size()),
                   "txs_prunable");
        if (tx.version >= 2) {
          const crypto::hash prunable_hash = get_transaction_prunable_hash(tx);
          put_record(cursors[2], tx_id, lmdb_detail::val_of(prunable_hash), "txs_prunable_hash");
        }
        // Removes the record that MDB_SET placed cursors[3] on; the puts above went through other
        // cursors and did not move it.
        if ((rc = mdb_cursor_del(cursors[3], 0)))
          throw0(DB_ERROR(lmdb_error_message("Failed to delete a record from txs: ", rc)));
        return true;
      },
      [&](MDB_txn* t, std::uint64_t done) { return done + lmdb_migration::entries_of(t, m_txs, "m_txs"); },
      // The last batch and the new version commit together.
      [&](MDB_txn* t) { steps.put_version(t, 2); });
}

}  // namespace nodara
