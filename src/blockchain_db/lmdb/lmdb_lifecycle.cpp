// Life of an LMDB store: opening (directory, environment, tables, comparators,
// format version), closing, syncing, resetting, and the file operations.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "blockchain_db/lmdb/lmdb_file_check.h"
#include "blockchain_db/lmdb/lmdb_file_room.h"
#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/lmdb/lmdb_migration_frame.h"
#include "common/max_concurrency.h"
#include "common/util.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::throw0;
using lmdb_detail::throw1;
using lmdb_detail::val_of;

namespace {

// The folder a store names until its open (get_filenames lists its files
// under it): a relative name no data folder holds, so that a caller acting on
// that list before the open touches no real store. Callers may match those
// names, so the text stays as spelled.
constexpr const char* PLACEHOLDER_FOLDER = "thishsouldnotexistbecauseitisgibberish";
constexpr std::uint64_t MIN_MAP_SIZE = 1ull << 30;
constexpr unsigned MAX_TABLES = 32;
constexpr unsigned READER_SLOTS_RAISED_ABOVE = 110;
constexpr unsigned EXTRA_READER_SLOTS = 16;

// Debian's LMDB has no way to open the previous snapshot of a damaged store,
// so salvage is refused there, and refusals do not suggest it.
#ifdef MDB_PREVSNAPSHOT
constexpr bool SALVAGE_AVAILABLE = true;
constexpr unsigned int SALVAGE_FLAG = MDB_PREVSNAPSHOT;
#else
constexpr bool SALVAGE_AVAILABLE = false;
constexpr unsigned int SALVAGE_FLAG = 0;
#endif

MDB_val property_key(const char* name, std::size_t size_with_nul) { return lmdb_detail::make_val(name, size_with_nul); }

// Creates the store's directory when it does not exist yet.
void create_store_directory(const boost::filesystem::path& path, const std::string& filename) {
  namespace fs = boost::filesystem;
  boost::system::error_code ec;
  if (!fs::exists(path, ec)) {
    fs::create_directories(path, ec);
    if (ec || !fs::exists(path)) throw0(DB_OPEN_FAILURE("Failed to create directory " + filename));
  }
}

// Files of an older layout lay in the parent directory. A trailing separator
// names the directory itself, not a child of it.
void refuse_files_of_parent_layout(const boost::filesystem::path& path, const std::string& filename) {
  namespace fs = boost::filesystem;
  fs::path store_dir = path;
  while (store_dir.has_filename() && store_dir.filename() == ".") store_dir = store_dir.parent_path();
  const fs::path parent = store_dir.parent_path();
  boost::system::error_code ec;
  if (!parent.empty() && (fs::exists(parent / "data.mdb", ec) || fs::exists(parent / "lock.mdb", ec))) {
    MWARNING("Found existing LMDB files in " << parent.string());
    MWARNING("Move data.mdb and/or lock.mdb to " << filename << ", or delete them, and then restart");
    throw DB_ERROR("Database could not be opened");
  }
}

// The environment flags the open's flags ask for.
unsigned int environment_flags(int db_flags) {
  unsigned int env_flags = 0;
  if (db_flags & DBF_RDONLY)
    env_flags = MDB_RDONLY;
  else if (db_flags & DBF_FASTEST)
    env_flags = MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC | MDB_NORDAHEAD;
  else if (db_flags & DBF_FAST)
    env_flags = MDB_NOSYNC | MDB_NORDAHEAD;
  else
    env_flags = MDB_NORDAHEAD;
  if (db_flags & DBF_SALVAGE) env_flags |= SALVAGE_FLAG;
  return env_flags;
}

// What the store's catalogue and format version say of it, judged before the
// open creates or writes anything: a store of this layout, a new one, an older
// layout to migrate from (`version`), one this build cannot use, or a damaged
// one (`damage` says how).
enum class store_kind { current, new_store, older, incompatible, damaged };
struct store_verdict {
  store_verdict(store_kind k, std::uint32_t v = 0, std::string d = {}) : kind(k), version(v), damage(std::move(d)) {}
  store_kind kind;
  std::uint32_t version;
  std::string damage;
};

// Before its first commit a store holds only LMDB's two header pages.
constexpr std::uint64_t NEW_STORE_LAST_PAGE = 1;

// The format version record.
struct version_record {
  bool found = false;
  std::size_t size = 0;
  std::uint32_t value = 0;
};

version_record read_version_record(MDB_txn* txn, MDB_dbi properties) {
  MDB_val key = property_key(lmdb_format::PROPERTY_VERSION, sizeof(lmdb_format::PROPERTY_VERSION));
  MDB_val value;
  const int rc = lmdb_detail::stored_get(txn, properties, &key, &value);
  if (rc == MDB_NOTFOUND) return {};
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to read the format version of the db: ", rc)));
  version_record record{true, value.mv_size, 0};
  if (value.mv_size == sizeof(record.value)) std::memcpy(&record.value, value.mv_data, sizeof(record.value));
  return record;
}

// The judgement of a store that has a version record.
store_verdict judge_version(const version_record& version) {
  if (version.size != sizeof(version.value)) {
    // A version record of another size was not written by any release.
    MWARNING("Existing lmdb database has a version record of " << version.size << " bytes");
    return {store_kind::incompatible};
  }
  if (version.value > lmdb_format::VERSION) {
    MWARNING("Existing lmdb database was made by a later version (" << version.value
                                                                     << "). We don't know how it will change yet.");
    return {store_kind::incompatible, version.value};
  }
  if (version.value < lmdb_format::VERSION) return {store_kind::older, version.value};
  return {store_kind::current, version.value};
}

std::uint64_t entries_of(MDB_txn* txn, MDB_dbi dbi, const char* table) {
  MDB_stat st;
  if (const int rc = mdb_stat(txn, dbi, &st))
    throw0(DB_ERROR(lmdb_error_message(std::string("Failed to query m_") + table + ": ", rc)));
  return st.ms_entries;
}

// The most tables the environment holds, and more reader slots than LMDB's
// default on a machine of many threads.
void set_environment_limits(MDB_env* env) {
  int rc;
  if ((rc = mdb_env_set_maxdbs(env, MAX_TABLES)))
    throw0(DB_ERROR(lmdb_error_message("Failed to set max number of dbs: ", rc)));

  const unsigned threads = tools::get_max_concurrency();
  if (threads > READER_SLOTS_RAISED_ABOVE) {
    if ((rc = mdb_env_set_maxreaders(env, threads + EXTRA_READER_SLOTS)))
      throw0(DB_ERROR(lmdb_error_message("Failed to set max number of readers: ", rc)));
  }
}

void open_lmdb_environment(MDB_env* env, const std::string& filename, int db_flags) {
  const unsigned int env_flags = environment_flags(db_flags);
  if (const int rc = mdb_env_open(env, filename.c_str(), env_flags, 0644))
    throw0(DB_ERROR(lmdb_error_message("Failed to open lmdb environment: ", rc)));
}

void begin_open_txn(MDB_env* env, mdb_txn_safe& txn, bool read_only) {
  if (const int rc = mdb_txn_begin(env, nullptr, read_only ? MDB_RDONLY : 0, &txn.m_txn)) {
    txn.m_txn = nullptr;
    throw0(DB_ERROR(lmdb_error_message("Failed to create a transaction for the db: ", rc)));
  }
}

// The obsolete table is deleted where a store still has it. Opened only
// then: making it to delete it would write to every store at every open.
void drop_hf_starting_heights(MDB_txn* txn) {
  MDB_dbi hf_starting_heights;
  int rc = mdb_dbi_open(txn, "hf_starting_heights", 0, &hf_starting_heights);
  if (rc == MDB_NOTFOUND) return;
  if (rc == 0) rc = mdb_drop(txn, hf_starting_heights, 1);
  if (rc && rc != MDB_NOTFOUND) throw0(DB_ERROR(lmdb_error_message("Failed to drop m_hf_starting_heights: ", rc)));
}

std::uint64_t stored_block_count(MDB_txn* txn, MDB_dbi blocks) {
  MDB_stat db_stats;
  if (const int rc = mdb_stat(txn, blocks, &db_stats))
    throw0(DB_ERROR(lmdb_error_message("Failed to query m_blocks: ", rc)));
  const std::uint64_t stored_height = db_stats.ms_entries;
  MDEBUG("Setting m_height to: " << stored_height);
  return stored_height;
}

// A store judged damaged is refused: it stays closed and as it was.
[[noreturn]] void refuse_damaged_store(const std::string& filename, const std::string& damage) {
  throw0(DB_OPEN_FAILURE("The database in " + filename + " is damaged: " + damage +
                         "; it was not opened and was left unchanged"));
}

void refuse_incompatible_store() {
  MFATAL("Existing lmdb database is incompatible with this version.");
  MFATAL("Please delete the existing database and resync.");
}

// Records this layout's format version in a new store; false on failure.
bool put_current_version(MDB_txn* txn, MDB_dbi properties) {
  MDB_val key = property_key(lmdb_format::PROPERTY_VERSION, sizeof(lmdb_format::PROPERTY_VERSION));
  const std::uint32_t version = lmdb_format::VERSION;
  MDB_val v = val_of(version);
  return mdb_put(txn, properties, &key, &v, 0) == 0;
}

}  // namespace

