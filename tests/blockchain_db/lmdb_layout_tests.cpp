// The stored format, read back by an independent reader (Debian's
// python3-lmdb): every table with the flags LMDB recorded for it, records of
// the stated sizes, integers little-endian, the format version.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/lmdb_records.h"
#include "store_fixture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using store_test::built_block;
using store_test::chain_builder;
using store_test::open_store;

std::map<std::string, std::string> layout_of(const std::string& path) {
  std::map<std::string, std::string> tables;
  for (const std::string& line : test_support::run_python_script("lmdb_store_reader.py", {"layout", path})) {
    const std::size_t space = line.find(' ');
    tables[line.substr(0, space)] = line.substr(space + 1);
  }
  return tables;
}

// A store with each kind of record: miner transactions of both versions, a
// RingCT and a version-1 transaction, a pool transaction, an alternative block.
TEST(LmdbLayout, IndependentReaderFindsEveryTableWithItsFlagsAndRecordSizes) {
  chain_builder builder(test_support::test_seed("LmdbLayout"));
  open_store store;
  const built_block b0 = builder.block_on(crypto::null_hash, 0, {}, 1, 1);
  store.add(b0);
  const built_block b1 = builder.block_on(b0.hash, 1, {builder.rct_tx(2, 2), builder.v1_tx({5000}, {3000, 1000})});
  store.add(b1);
  const built_block b2 = builder.block_on(b1.hash, 2, {});
  store.add(b2);
  {
    store->batch_start();
    nodara::txpool_tx_meta_t meta{};
    const nodara::blobdata blob = "pool blob";
    store->add_txpool_tx(builder.random_pod<crypto::hash>(), nodara::to_blobdata_ref(blob), meta);
    store->add_alt_block(builder.random_pod<crypto::hash>(), nodara::alt_block_data_t{3, 1, 2, 0, 4},
                         nodara::to_blobdata_ref(b2.blob));
    store->batch_stop();
  }
  const std::string path = store.path();
  store.close();

  // Stored flags leave out MDB_CREATE: integer key 0x08, fixed duplicates 0x1c, plain 0.
  const std::map<std::string, std::string> expected = {
      {"blocks", "flags=8 entries=3 sizes="},  // blob sizes vary; checked below
      {"block_info", "flags=1c entries=3 sizes=96"},
      {"block_heights", "flags=1c entries=3 sizes=40"},
      {"txs", "flags=8 entries=0 sizes="},
      {"txs_pruned", "flags=8 entries=5 sizes="},
      {"txs_prunable", "flags=8 entries=5 sizes="},
      {"txs_prunable_hash", "flags=1c entries=3 sizes=32"},
      {"txs_prunable_tip", "flags=1c entries=0 sizes="},
      {"tx_indices", "flags=1c entries=5 sizes=56"},
      {"tx_outputs", "flags=8 entries=5 sizes=16"},
      {"output_txs", "flags=1c entries=10 sizes=48"},
      {"output_amounts", "flags=1c entries=10 sizes=64,96"},
      {"spent_keys", "flags=1c entries=3 sizes=32"},
      {"txpool_meta", "flags=0 entries=1 sizes=192"},
      {"txpool_blob", "flags=0 entries=1 sizes=9"},
      {"alt_blocks", "flags=0 entries=1 sizes=" + std::to_string(40 + b2.blob.size())},
      {"hf_versions", "flags=8 entries=3 sizes=1"},
      {"properties", "flags=0 entries=1 sizes=4"},
  };
  std::map<std::string, std::string> found = layout_of(path);
  ASSERT_EQ(found.size(), expected.size()) << "hf_starting_heights is deleted at a writable open";
  for (const auto& table : expected) {
    ASSERT_TRUE(found.count(table.first)) << table.first;
    std::string line = found[table.first];
    if (table.first == "blocks" || table.first == "txs_pruned" || table.first == "txs_prunable")
      line = line.substr(0, line.find("sizes=") + 6);
    EXPECT_EQ(line, table.second) << table.first;
  }
}

