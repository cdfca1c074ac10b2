// Pruning against the stripe rules of the pruning-seed functions: which
// transactions keep their prunable data, as the chain grows, and the check.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/pruning.h"
#include "store_fixture.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"
#include "support/tmpfs_mount.h"

namespace {

using store_test::built_block;
using store_test::chain_builder;
using store_test::chain_model;
using store_test::open_store;

// Two whole stripes and a bit outside the tip zone, and the tip zone.
constexpr std::uint64_t CHAIN_HEIGHT = 2 * tools::PRUNING_STRIPE_SIZE + tools::PRUNING_TIP_BLOCKS + 60;
constexpr std::uint64_t MORE_BLOCKS = 300;

class LmdbPruning : public ::testing::Test {
 protected:
  // One chain, written once, copied for each test.
  static void SetUpTestSuite() {
    s_builder = std::make_unique<chain_builder>(test_support::test_seed("LmdbPruning"));
    s_store = std::make_unique<open_store>();
    s_model = std::make_unique<chain_model>();
    grow(*s_store, *s_model, CHAIN_HEIGHT);
    s_store->close();
  }
  static void TearDownTestSuite() {
    s_store.reset();
    s_model.reset();
    s_builder.reset();
  }

  static void grow(open_store& store, chain_model& model, std::uint64_t n) {
    crypto::hash prev = model.blocks.empty() ? crypto::null_hash : model.blocks.back().hash;
    const std::uint64_t start = model.blocks.size();
    store->batch_start(500, 0);
    for (std::uint64_t h = start; h < start + n; ++h) {
      std::vector<nodara::transaction> txs;
      if (h % 97 == 0) txs.push_back(s_builder->rct_tx(1, 2, 2));
      if (h % 301 == 0) txs.push_back(s_builder->v1_tx({10}, {10}, 1));
      // Most miner transactions are of version 1: the store works out a
      // commitment (a curve multiplication) for each output of a later one,
      // which would dominate the building of so long a chain. Those of the
      // second stripe are all of version 2, so that pruning it takes more
      // deletions than one of the worker's transactions holds.
      const bool long_stripe = h >= tools::PRUNING_STRIPE_SIZE && h < 2 * tools::PRUNING_STRIPE_SIZE;
      const built_block b = s_builder->block_on(prev, h, std::move(txs), 1, long_stripe || h % 7 == 0 ? 2 : 1);
      store->add_block({b.blk, b.blob}, 100, 100, 1, 1, b.txs);
      model.add(b);
      prev = b.hash;
      if (h % 500 == 499) {
        store->batch_stop();
        store->batch_start(500, 0);
      }
    }
    store->batch_stop();
  }

  void SetUp() override { fresh_copy(); }

  // A copy of the chain's store, opened; under `folder` when given (else the
  // test's own), and compacted (no free pages) when asked.
  void fresh_copy(const std::string& folder = "", bool compacted = false) {
    if (m_db && m_db->is_open()) m_db->close();
    m_db.reset();
    const std::string path = folder.empty() ? m_dir.str("lmdb") : folder + "/lmdb";
    boost::filesystem::remove_all(path);
    boost::filesystem::create_directories(path);
    if (compacted)
      compact_copy(s_store->path(), path);
    else  // by the bytes: the kernel's copy refuses another file system (a tmpfs)
      std::ofstream(path + "/data.mdb", std::ios::binary) << std::ifstream(s_store->path() + "/data.mdb", std::ios::binary).rdbuf();
    m_db = std::make_unique<store_test::store_probe>();
    m_db->open(path, nodara::DBF_FAST);
    m_hf = std::make_unique<store_test::version_recorder>(*m_db);
    m_db->set_hard_fork(m_hf.get());
    m_model = *s_model;
  }