// The steps of open, in their order, with the request they serve.
class BlockchainLMDB::open_steps {
 public:
  open_steps(BlockchainLMDB& db, const std::string& filename, int db_flags)
      : m_db(db), m_filename(filename), m_db_flags(db_flags), m_read_only((db_flags & DBF_RDONLY) != 0) {}
  bool read_only() const { return m_read_only; }

  // Refuses what no store can do: a second open, or a salvage this build's
  // LMDB cannot make. Nothing is touched.
  void refuse_impossible_open() const;
  // The store's folder exists and holds the store (no files of the older
  // layout beside it); it is the store's folder from now on, and nothing an
  // earlier open learnt of its file is kept.
  void take_folder();
  // An existing data file is whole, and, where LMDB would map it writable,
  // its store is not refused: all judged with plain reads, so that a refused
  // store is left exactly as it was. False when the store is refused without
  // an exception (an incompatible one).
  bool judge_files_before_mapping() const;
  void create_environment();
  // The environment is open on the folder with this layout's limits and a
  // map of at least the minimum size, grown already when it is nearly full.
  void open_environment();
  // The blocks LMDB writes through its maps, of the files of the environment
  // `env` is set up as (its reader slots), are allocated, and those of a new
  // store's data file when `new_data_file`: a full disk is refused here in
  // words, with the folder left as it was.
  void make_room_for_files(MDB_env* env, bool new_data_file) const;
  // Leaves the store closed and unchanged, as judged in the open transaction
  // `txn`, when it cannot be opened; true when the open goes on. Nothing has
  // been created or written yet.
  bool accept_verdict(mdb_txn_safe& txn, const store_verdict& verdict);
  // Every table of the layout is open in `txn` with its comparator; the
  // obsolete table is gone from a writable store.
  void open_layout(MDB_txn* txn);
  // Commits the open transaction (a new writable store gets this layout's
  // version in it) and marks the store open; a failed version write leaves
  // it closed instead.
  void commit_open(mdb_txn_safe& txn, const store_verdict& verdict);
  // A failed open: the environment is released unless the store got open
  // (a migration that failed closes the store itself).
  void release_unopened_environment();

