// The upgrades of versions 2, 3 and 4: each rebuilds block_info with longer
// records under a temporary name, then gives it its name back.
#include <cstring>
#include <vector>

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/lmdb/lmdb_long_term_window.h"
#include "blockchain_db/lmdb/lmdb_migration_frame.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Copies block_info record by record into a longer layout, deleting each old record as its new
// form is appended. rebuild_block_info owns the loop, the table swap and the version change; the
// three migrations supply record sizes and a convert callback that fills in the new bytes.
// migrate_2_3 first computes running output sums, migrate_3_4 carries a window of earlier weights
// from record to record and so depends on height order, and migrate_4_5 only rearranges bytes.
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::throw0;
using lmdb_migration::BATCH_SIZE;
using lmdb_migration::batch_cursors;
using lmdb_migration::long_term_window;

namespace {

// Each version adds one 8-byte number: the running RingCT output count, then the long-term weight,
// then the high half of the difficulty.
constexpr std::size_t V2_INFO_SIZE = 72;
constexpr std::size_t V3_INFO_SIZE = 80;
constexpr std::size_t V4_INFO_SIZE = 88;
constexpr std::size_t V5_INFO_SIZE = sizeof(lmdb_format::block_info);
static_assert(V5_INFO_SIZE == 96, "version 5 block_info record");

// Long-term weights: the median of up to this many earlier ones bounds the next.
constexpr std::size_t LONG_TERM_WINDOW = 100000;
// Compared with the first byte of a stored block, its major version.
constexpr std::uint8_t LONG_TERM_WEIGHT_VERSION = 10;

// Copies the bytes instead of casting the pointer, since a record in LMDB memory need not be
// aligned for a 64-bit read.
std::uint64_t u64_of(const unsigned char* p) {
  std::uint64_t n;
  std::memcpy(&n, p, sizeof(n));
  return n;
}

void put_u64(unsigned char* p, std::uint64_t n) { std::memcpy(p, &n, sizeof(n)); }

}  // namespace

// Zero selects LONG_TERM_WINDOW in migrate_3_4; another value replaces it as the window size.
std::size_t BlockchainLMDB::m_test_long_term_window = 0;

