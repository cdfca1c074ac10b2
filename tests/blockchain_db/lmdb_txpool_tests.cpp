// Pool transactions in the store: records, relay categories, persistence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

namespace {

using store_test::message_of;
using nodara::relay_category;
using nodara::relay_method;
using store_test::chain_builder;
using store_test::open_store;

// The record is zeroed first, so fields a test leaves alone hold known values; clearing after
// set_relay_method would wipe the method again.
nodara::txpool_tx_meta_t meta_with(relay_method method, std::uint64_t fee) {
  nodara::txpool_tx_meta_t meta;
  std::memset(&meta, 0, sizeof(meta));
  meta.fee = fee;
  meta.set_relay_method(method);
  return meta;
}

TEST(LmdbTxpool, EntriesPersistWithTheirRelayMethods) {
  chain_builder builder(test_support::test_seed("LmdbTxpool"));
  open_store store;
  // Index i ties method, fee and blob together: entry 2 is the stem one, with fee 102 and blob
  // "blob 2". The forward method is not among them.
  const relay_method methods[] = {relay_method::none, relay_method::local, relay_method::stem, relay_method::fluff,
                                  relay_method::block};
  std::vector<crypto::hash> ids;
  store->batch_start();
  for (std::size_t i = 0; i < 5; ++i) {
    ids.push_back(builder.random_pod<crypto::hash>());
    const nodara::blobdata blob = "blob " + std::to_string(i);
    store->add_txpool_tx(ids.back(), nodara::to_blobdata_ref(blob), meta_with(methods[i], 100 + i));
  }
  store->batch_stop();
  // Reopening builds a new store object on the same path, so the checks below read what the batch
  // committed, not state held in memory.
  store.reopen();

  // Of the five, broadcasted takes fluff and block; relayable takes those plus local and stem;
  // legacy takes none, fluff and block.
  EXPECT_EQ(store->get_txpool_tx_count(relay_category::all), 5u);
  EXPECT_EQ(store->get_txpool_tx_count(relay_category::broadcasted), 2u);
  EXPECT_EQ(store->get_txpool_tx_count(relay_category::relayable), 4u);
  EXPECT_EQ(store->get_txpool_tx_count(relay_category::legacy), 3u);
  for (std::size_t i = 0; i < 5; ++i) {
    nodara::txpool_tx_meta_t meta;
    ASSERT_TRUE(store->get_txpool_tx_meta(ids[i], meta));
    EXPECT_EQ(meta.fee, 100 + i);
    EXPECT_EQ(meta.get_relay_method(), methods[i]);
    EXPECT_TRUE(store->txpool_has_tx(ids[i], relay_category::all));
    EXPECT_EQ(store->get_txpool_tx_blob(ids[i], relay_category::all), "blob " + std::to_string(i));
    EXPECT_EQ(store->txpool_tx_matches_category(ids[i], relay_category::broadcasted),
              methods[i] == relay_method::fluff || methods[i] == relay_method::block);
  }
  // The stem entry is outside the broadcast category.
  nodara::blobdata blob = "untouched";
  EXPECT_FALSE(store->txpool_has_tx(ids[2], relay_category::broadcasted));
  // This overload reports a miss by returning false and must leave the caller's blob as it was;
  // the one that returns the blob throws instead.
  EXPECT_FALSE(store->get_txpool_tx_blob(ids[2], blob, relay_category::broadcasted));
  EXPECT_EQ(blob, "untouched");
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->get_txpool_tx_blob(ids[2], relay_category::broadcasted); }),
            "Tx not found in txpool: ");

  std::vector<std::string> walked;
  EXPECT_TRUE(store->for_all_txpool_txes(
      [&](const crypto::hash&, const nodara::txpool_tx_meta_t&, const nodara::blobdata_ref* b) {
        walked.emplace_back(reinterpret_cast<const char*>(b->data()), b->size());
        return true;
      },
      true, relay_category::relayable));
  EXPECT_EQ(walked.size(), 4u);
  std::size_t seen = 0;
  // Returning false from the callback ends the walk and makes the walk return false: ++seen < 2
  // holds at the first entry and fails at the second, so three of the five are not visited. Even
  // without blobs the callback needs a non-null pointer, as it reads a size of 0 through it.
  EXPECT_FALSE(store->for_all_txpool_txes(
      [&](const crypto::hash&, const nodara::txpool_tx_meta_t&, const nodara::blobdata_ref* b) {
        EXPECT_EQ(b->size(), 0u);
        return ++seen < 2;
      },
      false, relay_category::all));
  EXPECT_EQ(seen, 2u);
}

