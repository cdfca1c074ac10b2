// The upgrade of the oldest store layout (version 0): per-block values in five
// tables become block_info records, the hash index and the hard-fork table get
// their current shapes, and every transaction is stored anew block by block.
// Each phase tells from the store alone whether an earlier run finished it.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/lmdb/lmdb_migration_frame.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::throw0;
using lmdb_migration::batch_cursors;
using lmdb_migration::entries_of;
using lmdb_migration::open_cursor;

namespace {

constexpr std::uint64_t BLOCK_BATCH = 2000;
// Counts blocks, not transactions: a batch stores all transactions of up to this many blocks,
// however many they are.
constexpr std::uint64_t TX_BATCH = 1000;
// The record is five 8-byte numbers and a hash: height at 0, timestamp at 8, coins at 16, block
// size at 24, difficulty at 32, hash at 40, so 40 + 32 = 72 bytes.
constexpr std::size_t V1_INFO_SIZE = 72;
// An array and not a pointer, since the key's length is taken with sizeof: 6 bytes, the closing
// zero included. Another length would be another key, and the progress of an earlier run would not
// be found.
constexpr char PROPERTY_TXBLK[] = "txblk";

// LMDB keeps a table's flags in the store, so they tell an old table from its rebuilt form under
// the same name. Phases 1, 3 and 5 decide by them whether they still have work.
unsigned int flags_of(MDB_txn* txn, MDB_dbi dbi, const char* table) {
  unsigned int flags = 0;
  if (const int rc = mdb_dbi_flags(txn, dbi, &flags))
    throw0(DB_ERROR(lmdb_error_message(std::string("Failed to retrieve ") + table + " flags: ", rc)));
  return flags;
}

// Opens `name` if it exists: false when it does not; another failure throws.
bool probe_table(MDB_txn* txn, const char* name, MDB_dbi& dbi) {
  // Without MDB_CREATE an absent table is reported and not made. The handle lasts beyond this
  // transaction only if the transaction commits; an abort closes it.
  const int rc = mdb_dbi_open(txn, name, 0, &dbi);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw0(DB_ERROR(lmdb_error_message(std::string("Failed to look for the table ") + name + ": ", rc)));
  return true;
}

// Steps a cursor that must still have a record: unlike the callers' first read, running out
// (MDB_NOTFOUND) throws here as well. `key` is overwritten with the key of the record read.
MDB_val get_next(MDB_cursor* c, MDB_val& key, const char* table) {
  MDB_val value;
  if (const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_NEXT))
    throw0(DB_ERROR(lmdb_error_message(std::string("Failed to get a record from ") + table + ": ", rc)));
  return value;
}

// Deletes the record the cursor stands on. LMDB then lets the following MDB_NEXT return the record
// after it, so a loop of read and delete skips nothing.
void delete_current(MDB_cursor* c, const char* table) {
  if (const int rc = mdb_cursor_del(c, 0))
    throw0(DB_ERROR(lmdb_error_message(std::string("Failed to delete a record from ") + table + ": ", rc)));
}

std::uint64_t first_u64(const MDB_val& v, const char* table) { return lmdb_detail::u64_at(v, 0, table); }

// Copies bytes, as the target is a place in a plain byte buffer; the number keeps the machine's
// byte order.
void put_u64(unsigned char* p, std::uint64_t n) { std::memcpy(p, &n, sizeof(n)); }

// Every phase shows its progress against the number of blocks.
std::function<std::uint64_t(MDB_txn*, std::uint64_t)> every_block(std::uint64_t total) {
  return [total](MDB_txn*, std::uint64_t) { return total; };
}

