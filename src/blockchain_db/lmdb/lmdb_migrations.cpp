// Upgrades of older store layouts, one format version at a time, inside the
// open: the chain of steps and the frame they share. Every step moves records
// in committed batches, so that a run stopped anywhere (kill, full disk, power
// cut) is finished by the next open from where it stopped, and the stored
// version changes in the very transaction that completes a step. The steps
// commit synchronously whatever the operator's sync mode: a commit is then on
// disk whole, or not at all, when the power goes.
#include <iostream>

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/lmdb/lmdb_migration_frame.h"
#include "log/log_gate.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::throw0;

namespace {
// LMDB's table of table names.
constexpr MDB_dbi NAMES_TABLE = 1;
}  // namespace

namespace lmdb_migration {

void opening_messages(const char* step, std::uint32_t from) {
  MCTRACE(KAVREL_LMDB_CATEGORY, "BlockchainLMDB::" << step);
  MCLOG_YELLOW(el::Level::Info, "global",
               "Migrating blockchain from DB version " << from << " to " << from + 1 << " - this may take a while:");
}

void progress_line(std::uint64_t done, std::uint64_t total) {
  if (!el::base::categoryRegistry().categoryAllowed(el::Level::Info, "global")) return;
  std::cout << done << " / " << total << "  \r" << std::flush;
}

std::uint64_t entries_of(MDB_txn* txn, MDB_dbi dbi, const std::string& member) {
  MDB_stat st;
  if (const int rc = mdb_stat(txn, dbi, &st))
    throw0(DB_ERROR(lmdb_error_message("Failed to query " + member + ": ", rc)));
  return st.ms_entries;
}

MDB_cursor* open_cursor(MDB_txn* txn, MDB_dbi dbi, const std::string& table) {
  MDB_cursor* c = nullptr;
  if (const int rc = mdb_cursor_open(txn, dbi, &c))
    throw0(DB_ERROR(lmdb_error_message("Failed to open a cursor for " + table + ": ", rc)));
  return c;
}

namespace {
constexpr unsigned int ASYNCHRONOUS_FLAGS = MDB_NOSYNC | MDB_MAPASYNC;
}

synchronous_commits::synchronous_commits(MDB_env* env) : m_env(env) {
  unsigned int flags = 0;
  if (const int rc = mdb_env_get_flags(m_env, &flags))
    throw0(DB_ERROR(lmdb_error_message("Error getting database environment info: ", rc)));
  const unsigned int asynchronous = flags & ASYNCHRONOUS_FLAGS;
  if (!asynchronous) return;
  if (const int rc = mdb_env_set_flags(m_env, asynchronous, 0))
    throw0(DB_ERROR(lmdb_error_message("Failed to switch the db to synchronous commits: ", rc)));
  m_cleared = asynchronous;
}

synchronous_commits::~synchronous_commits() {
  if (!m_cleared) return;
  if (const int rc = mdb_env_set_flags(m_env, m_cleared, 1))
    MERROR(lmdb_error_message("Failed to restore the db's sync mode: ", rc));
}

}  // namespace lmdb_migration

void (*BlockchainLMDB::m_test_migration_commit_observer)(MDB_env*) = nullptr;

void BlockchainLMDB::migrate(std::uint32_t oldversion) {
  const lmdb_migration::synchronous_commits synced(m_environment);
  switch (oldversion) {
    case 0:
      migrate_0_1();
      [[fallthrough]];
    case 1:
      migrate_1_2();
      [[fallthrough]];
    case 2:
      migrate_2_3();
      [[fallthrough]];
    case 3:
      migrate_3_4();
      [[fallthrough]];
    case 4:
      migrate_4_5();
      [[fallthrough]];
    default:
      break;
  }
}

void BlockchainLMDB::migration_steps::begin_migration_txn(mdb_txn_safe& txn) {
  if (const int rc = m_db.begin_write_txn(txn))
    throw0(DB_ERROR(lmdb_error_message("Failed to create a transaction for the db: ", rc)));
}

void BlockchainLMDB::migration_steps::commit_migration(const std::function<void()>& commit) {
  commit();
  if (m_test_migration_commit_observer) m_test_migration_commit_observer(m_db.m_environment);
}

void BlockchainLMDB::migration_steps::commit_migration_txn(mdb_txn_safe& txn) {
  commit_migration([&] { txn.commit(); });
}