  // Raises a map smaller than the minimum (or to the tests' size), then grows
  // it when it is nearly full.
  void ensure_minimum_map_size();
  // A refused open: aborts `txn` and releases the environment, leaving the
  // store closed and unchanged.
  void close_unopened(mdb_txn_safe& txn);
  // Each table of the layout in the order it is opened, with its flags and
  // handle.
  struct table {
    const char* name;
    unsigned int flags;
    MDB_dbi BlockchainLMDB::*handle;
    bool writers_only;  // not opened by the read-only open
    bool kept;          // held by every store of this layout
  };
  static const std::vector<table>& layout();
  static const table& layout_table(const char* name);
  // Opens table `t` into `dbi` when the catalogue holds it, creating nothing;
  // false when it does not.
  static bool probe_table(MDB_txn* txn, const table& t, MDB_dbi& dbi);
  // The read-only open has no tip table.
  void open_tables(MDB_txn* txn, bool read_only);
  void set_table_comparators(MDB_txn* txn, bool read_only);
  // What the store behind `txn` is, from its catalogue of tables, its format
  // version and its block counts; reads only. A read-only open needs no tip
  // table.
  static store_verdict judge_store(MDB_txn* txn, MDB_env* env, bool read_only);
  static store_verdict judge_without_version(MDB_txn* txn, MDB_env* env);
  // How a store of this layout is damaged, or nothing: a table it lacks, or
  // block tables that disagree on the number of blocks.
  static std::string missing_table(MDB_txn* txn, bool read_only);
  static std::string block_count_disagreement(MDB_txn* txn);
  // The store in `filename` judged through a read-only environment of its
  // own (with `salvage_flag`, the snapshot a salvage opens); a new store
  // when there is none yet.
  store_verdict look_read_only(unsigned int salvage_flag) const;
  // Commits `txn`, opens the store and migrates it from `stored_version`; a
  // failed migration closes the store again.
  void migrate_on_open(mdb_txn_safe& txn, std::uint32_t stored_version);

 private:
  BlockchainLMDB& m_db;
  const std::string& m_filename;
  const int m_db_flags;
  const bool m_read_only;
};

BlockchainLMDB::BlockchainLMDB(bool batch_transactions) {
  LMDB_TRACE("BlockchainLMDB");
  m_folder = PLACEHOLDER_FOLDER;
  m_batch_enabled = batch_transactions;
}

BlockchainLMDB::~BlockchainLMDB() {
  LMDB_TRACE("~BlockchainLMDB");
  if (m_batch_in_progress) {
    try {
      batch_abort();
    } catch (const std::exception& e) {
      MWARNING("Failed to abort the batch while closing the store: " << e.what());
    }
  }
  if (store_open) {
    try {
      close();
    } catch (const std::exception& e) {
      MERROR("Failed to close the store cleanly: " << e.what());
    }
  }
  // Whatever close managed, the environment is released.
  if (m_environment) {
    if (m_reader_slot) m_reader_slot->destroy_all();
    if (mdb_txn_safe* txn = m_write_txn.exchange(nullptr)) {
      if (!m_batch_in_progress) delete txn;
    }
    m_batch_write_txn.reset();
    release_environment();
  }
  m_reader_slot.reset();
}

void BlockchainLMDB::require_open() const {
  if (!store_open) throw0(DB_ERROR("DB operation attempted on a not-open DB instance"));
}

void BlockchainLMDB::lmdb_open_table(MDB_txn* txn, const char* name, unsigned int flags, MDB_dbi& dbi,
                                     const std::string& error_string) {
  const int rc = mdb_dbi_open(txn, name, flags, &dbi);
  if (rc) {
    std::string message = lmdb_error_message(error_string + " : ", rc);
    if (SALVAGE_AVAILABLE) message += " - you may want to start with --db-salvage";
    throw0(DB_OPEN_FAILURE(message));
  }
  m_record_bounds.name_table(dbi, name);
}

