// Transactions of the store: per-thread read transactions and their scopes,
// the one write transaction (batch or block), and what each refuses.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "support/lmdb_write_faults.h"
#include "support/seeded_random.h"

namespace {

using store_test::message_of;
using store_test::built_block;
using store_test::chain_builder;
using store_test::open_store;

template <typename F>
auto on_other_thread(F&& f) {
  return std::async(std::launch::async, std::forward<F>(f)).get();
}

TEST(LmdbTxn, NestedReadTransactionsCountOnce) {
  open_store store;
  const std::uint64_t before = nodara::mdb_txn_safe::active_count();
  EXPECT_TRUE(store->block_rtxn_start());
  EXPECT_EQ(nodara::mdb_txn_safe::active_count(), before + 1);
  EXPECT_FALSE(store->block_rtxn_start());
  EXPECT_EQ(nodara::mdb_txn_safe::active_count(), before + 1);
  EXPECT_EQ(store->height(), 0u);  // a query inside neither resets nor counts
  EXPECT_EQ(nodara::mdb_txn_safe::active_count(), before + 1);
  store->block_rtxn_stop();
  EXPECT_EQ(nodara::mdb_txn_safe::active_count(), before);
  // A stop without its start takes nothing off; an abort gives back what the
  // start counted.
  store->block_rtxn_stop();
  EXPECT_EQ(nodara::mdb_txn_safe::active_count(), before);
  EXPECT_TRUE(store->block_rtxn_start());
  store->block_rtxn_abort();
  EXPECT_EQ(nodara::mdb_txn_safe::active_count(), before);
}

// A held read transaction is one snapshot: a block committed meanwhile by
// another thread shows only after it ends.
TEST(LmdbTxn, HeldReadTransactionIsOneSnapshot) {
  chain_builder builder(test_support::test_seed("LmdbTxnSnapshot"));
  open_store store;
  ASSERT_TRUE(store->block_rtxn_start());
  EXPECT_EQ(store->height(), 0u);
  on_other_thread([&] { store.add(builder.block_on(crypto::null_hash, 0, {})); });
  EXPECT_EQ(store->height(), 0u);
  store->block_rtxn_stop();
  EXPECT_EQ(store->height(), 1u);
}

TEST(LmdbTxn, WriterReadsItsOwnUncommittedRecords) {
  chain_builder builder(test_support::test_seed("LmdbTxnWriter"));
  open_store store;
  const built_block b = builder.block_on(crypto::null_hash, 0, {builder.rct_tx(1, 2)});
  EXPECT_TRUE(store->block_rtxn_start());  // a live read transaction is reset by the batch
  ASSERT_TRUE(store->batch_start());
  store->add_block({b.blk, b.blob}, 1, 1, 1, 1, b.txs);
  EXPECT_EQ(store->height(), 1u);
  EXPECT_TRUE(store->tx_exists(b.blk.tx_hashes[0]));
  EXPECT_EQ(on_other_thread([&] { return store->height(); }), 0u);
  store->batch_stop();
  store->block_rtxn_stop();
  EXPECT_EQ(on_other_thread([&] { return store->height(); }), 1u);
}

TEST(LmdbTxn, BatchStates) {
  open_store store;
  EXPECT_TRUE(store->batch_start());
  EXPECT_FALSE(store->batch_start());
  EXPECT_FALSE(on_other_thread([&] { return store->batch_start(); }));
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { on_other_thread([&] { store->batch_stop(); }); }),
            "batch transaction owned by other thread");
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { on_other_thread([&] { store->batch_abort(); }); }),
            "batch transaction owned by other thread");
  // The owner's block write transactions join the batch and end nothing.
  store->block_wtxn_start();
  store->set_hard_fork_version(0, 1);
  store->block_wtxn_abort();
  store->block_wtxn_stop();
  EXPECT_EQ(store->get_hard_fork_version(0), 1);
  EXPECT_EQ(message_of<nodara::DB_ERROR_TXN_START>([&] { on_other_thread([&] { store->block_wtxn_start(); }); }),
            "Attempted to start new write txn when batch txn already exists in block_wtxn_start");
  store->batch_stop();
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->batch_stop(); }), "batch transaction not in progress");
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->batch_abort(); }), "batch transaction not in progress");
  EXPECT_EQ(store->get_hard_fork_version(0), 1);

  store->set_batch_transactions(false);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->batch_start(); }), "batch transactions not enabled");
  store->set_batch_transactions(true);
  EXPECT_TRUE(store->batch_start());
  store->batch_commit();  // commits and goes on in a fresh transaction
  store->set_hard_fork_version(1, 2);
  store->batch_abort();
  EXPECT_EQ(store->get_hard_fork_version(0), 1);
  EXPECT_THROW(store->get_hard_fork_version(1), nodara::DB_ERROR);
}