// Moves the next old hash-index record (cursor 1) into block_heightr
// (cursor 0); false when none is left.
bool move_block_height_record(const batch_cursors& cursors, std::uint64_t) {
  MDB_val key, value;
  // On a newly opened cursor MDB_NEXT gives the first record. As moved records are deleted, each
  // new batch, and each later run, goes on with the first one not yet moved.
  const int rc = lmdb_detail::stored_get(cursors[1], &key, &value, MDB_NEXT);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to get a record from block_heights: ", rc)));
  // The copy below takes exactly a hash's length from the key, so any other length is refused
  // first.
  if (key.mv_size != sizeof(crypto::hash))
    throw0(DB_ERROR("Unexpected key size in block_heights: " + std::to_string(key.mv_size)));
  lmdb_format::block_height bh;
  std::memcpy(&bh.hash, key.mv_data, sizeof(bh.hash));
  bh.height = first_u64(value, "block_heights");
  MDB_val zero = lmdb_detail::zero_key(), out = lmdb_detail::val_of(bh);
  // MDB_APPENDDUP takes a record only if it sorts after the last one stored. This holds because
  // the old table is walked in the order of cmp_hash_words, the same order the new table sorts its
  // records by.
  if (const int put = mdb_cursor_put(cursors[0], &zero, &out, MDB_APPENDDUP))
    throw0(DB_ERROR(lmdb_error_message("Failed to put a record into block_heightr: ", put)));
  // The put and the delete share one transaction, so after an interruption a record is in one of
  // the two tables, not in both or neither.
  delete_current(cursors[1], "block_heights");
  return true;
}

// Forms the next block's block_info record (cursor 0) from its records in
// the five per-block tables (cursors 1 to 5), which are deleted; false when
// none is left.
bool move_block_info_record(const batch_cursors& cursors, std::uint64_t) {
  MDB_val key, value;
  // block_coins leads: its end is the end of the work, while a missing record in one of the other
  // four tables is an error.
  const int rc = lmdb_detail::stored_get(cursors[1], &key, &value, MDB_NEXT);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to get a record from block_coins: ", rc)));
  unsigned char record[V1_INFO_SIZE];
  // The height comes from the key of block_coins and must be read before the get_next calls below,
  // which reuse `key`.
  put_u64(record, first_u64(key, "block_coins"));
  put_u64(record + 16, first_u64(value, "block_coins"));
  put_u64(record + 32, first_u64(get_next(cursors[2], key, "block_diffs"), "block_diffs"));
  const MDB_val hash = get_next(cursors[3], key, "block_hashes");
  if (hash.mv_size < sizeof(crypto::hash))
    throw0(DB_ERROR("Unexpected record size in block_hashes: " + std::to_string(hash.mv_size) + " bytes"));
  std::memcpy(record + 40, hash.mv_data, sizeof(crypto::hash));
  const MDB_val size = get_next(cursors[4], key, "block_sizes");
  std::uint64_t block_size = 0;
  // Block sizes are stored in 4 or 8 bytes. The short form goes through a 32-bit variable, so that
  // its value widens correctly whatever the byte order: a 4-byte 1024 becomes an 8-byte 1024.
  if (size.mv_size == 4) {
    std::uint32_t narrow;
    std::memcpy(&narrow, size.mv_data, 4);
    block_size = narrow;
  } else if (size.mv_size == 8) {
    std::memcpy(&block_size, size.mv_data, 8);
  } else {
    throw0(DB_ERROR("Unexpected record size in block_sizes: " + std::to_string(size.mv_size) +
                    " bytes, expected 4 or 8"));
  }
  put_u64(record + 24, block_size);
  put_u64(record + 8, first_u64(get_next(cursors[5], key, "block_timestamps"), "block_timestamps"));
  MDB_val zero = lmdb_detail::zero_key(), out = lmdb_detail::make_val(record, sizeof(record));
  if (const int put = mdb_cursor_put(cursors[0], &zero, &out, MDB_APPENDDUP))
    throw0(DB_ERROR(lmdb_error_message("Failed to put a record into block_info: ", put)));
  // The five source records go only after the new record is written, and together: the cursors
  // advance in step, so deleting from just some of the tables would pair values of different
  // blocks in the next batch.
  delete_current(cursors[1], "block_coins");
  delete_current(cursors[2], "block_diffs");
  delete_current(cursors[3], "block_hashes");
  delete_current(cursors[4], "block_sizes");
  delete_current(cursors[5], "block_timestamps");
  return true;
}