std::uint64_t BlockchainLMDB::m_test_open_map_size = 0;

void BlockchainLMDB::open(const std::string& filename, const int db_flags) {
  LMDB_TRACE("open");
  open_steps steps(*this, filename, db_flags);
  steps.refuse_impossible_open();
  steps.take_folder();
  if (!steps.judge_files_before_mapping()) return;
  steps.create_environment();
  // Every failure below leaves the store closed with its environment released.
  try {
    steps.open_environment();
    mdb_txn_safe txn;
    begin_open_txn(m_environment, txn, steps.read_only());
    txn.m_store = this;
    const store_verdict verdict = open_steps::judge_store(txn.m_txn, m_environment, steps.read_only());
    if (!steps.accept_verdict(txn, verdict)) return;
    steps.open_layout(txn.m_txn);
    if (verdict.kind == store_kind::older)
      steps.migrate_on_open(txn, verdict.version);
    else
      steps.commit_open(txn, verdict);
  } catch (...) {
    steps.release_unopened_environment();
    throw;
  }
}

void BlockchainLMDB::open_steps::refuse_impossible_open() const {
  if (m_db.store_open) throw0(DB_OPEN_FAILURE("Attempted to open db, but it's already open"));
  if ((m_db_flags & DBF_SALVAGE) && !SALVAGE_AVAILABLE)
    throw0(DB_OPEN_FAILURE(
        "Database salvage is not available: this build's LMDB cannot open a previous snapshot (MDB_PREVSNAPSHOT)"));
}

void BlockchainLMDB::open_steps::take_folder() {
  const boost::filesystem::path path(m_filename);
  create_store_directory(path, m_filename);
  refuse_files_of_parent_layout(path, m_filename);

  m_db.m_folder = m_filename;
  // What an earlier open checked, or said of its damage, is not known of
  // the file now.
  m_db.m_served_ids.forget_all();
  m_db.m_damage_log.forget_all();

  const std::optional<bool> rotating = tools::is_rotating_disk(m_filename.c_str());
  if (rotating && *rotating)
    MCWARNING("global", "The blockchain is on a rotating drive: this will be very slow, use an SSD if possible");
}

bool BlockchainLMDB::open_steps::judge_files_before_mapping() const {
  // LMDB maps the file and would fault on a page the file no longer holds, or
  // extend a short file with zeros: a damaged file is refused before LMDB
  // touches it.
  const unsigned int env_flags = environment_flags(m_db_flags);
  lmdb_file_check::check_data_file((boost::filesystem::path(m_filename) / "data.mdb").string(),
                                   (m_db_flags & DBF_SALVAGE) && SALVAGE_AVAILABLE);
  if (!(env_flags & MDB_WRITEMAP)) return true;

  // The fastest mode maps the file writable, which makes LMDB extend it to the
  // map size at once: a store is judged through a read-only look first, so
  // that a damaged one is refused untouched.
  const store_verdict looked = look_read_only(env_flags & SALVAGE_FLAG);
  if (looked.kind == store_kind::damaged) refuse_damaged_store(m_filename, looked.damage);
  if (looked.kind == store_kind::incompatible) {
    refuse_incompatible_store();
    return false;
  }
  return true;
}

void BlockchainLMDB::open_steps::open_environment() {
  set_environment_limits(m_db.m_environment);
  struct stat st;
  const std::string data_file = (boost::filesystem::path(m_filename) / "data.mdb").string();
  const std::int64_t length = ::stat(data_file.c_str(), &st) == 0 ? st.st_size : -1;
  make_room_for_files(m_db.m_environment, !m_read_only);
  open_lmdb_environment(m_db.m_environment, m_filename, m_db_flags);
  MDB_envinfo info;
  if (mdb_env_info(m_db.m_environment, &info) == 0) {
    m_db.m_txnid_at_open = info.me_last_txnid;
    m_db.m_data_length_at_open = length;
  }
  m_db.m_record_bounds.learn_map(m_db.m_environment);
  ensure_minimum_map_size();
}

void BlockchainLMDB::open_steps::make_room_for_files(MDB_env* env, bool new_data_file) const {
  unsigned int readers = 0;
  if (mdb_env_get_maxreaders(env, &readers)) return;
  const lmdb_file_room::room room = lmdb_file_room::prepare_files(m_filename, readers, new_data_file);
  m_db.m_write_room_end = room.data_allocated;
  if (!room.error) return;
  // What the refusal says the store needs.
  m_db.m_write_estimate = room.needed;
  m_db.throw_write_failure("Failed to make room for the store's files: ", room.error);
}

