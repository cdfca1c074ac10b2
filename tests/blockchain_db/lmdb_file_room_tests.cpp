// The blocks of a store's files are allocated before LMDB maps them: the lock
// file whole, at the size LMDB itself gives it, and a new store's first pages;
// a full file system is then a refusal in words that leaves the folder as it
// was, where LMDB would have died by SIGBUS writing through its map.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <set>
#include <string>

#include "blockchain_db/lmdb/lmdb_file_room.h"
#include "store_fixture.h"
#include "support/scratch_files.h"
#include "support/tmpfs_mount.h"

namespace {

namespace fs = boost::filesystem;
using nodara::lmdb_file_room::prepare_files;
using store_test::message_of;
using store_test::scratch_dir;
using store_test::store_probe;
using test_support::read_file;

struct file_state {
  bool exists = false;
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;
};

file_state state_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_blocks) * 512};
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// LMDB's own lock file for `readers` slots, made by opening an environment
// in a folder of its own.
std::uint64_t lmdb_lock_file_size(unsigned readers) {
  scratch_dir dir;
  MDB_env* env = nullptr;
  EXPECT_EQ(mdb_env_create(&env), 0);
  EXPECT_EQ(mdb_env_set_maxreaders(env, readers), 0);
  EXPECT_EQ(mdb_env_open(env, dir.str().c_str(), 0, 0644), 0);
  mdb_env_close(env);
  return state_of(dir.str("lock.mdb")).size;
}

// Opens and closes an LMDB environment in `folder` as LMDB alone does, making
// its lock file (sparse but for its first page) when there is none.
void lmdb_open_and_close(const std::string& folder) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  ASSERT_EQ(mdb_env_open(env, folder.c_str(), 0, 0644), 0);
  mdb_env_close(env);
}

// The reader slots LMDB takes from the lock file in `folder`.
unsigned lmdb_reader_slots(const std::string& folder) {
  MDB_env* env = nullptr;
  EXPECT_EQ(mdb_env_create(&env), 0);
  EXPECT_EQ(mdb_env_open(env, folder.c_str(), 0, 0644), 0);
  MDB_envinfo info;
  mdb_env_info(env, &info);
  mdb_env_close(env);
  return info.me_maxreaders;
}

TEST(LmdbFileRoom, LockFileIsLmdbsOwnWithEveryBlock) {
  // LMDB's default number of slots, the store's on a machine of 111 threads,
  // and many more.
  for (const unsigned readers : {126u, 127u, 1000u}) {
    scratch_dir dir;
    EXPECT_EQ(prepare_files(dir.str(), readers, false).error, 0);
    const file_state lock = state_of(dir.str("lock.mdb"));
    EXPECT_EQ(lock.size, lmdb_lock_file_size(readers)) << readers << " readers";
    EXPECT_GE(lock.allocated, lock.size) << readers << " readers";
    EXPECT_FALSE(state_of(dir.str("data.mdb")).exists) << "a data file not asked for";
    // LMDB takes the slots the size gives: the ones the store set.
    EXPECT_EQ(lmdb_reader_slots(dir.str()), readers);
  }
}

TEST(LmdbFileRoom, NewDataFileHasItsFirstPagesAndNoLength) {
  scratch_dir dir;
  EXPECT_EQ(prepare_files(dir.str(), 126, true).error, 0);
  const file_state data = state_of(dir.str("data.mdb"));
  EXPECT_EQ(data.size, 0u);
  EXPECT_GE(data.allocated, nodara::lmdb_file_room::new_store_bytes());

  // LMDB takes it for a new file and writes its header pages itself.
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  ASSERT_EQ(mdb_env_open(env, dir.str().c_str(), 0, 0644), 0);
  MDB_envinfo info;
  mdb_env_info(env, &info);
  mdb_env_close(env);
  EXPECT_EQ(info.me_last_pgno, 1u);
  EXPECT_EQ(state_of(dir.str("data.mdb")).size, 2u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));

  // The store's own open of a new folder allocates as much.
  store_test::open_store store;
  EXPECT_GE(state_of(store.path() + "/data.mdb").allocated, nodara::lmdb_file_room::new_store_bytes());
}

// The files of a store that LMDB made and used get no block more: a lock
// file whose second page LMDB never wrote stays sparse.
TEST(LmdbFileRoom, ExistingStoreFilesAreLeftAsTheyAre) {
  store_test::open_store store;
  store.close();
  fs::remove(store.path() + "/lock.mdb");
  lmdb_open_and_close(store.path());
  const std::string data_path = store.path() + "/data.mdb";
  const std::string bytes = read_file(data_path);
  const file_state data = state_of(data_path);
  const file_state lock = state_of(store.path() + "/lock.mdb");
  ASSERT_LT(lock.allocated, lock.size) << "LMDB's own lock file";
  EXPECT_EQ(prepare_files(store.path(), 126, true).error, 0);
  EXPECT_EQ(read_file(data_path), bytes);
  EXPECT_EQ(state_of(data_path).allocated, data.allocated);
  EXPECT_EQ(state_of(store.path() + "/lock.mdb").size, lock.size);
  EXPECT_EQ(state_of(store.path() + "/lock.mdb").allocated, lock.allocated);
}

