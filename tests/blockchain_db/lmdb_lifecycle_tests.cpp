// Life of a store: creation and opening in each mode, the checks of open, the
// format version, reset, close and the file operations.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "blockchain_db/lmdb/lmdb_records.h"
#include "store_fixture.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

namespace {

using store_test::message_of;
using store_test::open_store;
using store_test::scratch_dir;
using store_test::store_probe;

// Tests compare messages for equality, so each refusal must carry exactly this text; rewording it
// in the store breaks them.
const char* const NOT_OPEN = "DB operation attempted on a not-open DB instance";

// Writes the version record in a raw LMDB transaction on the store's own environment, past the
// class's own methods, so a test can plant a version the store would not write itself. It returns
// void because the ASSERT macros need that.
void write_version(store_probe& db, std::uint32_t version) {
  MDB_txn* txn;
  ASSERT_EQ(mdb_txn_begin(db.m_environment, nullptr, 0, &txn), 0);
  MDB_val key{sizeof(nodara::lmdb_format::PROPERTY_VERSION), const_cast<char*>(nodara::lmdb_format::PROPERTY_VERSION)};
  MDB_val value{sizeof(version), &version};
  ASSERT_EQ(mdb_put(txn, db.m_properties, &key, &value, 0), 0);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
}

// A store that was never opened answers questions about itself, such as its name, but refuses work
// on data. close() is refused too, so closing twice is an error and tests must close only what is
// open.
TEST(LmdbLifecycle, NewDbIsClosedWithBatchesEnabled) {
  std::unique_ptr<nodara::BlockchainDB> db(nodara::new_db());
  EXPECT_FALSE(db->is_open());
  EXPECT_EQ(db->get_db_name(), "lmdb");
  EXPECT_EQ(db->get_indexing_base(), 0u);
  EXPECT_TRUE(db->supports_threaded_bulk_queries());
  // Batches are enabled: the refusal is that the store is closed.
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { db->batch_start(0, 0); }), NOT_OPEN);
  // File names can be asked for before any open; they are then built on a placeholder folder, so
  // the result is no path to a real store.
  const std::vector<std::string> files = db->get_filenames();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "thishsouldnotexistbecauseitisgibberish/data.mdb");
  EXPECT_EQ(files[1], "thishsouldnotexistbecauseitisgibberish/lock.mdb");
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { db->close(); }), NOT_OPEN);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { db->lock(); }), NOT_OPEN);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { db->unlock(); }), NOT_OPEN);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { db->height(); }), NOT_OPEN);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { db->safesyncmode(true); }), NOT_OPEN);
}

// Each kind of read, on a store never opened, is refused before it touches
// a transaction, with the one message of a closed store.
TEST(LmdbLifecycle, ReadsOfAClosedStoreAreRefused) {
  std::unique_ptr<nodara::BlockchainDB> db(nodara::new_db());
  const crypto::hash id{};
  nodara::blobdata blob;
  // The lambdas hold references to db, id and blob, so they must run while these locals live. They
  // are called one at a time by the loop below.
  const std::vector<std::function<void()>> reads = {
      [&] { db->block_exists(id); },
      [&] { db->get_block_height(id); },
      [&] { db->get_block_blob_from_height(0); },
      [&] { db->get_block_timestamp(0); },
      [&] { db->get_block_hash_from_height(0); },
      [&] { db->get_hashes_range(0, 1); },
      [&] { db->top_block_hash(); },
      [&] { db->tx_exists(id); },
      [&] { db->get_tx_blob(id, blob); },
      [&] { db->get_tx_count(); },
      [&] { db->get_num_outputs(0); },
      [&] { db->has_key_image(crypto::key_image{}); },
      [&] { db->get_txpool_tx_count(); },
      [&] { db->get_blockchain_pruning_seed(); },
      [&] { db->for_all_key_images([](const crypto::key_image&) { return true; }); },
  };
  // The index in the failure text points into the list, counting from zero: "read 4" is
  // get_block_hash_from_height.
  for (std::size_t i = 0; i < reads.size(); ++i)
    EXPECT_EQ(message_of<nodara::DB_ERROR>(reads[i]), NOT_OPEN) << "read " << i;
}

