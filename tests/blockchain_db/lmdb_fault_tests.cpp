// Faults the store must survive: the process killed at any moment while it
// adds blocks, and a file system that runs out of space.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "store_fixture.h"
#include "support/lmdb_write_faults.h"
#include "support/seeded_random.h"
#include "support/tmpfs_mount.h"

namespace {

using store_test::built_block;
using store_test::chain_builder;
using store_test::chain_model;

constexpr std::size_t FAULT_CHAIN_LENGTH = 90;
constexpr std::size_t BLOCKS_PER_BATCH = 3;

// The chain every trial writes: the same blocks for the same seed.
std::vector<built_block> trial_chain(std::uint64_t seed) {
  chain_builder builder(seed);
  std::vector<built_block> blocks;
  crypto::hash prev = crypto::null_hash;
  for (std::uint64_t h = 0; h < FAULT_CHAIN_LENGTH; ++h) {
    std::vector<nodara::transaction> txs;
    txs.push_back(builder.rct_tx(2, 2, 4));
    if (h % 3 == 0) txs.push_back(builder.v1_tx({1000 + h}, {400, 600 + h}));
    blocks.push_back(builder.block_on(prev, h, std::move(txs)));
    prev = blocks.back().hash;
  }
  return blocks;
}

// The writer the trials kill, in a child process: adds `blocks` to the store
// at `dir` in batches and reports each committed height on `report`.
void write_batches_until_killed(const std::string& dir, int flags, const std::vector<built_block>& blocks,
                                int report) {
  store_test::store_probe db;
  db.open(dir, flags);
  store_test::version_recorder hf(db);
  db.set_hard_fork(&hf);
  for (std::size_t h = db.height(); h < blocks.size();) {
    db.batch_start(BLOCKS_PER_BATCH, 0);
    for (std::size_t n = 0; n < BLOCKS_PER_BATCH && h < blocks.size(); ++n, ++h)
      db.add_block({blocks[h].blk, blocks[h].blob}, 1000, 1000, 1000, 1, blocks[h].txs);
    db.batch_stop();
    const std::string line = std::to_string(h) + "\n";
    if (::write(report, line.data(), line.size()) < 0) return;
  }
}

// Forks a writer of `blocks` (built once, before any trial), reads its
// reports until it has committed `kill_from_height` blocks, kills it
// `extra_us` later (so the kill lands anywhere in a batch, whatever the
// machine's speed), and answers the last height it reported committed.
std::uint64_t run_and_kill(const std::string& dir, const std::vector<built_block>& blocks, int flags,
                           std::uint64_t kill_from_height, unsigned extra_us) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(fds[0]);
    try {
      write_batches_until_killed(dir, flags, blocks, fds[1]);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::uint64_t committed = 0;
  std::string pending;
  bool kill_armed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::chrono::steady_clock::time_point kill_at = deadline;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= kill_at || now >= deadline) break;
    pollfd p{fds[0], POLLIN, 0};
    const int wait_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::min(kill_at, deadline) - now).count());
    if (::poll(&p, 1, std::max(wait_ms, 1)) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;  // the child finished the whole chain
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      committed = std::stoull(pending.substr(0, nl));
      if (!kill_armed && committed >= kill_from_height) {
        kill_armed = true;
        kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(extra_us);
      }
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Reports written just before the kill still count: they were committed.
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) pending.append(buf, static_cast<std::size_t>(n));
  for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
    committed = std::stoull(pending.substr(0, nl));
  ::close(fds[0]);
  return committed;
}

// The store agrees with the first `height` blocks of the chain: blocks,
// transactions, outputs and key images, and nothing of the blocks after.
void expect_store_is_prefix(store_test::store_probe& db, const std::vector<built_block>& blocks, std::uint64_t height) {
  chain_model model;
  for (std::uint64_t h = 0; h < height; ++h) model.add(blocks[h]);
  ASSERT_EQ(db.height(), height);
  for (std::uint64_t h = 0; h < height; ++h) ASSERT_EQ(db.get_block_hash_from_height(h), blocks[h].hash) << h;
  EXPECT_EQ(db.get_tx_count(), model.txs.size());
  EXPECT_EQ(db.num_outputs(), model.outputs.size());
  EXPECT_EQ(db.get_num_outputs(0), model.outputs_of(0));
  std::size_t key_images = 0;
  db.for_all_key_images([&](const crypto::key_image&) { return ++key_images, true; });
  EXPECT_EQ(key_images, model.key_images().size());
  if (height > 0) {
    const store_test::model_tx& last = model.txs.back();
    nodara::blobdata blob;
    EXPECT_TRUE(db.get_tx_blob(last.hash, blob));
    EXPECT_EQ(blob, last.blob);
    const store_test::model_output& out = model.outputs.back();
    EXPECT_EQ(db.get_output_tx_and_index_from_global(out.global_id).first, out.tx_hash);
    for (const crypto::key_image& ki : model.key_images()) EXPECT_TRUE(db.has_key_image(ki));
  }
  if (height < blocks.size()) {
    EXPECT_FALSE(db.block_exists(blocks[height].hash));
    for (const auto& tx : blocks[height].txs)
      for (const auto& in : tx.first.vin)
        if (const auto* k = std::get_if<nodara::txin_to_key>(&in)) {
          EXPECT_FALSE(db.has_key_image(k->k_image));
        }
  }
}