TEST(LmdbTxn, BlockWriteTransactionStates) {
  open_store store;
  store->block_wtxn_start();
  EXPECT_EQ(message_of<nodara::DB_ERROR_TXN_START>([&] { store->block_wtxn_start(); }),
            "Attempted to start new write txn when write txn already exists in block_wtxn_start");
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->batch_start(); }),
            "batch transaction attempted, but m_write_txn already in use");
  EXPECT_EQ(message_of<nodara::DB_ERROR_TXN_START>([&] { on_other_thread([&] { store->block_wtxn_stop(); }); }),
            "Attempted to stop write txn from the wrong thread in block_wtxn_stop");
  EXPECT_EQ(message_of<nodara::DB_ERROR_TXN_START>([&] { on_other_thread([&] { store->block_wtxn_abort(); }); }),
            "Attempted to abort write txn from the wrong thread in block_wtxn_abort");
  store->set_hard_fork_version(0, 3);
  store->block_wtxn_stop();
  EXPECT_EQ(store->get_hard_fork_version(0), 3);
  EXPECT_EQ(message_of<nodara::DB_ERROR_TXN_START>([&] { store->block_wtxn_stop(); }),
            "Attempted to stop write txn when no such txn exists in block_wtxn_stop");
  EXPECT_EQ(message_of<nodara::DB_ERROR_TXN_START>([&] { store->block_wtxn_abort(); }),
            "Attempted to abort write txn when no such txn exists in block_wtxn_abort");
  store->block_wtxn_start();
  store->set_hard_fork_version(0, 7);
  store->block_wtxn_abort();
  EXPECT_EQ(store->get_hard_fork_version(0), 3);
}

// The roads of a commit that may change the chain, each from the begin of
// its write transaction to its commit; `after_refusal` is what its caller
// does once the commit threw.
using store_step = std::function<void(store_test::store_probe&)>;
struct commit_road {
  const char* name;
  store_step begin, commit;
  store_step after_refusal;
};
const store_step NOTHING = [](auto&) {};
const std::vector<commit_road> CHAIN_COMMIT_ROADS = {
    {"batch_stop", [](auto& db) { db.batch_start(1, 0); }, [](auto& db) { db.batch_stop(); }, NOTHING},
    {"batch_commit", [](auto& db) { db.batch_start(1, 0); }, [](auto& db) { db.batch_commit(); }, NOTHING},
    {"block_wtxn_stop", [](auto& db) { db.block_wtxn_start(); }, [](auto& db) { db.block_wtxn_stop(); },
     [](auto& db) { db.block_wtxn_abort(); }},
};
// And an operation outside any write transaction, which commits its own.
const commit_road OWN_COMMIT = {"its own transaction", NOTHING, NOTHING, NOTHING};

// The modes in which every commit syncs the store's file: the safe one, and
// the faster ones switched to it while the store is open, as a node is once
// it is synchronised with its peers (the write map syncs by msync).
struct commit_sync_mode {
  const char* name;
  int flags;
  bool switched;
};
const commit_sync_mode COMMIT_SYNC_MODES[] = {
    {"safe", nodara::DBF_SAFE, false},
    {"fast, switched to safe", nodara::DBF_FAST, true},
    {"fastest, switched to safe", nodara::DBF_FASTEST, true},
};