// Moves the next old hard-fork record (cursor 1) into hf_versionr (cursor
// 0); false when none is left.
bool move_hf_version_record(const batch_cursors& cursors, std::uint64_t) {
  MDB_val key, value;
  const int rc = lmdb_detail::stored_get(cursors[1], &key, &value, MDB_NEXT);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to get a record from hf_versions: ", rc)));
  // MDB_APPEND needs rising keys in the new table's integer order, which the numeric comparison
  // set on the old table provides.
  if (const int put = mdb_cursor_put(cursors[0], &key, &value, MDB_APPEND))
    throw0(DB_ERROR(lmdb_error_message("Failed to put a record into hf_versionr: ", put)));
  delete_current(cursors[1], "hf_versions");
  return true;
}

// The number of blocks whose transactions an earlier run stored, 0 when none did.
std::uint64_t stored_txblk(MDB_txn* txn, MDB_dbi properties, MDB_val txblk_key) {
  MDB_val value;
  const int rc = lmdb_detail::stored_get(txn, properties, &txblk_key, &value);
  // The number is also the height of the first block still to do: with 3000 stored, blocks 0 to
  // 2999 are done and the walk resumes at 3000.
  if (rc == 0) return lmdb_detail::record_copy<std::uint64_t>(value, "properties");
  if (rc != MDB_NOTFOUND) throw0(DB_ERROR(lmdb_error_message("Failed to get a record from properties: ", rc)));
  return 0;
}

// Restores the height new transaction records carry when the walk ends.
class storing_height_guard {
 public:
  // Takes the field by reference and leaves its value alone; only the destructor writes.
  explicit storing_height_guard(std::uint64_t& h) : m_h(h) {}
  // Writes a constant, not the value found at construction, and does so on an exception too, so
  // that no block's height stays behind for later transactions.
  ~storing_height_guard() { m_h = ~0ull; }

 private:
  std::uint64_t& m_h;
};

}  // namespace

// Runs the five phases in a fixed order. Transactions come last, as they are stored through tables
// that phase 4 creates anew, and their batches are sized from the block_info records of phase 2.
// Version 1 is written only by the last phase, so an interrupted upgrade enters here again and
// passes quickly over the finished phases.
void BlockchainLMDB::migrate_0_1() {
  migration_steps steps(*this);
  MCTRACE(KAVREL_LMDB_CATEGORY, "BlockchainLMDB::migrate_0_1");
  mdb_txn_safe txn(false);
  MCLOG_YELLOW(el::Level::Info, "global", "Migrating blockchain from DB version 0 to 1 - this may take a while:");
  MINFO("updating blocks, hf_versions, outputs, txs, and spent_keys tables...");
  // Phase 1 takes over this open transaction and ends it; each later phase begins its own on the
  // same object.
  steps.begin_migration_txn(txn);
  const std::uint64_t total = entries_of(txn.m_txn, m_blocks, "m_blocks");
  MINFO("Total number of blocks: " << total);
  MINFO("block migration will update block_heights, block_info, and hf_versions...");

  steps.migrate_0_1_block_heights(txn, total);
  steps.migrate_0_1_block_info(txn, total);
  steps.migrate_0_1_hf_versions(txn, total);
  steps.migrate_0_1_outputs(txn);
  steps.migrate_0_1_transactions(txn, total);
}

