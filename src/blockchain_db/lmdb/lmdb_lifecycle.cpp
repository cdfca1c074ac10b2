// Life of an LMDB store: opening (directory, environment, tables, comparators,
// format version), closing, syncing, resetting, and the file operations.
#include <boost/filesystem.hpp>

#include "blockchain_db/lmdb/lmdb_file_check.h"
#include "blockchain_db/lmdb/lmdb_internal.h"
#include "common/max_concurrency.h"
#include "common/util.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::throw0;
using lmdb_detail::throw1;
using lmdb_detail::val_of;

namespace {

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

// Whether the store holds a well-formed format version older than this
// layout's. Read before the layout's tables are opened: an older layout
// lacks some of them, and a read-only open cannot create them. A store
// without a properties table or version record is judged by the open itself.
bool holds_older_layout(MDB_txn* txn) {
  MDB_dbi properties;
  if (mdb_dbi_open(txn, "properties", 0, &properties)) return false;
  mdb_set_compare(txn, properties, lmdb_format::cmp_key_text);
  MDB_val key = property_key(lmdb_format::PROPERTY_VERSION, sizeof(lmdb_format::PROPERTY_VERSION));
  MDB_val value;
  std::uint32_t version = 0;
  if (mdb_get(txn, properties, &key, &value) || value.mv_size != sizeof(version)) return false;
  std::memcpy(&version, value.mv_data, sizeof(version));
  return version < lmdb_format::VERSION;
}

}  // namespace

BlockchainLMDB::BlockchainLMDB(bool batch_transactions) {
  LMDB_TRACE("BlockchainLMDB");
  folder = PLACEHOLDER_FOLDER;
  batch_enabled = batch_transactions;
}