// On a full file system, a first open in any mode is refused in words before
// LMDB maps anything, and the folder keeps only what it had; an existing
// store whose lock file went, or holds no block (LMDB died making it), is
// refused likewise, its data file unchanged. A store that has its files
// opens there as before: it needs no new block.
TEST(LmdbFileRoom, FullFileSystemRefusesWhatWouldNeedBlocks) {
  scratch_dir mount_point;
  test_support::tmpfs_mount small(mount_point.str(), "1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const int modes[] = {nodara::DBF_SAFE, nodara::DBF_FAST, nodara::DBF_FASTEST};
  auto refused = [&](const std::string& path, int mode) {
    store_probe db;
    const std::string message = message_of<nodara::DB_WRITE_FAILURE>([&] { db.open(path, mode); });
    EXPECT_FALSE(db.is_open());
    return message.rfind("Failed to make room for the store's files: no space left: 0 MB free in " + path +
                             ", the store needs about 1 MB more",
                         0) == 0;
  };
  const std::string path = mount_point.str("lmdb");
  auto open_and_close = [&](int mode) {
    store_probe db;
    db.open(path, mode);
    EXPECT_TRUE(db.is_open()) << "mode " << mode;
    db.close();
  };
  open_and_close(nodara::DBF_FAST);
  const std::string bytes = read_file(path + "/data.mdb");
  small.fill("filler");

  const std::string fresh = mount_point.str("fresh");
  for (const int mode : modes) {
    EXPECT_TRUE(refused(fresh, mode)) << "mode " << mode;
    EXPECT_TRUE(names_in(fresh).empty()) << "mode " << mode;
  }
  // The room of the lock file goes too.
  fs::remove(path + "/lock.mdb");
  small.fill("more filler");
  const std::string lmdb_died = "no block: LMDB died making it";
  for (const std::string& lock : {std::string("gone"), lmdb_died}) {
    if (lock == lmdb_died) fs::resize_file(path + "/lock.mdb", nodara::lmdb_file_room::lock_file_size(126));
    for (const int mode : modes) {
      EXPECT_TRUE(refused(path, mode)) << "mode " << mode << ", lock file " << lock;
      ASSERT_EQ(state_of(path + "/data.mdb").size, bytes.size()) << "mode " << mode << ", lock file " << lock;
      EXPECT_EQ(read_file(path + "/data.mdb"), bytes) << "mode " << mode << ", lock file " << lock;
    }
    if (lock != lmdb_died) {
      EXPECT_EQ(names_in(path), (std::set<std::string>{"data.mdb"}));
      std::ofstream(path + "/lock.mdb");
    }
  }

  // With a lock file of LMDB's own, or one the store made, the store opens
  // on the full file system.
  fs::remove(path + "/lock.mdb");
  fs::remove(mount_point.str("more filler"));
  lmdb_open_and_close(path);
  small.fill("more filler");
  for (const int mode : modes) open_and_close(mode);
  fs::remove(path + "/lock.mdb");
  fs::remove(mount_point.str("more filler"));
  open_and_close(nodara::DBF_FAST);
  small.fill("more filler");
  for (const int mode : modes) open_and_close(mode);
}

// Mapped writable, the data file is as long as the map and holds blocks only
// for the pages written: every write transaction first allocates the room
// past the pages in use it may take. On a full disk a batch of blocks is
// refused in words, as its commit is in the other modes, where a write
// through the map would have killed the process by SIGBUS; a transaction
// without an estimate still goes on in the room allocated before; once the
// disk has room again the blocks go in.
TEST(LmdbFileRoom, FastestModeAllocatesTheRoomOfEveryWriteFirst) {
  scratch_dir mount_point;
  test_support::tmpfs_mount small(mount_point.str(), "16m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::string path = mount_point.str("lmdb");
  store_test::chain_builder builder(7);
  store_probe db;
  db.open(path, nodara::DBF_FASTEST);
  ASSERT_TRUE(db.is_open());
  store_test::version_recorder versions(db);
  db.set_hard_fork(&versions);
  crypto::hash prev = crypto::null_hash;
  auto add_block = [&] {
    const store_test::built_block b = builder.block_on(prev, db.height(), {builder.rct_tx(1, 2)});
    db.batch_start(1, b.blob.size());
    try {
      db.add_block({b.blk, b.blob}, 1000, 1000, 1000, 600000000000ull, b.txs);
      db.batch_stop();
    } catch (...) {
      db.batch_abort();
      throw;
    }
    prev = b.hash;
  };
  for (int i = 0; i < 3; ++i) add_block();
  const file_state data = state_of(path + "/data.mdb");
  EXPECT_EQ(data.size, 1ull << 30);
  EXPECT_GE(data.allocated, 4ull << 20);

  small.fill("filler");
  const std::string refusal = message_of<nodara::DB_WRITE_FAILURE>(add_block);
  EXPECT_EQ(refusal.rfind("Failed to create a transaction for the db: no space left: 0 MB free in " + path, 0), 0u)
      << refusal;
  EXPECT_EQ(db.height(), 3u);
  // The pool's batch around a block template writes nothing.
  ASSERT_TRUE(db.batch_start(0, 0));
  db.batch_stop();

  fs::remove(mount_point.str("filler"));
  add_block();
  db.close();
  store_probe again;
  again.open(path, nodara::DBF_FAST);
  ASSERT_TRUE(again.is_open());
  EXPECT_EQ(again.height(), 4u);
  EXPECT_EQ(again.top_block_hash(), prev);
}

}  // namespace