void BlockchainLMDB::migration_steps::migrate_0_1_block_heights(mdb_txn_safe& txn, std::uint64_t total) {
  // Phase 1: the hash index becomes fixed-size records under the zero key.
  MINFO("migrating block_heights:");
  // All three flags must be set; a table with only some of them counts as old.
  if ((flags_of(txn.m_txn, m_db.m_block_heights, "block_heights") & (MDB_DUPSORT | MDB_INTEGERKEY | MDB_DUPFIXED)) ==
      (MDB_DUPSORT | MDB_INTEGERKEY | MDB_DUPFIXED)) {
    txn.abort();
    MINFO("  block_heights already migrated");
    return;
  }
  using lmdb_format::FIXED_DUPLICATES;
  // The old handle is kept aside because the open below puts the new table's handle into the
  // member.
  const MDB_dbi old_heights = m_db.m_block_heights;
  // LMDB does not store comparison functions, so the order must be set on the handle before the
  // table is read.
  mdb_set_compare(txn.m_txn, old_heights, lmdb_format::cmp_hash_words);
  // The flags include MDB_CREATE: a first run makes the table, a resumed one opens it with the
  // records already moved.
  m_db.lmdb_open_table(txn.m_txn, "block_heightr", FIXED_DUPLICATES, m_db.m_block_heights,
                  "Failed to open db handle for block_heightr");
  mdb_set_dupsort(txn.m_txn, m_db.m_block_heights, lmdb_format::cmp_hash_words);
  // The order of the open calls gives the cursors their numbers, which the move function relies
  // on: 0 is the target, 1 the source.
  move_in_batches(
      txn, BLOCK_BATCH, "block_heights table",
      [&](MDB_txn* t, batch_cursors& cursors) {
        cursors.open(t, m_db.m_block_heights, "block_heightr");
        cursors.open(t, old_heights, "block_heights");
        return m_db.m_block_heights;
      },
      move_block_height_record, every_block(total));
  begin_migration_txn(txn);
  // The last argument deletes the table itself and not just its records, which frees the name for
  // the rebuilt one. Both steps share a transaction; if a run stops just before it, the next finds
  // the old table empty, moves nothing and comes here again.
  if (const int rc = mdb_drop(txn.m_txn, old_heights, 1))
    throw0(DB_ERROR(lmdb_error_message("Failed to delete old block_heights table: ", rc)));
  rename_rebuilt_table(txn.m_txn, "block_heightr", m_db.m_block_heights, FIXED_DUPLICATES & ~MDB_CREATE,
                       "Failed to open db handle for block_heights", lmdb_format::cmp_hash_words);
  commit_migration_txn(txn);
}

void BlockchainLMDB::migration_steps::migrate_0_1_block_info(mdb_txn_safe& txn, std::uint64_t total) {
  // Phase 2: five per-block tables become one block_info record per block.
  MINFO("migrating block info:");
  begin_migration_txn(txn);
  MDB_dbi coins;
  // block_coins is the mark of unfinished work, so it must exist until the last block is moved.
  if (!probe_table(txn.m_txn, "block_coins", coins)) {
    txn.abort();
    MINFO("  block_info already migrated");
    return;
  }
  MDB_dbi diffs, hashes, sizes, timestamps;
  m_db.lmdb_open_table(txn.m_txn, "block_diffs", 0, diffs, "Failed to open db handle for block_diffs");
  m_db.lmdb_open_table(txn.m_txn, "block_hashes", 0, hashes, "Failed to open db handle for block_hashes");
  m_db.lmdb_open_table(txn.m_txn, "block_sizes", 0, sizes, "Failed to open db handle for block_sizes");
  m_db.lmdb_open_table(txn.m_txn, "block_timestamps", 0, timestamps, "Failed to open db handle for block_timestamps");
  // There is no rename in this phase: the records go straight into block_info, and an interrupted
  // run leaves there exactly the blocks missing from the old tables.
  move_in_batches(
      txn, BLOCK_BATCH, "block_info table",
      [&](MDB_txn* t, batch_cursors& cursors) {
        // The numbers 0 to 5 follow from this order and must match the offsets that
        // move_block_info_record fills.
        cursors.open(t, m_db.m_block_info, "block_info");
        cursors.open(t, coins, "block_coins");
        cursors.open(t, diffs, "block_diffs");
        cursors.open(t, hashes, "block_hashes");
        cursors.open(t, sizes, "block_sizes");
        cursors.open(t, timestamps, "block_timestamps");
        return m_db.m_block_info;
      },
      move_block_info_record, every_block(total),
      // The old tables go in the transaction of the last batch.
      [&](MDB_txn* t) {
        // Deleted in one transaction with the last records: were block_coins gone while the others
        // remained, the next run would take the phase for finished.
        const std::pair<MDB_dbi, const char*> old_tables[] = {{timestamps, "block_timestamps"},
                                                              {sizes, "block_sizes"},
                                                              {hashes, "block_hashes"},
                                                              {diffs, "block_diffs"},
                                                              {coins, "block_coins"}};
        for (const auto& table : old_tables)
          if (const int rc = mdb_drop(t, table.first, 1))
            throw0(DB_ERROR(lmdb_error_message(std::string("Failed to delete ") + table.second + " from the db: ", rc)));
      });
}