bool BlockchainLMDB::open_steps::accept_verdict(mdb_txn_safe& txn, const store_verdict& verdict) {
  switch (verdict.kind) {
    case store_kind::damaged:
      close_unopened(txn);
      refuse_damaged_store(m_filename, verdict.damage);
    case store_kind::incompatible:
      close_unopened(txn);
      refuse_incompatible_store();
      return false;
    case store_kind::older:
      if (!m_read_only) return true;
      close_unopened(txn);
      MFATAL("Existing lmdb database needs to be converted, which cannot be done on a read-only database.");
      MFATAL("Please run kavreld once to convert the database.");
      return false;
    case store_kind::current:
    case store_kind::new_store:
      return true;
  }
  return true;
}

void BlockchainLMDB::open_steps::open_layout(MDB_txn* txn) {
  open_tables(txn, m_read_only);
  set_table_comparators(txn, m_read_only);
  if (!m_read_only) drop_hf_starting_heights(txn);
  stored_block_count(txn, m_db.m_blocks);
}

void BlockchainLMDB::open_steps::commit_open(mdb_txn_safe& txn, const store_verdict& verdict) {
  if (!m_read_only && verdict.kind == store_kind::new_store && !put_current_version(txn.m_txn, m_db.m_properties)) {
    close_unopened(txn);
    MERROR("Failed to write version to database.");
    return;
  }
  txn.commit();
  m_db.store_open = true;
}

void BlockchainLMDB::open_steps::release_unopened_environment() {
  if (m_db.store_open || !m_db.m_environment) return;
  m_db.release_environment();
  m_db.m_reader_slot.reset();
}

void BlockchainLMDB::open_steps::create_environment() {
  const int rc = mdb_env_create(&m_db.m_environment);
  if (rc) {
    m_db.m_environment = nullptr;
    throw0(DB_ERROR(lmdb_error_message("Failed to create lmdb environment: ", rc)));
  }
  m_db.m_reader_slot = std::make_shared<mdb_reader_registry>();
  m_db.m_record_bounds.attach(m_db.m_environment, m_db.m_damage_log);
}

void BlockchainLMDB::open_steps::ensure_minimum_map_size() {
  MDB_env* const env = m_db.m_environment;
  MDB_envinfo mei;
  mdb_env_info(env, &mei);
  if (mei.me_mapsize < MIN_MAP_SIZE || m_test_open_map_size) {
    if (const int rc = mdb_env_set_mapsize(env, m_test_open_map_size ? m_test_open_map_size : MIN_MAP_SIZE))
      throw0(DB_ERROR(lmdb_error_message("Failed to set max memory map size: ", rc)));
    m_db.m_record_bounds.learn_map(env);
    mdb_env_info(env, &mei);
    MINFO("LMDB memory map size: " << mei.me_mapsize);
  }

  if (m_db.need_resize()) {
    MWARNING("LMDB memory map needs to be resized, doing that now.");
    m_db.do_resize();
  }
}

void BlockchainLMDB::open_steps::close_unopened(mdb_txn_safe& txn) {
  txn.abort();
  m_db.release_environment();
  m_db.m_reader_slot.reset();
  m_db.store_open = false;
}

const std::vector<BlockchainLMDB::open_steps::table>& BlockchainLMDB::open_steps::layout() {
  using lmdb_format::FIXED_DUPLICATES;
  using lmdb_format::INTEGER_KEY;
  using lmdb_format::PLAIN;
  // The old "txs" holds nothing after the upgrade to version 2: a store of
  // this layout may lack it. Every other table is made by the first open of
  // a new store. (The obsolete "hf_starting_heights" is no table of the
  // layout: a writable open deletes it where it is left.)
  static const std::vector<table> tables = {
      {"blocks", INTEGER_KEY, &BlockchainLMDB::m_blocks, false, true},
      {"block_info", FIXED_DUPLICATES, &BlockchainLMDB::m_block_info, false, true},
      {"block_heights", FIXED_DUPLICATES, &BlockchainLMDB::m_block_heights, false, true},
      {"txs", INTEGER_KEY, &BlockchainLMDB::m_txs, false, false},
      {"txs_pruned", INTEGER_KEY, &BlockchainLMDB::m_txs_pruned, false, true},
      {"txs_prunable", INTEGER_KEY, &BlockchainLMDB::m_txs_prunable, false, true},
      {"txs_prunable_hash", FIXED_DUPLICATES, &BlockchainLMDB::m_txs_prunable_hash, false, true},
      {"txs_prunable_tip", FIXED_DUPLICATES, &BlockchainLMDB::m_txs_prunable_tip, true, true},
      {"tx_indices", FIXED_DUPLICATES, &BlockchainLMDB::m_tx_indices, false, true},
      {"tx_outputs", INTEGER_KEY, &BlockchainLMDB::m_tx_outputs, false, true},
      {"output_txs", FIXED_DUPLICATES, &BlockchainLMDB::m_output_txs, false, true},
      {"output_amounts", FIXED_DUPLICATES, &BlockchainLMDB::m_output_amounts, false, true},
      {"spent_keys", FIXED_DUPLICATES, &BlockchainLMDB::m_spent_keys, false, true},
      {"txpool_meta", PLAIN, &BlockchainLMDB::m_txpool_meta, false, true},
      {"txpool_blob", PLAIN, &BlockchainLMDB::m_txpool_blob, false, true},
      {"alt_blocks", PLAIN, &BlockchainLMDB::m_alt_blocks, false, true},
      {"hf_versions", INTEGER_KEY, &BlockchainLMDB::m_hf_versions, false, true},
      {"properties", PLAIN, &BlockchainLMDB::m_properties, false, true},
  };
  return tables;
}