void BlockchainLMDB::migration_steps::put_version(MDB_txn* txn, std::uint32_t version) {
  MDB_val key = lmdb_detail::make_val(lmdb_format::PROPERTY_VERSION, sizeof(lmdb_format::PROPERTY_VERSION));
  MDB_val value = lmdb_detail::val_of(version);
  if (const int rc = mdb_put(txn, m_db.m_properties, &key, &value, 0))
    throw0(DB_ERROR(lmdb_error_message("Failed to update version for the db: ", rc)));
}

void BlockchainLMDB::migration_steps::move_in_batches(
    mdb_txn_safe& txn, std::uint64_t batch, const std::string& dest_member,
    const std::function<MDB_dbi(MDB_txn*, lmdb_migration::batch_cursors&)>& open,
    const std::function<bool(const lmdb_migration::batch_cursors&, std::uint64_t)>& move,
    const std::function<std::uint64_t(MDB_txn*, std::uint64_t)>& total_at, const std::function<void(MDB_txn*)>& finish) {
  lmdb_migration::batch_cursors cursors;
  bool first = true;
  for (std::uint64_t i = 0;; ++i) {
    if (first || i % batch == 0) {
      if (!first) {
        lmdb_migration::progress_line(i, total_at(txn.m_txn, i));
        cursors.close();
        commit_migration_txn(txn);
        // The store grows its map between batches; so does a migration.
        if (m_db.need_resize()) {
          MWARNING("LMDB memory map needs to be resized, doing that now.");
          m_db.do_resize();
        }
        begin_migration_txn(txn);
      }
      const MDB_dbi dest = open(txn.m_txn, cursors);
      if (first) i = lmdb_migration::entries_of(txn.m_txn, dest, dest_member);
      first = false;
    }
    if (!move(cursors, i)) break;
  }
  if (finish) finish(txn.m_txn);
  cursors.close();
  commit_migration_txn(txn);
}

// LMDB has no rename: the name is raised by one in its own record of the
// table of table names, in a page this transaction has already copied (by
// creating and dropping a table whose name sorts just before). That holds
// only when the whole table of names is one page; otherwise the name's page
// might be the committed snapshot itself, so the rename is refused.
void BlockchainLMDB::migration_steps::rename_rebuilt_table(MDB_txn* txn, const std::string& new_name, MDB_dbi& handle,
                                          unsigned int flags, const std::string& error_text, MDB_cmp_func* dupsort) {
  std::string placeholder = new_name;
  placeholder.back() = static_cast<char>(placeholder.back() - 1);
  std::string final_name = new_name;
  final_name.back() = static_cast<char>(final_name.back() + 1);

  MDB_dbi temp;
  int rc = mdb_dbi_open(txn, placeholder.c_str(), MDB_CREATE, &temp);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to create " + placeholder + ": ", rc)));
  if ((rc = mdb_drop(txn, temp, 1))) throw0(DB_ERROR(lmdb_error_message("Failed to delete " + placeholder + ": ", rc)));

  MDB_stat names;
  if ((rc = mdb_stat(txn, NAMES_TABLE, &names)))
    throw0(DB_ERROR(lmdb_error_message("Failed to query the table of table names: ", rc)));
  if (names.ms_depth != 1 || names.ms_branch_pages != 0 || names.ms_leaf_pages != 1 || names.ms_overflow_pages != 0)
    throw0(DB_ERROR("Cannot rename " + new_name + " to " + final_name + ": LMDB's table of table names spans " +
                    std::to_string(names.ms_branch_pages + names.ms_leaf_pages + names.ms_overflow_pages) +
                    " pages, and a table can be renamed in place only while it fits one"));

  MDB_cursor* c = lmdb_migration::open_cursor(txn, NAMES_TABLE, new_name);
  MDB_val key = lmdb_detail::make_val(new_name.data(), new_name.size());
  MDB_val value;
  rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET_KEY);
  if (rc) {
    mdb_cursor_close(c);
    throw0(DB_ERROR(lmdb_error_message("Failed to get DB record for " + new_name + ": ", rc)));
  }
  static_cast<char*>(key.mv_data)[key.mv_size - 1] = final_name.back();
  mdb_cursor_close(c);

  mdb_dbi_close(m_db.m_environment, handle);
  m_db.lmdb_open_table(txn, final_name.c_str(), flags, handle, error_text);
  if (dupsort) mdb_set_dupsort(txn, handle, dupsort);
}

}  // namespace nodara