void BlockchainLMDB::migration_steps::migrate_0_1_hf_versions(mdb_txn_safe& txn, std::uint64_t total) {
  // Phase 3: the hard-fork table gets integer keys.
  MINFO("migrating hf_versions:");
  begin_migration_txn(txn);
  if (flags_of(txn.m_txn, m_db.m_hf_versions, "hf_versions") & MDB_INTEGERKEY) {
    txn.abort();
    MINFO("  hf_versions already migrated");
    return;
  }
  const MDB_dbi old_versions = m_db.m_hf_versions;
  // Keys are compared as numbers. Compared byte by byte on a little-endian machine, 256 (00 01
  // ...) would come before 1 (01 00 ...), and the walk would not give the rising order that
  // MDB_APPEND demands.
  mdb_set_compare(txn.m_txn, old_versions, lmdb_format::cmp_first_u64);
  m_db.lmdb_open_table(txn.m_txn, "hf_versionr", lmdb_format::INTEGER_KEY, m_db.m_hf_versions,
                  "Failed to open db handle for hf_versionr");
  move_in_batches(
      txn, BLOCK_BATCH, "hf_versions table",
      [&](MDB_txn* t, batch_cursors& cursors) {
        cursors.open(t, m_db.m_hf_versions, "hf_versionr");
        cursors.open(t, old_versions, "hf_versions");
        return m_db.m_hf_versions;
      },
      move_hf_version_record, every_block(total));
  begin_migration_txn(txn);
  if (const int rc = mdb_drop(txn.m_txn, old_versions, 1))
    throw0(DB_ERROR(lmdb_error_message("Failed to delete old hf_versions table: ", rc)));
  // No comparison function is passed, as LMDB orders integer keys numerically by itself.
  rename_rebuilt_table(txn.m_txn, "hf_versionr", m_db.m_hf_versions, MDB_INTEGERKEY,
                       "Failed to open db handle for hf_versions", nullptr);
  commit_migration_txn(txn);
}