TEST(LmdbTxpool, UpdatesRemovalsAndRefusals) {
  chain_builder builder(test_support::test_seed("LmdbTxpoolUpdates"));
  open_store store;
  const crypto::hash id = builder.random_pod<crypto::hash>();
  const nodara::blobdata blob = "pool tx";
  store->batch_start();
  store->add_txpool_tx(id, nodara::to_blobdata_ref(blob), meta_with(relay_method::local, 1));
  // A second add under the same id must throw and leave the batch usable, since the update,
  // removal and commit that follow run in that batch.
  EXPECT_EQ(message_of<nodara::DB_ERROR>(
                [&] { store->add_txpool_tx(id, nodara::to_blobdata_ref(blob), meta_with(relay_method::fluff, 9)); }),
            "Attempting to add txpool tx metadata that's already in the db");
  // Replaces the metadata and keeps the blob. The later blob read under broadcasted succeeds only
  // because the method moved from local to fluff.
  store->update_txpool_tx(id, meta_with(relay_method::fluff, 2));
  const std::string missing_update =
      message_of<nodara::DB_ERROR>([&] { store->update_txpool_tx(builder.random_pod<crypto::hash>(), meta_with(relay_method::fluff, 2)); });
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(missing_update.rfind("Error finding txpool tx meta to update: ", 0), 0u) << missing_update;
  store->remove_txpool_tx(builder.random_pod<crypto::hash>());  // nothing to remove is no error
  store->batch_stop();
  nodara::txpool_tx_meta_t meta;
  ASSERT_TRUE(store->get_txpool_tx_meta(id, meta));
  EXPECT_EQ(meta.fee, 2u);
  EXPECT_EQ(store->get_txpool_tx_blob(id, relay_category::broadcasted), blob);

  store->batch_start();
  store->remove_txpool_tx(id);
  store->batch_stop();
  EXPECT_FALSE(store->get_txpool_tx_meta(id, meta));
  test_support::log_capture log;
  // Category all accepts an entry of whatever method, so false here can only come from the missing
  // record; that case is logged, not thrown.
  EXPECT_FALSE(store->txpool_tx_matches_category(id, relay_category::all));
  EXPECT_TRUE(log.contains("Failed to get tx meta from txpool"));
}

// A metadata record of another size (a damaged store) is refused, not copied.
TEST(LmdbTxpool, DamagedRecordsAreRefused) {
  chain_builder builder(test_support::test_seed("LmdbTxpoolDamage"));
  open_store store;
  const crypto::hash id = builder.random_pod<crypto::hash>();
  const char short_record[10] = {};
  // raw_put begins its own write transaction and LMDB allows one writer at a time, so no batch may
  // be open here.
  store_test::raw_put(store->m_environment, "txpool_meta", &id, sizeof(id), short_record, sizeof(short_record),
                      nodara::lmdb_format::cmp_hash_words);
  nodara::txpool_tx_meta_t meta;
  EXPECT_THROW(store->get_txpool_tx_meta(id, meta), nodara::DB_ERROR);
  // Counting one category depends on the record's relay method, so the 10-byte record makes it
  // throw; the count over all categories still answers 1.
  EXPECT_THROW(store->get_txpool_tx_count(relay_category::broadcasted), nodara::DB_ERROR);
  EXPECT_EQ(store->get_txpool_tx_count(relay_category::all), 1u);
  // Blobs wanted, but the entry has none.
  EXPECT_THROW(store->for_all_txpool_txes([](const crypto::hash&, const nodara::txpool_tx_meta_t&,
                                             const nodara::blobdata_ref*) { return true; },
                                          true, relay_category::all),
               nodara::DB_ERROR);
}

}  // namespace