// batch_begins runs at the start of each batch, because cursors belong to that batch's
// transaction; its last argument is true only for the first batch of this run. convert must fill
// all new_size bytes, as one buffer is reused for all records.
void BlockchainLMDB::migration_steps::rebuild_block_info(std::uint32_t from, std::size_t old_size, std::size_t new_size,
                                        bool read_blocks,
                                        const std::function<void(MDB_cursor*, MDB_cursor*, bool)>& batch_begins,
                                        const std::function<void(const unsigned char*, unsigned char*)>& convert) {
  using lmdb_format::FIXED_DUPLICATES;
  mdb_txn_safe txn(false);
  begin_migration_txn(txn);
  const std::uint64_t total = lmdb_migration::entries_of(txn.m_txn, m_db.m_blocks, "m_db.m_blocks");

  // Keeps the old handle, because the next call puts the handle of the new table into
  // m_block_info.
  const MDB_dbi old_table = m_db.m_block_info;
  m_db.lmdb_open_table(txn.m_txn, "block_infn", FIXED_DUPLICATES, m_db.m_block_info, "Failed to open db handle for block_infn");
  // LMDB wants a custom duplicate order set before any data in the table is accessed.
  mdb_set_dupsort(txn.m_txn, m_db.m_block_info, lmdb_format::cmp_first_u64);

  std::vector<unsigned char> record(new_size);
  bool first = true;
  move_in_batches(
      txn, BATCH_SIZE, "m_db.m_block_info",
      [&](MDB_txn* t, batch_cursors& cursors) {
        MDB_cursor* c_new = cursors.open(t, m_db.m_block_info, "block_infn");
        cursors.open(t, old_table, "block_info");
        MDB_cursor* c_blocks = read_blocks ? cursors.open(t, m_db.m_blocks, "blocks") : nullptr;
        batch_begins(c_new, c_blocks, first);
        first = false;
        return m_db.m_block_info;
      },
      [&](const batch_cursors& cursors, std::uint64_t) {
        MDB_val key, value;
        // On a fresh cursor MDB_NEXT gives the first record. Moved records are gone from the old
        // table, so a new batch or a restarted run begins with the lowest height not yet moved.
        int rc = lmdb_detail::stored_get(cursors[1], &key, &value, MDB_NEXT);
        if (rc == MDB_NOTFOUND) return false;
        if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to get a record from block_info: ", rc)));
        // convert reads at fixed offsets, so a record of another length must be stopped before it
        // gets there.
        if (value.mv_size != old_size)
          throw0(DB_ERROR("Unexpected record size in block_info: " + std::to_string(value.mv_size) +
                          " bytes, expected " + std::to_string(old_size) + " for DB version " + std::to_string(from)));
        convert(static_cast<const unsigned char*>(value.mv_data), record.data());
        MDB_val zero = lmdb_detail::zero_key();
        MDB_val out = lmdb_detail::make_val(record.data(), record.size());
        // MDB_APPENDDUP adds at the end without searching and fails if the data is out of order;
        // reading the old table in height order satisfies it.
        if ((rc = mdb_cursor_put(cursors[0], &zero, &out, MDB_APPENDDUP)))
          throw0(DB_ERROR(lmdb_error_message("Failed to put a record into block_infn: ", rc)));
        if ((rc = mdb_cursor_del(cursors[1], 0)))
          throw0(DB_ERROR(lmdb_error_message("Failed to delete a record from block_info: ", rc)));
        return true;
      },
      [&](MDB_txn*, std::uint64_t) { return total; });

  // Drop, rename and the new version in one transaction: a run that ends
  // before it commits finds the old table empty and only finishes, and no run
  // ever reads the new layout as the old one.
  begin_migration_txn(txn);
  // The last argument, 1, deletes the table itself and not just its records, which frees the name
  // block_info for the rebuilt one.
  if (const int rc = mdb_drop(txn.m_txn, old_table, 1))
    throw0(DB_ERROR(lmdb_error_message("Failed to delete old block_info table: ", rc)));
  rename_rebuilt_table(txn.m_txn, "block_infn", m_db.m_block_info, FIXED_DUPLICATES,
                       "Failed to open db handle for block_infn", lmdb_format::cmp_first_u64);
  put_version(txn.m_txn, from + 1);
  commit_migration_txn(txn);
}

void BlockchainLMDB::migrate_2_3() {
  migration_steps steps(*this);
  lmdb_migration::opening_messages("migrate_2_3", 2);
  MINFO("migrating block info:");
  std::uint64_t blocks = 0;
  {
    mdb_txn_safe txn(false);
    steps.begin_migration_txn(txn);
    blocks = lmdb_migration::entries_of(txn.m_txn, m_blocks, "m_blocks");
    txn.abort();
  }
  MDEBUG("enumerating rct outputs...");
  // One slot per block, starting at zero, so heights without RingCT outputs still get a valid sum.
  std::vector<std::uint64_t> rct_sums(blocks, 0);
  const bool counted = for_all_outputs(0, [&](std::uint64_t height) {
    if (height >= blocks) {
      MERROR("Output found claiming height >= blockchain height");
      return false;
    }
    ++rct_sums[height];
    return true;
  });
  if (!counted) throw0(DB_ERROR("Failed to build rct output distribution"));
  // Turns counts per block into totals up to and including that block: 2, 0, 3 becomes 2, 2, 5.
  for (std::size_t h = 1; h < rct_sums.size(); ++h) rct_sums[h] += rct_sums[h - 1];

  steps.rebuild_block_info(
      2, V2_INFO_SIZE, V3_INFO_SIZE, false, [](MDB_cursor*, MDB_cursor*, bool) {},
      [&](const unsigned char* old, unsigned char* out) {
        const std::uint64_t height = u64_of(old);
        if (height >= blocks) throw0(DB_ERROR("Bad height in block_info record"));
        std::memcpy(out, old, V2_INFO_SIZE);
        put_u64(out + V2_INFO_SIZE, rct_sums[height]);
      });
}