TEST(LmdbLifecycle, BatchAbortWithBatchesDisabledSaysSoEvenWhenClosed) {
  // Both reasons to refuse hold here, batches disabled and store closed, so the message shows
  // which check comes first. Swapping the two checks would give the not-open text instead.
  nodara::BlockchainLMDB db(false);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { db.batch_abort(); }), "batch transactions not enabled");
}

TEST(LmdbLifecycle, EachSyncModeGivesItsEnvironmentFlags) {
  // Open flags go in, LMDB flags come out. When fastest and safe are both given, fastest wins, and
  // 0 behaves as DBF_SAFE does.
  struct case_t {
    int open_flags;
    unsigned int env_flags;
  } cases[] = {
      {nodara::DBF_SAFE, MDB_NORDAHEAD},
      {nodara::DBF_FAST, MDB_NOSYNC | MDB_NORDAHEAD},
      {nodara::DBF_FASTEST, MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC | MDB_NORDAHEAD},
      {nodara::DBF_FASTEST | nodara::DBF_SAFE, MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC | MDB_NORDAHEAD},
      {0, MDB_NORDAHEAD},
  };
  for (const case_t& c : cases) {
    open_store store(c.open_flags);
    unsigned int flags = 0;
    ASSERT_EQ(mdb_env_get_flags(store->m_environment, &flags), 0);
    // LMDB may report other flags as well, so only these are compared. MDB_RDONLY is in the mask
    // though no row expects it: a writable open that set it would fail.
    const unsigned int mask = MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC | MDB_NORDAHEAD | MDB_RDONLY;
    EXPECT_EQ(flags & mask, c.env_flags) << "open flags " << c.open_flags;
    EXPECT_FALSE(store->is_read_only());
    // On an open store lock() returns false and unlock() may still be called; on a closed one both
    // throw.
    EXPECT_FALSE(store->lock());
    store->unlock();
    store->sync();
  }
}

// Reads the file as raw bytes; binary mode prevents newline translation. A file that cannot be
// opened gives an empty string, not an error.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A store opened and closed again without a commit (refused by its user, say)
// keeps its data file as it was, in every mode; the fastest maps the file
// writable, which makes LMDB extend it to the map's size at open. A store
// written to keeps what it has.
TEST(LmdbLifecycle, StoreClosedWithoutACommitKeepsItsFile) {
  store_test::chain_builder builder(4);
  open_store store;
  store.add(builder.block_on(crypto::null_hash, 0, {}));
  store.close();
  const std::string data_file = store.path() + "/data.mdb";
  // Taken after close, when the store has nothing left to write. All modes below are compared with
  // this one copy, so a change made in one mode also shows in those after it.
  const std::string before = file_bytes(data_file);
  for (const int flags : {nodara::DBF_SAFE, nodara::DBF_FAST, nodara::DBF_FASTEST, nodara::DBF_RDONLY}) {
    store_probe db;
    db.open(store.path(), flags);
    ASSERT_TRUE(db.is_open());
    EXPECT_EQ(db.height(), 1u);
    db.close();
    // The size is checked apart from the bytes because it gives readable numbers when the fastest
    // mode leaves the file extended.
    EXPECT_EQ(boost::filesystem::file_size(data_file), before.size()) << "open flags " << flags;
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing the whole binary
    // file twice.
    EXPECT_TRUE(file_bytes(data_file) == before) << "open flags " << flags;
  }

  // The opposite case: a block is committed in the fastest mode, so trimming the file at close
  // must not lose it. Reopening in another mode has to find both blocks.
  store.reopen(nodara::DBF_FASTEST);
  const auto second = builder.block_on(store->get_block_hash_from_height(0), 1, {});
  store.add(second);
  store.reopen(nodara::DBF_FAST);
  EXPECT_EQ(store->height(), 2u);
  EXPECT_EQ(store->get_block_hash_from_height(1), second.hash);
}