// The node's stop, as the store asks for it.
std::atomic<int> g_stops_asked{0};
void count_stop_asked() { ++g_stops_asked; }

// A store whose file keeps nothing more: its folder deleted while it is
// open, or a sync of it that failed, on any road that syncs it (the kernel
// may have dropped the pages it could not write, and says so once: the
// syncs after it prove nothing). Each road of a commit that changes the
// chain then refuses as a write the machine could not make, keeping nothing
// and leaving no write transaction behind; a commit that changes no block
// goes on (the pool's batches, which mostly only read); and the close says
// the store was not kept. A failed sync asks for the node's stop, once; a
// deleted folder, which the node notices only as it writes, does not.
TEST(LmdbTxn, UnkeptStoreFileRefusesChainCommitsAndItsClose) {
  chain_builder builder(test_support::test_seed("LmdbTxnUnkept"));
  const built_block b0 = builder.block_on(crypto::null_hash, 0, {});
  const built_block b1 = builder.block_on(b0.hash, 1, {});
  struct cause {
    std::string name;
    int flags;
    bool switched;  // to the safe mode once open
    // Makes the store's file keep nothing more; what the refusals say.
    std::function<std::string(open_store&)> make;
    const char* closing;  // what the close throws before that
    int stops;            // how often the node's stop is asked
  };
  const auto failed_sync = [](open_store& store) {
    return "a sync of the store's file " + store.path() +
           "/data.mdb failed while the node ran (Input/output error): what it stored since its last good sync may "
           "not be on the disk";
  };
  std::vector<cause> causes = {
      {"the folder deleted", nodara::DBF_FAST, false,
       [](open_store& store) {
         boost::filesystem::remove_all(store.path());
         return "the store's file " + store.path() +
                "/data.mdb was deleted while the node ran (the file, or a folder holding it): nothing stored in it "
                "is kept";
       },
       "The store was not kept: ", 0},
      {"the store's sync failing", nodara::DBF_FAST, false,
       [&](open_store& store) {
         test_support::fail_next_sync(store->m_environment, EIO);
         EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->sync(); }), "Failed to sync database: Input/output error");
         // LMDB's own sync now succeeds, and proves nothing.
         EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->sync(); }),
                   "Failed to sync database: " + failed_sync(store));
         return failed_sync(store);
       },
       "Failed to sync database: ", 1},
  };
  std::vector<commit_road> syncing_roads = CHAIN_COMMIT_ROADS;
  syncing_roads.push_back(OWN_COMMIT);
  for (const commit_road& r : syncing_roads) {
    for (const commit_sync_mode& mode : COMMIT_SYNC_MODES) {
      const auto fail_in_commit = [&, r](open_store& store) {
        test_support::fail_next_sync(store->m_environment, EIO);
        const std::string refusal = message_of<nodara::DB_WRITE_FAILURE>([&] {
          r.begin(store.db());
          store->set_hard_fork_version(0, 2);
          r.commit(store.db());
        });
        EXPECT_EQ(refusal.rfind("Failed to commit a transaction to the db: Input/output error", 0), 0u) << refusal;
        r.after_refusal(store.db());
        EXPECT_EQ(store->get_hard_fork_version(0), 1) << "the failed commit kept its write";
        return failed_sync(store);
      };
      causes.push_back({std::string("a commit's sync failing: ") + r.name + ", " + mode.name, mode.flags,
                        mode.switched, fail_in_commit, "Failed to sync database: ", 1});
    }
  }
  for (const cause& c : causes) {
    SCOPED_TRACE(c.name);
    open_store store(c.flags);
    if (c.switched) store->safesyncmode(true);
    g_stops_asked = 0;
    store->set_failure_stop(count_stop_asked);
    store.add(b0);
    store->set_hard_fork_version(0, 1);
    const std::string unkept = c.make(store);
    for (const commit_road& r : CHAIN_COMMIT_ROADS) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(message_of<nodara::DB_WRITE_FAILURE>([&] {
                  r.begin(store.db());
                  store->add_block({b1.blk, b1.blob}, 1000, 1000, 1000, 1, b1.txs);
                  r.commit(store.db());
                }),
                "Failed to commit a transaction to the db: " + unkept);
      r.after_refusal(store.db());
      EXPECT_EQ(store->height(), 1u);
      EXPECT_FALSE(store->block_exists(b1.hash));
      // No write transaction is left: a new one begins.
      EXPECT_TRUE(store->batch_start());
      store->batch_abort();
    }
    store->batch_start();
    store->set_hard_fork_version(0, 3);
    store->batch_stop();
    EXPECT_EQ(store->get_hard_fork_version(0), 3);

    EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->close(); }), c.closing + unkept);
    EXPECT_FALSE(store->is_open());
    EXPECT_EQ(g_stops_asked.load(), c.stops);
  }
}