void BlockchainLMDB::open_steps::open_tables(MDB_txn* txn, bool read_only) {
  for (const table& t : layout()) {
    if (read_only && t.writers_only) continue;
    m_db.lmdb_open_table(txn, t.name, t.flags, m_db.*t.handle,
                         std::string("Failed to open db handle for m_") + t.name);
  }
}

bool BlockchainLMDB::open_steps::probe_table(MDB_txn* txn, const table& t, MDB_dbi& dbi) {
  const int rc = mdb_dbi_open(txn, t.name, t.flags & ~static_cast<unsigned int>(MDB_CREATE), &dbi);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) {
    std::string message = lmdb_error_message(std::string("Failed to open db handle for m_") + t.name + " : ", rc);
    if (SALVAGE_AVAILABLE) message += " - you may want to start with --db-salvage";
    throw0(DB_OPEN_FAILURE(message));
  }
  return true;
}

const BlockchainLMDB::open_steps::table& BlockchainLMDB::open_steps::layout_table(const char* name) {
  for (const table& t : layout())
    if (std::strcmp(t.name, name) == 0) return t;
  throw0(DB_ERROR(std::string("No table ") + name + " in the layout"));
}

store_verdict BlockchainLMDB::open_steps::judge_store(MDB_txn* txn, MDB_env* env, bool read_only) {
  MDB_dbi properties;
  version_record version;
  if (probe_table(txn, layout_table("properties"), properties)) {
    mdb_set_compare(txn, properties, lmdb_format::cmp_key_text);
    version = read_version_record(txn, properties);
  }
  if (!version.found) return judge_without_version(txn, env);
  const store_verdict verdict = judge_version(version);
  if (verdict.kind != store_kind::current) return verdict;
  std::string damage = missing_table(txn, read_only);
  if (damage.empty()) damage = block_count_disagreement(txn);
  if (!damage.empty()) return {store_kind::damaged, verdict.version, damage};
  return verdict;
}

store_verdict BlockchainLMDB::open_steps::judge_without_version(MDB_txn* txn, MDB_env* env) {
  // One that holds blocks was made by a release that kept no version; one
  // that holds none, yet more than a new store's pages, has lost its version
  // or its catalogue.
  MDB_dbi blocks;
  if (probe_table(txn, layout_table("blocks"), blocks) && entries_of(txn, blocks, "blocks") != 0)
    return {store_kind::incompatible};
  MDB_envinfo info;
  mdb_env_info(env, &info);
  if (info.me_last_pgno > NEW_STORE_LAST_PAGE)
    return {store_kind::damaged, 0,
            "it has no format version, yet " + std::to_string(info.me_last_pgno + 1) +
                " pages in use where a new store has " + std::to_string(NEW_STORE_LAST_PAGE + 1) +
                " (its catalogue of tables or its properties are damaged)"};
  return {store_kind::new_store, lmdb_format::VERSION};
}

std::string BlockchainLMDB::open_steps::missing_table(MDB_txn* txn, bool read_only) {
  // Every table of the layout is made by a new store's first open; one the
  // catalogue does not name would otherwise be made anew, empty, beside the
  // records of the others.
  for (const table& t : layout()) {
    if (!t.kept || (read_only && t.writers_only)) continue;
    MDB_dbi dbi;
    if (!probe_table(txn, t, dbi)) return "its catalogue of tables has no table \"" + std::string(t.name) + "\"";
  }
  return {};
}

std::string BlockchainLMDB::open_steps::block_count_disagreement(MDB_txn* txn) {
  // Each block has one record in each of the three block tables.
  MDB_dbi blocks, info, heights;
  probe_table(txn, layout_table("blocks"), blocks);
  probe_table(txn, layout_table("block_info"), info);
  probe_table(txn, layout_table("block_heights"), heights);
  const std::uint64_t n_blocks = entries_of(txn, blocks, "blocks");
  const std::uint64_t n_info = entries_of(txn, info, "block_info");
  const std::uint64_t n_heights = entries_of(txn, heights, "block_heights");
  if (n_blocks == n_info && n_blocks == n_heights) return {};
  return "its block tables disagree on the number of blocks: blocks holds " + std::to_string(n_blocks) +
         ", block_info " + std::to_string(n_info) + " and block_heights " + std::to_string(n_heights);
}