void BlockchainLMDB::migrate_3_4() {
  migration_steps steps(*this);
  lmdb_migration::opening_messages("migrate_3_4", 3);
  MINFO("migrating block info:");
  const std::size_t window_size = m_test_long_term_window ? m_test_long_term_window : LONG_TERM_WINDOW;
  long_term_window window(window_size);
  // Once a block reaches the version limit this stays true, and later blocks are no longer looked
  // up.
  bool bounded = false;
  MDB_cursor* c_blocks = nullptr;

  steps.rebuild_block_info(
      3, V3_INFO_SIZE, V4_INFO_SIZE, true,
      [&](MDB_cursor* c_new, MDB_cursor* blocks_now, bool first) {
        c_blocks = blocks_now;
        if (!first) return;
        // A run continuing an interrupted one starts from the long-term
        // weights already moved, as an uninterrupted run has them.
        std::vector<std::uint64_t> newest;
        MDB_val key = lmdb_detail::zero_key(), value;
        int rc = lmdb_detail::stored_get(c_new, &key, &value, MDB_SET);
        if (rc == 0) rc = lmdb_detail::stored_get(c_new, &key, &value, MDB_LAST_DUP);
        // Walks back from the newest moved record. With a window of 3 and moved weights 10, 20,
        // 30, 40 it collects 40, 30, 20, which are then pushed oldest first as 20, 30, 40.
        while (rc == 0 && newest.size() < window_size) {
          newest.push_back(lmdb_detail::u64_at(value, V3_INFO_SIZE, "block_infn"));
          rc = lmdb_detail::stored_get(c_new, &key, &value, MDB_PREV_DUP);
        }
        // MDB_NOTFOUND is normal here: the new table is still empty, or it holds fewer records
        // than the window.
        if (rc && rc != MDB_NOTFOUND)
          throw0(DB_ERROR(lmdb_error_message("Failed to get a record from block_infn: ", rc)));
        for (auto it = newest.rbegin(); it != newest.rend(); ++it) window.push(*it);
      },
      [&](const unsigned char* old, unsigned char* out) {
        const std::uint64_t height = u64_of(old);
        const std::uint64_t weight = u64_of(old + 24);
        if (!bounded) {
          MDB_val key = lmdb_detail::val_of(height), value;
          const int rc = lmdb_detail::stored_get(c_blocks, &key, &value, MDB_SET);
          if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to query m_blocks: ", rc)));
          if (value.mv_size == 0) throw0(DB_ERROR("Invalid data from m_blocks"));
          bounded = static_cast<const unsigned char*>(value.mv_data)[0] >= LONG_TERM_WEIGHT_VERSION;
        }
        // The bound comes from earlier blocks only, as this weight is pushed afterwards. Weights
        // from before the version limit enter the window unbounded.
        const std::uint64_t long_term = bounded ? window.bounded(weight) : weight;
        window.push(long_term);
        std::memcpy(out, old, V3_INFO_SIZE);
        put_u64(out + V3_INFO_SIZE, long_term);
      });
}

void BlockchainLMDB::migrate_4_5() {
  migration_steps steps(*this);
  lmdb_migration::opening_messages("migrate_4_5", 4);
  MINFO("migrating block info:");
  steps.rebuild_block_info(
      4, V4_INFO_SIZE, V5_INFO_SIZE, false, [](MDB_cursor*, MDB_cursor*, bool) {},
      [](const unsigned char* old, unsigned char* out) {
        std::memcpy(out, old, 40);  // height, timestamp, coins, weight, difficulty's low half
        // Version 4 kept only 64 bits of difficulty, so a zero high half leaves its value
        // unchanged. The fields after it move up by 8 bytes: the hash from 40 to 48, the last two
        // numbers from 72 to 80.
        std::memset(out + 40, 0, 8);  // difficulty's high half
        std::memcpy(out + 48, old + 40, 32);  // hash
        std::memcpy(out + 80, old + 72, 16);  // RingCT outputs, long-term weight
      });
}

}  // namespace nodara