void BlockchainLMDB::migration_steps::migrate_0_1_outputs(mdb_txn_safe& txn) {
  // Phase 4: the old output and key-image indices are deleted and created
  // afresh, empty.
  MINFO("deleting old indices:");
  begin_migration_txn(txn);
  MDB_dbi probe;
  // tx_unlocks stands for the whole list because it is deleted last. If a run stops after
  // output_keys, tx_unlocks is still there, and the next run passes over the missing tables and
  // deletes the rest.
  const bool due = probe_table(txn.m_txn, "tx_unlocks", probe);
  txn.abort();
  if (!due) {
    MINFO("  old indices already deleted");
    return;
  }
  for (const char* name : {"tx_heights", "output_txs", "output_indices", "output_keys", "spent_keys",
                           "output_amounts", "tx_outputs", "tx_unlocks"}) {
    MINFO("  " << name << ":");
    // One transaction for each table keeps the single commits smaller.
    begin_migration_txn(txn);
    MDB_dbi dbi;
    if (probe_table(txn.m_txn, name, dbi)) {
      if (const int rc = mdb_drop(txn.m_txn, dbi, 1))
        throw0(DB_ERROR(lmdb_error_message(std::string("Failed to delete ") + name + ": ", rc)));
      commit_migration_txn(txn);
    } else {
      txn.abort();
    }
  }
  using lmdb_format::FIXED_DUPLICATES;
  begin_migration_txn(txn);
  // Deleting a table closed its handle, so the store's members get new ones here; the commit below
  // keeps them valid for phase 5.
  m_db.lmdb_open_table(txn.m_txn, "output_txs", FIXED_DUPLICATES, m_db.m_output_txs, "Failed to open db handle for m_db.m_output_txs");
  // The order of the duplicates has to be set while the table is still empty, before phase 5
  // stores into it.
  mdb_set_dupsort(txn.m_txn, m_db.m_output_txs, lmdb_format::cmp_first_u64);
  m_db.lmdb_open_table(txn.m_txn, "tx_outputs", lmdb_format::INTEGER_KEY, m_db.m_tx_outputs,
                  "Failed to open db handle for m_db.m_tx_outputs");
  m_db.lmdb_open_table(txn.m_txn, "spent_keys", FIXED_DUPLICATES, m_db.m_spent_keys, "Failed to open db handle for m_db.m_spent_keys");
  mdb_set_dupsort(txn.m_txn, m_db.m_spent_keys, lmdb_format::cmp_hash_words);
  m_db.lmdb_open_table(txn.m_txn, "output_amounts", FIXED_DUPLICATES, m_db.m_output_amounts,
                  "Failed to open db handle for m_db.m_output_amounts");
  mdb_set_dupsort(txn.m_txn, m_db.m_output_amounts, lmdb_format::cmp_first_u64);
  commit_migration_txn(txn);
}

// Adds up the size fields (offset 24) of at most `count` blocks from `height` on. With 5300
// blocks, a call for 1000 from 5000 adds the 300 that exist; from 5300 on the sum is 0.
std::uint64_t BlockchainLMDB::migration_steps::block_sizes_from(std::uint64_t height, std::uint64_t count) {
  mdb_txn_safe txn(false);
  begin_migration_txn(txn);
  batch_cursors cursors;
  MDB_cursor* c = cursors.open(txn.m_txn, m_db.m_block_info, "block_info");
  std::uint64_t sum = 0;
  MDB_val key = lmdb_detail::zero_key(), value = lmdb_detail::val_of(height);
  // All records lie under the zero key, sorted by height, so an 8-byte height is enough to find
  // the first record at or above it.
  int rc = lmdb_detail::stored_get(c, &key, &value, MDB_GET_BOTH_RANGE);
  for (std::uint64_t n = 0; rc == 0 && n < count; ++n) {
    sum += lmdb_detail::u64_at(value, 24, "block_info");
    rc = lmdb_detail::stored_get(c, &key, &value, MDB_NEXT_DUP);
  }
  if (rc && rc != MDB_NOTFOUND) throw0(DB_ERROR(lmdb_error_message("Failed to get a record from block_info: ", rc)));
  cursors.close();
  // LMDB allows one write transaction at a time, so this one has to end before the caller starts
  // its batch. Nothing was written, and the cursor is closed beforehand because the end of a write
  // transaction frees its cursors.
  txn.abort();
  return sum;
}