store_verdict BlockchainLMDB::open_steps::look_read_only(unsigned int salvage_flag) const {
  boost::system::error_code ec;
  if (!boost::filesystem::exists(boost::filesystem::path(m_filename) / "data.mdb", ec))
    return {store_kind::new_store};
  MDB_env* env = nullptr;
  if (const int rc = mdb_env_create(&env))
    throw0(DB_ERROR(lmdb_error_message("Failed to create lmdb environment: ", rc)));
  try {
    set_environment_limits(env);
    // The look maps the lock file too.
    make_room_for_files(env, false);
    if (const int rc = mdb_env_open(env, m_filename.c_str(), MDB_RDONLY | salvage_flag, 0644))
      throw0(DB_ERROR(lmdb_error_message("Failed to open lmdb environment: ", rc)));
    mdb_txn_safe txn;
    begin_open_txn(env, txn, true);
    const store_verdict verdict = judge_store(txn.m_txn, env, false);
    txn.abort();
    mdb_env_close(env);
    return verdict;
  } catch (...) {
    mdb_env_close(env);
    throw;
  }
}

void BlockchainLMDB::open_steps::set_table_comparators(MDB_txn* txn, bool read_only) {
  using lmdb_format::cmp_first_u64;
  using lmdb_format::cmp_hash_words;
  // LMDB does not store comparators: they are set on every open, before
  // any record is read or written, in this order. A duplicate-sorted table
  // takes the comparator of its values, the others that of their keys.
  enum class orders { values, keys };
  struct comparator {
    MDB_dbi BlockchainLMDB::*handle;
    orders what;
    MDB_cmp_func* cmp;
    bool writers_only;  // the table is not opened by the read-only open
  };
  static const comparator comparators[] = {
      {&BlockchainLMDB::m_spent_keys, orders::values, cmp_hash_words, false},
      {&BlockchainLMDB::m_block_heights, orders::values, cmp_hash_words, false},
      {&BlockchainLMDB::m_tx_indices, orders::values, cmp_hash_words, false},
      {&BlockchainLMDB::m_output_amounts, orders::values, cmp_first_u64, false},
      {&BlockchainLMDB::m_output_txs, orders::values, cmp_first_u64, false},
      {&BlockchainLMDB::m_block_info, orders::values, cmp_first_u64, false},
      {&BlockchainLMDB::m_txs_prunable_tip, orders::values, cmp_first_u64, true},
      {&BlockchainLMDB::m_txs_prunable, orders::keys, cmp_first_u64, false},
      {&BlockchainLMDB::m_txs_prunable_hash, orders::values, cmp_first_u64, false},
      {&BlockchainLMDB::m_txpool_meta, orders::keys, cmp_hash_words, false},
      {&BlockchainLMDB::m_txpool_blob, orders::keys, cmp_hash_words, false},
      {&BlockchainLMDB::m_alt_blocks, orders::keys, cmp_hash_words, false},
      {&BlockchainLMDB::m_properties, orders::keys, lmdb_format::cmp_key_text, false},
  };
  for (const comparator& c : comparators) {
    if (read_only && c.writers_only) continue;
    if (c.what == orders::values)
      mdb_set_dupsort(txn, m_db.*c.handle, c.cmp);
    else
      mdb_set_compare(txn, m_db.*c.handle, c.cmp);
  }
}

void BlockchainLMDB::open_steps::migrate_on_open(mdb_txn_safe& txn, std::uint32_t stored_version) {
  // A read-only open never gets here: it was refused above. The open's own
  // changes to the old store (the tables it lacked, the obsolete table
  // dropped) are its first commit of the upgrade, as safe as the others.
  {
    const lmdb_migration::synchronous_commits synced(m_db.m_environment);
    txn.commit();
  }
  m_db.store_open = true;
  try {
    m_db.migrate(stored_version);
  } catch (...) {
    // A store left between two formats is not used: it stays closed,
    // as the migration left it on disk.
    m_db.close();
    throw;
  }
}

void BlockchainLMDB::close() {
  LMDB_TRACE("close");
  if (m_batch_in_progress) {
    LMDB_TRACE("close() first calling batch_abort() due to active batch transaction");
    batch_abort();
  }
  require_open();
  // A store whose final sync failed (or one before it), or whose file was
  // deleted under it, is closed all the same; the failure is thrown once it
  // is, since what it stored last may not be on the disk.
  std::optional<DB_ERROR> failure;
  try {
    sync();
  } catch (const DB_ERROR& e) {
    failure = e;
  }
  const std::string removed = removed_data_file();
  if (!removed.empty()) failure = DB_ERROR("The store was not kept: " + removed);
  // A block write transaction left open by its owner is aborted: LMDB must not
  // see the environment closed under a live transaction.
  if (mdb_txn_safe* txn = m_write_txn.exchange(nullptr)) {
    delete txn;
    m_write_cursors.clear();
  }
  // Every thread's reader goes now: a reader outliving the environment would
  // be destroyed at its thread's exit on memory LMDB has freed.
  if (m_reader_slot) m_reader_slot->destroy_all();
  m_reader_slot.reset();
  release_environment();
  store_open = false;
  if (failure) throw *failure;
}

