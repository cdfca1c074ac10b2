// Alternative blocks: stored, read, counted, removed and dropped.
#include <gtest/gtest.h>

#include <string>

#include "store_fixture.h"
#include "support/seeded_random.h"

namespace {

using store_test::message_of;
using store_test::chain_builder;
using store_test::open_store;

TEST(LmdbAltBlocks, StoredReadCountedRemovedDropped) {
  chain_builder builder(test_support::test_seed("LmdbAltBlocks"));
  open_store store;
  EXPECT_EQ(store->get_alt_block_count(), 0u);
  const crypto::hash a = builder.random_pod<crypto::hash>(), b = builder.random_pod<crypto::hash>();
  const nodara::alt_block_data_t data{7, 1234, 5, 6, 99};
  const nodara::blobdata blob = "alternative block blob";
  store->batch_start();
  store->add_alt_block(a, data, nodara::to_blobdata_ref(blob));
  store->add_alt_block(b, data, nodara::blobdata_ref());
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->add_alt_block(a, data, nodara::blobdata_ref()); }),
            "Attempting to add alternate block that's already in the db");
  store->batch_stop();
  store.reopen();  // kept across restarts

  EXPECT_EQ(store->get_alt_block_count(), 2u);
  nodara::alt_block_data_t read{};
  nodara::blobdata read_blob;
  ASSERT_TRUE(store->get_alt_block(a, &read, &read_blob));
  EXPECT_EQ(read.height, 7u);
  EXPECT_EQ(read.block_weight, 1234u);
  EXPECT_EQ(read.cumulative_difficulty_high, 6u);
  EXPECT_EQ(read.already_generated_coins, 99u);
  EXPECT_EQ(read_blob, blob);
  ASSERT_TRUE(store->get_alt_block(b, nullptr, &read_blob));
  EXPECT_TRUE(read_blob.empty());
  EXPECT_TRUE(store->get_alt_block(a, nullptr, nullptr));
  EXPECT_FALSE(store->get_alt_block(builder.random_pod<crypto::hash>(), &read, &read_blob));

  std::size_t walked = 0;
  EXPECT_TRUE(store->for_all_alt_blocks(
      [&](const crypto::hash& id, const nodara::alt_block_data_t& d, const nodara::blobdata_ref* bl) {
        ++walked;
        EXPECT_EQ(d.height, 7u);
        EXPECT_EQ(bl->size(), id == a ? blob.size() : 0u);
        return true;
      },
      true));
  EXPECT_EQ(walked, 2u);

  store->batch_start();
  store->remove_alt_block(a);
  const crypto::hash missing = builder.random_pod<crypto::hash>();
  const std::string message = message_of<nodara::DB_ERROR>([&] { store->remove_alt_block(missing); });
  EXPECT_EQ(message.rfind("Error locating alternate block " + lattis::hex::encode_string(missing.data, 32) + " in the db: ", 0), 0u)
      << message;
  store->batch_stop();
  EXPECT_EQ(store->get_alt_block_count(), 1u);

  store->drop_alt_blocks();
  EXPECT_EQ(store->get_alt_block_count(), 0u);
  store->drop_alt_blocks();
  store->batch_start();
  store->add_alt_block(a, data, nodara::to_blobdata_ref(blob));
  store->batch_stop();
  EXPECT_EQ(store->get_alt_block_count(), 1u);
}

TEST(LmdbAltBlocks, ShortRecordsAreRefused) {
  chain_builder builder(test_support::test_seed("LmdbAltBlocksShort"));
  open_store store;
  const crypto::hash id = builder.random_pod<crypto::hash>();
  const char record[39] = {};
  store_test::raw_put(store->m_environment, "alt_blocks", &id, sizeof(id), record, sizeof(record),
                      nodara::lmdb_format::cmp_hash_words);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->get_alt_block(id, nullptr, nullptr); }),
            "Record size is less than expected");
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] {
              store->for_all_alt_blocks([](const crypto::hash&, const nodara::alt_block_data_t&,
                                           const nodara::blobdata_ref*) { return true; });
            }),
            "alt_blocks record is too small");
}

}  // namespace
