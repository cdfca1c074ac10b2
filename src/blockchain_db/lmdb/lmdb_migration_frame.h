// What the format migrations of the LMDB store share: their messages, counts,
// cursors and commits. Not part of the store's interface.
#pragma once

#include <lmdb.h>

#include <cstdint>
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
}  // namespace nodara