void BlockchainLMDB::release_environment() {
  // LMDB tells of its commits only once the environment is open.
  const std::int64_t length_at_open = m_data_length_at_open;
  m_data_length_at_open = -1;
  MDB_envinfo info;
  const bool untouched = length_at_open >= 0 && mdb_env_info(m_environment, &info) == 0 &&
                         info.me_last_txnid == m_txnid_at_open;
  m_record_bounds.forget_map();
  mdb_env_close(m_environment);
  m_environment = nullptr;
  // A failed sync was of the environment just closed.
  m_failed_sync.forget();
  if (!untouched) return;
  // Nothing was written since the open, so every page in use lies within the
  // length the file had then: only the map's unwritten tail goes.
  const std::string path = data_file();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= length_at_open) return;
  if (::truncate(path.c_str(), static_cast<off_t>(length_at_open)) != 0)
    MWARNING("Failed to give " << path << " back its length of " << length_at_open
                               << " bytes: " << std::strerror(errno));
}

void BlockchainLMDB::sync() {
  LMDB_TRACE("sync");
  require_open();
  if (is_read_only()) return;
  const int rc = mdb_env_sync(m_environment, 1);
  if (rc) {
    m_failed_sync.keep(data_file(), rc);
    throw0(DB_ERROR(lmdb_error_message("Failed to sync database: ", rc)));
  }
  // A sync that succeeds after a failed one writes only what the kernel
  // still holds: it proves nothing of the pages the failure dropped.
  const std::string failed = m_failed_sync.text();
  if (!failed.empty()) throw0(DB_ERROR("Failed to sync database: " + failed));
}

void BlockchainLMDB::safesyncmode(const bool onoff) {
  MINFO("switching safe mode " << (onoff ? "on" : "off"));
  // A closed store has no environment to switch.
  if (!m_environment) require_open();
  mdb_env_set_flags(m_environment, MDB_NOSYNC | MDB_MAPASYNC, !onoff);
}

bool BlockchainLMDB::is_read_only() const {
  unsigned int flags = 0;
  const int rc = mdb_env_get_flags(m_environment, &flags);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Error getting database environment info: ", rc)));
  return (flags & MDB_RDONLY) != 0;
}

void BlockchainLMDB::reset() {
  LMDB_TRACE("reset");
  require_open();
  mdb_txn_safe txn;
  int rc = begin_write_txn(txn);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to create a transaction for the db: ", rc)));
  const std::pair<MDB_dbi, const char*> tables[] = {
      {m_blocks, "m_blocks"},
      {m_block_info, "m_block_info"},
      {m_block_heights, "m_block_heights"},
      {m_txs_pruned, "m_txs_pruned"},
      {m_txs_prunable, "m_txs_prunable"},
      {m_txs_prunable_hash, "m_txs_prunable_hash"},
      {m_txs_prunable_tip, "m_txs_prunable_tip"},
      {m_tx_indices, "m_tx_indices"},
      {m_tx_outputs, "m_tx_outputs"},
      {m_output_txs, "m_output_txs"},
      {m_output_amounts, "m_output_amounts"},
      {m_spent_keys, "m_spent_keys"},
      {m_hf_versions, "m_hf_versions"},
      {m_properties, "m_properties"},
  };
  for (const auto& table : tables) {
    if ((rc = mdb_drop(txn.m_txn, table.first, 0)))
      throw0(DB_ERROR(lmdb_error_message(std::string("Failed to drop ") + table.second + ": ", rc)));
  }
  const std::uint32_t version = lmdb_format::VERSION;
  MDB_val key = property_key(lmdb_format::PROPERTY_VERSION, sizeof(lmdb_format::PROPERTY_VERSION));
  MDB_val value = val_of(version);
  if ((rc = mdb_put(txn.m_txn, m_properties, &key, &value, 0)))
    throw0(DB_ERROR(lmdb_error_message("Failed to write version to database: ", rc)));
  txn.commit();
  m_added_weight_sum = 0;
  m_added_block_count = 0;
}

std::vector<std::string> BlockchainLMDB::get_filenames() const {
  LMDB_TRACE("get_filenames");
  const boost::filesystem::path dir(m_folder);
  return {(dir / "data.mdb").string(), (dir / "lock.mdb").string()};
}

bool BlockchainLMDB::remove_data_file(const std::string& folder_path) const {
  const std::string path = folder_path + "/data.mdb";
  try {
    boost::filesystem::remove(path);
  } catch (const std::exception& e) {
    MERROR("Failed to remove " << path << ": " << e.what());
    return false;
  }
  return true;
}

std::string BlockchainLMDB::get_db_name() const {
  LMDB_TRACE("get_db_name");
  return "lmdb";
}

bool BlockchainLMDB::lock() {
  LMDB_TRACE("lock");
  require_open();
  return false;
}

void BlockchainLMDB::unlock() {
  LMDB_TRACE("unlock");
  require_open();
}

std::uint64_t BlockchainLMDB::get_database_size() const {
  boost::system::error_code ec;
  const std::uint64_t size = boost::filesystem::file_size(boost::filesystem::path(m_folder) / "data.mdb", ec);
  return ec ? 0 : size;
}

void BlockchainLMDB::fixup() {
  LMDB_TRACE("fixup");
  BlockchainDB::fixup();
}


BlockchainDB* new_db() { return new BlockchainLMDB(true); }

}  // namespace nodara