void BlockchainLMDB::migration_steps::migrate_0_1_transactions(mdb_txn_safe& txn, std::uint64_t total) {
  // Phase 5: every transaction is stored again, block by block, through the
  // store's own operation; the old table keyed by hash is emptied meanwhile.
  MINFO("migrating txs and outputs:");
  begin_migration_txn(txn);
  if (flags_of(txn.m_txn, m_db.m_txs, "txs") & MDB_INTEGERKEY) {
    txn.abort();
    MINFO("  txs already migrated");
    // The version is recorded in this case too, or a store whose txs table is already converted
    // would stay at version 0.
    begin_migration_txn(txn);
    put_version(txn.m_txn, 1);
    commit_migration_txn(txn);
    return;
  }
  const MDB_dbi old_txs = m_db.m_txs;
  mdb_set_compare(txn.m_txn, old_txs, lmdb_format::cmp_hash_words);
  // From here on m_txs means the new table, so the store's own operation fills txr, while the old
  // table is reached only through old_txs.
  m_db.lmdb_open_table(txn.m_txn, "txr", lmdb_format::INTEGER_KEY, m_db.m_txs, "Failed to open db handle for txr");
  // "txblk", the number of blocks whose transactions are stored, lives until
  // the transaction that renames txr, so that every later run resumes from it.
  MDB_val txblk_key = lmdb_detail::make_val(PROPERTY_TXBLK, sizeof(PROPERTY_TXBLK));
  const std::uint64_t next = stored_txblk(txn.m_txn, m_db.m_properties, txblk_key);
  // The commit makes the handle of txr usable in the batches' transactions.
  commit_migration_txn(txn);

  const bool batches_were_enabled = m_db.m_batch_enabled;
  m_db.set_batch_transactions(true);
  storing_height_guard restore(m_db.m_storing_height_override);
  try {
    migrate_0_1_tx_batches(old_txs, txblk_key, next, total);
  } catch (...) {
    // The failure may also come between batches, when there is nothing to abort. An abort drops
    // the batch's new records, its deletions and its progress count together.
    if (m_db.m_batch_in_progress) m_db.batch_abort();
    m_db.set_batch_transactions(batches_were_enabled);
    throw;
  }
  m_db.set_batch_transactions(batches_were_enabled);

  // The old table, the rename, the end of "txblk" and the version together.
  begin_migration_txn(txn);
  if (const int rc = mdb_drop(txn.m_txn, old_txs, 1))
    throw0(DB_ERROR(lmdb_error_message("Failed to delete txs from the db: ", rc)));
  // Deleted any earlier, the count would be missing after an interruption, and the next run would
  // begin at block 0, whose transactions are no longer in the old table.
  if (const int rc = mdb_del(txn.m_txn, m_db.m_properties, &txblk_key, nullptr); rc && rc != MDB_NOTFOUND)
    throw0(DB_ERROR(lmdb_error_message("Failed to delete a record from props: ", rc)));
  rename_rebuilt_table(txn.m_txn, "txr", m_db.m_txs, MDB_INTEGERKEY, "Failed to open db handle for txs", nullptr);
  put_version(txn.m_txn, 1);
  commit_migration_txn(txn);
}

// Each round stores one batch and commits it with its progress. With 2500 blocks and `next` at 0,
// the rounds store 0 to 999, 1000 to 1999 and 2000 to 2499; the third meets the end of blocks and
// returns true. With 2000 blocks the second round returns false, and `next >= total` ends the
// loop.
void BlockchainLMDB::migration_steps::migrate_0_1_tx_batches(MDB_dbi old_txs, MDB_val txblk_key, std::uint64_t next,
                                            std::uint64_t total) {
  while (true) {
    // m_db.batch_start makes the store's map check for a batch, growing the map
    // when the next 1000 blocks' transactions may not fit. It is given the
    // batch's size, as its own estimate reads block_info records of the
    // current layout, which this store does not have yet.
    m_db.batch_start(TX_BATCH, std::max<std::uint64_t>(block_sizes_from(next, TX_BATCH), 1));
    MDB_txn* t = m_db.m_write_txn.load()->m_txn;
    MDB_cursor* c_blocks = open_cursor(t, m_db.m_blocks, "blocks");
    MDB_cursor* c_txs = open_cursor(t, old_txs, "txs");
    const bool done = migrate_0_1_batch_blocks(c_blocks, c_txs, next);
    if (!done) lmdb_migration::progress_line(next, total);
    MDB_val count = lmdb_detail::val_of(next);
    // Written in the batch's own transaction, so the count agrees with the records stored.
    // Committed apart, it could send a resumed run to blocks already done or past blocks not done.
    if (const int rc = mdb_put(t, m_db.m_properties, &txblk_key, &count, 0))
      throw0(DB_ERROR(lmdb_error_message("Failed to update txblk property: ", rc)));
    // Both cursors belong to the batch's transaction and must be closed before batch_stop ends it.
    mdb_cursor_close(c_blocks);
    mdb_cursor_close(c_txs);
    commit_migration([&] { m_db.batch_stop(); });
    if (done || next >= total) break;
  }
}

