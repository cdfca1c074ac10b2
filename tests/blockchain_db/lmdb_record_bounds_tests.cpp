// Records whose sizes were changed on their page of the data file (a torn
// write, a damaged disk): LMDB hands such a record out with the changed size,
// pointing past its page or past the end of the file, where touching it kills
// the process with SIGBUS. Every read of the store refuses it instead, as
// damage naming the table and the key, before any byte of it is read; the
// sound records of the same store, large ones on overflow pages among them,
// read as before.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/lmdb_record_bounds.h"
#include "blockchain_db/served_blocks.h"
#include "store_fixture.h"
#include "support/hex_text.h"
#include "support/lmdb_record_nodes.h"
#include "support/python_oracle.h"
#include "support/scratch_files.h"
#include "support/seeded_random.h"

// Named, not anonymous: the store tests compile in one batch.
namespace record_bounds_test {

namespace fs = boost::filesystem;
using store_test::built_block;
using store_test::message_of;
using store_test::scratch_dir;
using store_test::store_probe;

constexpr std::uint64_t CHAIN_LENGTH = 40;
constexpr std::uint64_t DAMAGED_HEIGHT = 20;
// A pool blob of this many bytes lies on a run of overflow pages.
constexpr std::size_t LARGE_POOL_BLOB = 10000;

using test_support::read_file;
using test_support::write_file;
using test_support::lmdb_record_nodes;
using test_support::set_lmdb_record_size;

template <typename T>
void store(std::string& bytes, std::size_t at, T v) {
  std::memcpy(&bytes[at], &v, sizeof(v));
}

std::string bytes_of(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }

// A sound store, its data file's bytes and what the damage aims at.
struct sound_store {
  std::vector<built_block> blocks;
  crypto::hash pool_id{};
  std::string pool_blob;
  std::string bytes;
  std::uint64_t page_size = 0;
};

sound_store make_sound_store() {
  sound_store s;
  store_test::chain_builder builder(test_support::test_seed("LmdbRecordBounds"));
  s.blocks = builder.chain_of_transfers(CHAIN_LENGTH, 2, 2, 4);
  s.pool_id = builder.random_pod<crypto::hash>();
  for (std::size_t i = 0; i < LARGE_POOL_BLOB; ++i) s.pool_blob.push_back(static_cast<char>(builder.random_pod<std::uint8_t>()));
  scratch_dir dir;
  const std::string path = dir.str("lmdb");
  {
    store_probe db;
    db.open(path, nodara::DBF_FAST);
    store_test::version_recorder hf(db);
    db.set_hard_fork(&hf);
    db.batch_start(CHAIN_LENGTH, 0);
    for (const built_block& b : s.blocks) db.add_block({b.blk, b.blob}, 1000, 1000, 1000, 1, b.txs);
    nodara::txpool_tx_meta_t meta{};
    meta.weight = LARGE_POOL_BLOB;
    db.add_txpool_tx(s.pool_id, nodara::blobdata_ref(reinterpret_cast<const std::uint8_t*>(s.pool_blob.data()),
                                                     s.pool_blob.size()),
                     meta);
    db.batch_stop();
    db.close();
  }
  s.bytes = read_file(path + "/data.mdb");
  const std::vector<std::string> geometry = test_support::run_python_script("lmdb_store_reader.py", {"geometry", path});
  std::istringstream(geometry.at(0)) >> s.page_size;
  return s;
}

const sound_store& sound() {
  static const sound_store s = make_sound_store();
  return s;
}

// A copy of the sound store, open for the node's writable use.
struct damaged_copy {
  scratch_dir dir;
  std::string path = dir.str("lmdb");
  store_probe db;
  explicit damaged_copy(const std::string& bytes) {
    fs::create_directories(path);
    write_file(path + "/data.mdb", bytes);
    db.open(path, nodara::DBF_FAST);
  }
  std::uint64_t file_size() const { return fs::file_size(path + "/data.mdb"); }
};

// Every reader of block records, each reading the damaged height among others.
struct served_counter final : nodara::served_blocks_visitor {
  std::size_t blocks = 0;
  void visit(const nodara::served_block_view&) override { ++blocks; }
};

const std::vector<std::pair<const char*, std::function<void(store_probe&)>>>& block_readers() {
  static const std::vector<std::pair<const char*, std::function<void(store_probe&)>>> readers = {
      {"blob by height", [](store_probe& db) { db.get_block_blob_from_height(DAMAGED_HEIGHT); }},
      {"blob by hash", [](store_probe& db) { db.get_block_blob(sound().blocks[DAMAGED_HEIGHT].hash); }},
      {"block by height", [](store_probe& db) { db.get_block_from_height(DAMAGED_HEIGHT); }},
      {"walk of blocks", [](store_probe& db) { db.for_blocks_range(0, CHAIN_LENGTH - 1, [](auto, auto&, auto&) { return true; }); }},
      {"served blocks",
       [](store_probe& db) {
         nodara::served_blocks_query q;
         q.max_blocks = CHAIN_LENGTH;
         q.max_txs = 1000;
         q.max_bytes = 1 << 30;
         q.output_indices = true;
         served_counter visitor;
         db.walk_served_blocks(q, visitor);
       }},
      {"blocks with their transactions",
       [](store_probe& db) {
         std::vector<nodara::block_blob_entry> out;
         db.get_blocks_from(0, 0, CHAIN_LENGTH, 1000, 1 << 30, out, false, false, true);
       }},
  };
  return readers;
}

std::string damage_head(const char* table, const std::string& key, const char* fault) {
  return std::string("The database is damaged: the record of table \"") + table + "\" at key " + key + " " + fault +
         " (";
}

TEST(LmdbRecordBounds, SoundRecordsReadWhole) {
  const sound_store& s = sound();
  damaged_copy copy(s.bytes);
  for (const auto& reader : block_readers()) {
    SCOPED_TRACE(reader.first);
    EXPECT_NO_THROW(reader.second(copy.db));
  }
  EXPECT_EQ(copy.db.get_block_blob_from_height(DAMAGED_HEIGHT), s.blocks[DAMAGED_HEIGHT].blob);
  nodara::blobdata pool;
  ASSERT_TRUE(copy.db.get_txpool_tx_blob(s.pool_id, pool, nodara::relay_category::all));
  EXPECT_EQ(pool, s.pool_blob) << "the large record on overflow pages";
  nodara::blobdata tx;
  ASSERT_TRUE(copy.db.get_tx_blob(nodara::get_transaction_hash(s.blocks[DAMAGED_HEIGHT].txs[0].first), tx));
  EXPECT_EQ(tx, s.blocks[DAMAGED_HEIGHT].txs[0].second);
}

// The block record of one height grown past the file's end and, in another
// copy, past its page but inside the file: each reader of blocks refuses it,
// naming the table and the height.
TEST(LmdbRecordBounds, BlockRecordThatDoesNotFitIsRefusedByEveryReader) {
  const sound_store& s = sound();
  const std::uint64_t key = DAMAGED_HEIGHT;
  const std::vector<std::size_t> nodes =
      lmdb_record_nodes(s.bytes, s.page_size, bytes_of(&key, sizeof(key)), s.blocks[DAMAGED_HEIGHT].blob);
  ASSERT_FALSE(nodes.empty()) << "the block's record is not in the file";
  struct row {
    const char* damage;
    std::uint32_t size;
    const char* fault;
  };
  const row rows[] = {
      {"past the file's end", static_cast<std::uint32_t>(s.bytes.size()), "runs past the end of the database file"},
      {"past its page", static_cast<std::uint32_t>(s.page_size), "runs past its page"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.damage);
    std::string bytes = s.bytes;
    for (std::size_t node : nodes) set_lmdb_record_size(bytes, node, r.size);
    damaged_copy copy(bytes);
    const std::string head = damage_head("blocks", std::to_string(DAMAGED_HEIGHT), r.fault);
    for (const auto& reader : block_readers()) {
      SCOPED_TRACE(reader.first);
      const std::string message = message_of<nodara::DB_DAMAGED>([&] { reader.second(copy.db); });
      EXPECT_EQ(message.substr(0, head.size()), head) << message;
      EXPECT_NE(message.find(std::to_string(r.size) + " bytes at byte "), std::string::npos) << message;
    }
    // The other heights still read.
    EXPECT_EQ(copy.db.get_block_blob_from_height(DAMAGED_HEIGHT + 1), s.blocks[DAMAGED_HEIGHT + 1].blob);
  }
}

// Reads refused again and again read the process's mappings once to be sure
// of the map, not once each; after the store grows its map, once again, and a
// sound record still reads.
TEST(LmdbRecordBounds, RefusedReadsLearnTheMapOncePerMap) {
  const sound_store& s = sound();
  const std::uint64_t key = DAMAGED_HEIGHT;
  std::string bytes = s.bytes;
  for (std::size_t node : lmdb_record_nodes(s.bytes, s.page_size, bytes_of(&key, sizeof(key)), s.blocks[key].blob))
    set_lmdb_record_size(bytes, node, static_cast<std::uint32_t>(s.bytes.size()));
  damaged_copy copy(bytes);
  const nodara::lmdb_record_bounds& bounds = *nodara::lmdb_record_bounds::of(copy.db.m_environment);
  const auto refused_reads = [&](int reads) {
    const std::uint64_t before = bounds.maps_learnt();
    for (int i = 0; i < reads; ++i)
      EXPECT_THROW(copy.db.get_block_blob_from_height(DAMAGED_HEIGHT), nodara::DB_DAMAGED);
    return bounds.maps_learnt() - before;
  };
  EXPECT_EQ(refused_reads(10), 1u);
  EXPECT_EQ(refused_reads(10), 0u);

  const std::uint64_t before = bounds.maps_learnt();
  copy.db.do_resize(std::uint64_t{64} << 20);
  EXPECT_EQ(bounds.maps_learnt() - before, 1u) << "the growth learns the map";
  EXPECT_EQ(copy.db.get_block_blob_from_height(DAMAGED_HEIGHT + 1), s.blocks[DAMAGED_HEIGHT + 1].blob);
  EXPECT_EQ(refused_reads(10), 1u);
}

// The key of the block record of one height grown past its page: the walks
// that step to it refuse the key itself.
TEST(LmdbRecordBounds, KeyThatDoesNotFitIsRefusedByTheWalks) {
  const sound_store& s = sound();
  const std::uint64_t key = DAMAGED_HEIGHT;
  const std::vector<std::size_t> nodes =
      lmdb_record_nodes(s.bytes, s.page_size, bytes_of(&key, sizeof(key)), s.blocks[DAMAGED_HEIGHT].blob);
  ASSERT_FALSE(nodes.empty());
  std::string bytes = s.bytes;
  for (std::size_t node : nodes) store<std::uint16_t>(bytes, node + 6, 0x8000);
  damaged_copy copy(bytes);
  const std::string head = "The database is damaged: a key of table \"blocks\" runs past ";
  for (const char* walk : {"walk of blocks", "served blocks", "blocks with their transactions"}) {
    SCOPED_TRACE(walk);
    for (const auto& reader : block_readers()) {
      if (std::string(reader.first) != walk) continue;
      const std::string message = message_of<nodara::DB_DAMAGED>([&] { reader.second(copy.db); });
      EXPECT_EQ(message.substr(0, head.size()), head) << message;
    }
  }
}

// Records of other tables: a transaction's pruned part (inline), the pool's
// blob on overflow pages grown past its run and past the file, a list of
// output indices; each read names its table and key.
TEST(LmdbRecordBounds, RecordsOfOtherTablesThatDoNotFitAreRefused) {
  const sound_store& s = sound();
  const nodara::transaction& tx = s.blocks[DAMAGED_HEIGHT].txs[0].first;
  const crypto::hash tx_hash = nodara::get_transaction_hash(tx);
  // The transaction's id: the miner transaction and one transfer per block.
  const std::uint64_t tx_id = 2 * DAMAGED_HEIGHT + 1;
  const std::string pruned = s.blocks[DAMAGED_HEIGHT].txs[0].second.substr(0, tx.unprunable_size.load());
  ASSERT_GT(tx.unprunable_size.load(), 0u);
  std::string indices;
  {
    damaged_copy copy(s.bytes);
    const std::vector<std::vector<std::uint64_t>> lists = copy.db.get_tx_amount_output_indices(tx_id);
    for (std::uint64_t i : lists.front()) indices += bytes_of(&i, sizeof(i));
  }
  const std::string id_key = bytes_of(&tx_id, sizeof(tx_id));
  const std::string pool_key = bytes_of(&s.pool_id, sizeof(s.pool_id));
  const std::string pool_hex = test_support::hex(s.pool_id);
  struct row {
    const char* damage;
    std::string key, value;
    std::uint32_t size;
    const char* table;
    std::string key_words;
    const char* fault;
    std::function<void(store_probe&)> read;
  };
  const std::uint32_t past_file = static_cast<std::uint32_t>(s.bytes.size());
  // The pool blob's run of overflow pages holds its 16-byte header and the
  // blob; the store's file goes on after it.
  const std::uint64_t run_pages = (16 + LARGE_POOL_BLOB + s.page_size - 1) / s.page_size;
  const std::uint32_t one_past_the_run = static_cast<std::uint32_t>(run_pages * s.page_size - 16 + 1);
  const auto read_pool = [&](store_probe& db) {
    nodara::blobdata b;
    db.get_txpool_tx_blob(s.pool_id, b, nodara::relay_category::all);
  };
  const auto walk_pool = [](store_probe& db) {
    db.for_all_txpool_txes([](auto&, auto&, auto) { return true; }, true, nodara::relay_category::all);
  };
  const row rows[] = {
      {"pruned part past its page", id_key, pruned, static_cast<std::uint32_t>(s.page_size), "txs_pruned",
       std::to_string(tx_id), "runs past its page",
       [&](store_probe& db) {
         nodara::blobdata b;
         db.get_tx_blob(tx_hash, b);
       }},
      {"pool blob one byte past its overflow pages", pool_key, s.pool_blob, one_past_the_run, "txpool_blob", pool_hex,
       "runs past its page", read_pool},
      {"pool blob past the file, walked", pool_key, s.pool_blob, past_file, "txpool_blob", pool_hex,
       "runs past the end of the database file", walk_pool},
      {"output indices past their page", id_key, indices, static_cast<std::uint32_t>(8 * s.page_size), "tx_outputs",
       std::to_string(tx_id), "runs past its page",
       [&](store_probe& db) { db.get_tx_amount_output_indices(tx_id); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.damage);
    const std::vector<std::size_t> nodes = lmdb_record_nodes(s.bytes, s.page_size, r.key, r.value);
    ASSERT_FALSE(nodes.empty()) << "the record is not in the file";
    std::string bytes = s.bytes;
    for (std::size_t node : nodes) set_lmdb_record_size(bytes, node, r.size);
    damaged_copy copy(bytes);
    const std::string head = damage_head(r.table, r.key_words, r.fault);
    const std::string message = message_of<nodara::DB_DAMAGED>([&] { r.read(copy.db); });
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
  }
}

}  // namespace record_bounds_test
