// Growth of the memory map: when it is needed, how much, the batch estimate,
// a growth by another process, and the start gate on every way out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"
#include "support/tmpfs_mount.h"
#include "support/patience.h"

namespace {

using store_test::chain_builder;
using store_test::open_store;

std::uint64_t map_size(open_store& store) {
  MDB_envinfo info;
  mdb_env_info(store->m_environment, &info);
  return info.me_mapsize;
}

// Whether a thread holding no transaction can start one within a few seconds:
// false when the start gate was left taken.
bool new_transactions_start(open_store& store) {
  auto reader = std::async(std::launch::async, [&] { return store->height(); });
  return reader.wait_for(test_support::PATIENCE) == std::future_status::ready;
}

TEST(LmdbResize, ThresholdsDecideTheGrowth) {
  open_store store;
  const std::uint64_t size = map_size(store);
  EXPECT_FALSE(store->need_resize());
  EXPECT_TRUE(store->need_resize(size));          // size-based
  EXPECT_FALSE(store->need_resize(size / 2));
}

TEST(LmdbResize, GrowthAddsTheIncrementAndItsPageRemainder) {
  test_support::log_capture log;
  open_store store;
  const std::uint64_t before = map_size(store);
  store->do_resize(0);
  EXPECT_EQ(map_size(store), before + (1ull << 30));
  EXPECT_TRUE(log.contains("LMDB Mapsize increased.  Old: 1024MiB, New: 2048MiB"));
  store->do_resize(5000);
  EXPECT_EQ(map_size(store), before + (1ull << 30) + 5000 + 904);
  store->set_hard_fork_version(0, 1);  // the next commit records the size in the store
  store.reopen();
  EXPECT_EQ(map_size(store), before + (1ull << 30) + 5000 + 904);
}

// A growth refused while a write transaction exists leaves the gate open.
TEST(LmdbResize, RefusedGrowthLeavesTheStartGateOpen) {
  open_store store;
  const std::uint64_t before = map_size(store);
  struct case_t {
    bool batch;
    const char* message;
  } cases[] = {{true, "lmdb resizing not yet supported when batch transactions enabled!"},
               {false, "attempting resize with write transaction in progress, this should not happen!"}};
  for (const case_t& c : cases) {
    if (c.batch)
      store->batch_start();
    else
      store->block_wtxn_start();
    try {
      store->do_resize(0);
      ADD_FAILURE() << "grew inside a write transaction";
    } catch (const nodara::DB_ERROR& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    if (c.batch)
      store->batch_abort();
    else
      store->block_wtxn_abort();
    EXPECT_TRUE(new_transactions_start(store)) << c.message;
  }
  EXPECT_EQ(map_size(store), before);
}

// The thread that asks for growth may hold a read transaction itself (a batch
// started inside a read scope): its own transaction must not be waited for.
TEST(LmdbResize, GrowthAskedByAThreadHoldingAReadTransactionCompletes) {
  open_store store;
  const std::uint64_t before = map_size(store);
  auto grower = std::async(std::launch::async, [&] {
    EXPECT_TRUE(store->block_rtxn_start());
    // An estimate beyond what is left makes the batch grow the map first.
    EXPECT_TRUE(store->batch_start(1, 2ull << 30));
    store->batch_stop();
    store->block_rtxn_stop();
  });
  ASSERT_EQ(grower.wait_for(test_support::PATIENCE), std::future_status::ready) << "the growth waited for itself";
  grower.get();
  EXPECT_GT(map_size(store), before);
  EXPECT_TRUE(new_transactions_start(store));
}

TEST(LmdbResize, BatchEstimate) {
  chain_builder builder(test_support::test_seed("LmdbResizeEstimate"));
  open_store store;
  // Empty store, no byte count: 22500 times the smallest average block.
  EXPECT_EQ(store->get_estimated_batch_size(100, 0), 22500ull * 4096);
  // A byte count: 7.65 per block in single precision, the average raised to 4096.
  EXPECT_EQ(store->get_estimated_batch_size(100, 100 * 10000),
            static_cast<std::uint64_t>(7.65f * 100.0f * static_cast<float>(10000)));
  EXPECT_EQ(store->get_estimated_batch_size(100, 100), static_cast<std::uint64_t>(7.65f * 100.0f * 4096.0f));
  // With blocks stored, the average of their weights.
  crypto::hash prev = crypto::null_hash;
  for (std::uint64_t h = 0; h < 3; ++h) {
    const auto b = builder.block_on(prev, h, {});
    store.add(b, 20000);
    prev = b.hash;
  }
  EXPECT_EQ(store->get_estimated_batch_size(10, 0), 22500ull * 20000);
}

// Outside a batch a block is added inside the caller's block write
// transaction, where the map cannot grow: the map grows, when it needs to,
// as that transaction begins for every 1024th block, and only then.
TEST(LmdbResize, EveryThousandTwentyFourthBlockOutsideABatchGrowsTheMap) {
  chain_builder builder(test_support::test_seed("LmdbResizeInterval"));
  open_store store;
  std::vector<store_test::built_block> chain;
  crypto::hash prev = crypto::null_hash;
  auto next_block = [&] {
    chain.push_back(builder.block_on(prev, chain.size(), {}, 1, 1));
    prev = chain.back().hash;
    return chain.back();
  };
  store->batch_start(1023, 0);
  for (int h = 0; h < 1023; ++h) {
    const store_test::built_block b = next_block();
    store->add_block({b.blk, b.blob}, 100, 100, 1, 1, b.txs);
  }
  store->batch_stop();

  const struct {
    std::uint64_t height;
    bool grows;
  } cases[] = {{1023, false}, {1024, true}, {1025, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    ASSERT_EQ(store->height(), c.height);
    // The map shrinks to what the store holds: full, so it needs to grow.
    ASSERT_EQ(mdb_env_set_mapsize(store->m_environment, 4096), 0);
    ASSERT_TRUE(store->need_resize());
    const std::uint64_t full = map_size(store);
    test_support::log_capture log;
    store->block_wtxn_start();
    const bool grew = map_size(store) > full;
    EXPECT_EQ(grew, c.grows);
    EXPECT_EQ(log.contains("LMDB memory map needs to be resized, doing that now."), c.grows) << log.text();
    if (!grew) {
      store->block_wtxn_abort();
      store->do_resize(0);
      store->block_wtxn_start();
    }
    const store_test::built_block b = next_block();
    EXPECT_EQ(store->add_block({b.blk, b.blob}, 100, 100, 1, 1, b.txs), c.height + 1);
    store->block_wtxn_stop();
  }
  EXPECT_EQ(store->top_block_hash(), prev);
}

// Another process sharing the store grows the map beyond ours: the next
// transaction adopts the new size and reads on.
TEST(LmdbResize, GrowthByAnotherProcessIsFollowed) {
  chain_builder builder(test_support::test_seed("LmdbResizeOtherProcess"));
  open_store store;
  store.add(builder.block_on(crypto::null_hash, 0, {}));
  // Our map shrinks to what the store holds; the other process's data then
  // lies beyond it.
  ASSERT_EQ(mdb_env_set_mapsize(store->m_environment, 4096), 0);
  const std::uint64_t shrunk = map_size(store);
  test_support::run_python_script("lmdb_store_writer.py", {"grow", store.path(), std::to_string(64 << 20)});
  test_support::log_capture log;
  EXPECT_EQ(store->height(), 1u);
  EXPECT_TRUE(log.contains("LMDB map resize detected.")) << log.text();
  EXPECT_GT(map_size(store), shrunk);
  EXPECT_TRUE(new_transactions_start(store));
}

// Growth needs 1 GiB free on the store's file system; with less it logs and
// keeps the map as it is.
TEST(LmdbResize, TooLittleFreeSpaceKeepsTheMap) {
  store_test::scratch_dir mount_point;
  test_support::tmpfs_mount small(mount_point.str(), "64m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  {
    store_test::store_probe db;
    db.open(mount_point.str("lmdb"), nodara::DBF_FAST);
    MDB_envinfo info;
    mdb_env_info(db.m_environment, &info);
    test_support::log_capture log;
    db.do_resize(0);
    EXPECT_TRUE(log.contains("!! WARNING: Insufficient free space to extend database !!: ")) << log.text();
    EXPECT_TRUE(log.contains(" MB available, 1024 MB needed"));
    MDB_envinfo after;
    mdb_env_info(db.m_environment, &after);
    EXPECT_EQ(after.me_mapsize, info.me_mapsize);
    db.close();
  }
}

// A map that is full and cannot grow (less than 1 GiB free) refuses the
// write that needs more room with the machine's failure, saying what is
// missing; nothing of the refused batch is kept, and once the file system has
// room the next batch grows the map and the block goes in.
TEST(LmdbResize, AFullMapThatCannotGrowRefusesWritesUntilThereIsRoom) {
  store_test::scratch_dir mount_point;
  test_support::tmpfs_mount small(mount_point.str(), "64m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  chain_builder builder(test_support::test_seed("LmdbResizeFullMap"));
  const std::string path = mount_point.str("lmdb");
  store_test::store_probe db;
  db.open(path, nodara::DBF_FAST);
  store_test::version_recorder hf(db);
  db.set_hard_fork(&hf);
  // The map shrinks to what the store holds.
  ASSERT_EQ(mdb_env_set_mapsize(db.m_environment, 4096), 0);

  crypto::hash prev = crypto::null_hash;
  std::uint64_t height = 0;
  // Adds the next block in a batch of its own; the failure's text, or
  // nothing when it went in.
  const auto add_next = [&]() -> std::string {
    const store_test::built_block b = builder.block_on(prev, height, {builder.rct_tx(2, 2, 16)});
    db.batch_start(1, 0);
    bool added = false;
    try {
      db.add_block({b.blk, b.blob}, 1000, 1000, 1000, 1, b.txs);
      added = true;
      db.batch_stop();
    } catch (const nodara::DB_WRITE_FAILURE& e) {
      if (!added) db.batch_abort();  // a failed commit has ended the batch already
      return e.what();
    }
    prev = b.hash;
    ++height;
    return "";
  };
  std::string refused;
  for (int tries = 0; tries < 1000 && refused.empty(); ++tries) refused = add_next();
  ASSERT_FALSE(refused.empty()) << "the map never filled";
  EXPECT_NE(refused.find("MDB_MAP_FULL"), std::string::npos) << refused;
  EXPECT_NE(refused.find("the store's map is full ("), std::string::npos) << refused;
  EXPECT_NE(refused.find(" MiB used) and cannot grow: "), std::string::npos) << refused;
  EXPECT_NE(refused.find(" MB free in " + path + ", 1024 MB needed"), std::string::npos) << refused;
  EXPECT_EQ(db.height(), height);
  EXPECT_EQ(db.top_block_hash(), prev);

  ASSERT_TRUE(small.resize("2g"));
  test_support::log_capture log;
  EXPECT_EQ(add_next(), "");
  EXPECT_TRUE(log.contains("LMDB Mapsize increased.")) << log.text();
  EXPECT_EQ(db.height(), height);
  EXPECT_EQ(db.top_block_hash(), prev);
  db.close();
}

}  // namespace