// Stores up to TX_BATCH blocks and returns true when blocks has no more. `next` is advanced in the
// caller's variable after each block, so it counts the stored ones in either case.
bool BlockchainLMDB::migration_steps::migrate_0_1_batch_blocks(MDB_cursor* c_blocks, MDB_cursor* c_txs, std::uint64_t& next) {
  const std::uint64_t batch_end = next + TX_BATCH;
  MDB_val key = lmdb_detail::val_of(next), value;
  int rc = lmdb_detail::stored_get(c_blocks, &key, &value, MDB_SET_RANGE);
  for (; next < batch_end; ++next) {
    if (rc == MDB_NOTFOUND) return true;
    if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to get a record from blocks: ", rc)));
    // MDB_SET_RANGE and MDB_NEXT both pass over a gap. If block 7 is wanted and the cursor gives
    // 8, the walk stops here instead of storing the transactions of 8 under height 7.
    if (first_u64(key, "blocks") != next) throw0(DB_ERROR("Block " + std::to_string(next) + " is missing from blocks"));
    migrate_0_1_block_txs(value, next, c_txs);
    rc = lmdb_detail::stored_get(c_blocks, &key, &value, MDB_NEXT);
  }
  return false;
}

void BlockchainLMDB::migration_steps::migrate_0_1_block_txs(const MDB_val& block_value, std::uint64_t block_height,
                                           MDB_cursor* c_txs) {
  // Copied out, as LMDB's pointer holds only until the next write in the transaction, and
  // add_transaction writes.
  const blobdata block_blob = lmdb_detail::blob_of(block_value);
  block b;
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(block_blob), b))
    throw0(DB_ERROR("Failed to parse block from blob retrieved from the db"));
  // Each record carries the height of the block that holds it.
  m_db.m_storing_height_override = block_height;
  // The miner transaction is part of the block itself, so its blob is formed from there and not
  // looked up in the old table. It is stored first, then the others in the block's order.
  const blobdata miner_blob = tx_to_blob(b.miner_tx);
  m_db.add_transaction(crypto::null_hash, std::make_pair(b.miner_tx, to_blobdata_ref(miner_blob)));
  for (const crypto::hash& tx_hash : b.tx_hashes) {
    MDB_val hk = lmdb_detail::val_of(tx_hash), tv;
    // The hash must be there exactly: a missing transaction ends the migration, and so would a
    // hash listed a second time, since its record is deleted after the first.
    if (const int get = lmdb_detail::stored_get(c_txs, &hk, &tv, MDB_SET))
      throw0(DB_ERROR(lmdb_error_message("Failed to get record from txs: ", get)));
    const blobdata tx_blob = lmdb_detail::blob_of(tv);
    transaction tx;
    if (!parse_and_validate_tx_from_blob(to_blobdata_ref(tx_blob), tx, false))
      throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
    m_db.add_transaction(crypto::null_hash, std::make_pair(tx, to_blobdata_ref(tx_blob)), &tx_hash);
    // The cursor still stands on the record found above. Deleting while storing lets later batches
    // reuse the freed pages, so the store need not hold every transaction twice.
    delete_current(c_txs, "txs");
  }
  m_db.m_storing_height_override = STORE_AT_TOP;
}

}  // namespace nodara