TEST(LmdbLayout, IntegersAreLittleEndianAndTheVersionReadsBack) {
  chain_builder builder(test_support::test_seed("LmdbLayoutIntegers"));
  open_store store;
  crypto::hash prev = crypto::null_hash;
  for (std::uint64_t h = 0; h < 4; ++h) {
    const built_block b = builder.block_on(prev, h, {});
    store.add(b, 1000 + h, (nodara::difficulty_type(1) << 64) + h);
    prev = b.hash;
  }
  store.close();
  auto u64s = [&](const char* table, int offset) {
    return test_support::run_python_script("lmdb_store_reader.py",
                                           {"records", store.path(), table, std::to_string(offset)});
  };
  using v = std::vector<std::string>;
  EXPECT_EQ(u64s("block_info", 0), (v{"0", "1", "2", "3"}));        // height
  EXPECT_EQ(u64s("block_info", 24), (v{"1000", "1001", "1002", "1003"}));  // weight
  EXPECT_EQ(u64s("block_info", 32), (v{"0", "1", "2", "3"}));       // difficulty, low word
  EXPECT_EQ(u64s("block_info", 40), (v{"1", "1", "1", "1"}));       // difficulty, high word
  EXPECT_EQ(u64s("block_info", 80), (v{"2", "2", "2", "2"}));       // RingCT outputs: each block's own, version 1
  EXPECT_EQ(u64s("block_heights", 32).size(), 4u);
  EXPECT_EQ(u64s("output_txs", 0), (v{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(u64s("tx_indices", 32).size(), 4u);
  EXPECT_EQ(test_support::run_python_script("lmdb_store_reader.py", {"property", store.path(), "version"}),
            (v{"05000000"}));
}

// Orders LMDB sees through the comparators: not byte order.
TEST(LmdbFormat, ComparatorsOrderAsTheFormatSays) {
  using nodara::lmdb_format::cmp_first_u64;
  using nodara::lmdb_format::cmp_hash_words;
  using nodara::lmdb_format::cmp_key_text;
  auto hash_with = [](std::initializer_list<std::pair<int, unsigned char>> bytes) {
    crypto::hash h{};
    for (const auto& b : bytes) h.data[b.first] = static_cast<char>(b.second);
    return h;
  };
  auto cmp = [](auto f, const auto& a, const auto& b) {
    MDB_val va{sizeof(a), const_cast<void*>(static_cast<const void*>(&a))};
    MDB_val vb{sizeof(b), const_cast<void*>(static_cast<const void*>(&b))};
    return f(&va, &vb);
  };
  // First byte decides only when bytes 4 to 31 are equal; byte 31 outweighs byte 0.
  EXPECT_LT(cmp(cmp_hash_words, hash_with({{0, 1}}), hash_with({{0, 2}})), 0);
  EXPECT_GT(cmp(cmp_hash_words, hash_with({{31, 1}, {0, 0}}), hash_with({{31, 0}, {0, 0xff}})), 0);
  EXPECT_LT(cmp(cmp_hash_words, hash_with({{3, 1}}), hash_with({{4, 1}})), 0);  // word 0 vs word 1
  EXPECT_GT(cmp(cmp_hash_words, hash_with({{3, 1}}), hash_with({{0, 0xff}})), 0);  // within a word: little-endian
  EXPECT_EQ(cmp(cmp_hash_words, hash_with({{7, 9}}), hash_with({{7, 9}})), 0);

  const std::uint64_t small = 0x00000000000000ffull, large = 0x0100000000000000ull;
  EXPECT_LT(cmp(cmp_first_u64, small, large), 0);
  EXPECT_GT(cmp(cmp_first_u64, large, small), 0);
  EXPECT_EQ(cmp(cmp_first_u64, large, large), 0);

  auto text = [](const char* s, std::size_t n) { return MDB_val{n, const_cast<char*>(s)}; };
  MDB_val version = text("version", 8), version7 = text("version", 7), seed = text("pruning_seed", 13),
          maxsize = text("max_block_size", 15);
  EXPECT_LT(cmp_key_text(&seed, &version), 0);
  EXPECT_LT(cmp_key_text(&maxsize, &seed), 0);
  EXPECT_LT(cmp_key_text(&version7, &version), 0);  // the shorter first on a tie
  EXPECT_NE(cmp_key_text(&version7, &version), 0);   // so a 7-byte key never finds the stored one

  // A damaged, short value reads its missing bytes as zero instead of past its end.
  const unsigned char three[3] = {1, 0, 0};
  MDB_val short_value{3, const_cast<unsigned char*>(three)};
  const std::uint64_t one = 1;
  MDB_val one_value{8, const_cast<std::uint64_t*>(&one)};
  EXPECT_EQ(cmp_first_u64(&short_value, &one_value), 0);
  EXPECT_EQ(cmp_hash_words(&short_value, &short_value), 0);
}

}  // namespace