TEST(LmdbFaults, KilledWriterLeavesACommittedPrefix) {
  const std::uint64_t seed = test_support::test_seed("LmdbFaults");
  std::mt19937_64 rng(seed);
  const std::vector<built_block> blocks = trial_chain(seed);
  const int modes[] = {nodara::DBF_FAST, nodara::DBF_SAFE, nodara::DBF_FASTEST};
  int killed_mid_chain = 0;
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    store_test::scratch_dir dir;
    const std::string path = dir.str("lmdb");
    const int flags = modes[trial % 3];
    const std::uint64_t kill_from = BLOCKS_PER_BATCH * (1 + rng() % (FAULT_CHAIN_LENGTH / BLOCKS_PER_BATCH - 3));
    const std::uint64_t committed = run_and_kill(path, blocks, flags, kill_from, static_cast<unsigned>(rng() % 3000));
    store_test::store_probe db;
    db.open(path, flags);
    ASSERT_TRUE(db.is_open());
    const std::uint64_t height = db.height();
    EXPECT_GE(height, committed);
    EXPECT_GE(committed, kill_from);
    EXPECT_LE(height, blocks.size());
    EXPECT_EQ(height % BLOCKS_PER_BATCH == 0 || height == blocks.size(), true) << "a batch was kept in part";
    expect_store_is_prefix(db, blocks, height);
    if (::testing::Test::HasFailure()) return;
    if (height < blocks.size()) ++killed_mid_chain;
  }
  // The kills must land while the writer works, not after it finished.
  EXPECT_GE(killed_mid_chain, 25);
}

// A file system that runs out of space refuses further blocks with a clear
// error and keeps everything committed before.
TEST(LmdbFaults, FullFileSystemRefusesBlocksAndKeepsWhatItHad) {
  store_test::scratch_dir mount_point;
  test_support::tmpfs_mount small(mount_point.str(), "3m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::uint64_t seed = test_support::test_seed("LmdbFaultsFull");
  const std::string path = mount_point.str("lmdb");
  chain_builder builder(seed);
  std::vector<built_block> blocks;
  std::uint64_t committed = 0;
  std::string error;
  bool write_failure = false;
  {
    store_test::store_probe db;
    db.open(path, nodara::DBF_FAST);
    store_test::version_recorder hf(db);
    db.set_hard_fork(&hf);
    crypto::hash prev = crypto::null_hash;
    for (std::uint64_t h = 0; h < 2000 && error.empty(); ++h) {
      std::vector<nodara::transaction> txs;
      for (int t = 0; t < 8; ++t) txs.push_back(builder.rct_tx(2, 2, 16));
      blocks.push_back(builder.block_on(prev, h, std::move(txs)));
      prev = blocks.back().hash;
      db.batch_start(1, 0);
      try {
        db.add_block({blocks.back().blk, blocks.back().blob}, 1000, 1000, 1000, 1, blocks.back().txs);
        db.batch_stop();
        committed = h + 1;
      } catch (const nodara::DB_EXCEPTION& e) {
        error = e.what();
        write_failure = dynamic_cast<const nodara::DB_WRITE_FAILURE*>(&e) != nullptr;
        try {
          db.batch_abort();
        } catch (const nodara::DB_ERROR&) {
          // a failed commit has already ended the batch
        }
      }
    }
    // LMDB reports the short write of a full file system as an I/O error or as
    // no space left; the store says in words what is missing, in the class of
    // the machine's failures.
    EXPECT_EQ(error.rfind("Failed to commit a transaction to the db: no space left: 0 MB free in " + path +
                              ", the store needs about ",
                          0),
              0u)
        << error;
    EXPECT_TRUE(write_failure) << error;
    EXPECT_GT(committed, 0u);
    EXPECT_EQ(db.height(), committed);
    // No batch is left behind by the failure: a new one starts.
    EXPECT_TRUE(db.batch_start());
    db.batch_abort();
    db.close();
  }
  {
    store_test::store_probe db;
    db.open(path, nodara::DBF_FAST);
    ASSERT_TRUE(db.is_open());
    expect_store_is_prefix(db, blocks, committed);
    db.close();
  }
}

}  // namespace