TEST(LmdbLifecycle, SafeSyncModeSwitchesAtRunTime) {
  open_store store(nodara::DBF_FAST);
  unsigned int flags = 0;
  // DBF_FAST starts with MDB_NOSYNC alone. Switching to safe clears both flags; switching back
  // sets both, so MDB_MAPASYNC is then on although the open did not set it. LMDB heeds that flag
  // only together with MDB_WRITEMAP.
  store->safesyncmode(true);
  mdb_env_get_flags(store->m_environment, &flags);
  EXPECT_EQ(flags & (MDB_NOSYNC | MDB_MAPASYNC), 0u);
  store->safesyncmode(false);
  mdb_env_get_flags(store->m_environment, &flags);
  EXPECT_EQ(flags & (MDB_NOSYNC | MDB_MAPASYNC), unsigned(MDB_NOSYNC | MDB_MAPASYNC));
}

TEST(LmdbLifecycle, OpenChecks) {
  scratch_dir dir;
  // A missing directory is created with its parents.
  store_probe db;
  db.open(dir.str("a/b/lmdb"), nodara::DBF_FAST);
  EXPECT_TRUE(db.is_open());
  // The refused second open must leave the first one working: the close below would throw if the
  // store were no longer open.
  EXPECT_EQ(message_of<nodara::DB_OPEN_FAILURE>([&] { db.open(dir.str("a/b/lmdb")); }),
            "Attempted to open db, but it's already open");
  db.close();
  EXPECT_FALSE(db.is_open());

  // The same store named with a trailing separator is the same directory,
  // not a child of one holding store files.
  store_probe again;
  // Taken literally, the parent of "a/b/lmdb/" is "a/b/lmdb" itself, which does hold data.mdb. The
  // separator must therefore be dropped before the parent is searched for old files.
  again.open(dir.str("a/b/lmdb") + "/", nodara::DBF_FAST);
  EXPECT_TRUE(again.is_open());
  again.close();

  // Files of an older layout in the parent directory refuse the open, even of
  // a valid store.
  test_support::log_capture log;
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // open looks for it.
  std::ofstream(dir.str("a/b/data.mdb")) << "old";
  store_probe refused;
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { refused.open(dir.str("a/b/lmdb")); }), "Database could not be opened");
  EXPECT_FALSE(refused.is_open());
  // The exception carries only a general text; the folder and the remedy go to the log, which is
  // why the capture starts before the open.
  EXPECT_TRUE(log.contains("Found existing LMDB files in " + dir.str("a/b")));
  EXPECT_TRUE(log.contains("Move data.mdb and/or lock.mdb to " + dir.str("a/b/lmdb") +
                           ", or delete them, and then restart"));
}

// Debian's LMDB cannot open a previous snapshot: salvage is refused plainly,
// and no refusal sends the user to it.
TEST(LmdbLifecycle, SalvageIsRefusedWhereLmdbCannotDoIt) {
#ifdef MDB_PREVSNAPSHOT
  // MDB_PREVSNAPSHOT is a macro of lmdb.h, so the choice is made when the test is compiled, by the
  // header and not by the library loaded at run time.
  GTEST_SKIP() << "this LMDB can open a previous snapshot";
#endif
  scratch_dir dir;
  store_probe db;
  const std::string message =
      message_of<nodara::DB_OPEN_FAILURE>([&] { db.open(dir.str("lmdb"), nodara::DBF_FAST | nodara::DBF_SALVAGE); });
  EXPECT_NE(message.find("salvage is not available"), std::string::npos) << message;
  EXPECT_FALSE(db.is_open());
  // The refusal must come before LMDB creates its files, or a failed salvage would leave a new
  // empty store behind.
  EXPECT_FALSE(boost::filesystem::exists(dir.str("lmdb/data.mdb")));
  db.open(dir.str("lmdb"), nodara::DBF_FAST);  // nothing was left half-open
  EXPECT_TRUE(db.is_open());
}

TEST(LmdbLifecycle, MapIsRaisedToOneGibibyteOnce) {
  // Must exist before the store, because the raise is logged during open.
  test_support::log_capture log;
  open_store store;
  MDB_envinfo info;
  mdb_env_info(store->m_environment, &info);
  EXPECT_EQ(info.me_mapsize, 1ull << 30);
  EXPECT_TRUE(log.contains("LMDB memory map size: 1073741824"));
  // Drops the line from the first open, so the last check sees only what the reopen logs. The map
  // already has its size by then and is not raised again.
  log.clear();
  store.reopen();
  EXPECT_FALSE(log.contains("LMDB memory map size"));
}