BlockchainLMDB::~BlockchainLMDB() {
  LMDB_TRACE("~BlockchainLMDB");
  if (batch_active) {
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
  if (environment) {
    if (thread_readers) thread_readers->destroy_all();
    if (mdb_txn_safe* txn = m_write_txn.exchange(nullptr)) {
      if (!batch_active) delete txn;
    }
    batch_txn.reset();
    mdb_env_close(environment);
    environment = nullptr;
  }
  thread_readers.reset();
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
}

std::uint64_t BlockchainLMDB::test_open_map_size = 0;

void BlockchainLMDB::open(const std::string& filename, const int db_flags) {
  LMDB_TRACE("open");
  if (store_open) throw0(DB_OPEN_FAILURE("Attempted to open db, but it's already open"));
  if ((db_flags & DBF_SALVAGE) && !SALVAGE_AVAILABLE)
    throw0(DB_OPEN_FAILURE(
        "Database salvage is not available: this build's LMDB cannot open a previous snapshot (MDB_PREVSNAPSHOT)"));

  namespace fs = boost::filesystem;
  const fs::path path(filename);
  {
    boost::system::error_code ec;
    if (!fs::exists(path, ec)) {
      fs::create_directories(path, ec);
      if (ec || !fs::exists(path)) throw0(DB_OPEN_FAILURE("Failed to create directory " + filename));
    }
  }

  // Files of an older layout lay in the parent directory. A trailing separator
  // names the directory itself, not a child of it.
  fs::path store_dir = path;
  while (store_dir.has_filename() && store_dir.filename() == ".") store_dir = store_dir.parent_path();
  const fs::path parent = store_dir.parent_path();
  {
    boost::system::error_code ec;
    if (!parent.empty() && (fs::exists(parent / "data.mdb", ec) || fs::exists(parent / "lock.mdb", ec))) {
      MWARNING("Found existing LMDB files in " << parent.string());
      MWARNING("Move data.mdb and/or lock.mdb to " << filename << ", or delete them, and then restart");
      throw DB_ERROR("Database could not be opened");
    }
  }

  folder = filename;

  const std::optional<bool> rotating = tools::is_rotating_disk(filename.c_str());
  if (rotating && *rotating)
    MCWARNING("global", "The blockchain is on a rotating drive: this will be very slow, use an SSD if possible");

  // LMDB maps the file and would fault on a page the file no longer holds, or
  // extend a short file with zeros: a damaged file is refused before LMDB
  // touches it.
  lmdb_file_check::check_data_file((path / "data.mdb").string(), (db_flags & DBF_SALVAGE) && SALVAGE_AVAILABLE);

  int rc = mdb_env_create(&environment);
  if (rc) {
    environment = nullptr;
    throw0(DB_ERROR(lmdb_error_message("Failed to create lmdb environment: ", rc)));
  }
  thread_readers = std::make_shared<mdb_reader_registry>();

  // Every failure below leaves the store closed with its environment released.
  try {
    if ((rc = mdb_env_set_maxdbs(environment, MAX_TABLES)))
      throw0(DB_ERROR(lmdb_error_message("Failed to set max number of dbs: ", rc)));

    const unsigned threads = tools::get_max_concurrency();
    if (threads > READER_SLOTS_RAISED_ABOVE) {
      if ((rc = mdb_env_set_maxreaders(environment, threads + EXTRA_READER_SLOTS)))
        throw0(DB_ERROR(lmdb_error_message("Failed to set max number of readers: ", rc)));
    }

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

    if ((rc = mdb_env_open(environment, filename.c_str(), env_flags, 0644)))
      throw0(DB_ERROR(lmdb_error_message("Failed to open lmdb environment: ", rc)));

    MDB_envinfo mei;
    mdb_env_info(environment, &mei);
    if (mei.me_mapsize < MIN_MAP_SIZE || test_open_map_size) {
      if ((rc = mdb_env_set_mapsize(environment, test_open_map_size ? test_open_map_size : MIN_MAP_SIZE)))
        throw0(DB_ERROR(lmdb_error_message("Failed to set max memory map size: ", rc)));
      mdb_env_info(environment, &mei);
      MINFO("LMDB memory map size: " << mei.me_mapsize);
    }

    if (need_resize()) {
      MWARNING("LMDB memory map needs to be resized, doing that now.");
      do_resize();
    }

    const bool read_only = (db_flags & DBF_RDONLY) != 0;
    mdb_txn_safe txn;
    if ((rc = mdb_txn_begin(environment, nullptr, read_only ? MDB_RDONLY : 0, &txn.m_txn))) {
      txn.m_txn = nullptr;
      throw0(DB_ERROR(lmdb_error_message("Failed to create a transaction for the db: ", rc)));
    }
    // Each refusal below leaves the store closed and unchanged.
    const auto close_unopened = [&] {
      txn.abort();
      mdb_env_close(environment);
      environment = nullptr;
      thread_readers.reset();
      store_open = false;
    };
    if (read_only && holds_older_layout(txn.m_txn)) {
      close_unopened();
      MFATAL("Existing lmdb database needs to be converted, which cannot be done on a read-only database.");
      MFATAL("Please run kavreld once to convert the database.");
      return;
    }

    using lmdb_format::FIXED_DUPLICATES;
    using lmdb_format::INTEGER_KEY;
    using lmdb_format::PLAIN;
    lmdb_open_table(txn.m_txn, "blocks", INTEGER_KEY, m_blocks, "Failed to open db handle for m_blocks");
    lmdb_open_table(txn.m_txn, "block_info", FIXED_DUPLICATES, m_block_info, "Failed to open db handle for m_block_info");
    lmdb_open_table(txn.m_txn, "block_heights", FIXED_DUPLICATES, m_block_heights,
                    "Failed to open db handle for m_block_heights");
    lmdb_open_table(txn.m_txn, "txs", INTEGER_KEY, m_txs, "Failed to open db handle for m_txs");
    lmdb_open_table(txn.m_txn, "txs_pruned", INTEGER_KEY, m_txs_pruned, "Failed to open db handle for m_txs_pruned");
    lmdb_open_table(txn.m_txn, "txs_prunable", INTEGER_KEY, m_txs_prunable,
                    "Failed to open db handle for m_txs_prunable");
    lmdb_open_table(txn.m_txn, "txs_prunable_hash", FIXED_DUPLICATES, m_txs_prunable_hash,
                    "Failed to open db handle for m_txs_prunable_hash");
    if (!read_only)
      lmdb_open_table(txn.m_txn, "txs_prunable_tip", FIXED_DUPLICATES, m_txs_prunable_tip,
                      "Failed to open db handle for m_txs_prunable_tip");
    lmdb_open_table(txn.m_txn, "tx_indices", FIXED_DUPLICATES, m_tx_indices, "Failed to open db handle for m_tx_indices");
    lmdb_open_table(txn.m_txn, "tx_outputs", INTEGER_KEY, m_tx_outputs, "Failed to open db handle for m_tx_outputs");
    lmdb_open_table(txn.m_txn, "output_txs", FIXED_DUPLICATES, m_output_txs, "Failed to open db handle for m_output_txs");
    lmdb_open_table(txn.m_txn, "output_amounts", FIXED_DUPLICATES, m_output_amounts,
                    "Failed to open db handle for m_output_amounts");
    lmdb_open_table(txn.m_txn, "spent_keys", FIXED_DUPLICATES, m_spent_keys, "Failed to open db handle for m_spent_keys");
    lmdb_open_table(txn.m_txn, "txpool_meta", PLAIN, m_txpool_meta, "Failed to open db handle for m_txpool_meta");
    lmdb_open_table(txn.m_txn, "txpool_blob", PLAIN, m_txpool_blob, "Failed to open db handle for m_txpool_blob");
    lmdb_open_table(txn.m_txn, "alt_blocks", PLAIN, m_alt_blocks, "Failed to open db handle for m_alt_blocks");
    if (!read_only)
      lmdb_open_table(txn.m_txn, "hf_starting_heights", PLAIN, m_hf_starting_heights,
                      "Failed to open db handle for m_hf_starting_heights");
    lmdb_open_table(txn.m_txn, "hf_versions", INTEGER_KEY, m_hf_versions, "Failed to open db handle for m_hf_versions");
    lmdb_open_table(txn.m_txn, "properties", PLAIN, m_properties, "Failed to open db handle for m_properties");

    // LMDB does not store comparators: they are set on every open, before
    // any record is read or written.
    mdb_set_dupsort(txn.m_txn, m_spent_keys, lmdb_format::cmp_hash_words);
    mdb_set_dupsort(txn.m_txn, m_block_heights, lmdb_format::cmp_hash_words);
    mdb_set_dupsort(txn.m_txn, m_tx_indices, lmdb_format::cmp_hash_words);
    mdb_set_dupsort(txn.m_txn, m_output_amounts, lmdb_format::cmp_first_u64);
    mdb_set_dupsort(txn.m_txn, m_output_txs, lmdb_format::cmp_first_u64);
    mdb_set_dupsort(txn.m_txn, m_block_info, lmdb_format::cmp_first_u64);
    if (!read_only) mdb_set_dupsort(txn.m_txn, m_txs_prunable_tip, lmdb_format::cmp_first_u64);
    mdb_set_compare(txn.m_txn, m_txs_prunable, lmdb_format::cmp_first_u64);
    mdb_set_dupsort(txn.m_txn, m_txs_prunable_hash, lmdb_format::cmp_first_u64);
    mdb_set_compare(txn.m_txn, m_txpool_meta, lmdb_format::cmp_hash_words);
    mdb_set_compare(txn.m_txn, m_txpool_blob, lmdb_format::cmp_hash_words);
    mdb_set_compare(txn.m_txn, m_alt_blocks, lmdb_format::cmp_hash_words);
    mdb_set_compare(txn.m_txn, m_properties, lmdb_format::cmp_key_text);

    if (!read_only) {
      rc = mdb_drop(txn.m_txn, m_hf_starting_heights, 1);
      if (rc && rc != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_error_message("Failed to drop m_hf_starting_heights: ", rc)));
    }

    MDB_stat db_stats;
    if ((rc = mdb_stat(txn.m_txn, m_blocks, &db_stats)))
      throw0(DB_ERROR(lmdb_error_message("Failed to query m_blocks: ", rc)));
    const std::uint64_t stored_height = db_stats.ms_entries;
    MDEBUG("Setting m_height to: " << stored_height);

    MDB_val key = property_key(lmdb_format::PROPERTY_VERSION, sizeof(lmdb_format::PROPERTY_VERSION));
    MDB_val value;
    rc = mdb_get(txn.m_txn, m_properties, &key, &value);
    bool compatible = true;
    if (rc == 0) {
      std::uint32_t stored_version = 0;
      if (value.mv_size != sizeof(stored_version)) {
        // A version record of another size was not written by any release.
        MWARNING("Existing lmdb database has a version record of " << value.mv_size << " bytes");
        compatible = false;
      } else {
        std::memcpy(&stored_version, value.mv_data, sizeof(stored_version));
        if (stored_version > lmdb_format::VERSION) {
          MWARNING("Existing lmdb database was made by a later version (" << stored_version
                                                                           << "). We don't know how it will change yet.");
          compatible = false;
        } else if (stored_version < lmdb_format::VERSION) {
          // A read-only open never gets here: it was refused above.
          txn.commit();
          store_open = true;
          try {
            migrate(stored_version);
          } catch (...) {
            // A store left between two formats is not used: it stays closed,
            // as the migration left it on disk.
            close();
            throw;
          }
          return;
        }
      }
    } else if (rc != MDB_NOTFOUND) {
      throw0(DB_ERROR(lmdb_error_message("Failed to read the format version of the db: ", rc)));
    } else if (stored_height != 0) {
      compatible = false;
    }

    if (!compatible) {
      close_unopened();
      MFATAL("Existing lmdb database is incompatible with this version.");
      MFATAL("Please delete the existing database and resync.");
      return;
    }

    if (!read_only && stored_height == 0) {
      const std::uint32_t version = lmdb_format::VERSION;
      MDB_val v = val_of(version);
      if (mdb_put(txn.m_txn, m_properties, &key, &v, 0)) {
        close_unopened();
        MERROR("Failed to write version to database.");
        return;
      }
    }

    txn.commit();
    store_open = true;
  } catch (...) {
    if (!store_open && environment) {
      mdb_env_close(environment);
      environment = nullptr;
      thread_readers.reset();
    }
    throw;
  }
}