// Writes are refused, before anything is touched, to a thread that holds no
// write transaction.
TEST(LmdbTxn, WritesNeedTheWriteTransaction) {
  open_store store;
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->add_spent_key(crypto::key_image{}); }),
            "Attempted to write without holding the store's write transaction");
  store->batch_start();
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { on_other_thread([&] { store->add_spent_key(crypto::key_image{}); }); }),
            "Attempted to write without holding the store's write transaction");
  store->batch_stop();
  EXPECT_FALSE(store->has_key_image(crypto::key_image{}));
}

// A thread's reader is destroyed by close even while the thread lives on; the
// thread reads the reopened store through a new one and ends cleanly.
TEST(LmdbTxn, ReadersOutliveNoEnvironment) {
  chain_builder builder(test_support::test_seed("LmdbTxnReaders"));
  open_store store;
  store.add(builder.block_on(crypto::null_hash, 0, {}));
  std::promise<void> read_once, closed, reread;
  std::thread reader([&] {
    EXPECT_EQ(store->height(), 1u);
    read_once.set_value();
    closed.get_future().wait();
    EXPECT_EQ(store->height(), 1u);
    reread.set_value();
  });
  read_once.get_future().wait();
  store.reopen();
  closed.set_value();
  reread.get_future().wait();
  reader.join();
}

// Readers on other threads go on while the writer adds blocks in batches and
// while the map grows; each sees whole blocks only.
TEST(LmdbTxnConcurrency, ReadersRunBesideTheBatchWriterAndMapGrowth) {
  chain_builder builder(test_support::test_seed("LmdbTxnConcurrency"));
  open_store store;
  std::vector<built_block> blocks;
  crypto::hash prev = crypto::null_hash;
  for (std::uint64_t h = 0; h < 40; ++h) {
    blocks.push_back(builder.block_on(prev, h, {builder.rct_tx(1, 2, 4)}));
    prev = blocks.back().hash;
  }
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> reads{0};
  auto read_loop = [&] {
    while (!done) {
      const bool held = store->block_rtxn_start();
      const std::uint64_t h = store->height();
      if (h > 0) {
        const crypto::hash top = store->get_block_hash_from_height(h - 1);
        EXPECT_EQ(top, blocks[h - 1].hash);
        EXPECT_TRUE(store->tx_exists(blocks[h - 1].blk.tx_hashes[0]));
      }
      if (held) store->block_rtxn_stop();
      ++reads;
    }
  };
  std::thread r1(read_loop), r2(read_loop);
  for (std::size_t i = 0; i < blocks.size(); i += 4) {
    store->batch_start(4, 0);
    for (std::size_t j = i; j < i + 4; ++j) store->add_block({blocks[j].blk, blocks[j].blob}, 1, 1, 1, 1, blocks[j].txs);
    store->batch_stop();
    if (i == 20) store->do_resize(1 << 20);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (reads < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  done = true;
  r1.join();
  r2.join();
  EXPECT_GE(reads.load(), 100u) << "the readers stalled";
  EXPECT_EQ(store->height(), 40u);
}

}  // namespace
