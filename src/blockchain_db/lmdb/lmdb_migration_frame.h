// What the format migrations of the LMDB store share: their messages, counts,
// cursors and commits. Not part of the store's interface.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"

namespace nodara {
namespace lmdb_migration {

// Records a copying migration moves per write transaction.
constexpr std::uint64_t BATCH_SIZE = 1000;

// The operator's notice that step `from` -> `from` + 1 begins.
void opening_messages(const char* step, std::uint32_t from);
// "done / total" and a carriage return on standard output, when category
// "global" is let through at Info level.
void progress_line(std::uint64_t done, std::uint64_t total);
// The number of records of `dbi`; a failure names `member`.
std::uint64_t entries_of(MDB_txn* txn, MDB_dbi dbi, const std::string& member);
MDB_cursor* open_cursor(MDB_txn* txn, MDB_dbi dbi, const std::string& table);

// LMDB's synchronous commits for a scope: each commit writes its data pages
// and syncs them before it writes the meta page that makes them the store's,
// and syncs that too. A migration rewrites the only copy of the chain; with
// the store's usual MDB_NOSYNC (or MDB_MAPASYNC) a power cut during one of
// its commits could leave the new meta page on disk without the pages it
// points to. The operator's mode comes back on every way out.
class synchronous_commits {
 public:
  explicit synchronous_commits(MDB_env* env);
  ~synchronous_commits();
  synchronous_commits(const synchronous_commits&) = delete;
  synchronous_commits& operator=(const synchronous_commits&) = delete;

 private:
  MDB_env* const m_env;
  unsigned int m_cleared = 0;  // the operator's asynchronous flags, set again at the end
};

// Cursors of one write transaction, closed before it ends (LMDB frees a
// write transaction's cursors itself when it commits or aborts).
class batch_cursors {
 public:
  batch_cursors() = default;
  batch_cursors(const batch_cursors&) = delete;
  batch_cursors& operator=(const batch_cursors&) = delete;
  ~batch_cursors() { close(); }
  MDB_cursor* open(MDB_txn* txn, MDB_dbi dbi, const std::string& table) {
    m_cursors.push_back(open_cursor(txn, dbi, table));
    return m_cursors.back();
  }
  MDB_cursor* operator[](std::size_t i) const { return m_cursors[i]; }
  void close() {
    for (MDB_cursor* c : m_cursors) mdb_cursor_close(c);
    m_cursors.clear();
  }

 private:
  std::vector<MDB_cursor*> m_cursors;
};

}  // namespace lmdb_migration

// The steps of the format migrations, on the store being migrated: those
// every migration shares (lmdb_migrations.cpp), the rebuild of block_info
// (lmdb_migration_block_info.cpp) and the phases of the oldest migration
// (lmdb_migration_0_1.cpp).
class BlockchainLMDB::migration_steps {
 public:
  explicit migration_steps(BlockchainLMDB& db) : m_db(db) {}

  // Begins a migration transaction (not counted), throwing on failure.
  void begin_migration_txn(mdb_txn_safe& txn);
  // Every commit of a migration, `commit` doing the commit itself. The steps
  // run with synchronous commits (lmdb_migration::synchronous_commits): a
  // commit is on disk, data pages first, before the next batch deletes more
  // of its source or a later commit drops or renames the tables it came from.
  void commit_migration(const std::function<void()>& commit);
  void commit_migration_txn(mdb_txn_safe& txn);
  // Gives the table `new_name` (its last letter one below the final name's)
  // its final name in `txn` and reopens `handle` on it.
  void rename_rebuilt_table(MDB_txn* txn, const std::string& new_name, MDB_dbi& handle, unsigned int flags,
                            const std::string& error_text, MDB_cmp_func* dupsort);
  // Records `version` as the stored format version in `txn`.
  void put_version(MDB_txn* txn, std::uint32_t version);

  // The batch loop of the migrations, in `txn`, which is begun: at every
  // boundary of `batch` records `open` opens the batch's cursors into
  // `cursors` and answers the destination table, whose record count (failure
  // text "Failed to query " + `dest_member`) is where the count of moved
  // records starts in a run; `move` moves the record of that count (false:
  // none is left); `total_at` is the total the progress line shows. The last
  // batch commits after `finish`, when given, ran in its transaction.
  void move_in_batches(mdb_txn_safe& txn, std::uint64_t batch, const std::string& dest_member,
                       const std::function<MDB_dbi(MDB_txn*, lmdb_migration::batch_cursors&)>& open,
                       const std::function<bool(const lmdb_migration::batch_cursors&, std::uint64_t)>& move,
                       const std::function<std::uint64_t(MDB_txn*, std::uint64_t)>& total_at,
                       const std::function<void(MDB_txn*)>& finish = nullptr);

  // The block_info steps: `batch_begins` runs at every batch boundary with
  // the new table's cursor, a cursor on blocks when `read_blocks` (else null),
  // and whether it is the first boundary of this run; `convert` forms the new
  // record (new_size bytes) from the old one (old_size bytes).
  void rebuild_block_info(std::uint32_t from, std::size_t old_size, std::size_t new_size, bool read_blocks,
                          const std::function<void(MDB_cursor*, MDB_cursor*, bool)>& batch_begins,
                          const std::function<void(const unsigned char*, unsigned char*)>& convert);

  // The phases of migrate_0_1; the first goes on in `txn`, which is begun,
  // the others begin their own. `total` is the number of blocks.
  void migrate_0_1_block_heights(mdb_txn_safe& txn, std::uint64_t total);
  void migrate_0_1_block_info(mdb_txn_safe& txn, std::uint64_t total);
  void migrate_0_1_hf_versions(mdb_txn_safe& txn, std::uint64_t total);
  void migrate_0_1_outputs(mdb_txn_safe& txn);
  void migrate_0_1_transactions(mdb_txn_safe& txn, std::uint64_t total);
  // The store's batches of the transactions phase from block `next` on, each
  // recording in "txblk" (`txblk_key`) how far it got.
  void migrate_0_1_tx_batches(MDB_dbi old_txs, MDB_val txblk_key, std::uint64_t next, std::uint64_t total);
  // Stores anew the transactions of up to one batch of blocks from `next`
  // on, advancing it; true when the blocks ran out.
  bool migrate_0_1_batch_blocks(MDB_cursor* c_blocks, MDB_cursor* c_txs, std::uint64_t& next);
  // Stores anew the transactions of one block, at its height, deleting the
  // old records from the table `c_txs` walks.
  void migrate_0_1_block_txs(const MDB_val& block_value, std::uint64_t block_height, MDB_cursor* c_txs);
  // The sum of the sizes in up to `count` version-1 block_info records from `height` on.
  std::uint64_t block_sizes_from(std::uint64_t height, std::uint64_t count);

 private:
  BlockchainLMDB& m_db;
};

}  // namespace nodara