void BlockchainLMDB::close() {
  LMDB_TRACE("close");
  if (batch_active) {
    LMDB_TRACE("close() first calling batch_abort() due to active batch transaction");
    batch_abort();
  }
  sync();
  // A block write transaction left open by its owner is aborted: LMDB must not
  // see the environment closed under a live transaction.
  if (mdb_txn_safe* txn = m_write_txn.exchange(nullptr)) {
    delete txn;
    write_cursors.clear();
  }
  // Every thread's reader goes now: a reader outliving the environment would
  // be destroyed at its thread's exit on memory LMDB has freed.
  if (thread_readers) thread_readers->destroy_all();
  thread_readers.reset();
  mdb_env_close(environment);
  environment = nullptr;
  store_open = false;
}

void BlockchainLMDB::sync() {
  LMDB_TRACE("sync");
  require_open();
  if (is_read_only()) return;
  const int rc = mdb_env_sync(environment, 1);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to sync database: ", rc)));
}

void BlockchainLMDB::safesyncmode(const bool onoff) {
  MINFO("switching safe mode " << (onoff ? "on" : "off"));
  // A closed store has no environment to switch.
  if (!environment) require_open();
  mdb_env_set_flags(environment, MDB_NOSYNC | MDB_MAPASYNC, !onoff);
}

bool BlockchainLMDB::is_read_only() const {
  unsigned int flags = 0;
  const int rc = mdb_env_get_flags(environment, &flags);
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
  added_weight_sum = 0;
  added_block_count = 0;
}

std::vector<std::string> BlockchainLMDB::get_filenames() const {
  LMDB_TRACE("get_filenames");
  const boost::filesystem::path dir(folder);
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
  const std::uint64_t size = boost::filesystem::file_size(boost::filesystem::path(folder) / "data.mdb", ec);
  return ec ? 0 : size;
}

void BlockchainLMDB::fixup() {
  LMDB_TRACE("fixup");
  BlockchainDB::fixup();
}


BlockchainDB* new_db() { return new BlockchainLMDB(true); }

}  // namespace nodara