// Each row prepares a store, alters its version record behind the class's back, closes it and
// opens it with a second object. A refused version does not throw: open returns and the store
// stays closed. Example: stored 4 opened read-only needs a conversion that cannot be written, so
// it is refused, while stored 3 opened writable is migrated and opens.
TEST(LmdbLifecycle, FormatVersions) {
  struct case_t {
    std::int64_t stored;  // -1: no version record; -2: a record of 2 bytes
    bool with_block;
    bool read_only;
    bool opens;
    // A part of the log text that must appear, or null where no message is checked.
    const char* logged;
  } cases[] = {
      {5, true, false, true, nullptr},
      {6, false, false, false, "Existing lmdb database was made by a later version (6). We don't know how it will change yet."},
      {-1, true, false, false, "Existing lmdb database is incompatible with this version."},
      {-2, true, false, false, "Existing lmdb database has a version record of 2 bytes"},
      {4, false, true, false, "Existing lmdb database needs to be converted, which cannot be done on a read-only database."},
      {3, false, false, true, "Migrating blockchain from DB version 3 to 4 - this may take a while:"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE("stored version " + std::to_string(c.stored));
    store_test::chain_builder builder(1);
    open_store store;
    if (c.with_block) store.add(builder.block_on(crypto::null_hash, 0, {}));
    if (c.stored >= 0) {
      write_version(store.db(), static_cast<std::uint32_t>(c.stored));
    } else {
      MDB_txn* txn;
      ASSERT_EQ(mdb_txn_begin(store->m_environment, nullptr, 0, &txn), 0);
      // Eight bytes: the seven letters and the terminating zero. Keys are compared with their
      // length, so a 7-byte key would miss the stored record.
      MDB_val key{8, const_cast<char*>("version")};
      if (c.stored == -1) {
        ASSERT_EQ(mdb_del(txn, store->m_properties, &key, nullptr), 0);
      } else {
        // Two bytes in place of four. The number itself is a valid version, so it is the record's
        // size that must cause the refusal.
        const std::uint16_t short_version = 5;
        MDB_val value{sizeof(short_version), const_cast<std::uint16_t*>(&short_version)};
        ASSERT_EQ(mdb_put(txn, store->m_properties, &key, &value, 0), 0);
      }
      ASSERT_EQ(mdb_txn_commit(txn), 0);
    }
    // The first object must let go before another opens the same path, since LMDB does not allow
    // one environment to be open twice in a process.
    store.close();

    test_support::log_capture log;
    store_probe db;
    const int flags = c.read_only ? nodara::DBF_RDONLY : nodara::DBF_FAST;
    db.open(store.path(), flags);
    EXPECT_EQ(db.is_open(), c.opens);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    // close() throws on a store that is not open, so rows that expect a refusal skip it.
    if (c.opens) db.close();
  }
}

TEST(LmdbLifecycle, ReadOnlyStoreReadsAndRefusesWrites) {
  store_test::chain_builder builder(2);
  open_store store;
  store.add(builder.block_on(crypto::null_hash, 0, {}));
  store.close();
  store_probe db;
  // Read-only must win over fastest, whose writable map would need write access to the file.
  db.open(store.path(), nodara::DBF_RDONLY | nodara::DBF_FASTEST);
  ASSERT_TRUE(db.is_open());
  EXPECT_TRUE(db.is_read_only());
  EXPECT_EQ(db.height(), 1u);
  EXPECT_THROW(db.batch_start(), nodara::DB_ERROR);
  EXPECT_THROW(db.block_wtxn_start(), nodara::DB_ERROR_TXN_START);
  db.sync();  // nothing to sync
  db.close();
}

TEST(LmdbLifecycle, ResetKeepsPoolAndAlternativeBlocks) {
  store_test::chain_builder builder(3);
  open_store store;
  const auto b = builder.block_on(crypto::null_hash, 0, {builder.rct_tx(1, 2)});
  store.add(b);
  store->batch_start();
  const crypto::hash pool_tx = builder.random_pod<crypto::hash>();
  const crypto::hash alt = builder.random_pod<crypto::hash>();
  // The block's blob stands in for a pool transaction and an alternative block; only the counts
  // are checked later, so the content need not fit.
  store->add_txpool_tx(pool_tx, nodara::to_blobdata_ref(b.blob), nodara::txpool_tx_meta_t{});
  store->add_alt_block(alt, nodara::alt_block_data_t{}, nodara::to_blobdata_ref(b.blob));
  // Stored so that the reset has something to remove: afterwards the getter must give the largest
  // 64-bit value, its answer without a record, and not 5.
  store->add_max_block_size(5);
  store->batch_stop();

  store->reset();
  EXPECT_EQ(store->height(), 0u);
  EXPECT_EQ(store->get_tx_count(), 0u);
  EXPECT_EQ(store->num_outputs(), 0u);
  // The transaction's only input left its key image in the store; if it survived the reset, the
  // same transaction could not be added again.
  EXPECT_FALSE(store->has_key_image(std::get<nodara::txin_to_key>(b.txs[0].first.vin[0]).k_image));
  EXPECT_EQ(store->get_max_block_size(), ~0ull);
  EXPECT_EQ(store->get_txpool_tx_count(nodara::relay_category::all), 1u);
  EXPECT_EQ(store->get_alt_block_count(), 1u);
  store.reopen();  // the version was written back
  EXPECT_TRUE(store->is_open());
}

TEST(LmdbLifecycle, DatabaseSizeAndDataFileRemoval) {
  open_store store;
  const std::uint64_t size = store->get_database_size();
  EXPECT_EQ(size, boost::filesystem::file_size(store.path() + "/data.mdb"));
  EXPECT_GT(size, 0u);
  store.close();
  // Takes the store's folder, not the file's name, and works on a closed store. The size of a
  // missing file then reads as 0 instead of throwing.
  EXPECT_TRUE(store->remove_data_file(store.path()));
  EXPECT_EQ(store->get_database_size(), 0u);
  EXPECT_TRUE(store->remove_data_file(store.path()));  // a missing file is no failure
}

// Closing with a batch open throws the batch away; what was committed stays.
TEST(LmdbLifecycle, CloseAbortsAnOpenBatch) {
  store_test::chain_builder builder(4);
  open_store store;
  const auto b0 = builder.block_on(crypto::null_hash, 0, {});
  store.add(b0);
  store->batch_start();
  // Added inside the batch, with no batch_stop before the close. Had the close committed it, the
  // height after reopening would be 2.
  store->add_block({builder.block_on(b0.hash, 1, {}).blk, ""}, 1, 1, 1, 1, {});
  store.close();
  store.reopen();
  EXPECT_EQ(store->height(), 1u);
}

// A store whose final sync fails (a disk gone read-only) is closed all the
// same, its environment released, and the close says that the sync failed.
TEST(LmdbLifecycle, CloseWhoseSyncFailsClosesAndSaysSo) {
  // close() calls sync() virtually, so this override makes the final sync fail without a broken
  // disk. It no longer applies once the base destructors run, so they cannot reach it.
  struct failing_sync : store_probe {
    void sync() override { throw nodara::DB_ERROR("Failed to sync database: Read-only file system"); }
  };
  // Declared before db, so db is destroyed first and the folder outlives it.
  scratch_dir dir;
  failing_sync db;
  db.open(dir.str("lmdb"), nodara::DBF_FAST);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { db.close(); }), "Failed to sync database: Read-only file system");
  EXPECT_FALSE(db.is_open());
  // The error must be passed on only after the environment is released; a close that threw
  // straight from sync would leave this pointer set and the store open.
  EXPECT_EQ(db.m_environment, nullptr);
  // Closed, not half open: the store opens again.
  db.open(dir.str("lmdb"), nodara::DBF_FAST);
  EXPECT_TRUE(db.is_open());
}

}  // namespace