namespace {

// A write of a batch that finds the map full, on each table a batch of
// blocks writes or deletes in: LMDB refuses it, and the store says the
// machine's failure (not a plain error a peer would answer for), marks the
// batch's transaction failed, and every later operation of the batch fails;
// the batch's abort leaves the store as it was.
TEST(LmdbFaults, AWriteTheMapCannotTakeIsTheMachinesFailureAndEndsTheBatch) {
  using nodara::mdb_table;
  using test_support::lmdb_write;
  struct row {
    const char* name;
    lmdb_write write;
    mdb_table table;
    std::function<void(store_test::open_store&)> make;
  };
  chain_builder builder(test_support::test_seed("LmdbFaultsFullMapWrites"));
  const std::vector<built_block> blocks = builder.chain_of_transfers(3, 2, 2, 4);
  const crypto::hash pooled = builder.random_pod<crypto::hash>();
  const crypto::hash alternative = builder.random_pod<crypto::hash>();
  nodara::txpool_tx_meta_t meta{};
  meta.weight = 1000;
  const nodara::blobdata pool_blob = "a pool transaction";
  const auto pop = [](store_test::open_store& s) {
    nodara::block popped;
    std::vector<nodara::transaction> txs;
    s->pop_block(popped, txs);
  };
  const std::vector<row> rows = {
      {"a pool transaction's metadata added", lmdb_write::put, mdb_table::txpool_meta,
       [&](auto& s) { s->add_txpool_tx(builder.random_pod<crypto::hash>(), nodara::to_blobdata_ref(pool_blob), meta); }},
      {"a pool transaction's metadata rewritten", lmdb_write::del, mdb_table::txpool_meta,
       [&](auto& s) { s->update_txpool_tx(pooled, meta); }},
      {"a pool transaction's blob removed", lmdb_write::del, mdb_table::txpool_blob,
       [&](auto& s) { s->remove_txpool_tx(pooled); }},
      {"a popped block's record", lmdb_write::del, mdb_table::blocks, pop},
      {"a popped block's transaction", lmdb_write::del, mdb_table::txs_pruned, pop},
      {"a popped block's output", lmdb_write::del, mdb_table::output_amounts, pop},
      {"a popped block's spent key image", lmdb_write::del, mdb_table::spent_keys, pop},
      {"an alternative block removed", lmdb_write::del, mdb_table::alt_blocks,
       [&](auto& s) { s->remove_alt_block(alternative); }},
  };
  store_test::open_store store;
  for (const built_block& b : blocks) store.add(b);
  store->batch_start(1, 0);
  store->add_txpool_tx(pooled, nodara::to_blobdata_ref(pool_blob), meta);
  store->add_alt_block(alternative, nodara::alt_block_data_t{1, 2, 3, 4, 5}, nodara::to_blobdata_ref(pool_blob));
  store->batch_stop();
  const auto state = [&] {
    return std::make_tuple(store->height(), store->top_block_hash(), store->get_txpool_tx_count(),
                           store->get_alt_block_count());
  };
  const auto before = state();

  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    store->batch_start(1, 0);
    test_support::fill_map_at_next(r.write, store->m_environment, store->table_handle(r.table));
    std::string refused = "nothing thrown";
    bool machines = false;
    try {
      r.make(store);
    } catch (const nodara::DB_EXCEPTION& e) {
      refused = e.what();
      machines = dynamic_cast<const nodara::DB_WRITE_FAILURE*>(&e) != nullptr;
    }
    EXPECT_FALSE(test_support::map_fill_pending()) << "the write was not made";
    EXPECT_TRUE(machines) << refused;
    EXPECT_NE(refused.find("MDB_MAP_FULL"), std::string::npos) << refused;
    EXPECT_TRUE(store->write_failed());
    // LMDB refuses every later operation of the transaction.
    EXPECT_THROW(store->get_txpool_tx_count(), nodara::DB_ERROR);
    store->batch_abort();
    EXPECT_FALSE(store->write_failed());
    EXPECT_TRUE(state() == before);
  }
}

}  // namespace