  // Every transaction keeps its prunable data exactly when the stripe rules
  // (or its version 1) say so.
  void expect_pruned_by_the_rules(std::uint32_t seed) {
    const std::uint64_t height = m_db->height();
    std::size_t kept = 0, dropped = 0;
    for (const store_test::model_tx& t : m_model.txs) {
      const bool keep = t.version < 2 || tools::has_unpruned_block(t.height, height, seed);
      nodara::blobdata prunable;
      const bool has = m_db->get_prunable_tx_blob(t.hash, prunable);
      ASSERT_EQ(has, keep) << "tx " << t.id << " at height " << t.height << " of " << height;
      nodara::blobdata pruned;
      ASSERT_TRUE(m_db->get_pruned_tx_blob(t.hash, pruned));  // never pruned
      (has ? kept : dropped) += 1;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(dropped, 0u);
  }

  static void compact_copy(const std::string& from, const std::string& to) {
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    ASSERT_EQ(mdb_env_set_maxdbs(env, 64), 0);
    ASSERT_EQ(mdb_env_open(env, from.c_str(), MDB_RDONLY, 0644), 0);
    EXPECT_EQ(mdb_env_copy2(env, to.c_str(), MDB_CP_COMPACT), 0);
    mdb_env_close(env);
  }

  // The pages in use and their size, as the store's map growth reads them.
  std::pair<std::uint64_t, std::uint64_t> pages_in_use() {
    MDB_envinfo info;
    mdb_env_info(m_db->m_environment, &info);
    MDB_stat st;
    mdb_env_stat(m_db->m_environment, &st);
    return {info.me_last_pgno, st.ms_psize};
  }
  std::uint64_t map_size() {
    MDB_envinfo info;
    mdb_env_info(m_db->m_environment, &info);
    return info.me_mapsize;
  }

  static std::unique_ptr<chain_builder> s_builder;
  static std::unique_ptr<open_store> s_store;
  static std::unique_ptr<chain_model> s_model;
  store_test::scratch_dir m_dir;
  std::unique_ptr<store_test::store_probe> m_db;
  std::unique_ptr<store_test::version_recorder> m_hf;
  chain_model m_model;
};

std::unique_ptr<chain_builder> LmdbPruning::s_builder;
std::unique_ptr<open_store> LmdbPruning::s_store;
std::unique_ptr<chain_model> LmdbPruning::s_model;

TEST_F(LmdbPruning, EachStripeKeepsWhatItsRulesKeep) {
  for (std::uint32_t stripe = 1; stripe <= 8; ++stripe) {
    SCOPED_TRACE("stripe " + std::to_string(stripe));
    if (stripe > 1) fresh_copy();
    const std::uint32_t seed = tools::make_pruning_seed(stripe, 3);
    EXPECT_TRUE(m_db->prune_blockchain(seed));
    EXPECT_EQ(m_db->get_blockchain_pruning_seed(), seed);
    expect_pruned_by_the_rules(seed);
    EXPECT_TRUE(m_db->check_pruning());
    EXPECT_EQ(m_db->get_tx_count(), m_model.txs.size());
  }
}

// New transactions enter the tip table; as their blocks leave the tip zone,
// an update prunes them by the same rules.
TEST_F(LmdbPruning, UpdatePrunesAsBlocksLeaveTheTipZone) {
  const std::uint32_t seed = tools::make_pruning_seed(2, 3);
  ASSERT_TRUE(m_db->prune_blockchain(seed));
  // Blocks added while pruned.
  crypto::hash prev = m_model.blocks.back().hash;
  m_db->batch_start(MORE_BLOCKS, 0);
  for (std::uint64_t h = CHAIN_HEIGHT; h < CHAIN_HEIGHT + MORE_BLOCKS; ++h) {
    const built_block b = s_builder->block_on(prev, h, {s_builder->rct_tx(1, 2, 2)});
    m_db->add_block({b.blk, b.blob}, 100, 100, 1, 1, b.txs);
    m_model.add(b);
    prev = b.hash;
  }
  m_db->batch_stop();
  EXPECT_TRUE(m_db->update_pruning());
  expect_pruned_by_the_rules(seed);
  EXPECT_TRUE(m_db->check_pruning());
  // Pruning again with the stored seed, or 0, finds nothing more to do.
  EXPECT_TRUE(m_db->prune_blockchain(0));
  expect_pruned_by_the_rules(seed);
}

TEST_F(LmdbPruning, RefusalsAndAnUnprunedStore) {
  EXPECT_EQ(m_db->get_blockchain_pruning_seed(), 0u);
  EXPECT_TRUE(m_db->update_pruning());  // not pruned: nothing to do
  EXPECT_TRUE(m_db->check_pruning());
  EXPECT_EQ(m_db->get_blockchain_pruning_seed(), 0u);
  struct case_t {
    std::uint32_t seed;
    const char* message;
  } cases[] = {{(2u << 7) | 0, "Pruning seed not in range"}, {(3u << 7) | 8, "Pruning seed not in range"}};
  for (const case_t& c : cases) {
    try {
      m_db->prune_blockchain(c.seed);
      ADD_FAILURE() << c.seed;
    } catch (const nodara::DB_ERROR& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  ASSERT_TRUE(m_db->prune_blockchain(tools::make_pruning_seed(5, 3)));
  try {
    m_db->prune_blockchain(tools::make_pruning_seed(6, 3));
    ADD_FAILURE() << "another stripe accepted";
  } catch (const nodara::DB_ERROR& e) {
    EXPECT_STREQ(e.what(), "Blockchain already pruned with different seed");
  }
}

// A check of a damaged store says so: to the caller, not only in the log.
TEST_F(LmdbPruning, CheckReportsADamagedStore) {
  const std::uint32_t seed = tools::make_pruning_seed(1, 3);
  ASSERT_TRUE(m_db->prune_blockchain(seed));
  const std::uint64_t height = m_db->height();
  std::uint64_t kept_id = ~0ull;
  for (const store_test::model_tx& t : m_model.txs)
    if (t.version >= 2 && t.height + tools::PRUNING_TIP_BLOCKS < height && tools::has_unpruned_block(t.height, height, seed)) {
      kept_id = t.id;
      break;
    }
  ASSERT_NE(kept_id, ~0ull);
  {
    MDB_txn* txn;
    ASSERT_EQ(mdb_txn_begin(m_db->m_environment, nullptr, 0, &txn), 0);
    MDB_dbi prunable;
    ASSERT_EQ(mdb_dbi_open(txn, "txs_prunable", 0, &prunable), 0);
    mdb_set_compare(txn, prunable, nodara::lmdb_format::cmp_first_u64);
    MDB_val key{sizeof(kept_id), &kept_id};
    ASSERT_EQ(mdb_del(txn, prunable, &key, nullptr), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
  }
  test_support::log_capture log;
  EXPECT_FALSE(m_db->check_pruning());
  EXPECT_TRUE(log.contains("Prunable data not found for unpruned height ")) << log.text();
}

// A prune meets a map with no room left, its own or one another process
// grew beyond it: the worker grows the map (and follows the other's growth)
// before its transaction, as every writer of the store does, and prunes.
TEST_F(LmdbPruning, APruneGrowsAFullMapFirst) {
  struct case_t {
    const char* name;
    bool other_process_grows;
  } cases[] = {{"our map is full", false}, {"another process wrote beyond our map", true}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Without free pages, and the map shrunk to what the store holds.
    fresh_copy("", true);
    ASSERT_EQ(mdb_env_set_mapsize(m_db->m_environment, 4096), 0);
    const std::uint64_t full = map_size();
    if (c.other_process_grows)
      test_support::run_python_script("lmdb_store_writer.py", {"grow", m_dir.str("lmdb"), std::to_string(full + (64 << 20))});
    const std::uint32_t seed = tools::make_pruning_seed(3, 3);
    test_support::log_capture log;
    EXPECT_TRUE(m_db->prune_blockchain(seed));
    EXPECT_TRUE(log.contains("LMDB memory map needs to be resized, doing that now.")) << log.text();
    EXPECT_GT(map_size(), full);
    expect_pruned_by_the_rules(seed);
  }
}

// A prune that takes several of the worker's transactions checks the map
// between them, once a transaction is committed: a store without free pages
// and with just more room than one transaction needs grows its map after the
// first, and the prune goes on.
TEST_F(LmdbPruning, ALongPruneGrowsTheMapBetweenItsTransactions) {
  fresh_copy("", true);
  const auto [used, page] = pages_in_use();
  ASSERT_EQ(mdb_env_set_mapsize(m_db->m_environment, (used + 2) * page + m_db->prune_txn_room()), 0);
  ASSERT_FALSE(m_db->need_resize(m_db->prune_txn_room()));
  const std::uint64_t before = map_size();
  // Stripe 1 drops all of the second stripe's transactions: more than one
  // transaction's worth of deletions.
  const std::uint32_t seed = tools::make_pruning_seed(1, 3);
  std::string log_text;
  {
    test_support::log_capture log;
    EXPECT_TRUE(m_db->prune_blockchain(seed));
    log_text = log.text();
  }
  const std::size_t checkpoint = log_text.find("Committing txn at checkpoint...");
  const std::size_t grown = log_text.find("LMDB Mapsize increased.");
  ASSERT_NE(checkpoint, std::string::npos) << "the prune took one transaction";
  ASSERT_NE(grown, std::string::npos) << log_text.substr(0, 4000);
  EXPECT_GT(grown, checkpoint) << "the map grew before the first transaction";
  EXPECT_GT(map_size(), before);
  expect_pruned_by_the_rules(seed);
  EXPECT_TRUE(m_db->check_pruning());
}

// Writes filler records through the store's environment until not one more
// fits the map, so that the store's next write finds no page free.
void fill_the_map(MDB_env* env) {
  MDB_txn* txn;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  MDB_dbi filler;
  ASSERT_EQ(mdb_dbi_open(txn, "test_filler", MDB_CREATE | MDB_INTEGERKEY, &filler), 0);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  std::uint64_t key = 0;
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{1} << 16, std::size_t{4000}, std::size_t{100}}) {
    const std::string value(size, 'f');
    while (true) {
      if (mdb_txn_begin(env, nullptr, 0, &txn)) return;
      MDB_val k{sizeof(key), &key}, v{value.size(), const_cast<char*>(value.data())};
      if (mdb_put(txn, filler, &k, &v, 0)) {
        mdb_txn_abort(txn);
        break;
      }
      if (mdb_txn_commit(txn)) break;
      ++key;
    }
  }
}

// A write to the tip table that fails is reported as a failed write, not as
// a look-up: here the map is full and cannot grow, as the disk has less than
// a growth demands free.
TEST_F(LmdbPruning, AFailedTipTableWriteIsReportedAsAWrite) {
  store_test::scratch_dir mount_point;
  const std::uint64_t store_bytes = boost::filesystem::file_size(s_store->path() + "/data.mdb");
  test_support::tmpfs_mount small(mount_point.str(), std::to_string((store_bytes >> 20) + 256) + "m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  fresh_copy(mount_point.str());
  const std::uint32_t seed = tools::make_pruning_seed(3, 3);
  ASSERT_TRUE(m_db->prune_blockchain(seed));
  // The tip table loses its records behind the store's back: the next prune
  // writes them all again.
  {
    MDB_txn* txn;
    ASSERT_EQ(mdb_txn_begin(m_db->m_environment, nullptr, 0, &txn), 0);
    MDB_dbi tip;
    ASSERT_EQ(mdb_dbi_open(txn, "txs_prunable_tip", 0, &tip), 0);
    ASSERT_EQ(mdb_drop(txn, tip, 0), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
  }
  ASSERT_EQ(mdb_env_set_mapsize(m_db->m_environment, 4096), 0);
  fill_the_map(m_db->m_environment);
  test_support::log_capture log;
  const std::string failure = store_test::message_of<nodara::DB_ERROR>([&] { m_db->prune_blockchain(seed); });
  EXPECT_EQ(failure, "Failed to add transaction to the prunable tip table: MDB_MAP_FULL: Environment mapsize limit reached");
  EXPECT_TRUE(log.contains("Insufficient free space to extend database")) << log.text();
}

}  // namespace
