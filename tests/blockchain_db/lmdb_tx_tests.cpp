// Transactions, outputs and key images stored with their blocks, checked
// against a model of the chain the test built.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/lmdb_records.h"
#include "store_fixture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using store_test::message_of;
using store_test::built_block;
using store_test::chain_builder;
using store_test::chain_model;
using store_test::open_store;

// A chain with every kind of transaction: miner transactions of both versions,
// RingCT transactions, version-1 transactions, blocks without transactions.
struct model_chain {
  // The heights decide what a block holds. With the default of 12 blocks, heights 1, 5 and 9 get
  // one RingCT shape and 2, 6 and 10 the other, while 0, 3, 6 and 9 get a version-1 transaction.
  // Heights 6 and 9 thus hold two, the RingCT one first, and 4, 7, 8 and 11 hold none. The tests
  // below rely on this layout, so a change here shifts their expected counts.
  explicit model_chain(const char* name, std::size_t n = 12) : builder(test_support::test_seed(name)) {
    crypto::hash prev = crypto::null_hash;
    for (std::uint64_t h = 0; h < n; ++h) {
      std::vector<nodara::transaction> txs;
      if (h % 4 == 1) txs.push_back(builder.rct_tx(2, 2));
      if (h % 4 == 2) txs.push_back(builder.rct_tx(1, 3, 11));
      if (h % 3 == 0) txs.push_back(builder.v1_tx({1000 + h, 7}, {500, 7}));
      // The last argument is 1 at heights 0, 5 and 10 and 2 elsewhere, so both versions turn up in
      // even the shortest chain used here, which has six blocks.
      const built_block b = builder.block_on(prev, h, std::move(txs), 1, h % 5 == 0 ? 1 : 2);
      // The store and the model take the same block in the same order. The ids, heights and
      // indices the model gives out are the expected values later, so a block added to one alone
      // would put the two out of step.
      store.add(b, 1000 + h);
      model.add(b);
      prev = b.hash;
    }
  }
  // The constructor's body uses all three members, and a test goes on drawing from the same
  // builder afterwards for further blocks and for hashes the chain does not hold.
  chain_builder builder;
  open_store store;
  chain_model model;
};

// Each transaction is looked up by its hash through the separate getters, and their answers are
// held against the model and against each other. The second half asks for a hash that was never
// stored.
TEST(LmdbTransactions, StoredTransactionsReadBackWholePrunedAndPrunable) {
  model_chain chain("LmdbTransactions");
  open_store& store = chain.store;
  EXPECT_EQ(store->get_tx_count(), chain.model.txs.size());
  for (const store_test::model_tx& t : chain.model.txs) {
    SCOPED_TRACE("tx " + std::to_string(t.id));
    std::uint64_t id = 0;
    ASSERT_TRUE(store->tx_exists(t.hash, id));
    EXPECT_EQ(id, t.id);
    EXPECT_EQ(store->get_tx_block_height(t.hash), t.height);
    nodara::blobdata whole, pruned, prunable;
    ASSERT_TRUE(store->get_tx_blob(t.hash, whole));
    ASSERT_TRUE(store->get_pruned_tx_blob(t.hash, pruned));
    ASSERT_TRUE(store->get_prunable_tx_blob(t.hash, prunable));
    EXPECT_EQ(whole, t.blob);
    // The two parts meet at `unprunable` with no gap or overlap, so the pruned blob followed by
    // the prunable one gives the whole blob again.
    EXPECT_EQ(pruned, t.blob.substr(0, t.unprunable));
    EXPECT_EQ(prunable, t.blob.substr(t.unprunable));
    crypto::hash prunable_hash;
    // A version-1 transaction has no prunable hash and the getter answers false. From version 2 on
    // it answers true, and the hash is that of the prunable bytes alone.
    EXPECT_EQ(store->get_prunable_tx_hash(t.hash, prunable_hash), t.version >= 2);
    if (t.version >= 2) {
      EXPECT_EQ(prunable_hash, crypto::fast_hash(prunable.data(), prunable.size()));
    }
    EXPECT_EQ(nodara::get_transaction_hash(store->get_tx(t.hash)), t.hash);
    EXPECT_EQ(store->get_pruned_tx(t.hash).vin.size(), store->get_tx(t.hash).vin.size());
    // The second argument asks for one transaction starting at this id, so the answer has a single
    // entry, and `at(0)` throws rather than reads past the end should it be empty.
    EXPECT_EQ(store->get_tx_amount_output_indices(t.id, 1).at(0), t.amount_indices);
  }
  const crypto::hash unknown = chain.builder.random_pod<crypto::hash>();
  // The 5 is a marker: a failed look-up must leave the caller's variable as it was. The blob
  // holding "kept" checks the same for `get_tx_blob`.
  std::uint64_t untouched = 5;
  EXPECT_FALSE(store->tx_exists(unknown, untouched));
  EXPECT_EQ(untouched, 5u);
  nodara::blobdata blob = "kept";
  EXPECT_FALSE(store->get_tx_blob(unknown, blob));
  EXPECT_EQ(blob, "kept");
  // Getters that return their value directly have no way to say "not found", so they throw
  // `TX_DNE` where the ones with an output argument return false.
  EXPECT_THROW(store->get_tx_unlock_time(unknown), nodara::TX_DNE);
  EXPECT_THROW(store->get_tx_block_height(unknown), nodara::TX_DNE);
  EXPECT_EQ(message_of<nodara::TX_DNE>([&] { store->get_tx(unknown); }),
            "tx with hash " + lattis::hex::encode_string(unknown.data, 32) + " not found in db");
  // One unknown hash fails the whole list, even though the first hash is stored. No shorter list
  // comes back.
  EXPECT_THROW(store->get_tx_list({chain.model.txs[0].hash, unknown}), nodara::TX_DNE);
  EXPECT_EQ(store->get_tx_list({chain.model.txs[3].hash}).size(), 1u);
}

TEST(LmdbTransactions, RunsOfTransactionsAndBlocks) {
  model_chain chain("LmdbTransactionsRuns");
  open_store& store = chain.store;
  const auto& txs = chain.model.txs;
  std::vector<nodara::blobdata> blobs = {"before"};
  // The blobs are appended: "before" stays at index 0 and the four pruned blobs follow at 1 to 4,
  // which makes five.
  EXPECT_TRUE(store->get_pruned_tx_blobs_from(txs[2].hash, 4, blobs));
  ASSERT_EQ(blobs.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(blobs[1 + i], txs[2 + i].blob.substr(0, txs[2 + i].unprunable));
  blobs.clear();
  // A run that meets the end of the chain returns false but keeps what it read. Starting at the
  // last but one and asking for five gives two blobs.
  EXPECT_FALSE(store->get_pruned_tx_blobs_from(txs[txs.size() - 2].hash, 5, blobs));
  EXPECT_EQ(blobs.size(), 2u);
  // A count of zero succeeds before the start matters, so even an unknown hash gives true.
  EXPECT_TRUE(store->get_pruned_tx_blobs_from(chain.builder.random_pod<crypto::hash>(), 0, blobs));

  // Each row sets one limit against the others. The minimum of 3 blocks outweighs a byte limit of
  // 1 and a transaction limit of 1, so both rows still give 3. The maximum outweighs the minimum:
  // 2 gives 2 blocks and 0 gives none. A start of 12, one past the top block, gives an empty
  // result and not an error.
  struct case_t {
    std::uint64_t start;
    std::size_t min_blocks, max_blocks, max_txs, max_bytes;
    bool pruned;
    std::size_t expected_blocks;
  } cases[] = {
      {0, 3, 100, 1000, 1 << 30, false, 12},
      {3, 3, 100, 1000, 1, false, 3},
      {3, 3, 100, 1, 1 << 30, true, 3},
      {0, 3, 2, 1000, 1 << 30, true, 2},
      {12, 3, 100, 1000, 1 << 30, false, 0},
      {5, 3, 0, 1000, 1 << 30, false, 0},
  };
  for (const case_t& c : cases) {
    std::vector<nodara::block_blob_entry> out;
    // The last argument asks for the miner transaction's hash. It is tied to an even start so that
    // the table covers both settings: starts 0 and 12 ask for it, 3 and 5 do not and get the null
    // hash.
    EXPECT_TRUE(store->get_blocks_from(c.start, c.min_blocks, c.max_blocks, c.max_txs, c.max_bytes, out, c.pruned,
                                       true, c.start % 2 == 0));
    ASSERT_EQ(out.size(), c.expected_blocks) << "start " << c.start;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Blocks were added from height 0 upwards, so a height is also an index into the model's
      // blocks.
      const built_block& b = chain.model.blocks[c.start + i];
      EXPECT_EQ(out[i].first.first, b.blob);
      EXPECT_EQ(out[i].first.second,
                c.start % 2 == 0 ? nodara::get_transaction_hash(b.blk.miner_tx) : crypto::null_hash);
      // The entry lists the block's other transactions and leaves the miner transaction out, so a
      // block without transactions has an empty list here.
      ASSERT_EQ(out[i].second.size(), b.txs.size());
      for (std::size_t t = 0; t < b.txs.size(); ++t) {
        EXPECT_EQ(out[i].second[t].first, b.blk.tx_hashes[t]);
        nodara::blobdata expected;
        // The expected blob comes from the single look-up, which the test before this one checks
        // against the model. Here the bulk read has to agree with it, pruned or whole as the row
        // asks.
        ASSERT_TRUE(c.pruned ? store->get_pruned_tx_blob(b.blk.tx_hashes[t], expected)
                             : store->get_tx_blob(b.blk.tx_hashes[t], expected));
        EXPECT_EQ(out[i].second[t].second, expected);
      }
    }
  }
}

// An output can be reached by its amount and its index within that amount, or by one global id
// across all amounts. Both ways have to lead to the same transaction and position.
TEST(LmdbOutputs, OutputsByAmountAndGlobalId) {
  model_chain chain("LmdbOutputs");
  open_store& store = chain.store;
  EXPECT_EQ(store->num_outputs(), chain.model.outputs.size());
  std::set<std::uint64_t> amounts;
  for (const store_test::model_output& o : chain.model.outputs) {
    SCOPED_TRACE("output " + std::to_string(o.global_id));
    amounts.insert(o.amount);
    const nodara::output_data_t d = store->get_output_key(o.amount, o.amount_index, true);
    EXPECT_EQ(d.pubkey, o.key);
    EXPECT_EQ(d.height, o.height);
    EXPECT_EQ(d.unlock_time, o.unlock_time);
    // Amount 0 marks an output with a commitment of its own, which is read back as stored. For a
    // clear amount the commitment is computed from the amount, so an output of 7 gives
    // `zeroCommit(7)`.
    EXPECT_EQ(d.commitment, o.amount == 0 ? o.commitment() : rct::zeroCommit(o.amount));
    const nodara::tx_out_index by_global = store->get_output_tx_and_index_from_global(o.global_id);
    EXPECT_EQ(by_global.first, o.tx_hash);
    EXPECT_EQ(by_global.second, o.local_index);
    EXPECT_EQ(store->get_output_tx_and_index(o.amount, o.amount_index), by_global);
  }
  for (std::uint64_t amount : amounts) {
    EXPECT_EQ(store->get_num_outputs(amount), chain.model.outputs_of(amount));
    // Indices within an amount start at 0, so the number of outputs is itself the first index that
    // does not exist.
    EXPECT_EQ(message_of<nodara::OUTPUT_DNE>([&] { store->get_output_key(amount, chain.model.outputs_of(amount)); }),
              "Attempting to get output pubkey by index, but key does not exist: amount " + std::to_string(amount) +
                  ", index " + std::to_string(chain.model.outputs_of(amount)));
  }
  // Counting an amount that was never stored gives zero. It does not throw as reading one of its
  // outputs would.
  EXPECT_EQ(store->get_num_outputs(123456789), 0u);
  EXPECT_EQ(message_of<nodara::OUTPUT_DNE>(
                [&] { store->get_output_tx_and_index_from_global(chain.model.outputs.size()); }),
            "output with given index not in db");
}

// A ring read in one call equals its members read one by one; missing members
// end a partial read and fail a whole one.
TEST(LmdbOutputs, BulkRingReads) {
  model_chain chain("LmdbOutputsBulk");
  open_store& store = chain.store;
  const std::uint64_t rct_count = chain.model.outputs_of(0);
  ASSERT_GE(rct_count, 8u);
  std::vector<std::uint64_t> ring;
  // Steps of five that wrap at the count give a ring that need not be sorted or free of repeats.
  // With a count of 20 it would be 0, 5, 10, 15, 0, 5, 10, 15. The results have to come back in
  // the order asked for.
  for (std::uint64_t i = 0; i < 8; ++i) ring.push_back((i * 5) % rct_count);
  // The span only points at its data, so the amount needs a named variable that outlives the
  // calls. A span of one amount applies to all the offsets.
  const std::uint64_t zero = 0;
  std::vector<nodara::output_data_t> got;
  store->get_output_key(lattis::span<const std::uint64_t>(&zero, 1), ring, got);
  ASSERT_EQ(got.size(), ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) EXPECT_EQ(got[i].pubkey, store->get_output_key(0, ring[i]).pubkey);

  // With more than one amount, each is paired with the offset at the same place. The size of 3
  // afterwards also shows that the call replaces the eight earlier results instead of adding to
  // them.
  std::vector<std::uint64_t> mixed_amounts = {0, 7, 0};
  std::vector<std::uint64_t> mixed_offsets = {1, 0, 2};
  store->get_output_key(lattis::span<const std::uint64_t>(mixed_amounts.data(), 3), mixed_offsets, got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].commitment, rct::zeroCommit(7));

  // The missing offset stands third, with a valid one after it. A partial read stops there and
  // returns two outputs, so it does not skip the gap and go on to offset 2.
  std::vector<std::uint64_t> with_missing = {0, 1, rct_count, 2};
  store->get_output_key(lattis::span<const std::uint64_t>(&zero, 1), with_missing, got, true);
  EXPECT_EQ(got.size(), 2u);
  const std::string message = message_of<nodara::OUTPUT_DNE>(
      [&] { store->get_output_key(lattis::span<const std::uint64_t>(&zero, 1), with_missing, got); });
  // The height of 12 in the message is the default length of `model_chain`, so changing that
  // default changes this text.
  EXPECT_EQ(message, "Attempting to get output pubkey by global index (amount 0, index " + std::to_string(rct_count) +
                         ", count " + std::to_string(rct_count) + "), but key does not exist (current height 12)");
  // Two amounts for eight offsets is neither one amount for all nor one for each, and is refused.
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] {
              store->get_output_key(lattis::span<const std::uint64_t>(mixed_amounts.data(), 2), ring, got);
            }),
            "Invalid sizes of amounts and offsets");
  std::vector<nodara::tx_out_index> indices;
  // An empty request gives an empty result and no error, even though amount 0 has outputs.
  store->get_output_tx_and_index(0, {}, indices);
  EXPECT_TRUE(indices.empty());
  store->get_output_tx_and_index(0, ring, indices);
  ASSERT_EQ(indices.size(), ring.size());
}

// The outputs and their transactions read in one walk equal what the two
// look-ups apart give (the store's default), whole or with a missing member.
TEST(LmdbOutputs, KeysAndTransactionsInOneWalk) {
  model_chain chain("LmdbOutputsAndTxs");
  open_store& store = chain.store;
  const std::uint64_t rct_count = chain.model.outputs_of(0);
  // The first case below needs this: with at least eight outputs, the last index is 7 or more and
  // so lies beyond 5, which keeps its four offsets distinct and rising.
  ASSERT_GE(rct_count, 8u);
  const struct {
    std::vector<std::uint64_t> amounts, offsets;
  } cases[] = {
      {{0}, {0, 3, 5, rct_count - 1}},
      {{0, 7, 0}, {1, 0, 2}},
  };
  for (const auto& c : cases) {
    const lattis::span<const std::uint64_t> amounts(c.amounts.data(), c.amounts.size());
    std::vector<nodara::output_data_t> outputs, expected_outputs;
    std::vector<nodara::tx_out_index> txs, expected_txs;
    store->get_output_keys_and_txs(amounts, c.offsets, outputs, txs);
    // Naming the base class in the call turns off virtual dispatch, so the default implementation
    // runs on the same open store and gives the expected values for the override.
    store->nodara::BlockchainDB::get_output_keys_and_txs(amounts, c.offsets, expected_outputs, expected_txs);
    ASSERT_EQ(outputs.size(), c.offsets.size());
    ASSERT_EQ(txs, expected_txs);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      EXPECT_EQ(outputs[i].pubkey, expected_outputs[i].pubkey);
      EXPECT_EQ(outputs[i].commitment, expected_outputs[i].commitment);
      EXPECT_EQ(outputs[i].height, expected_outputs[i].height);
      EXPECT_EQ(outputs[i].unlock_time, expected_outputs[i].unlock_time);
    }
  }
  const std::uint64_t zero = 0;
  // The error text has to match the bulk read of keys alone, so a caller sees the same failure
  // whichever of the two it uses.
  const std::vector<std::uint64_t> with_missing = {0, rct_count};
  std::vector<nodara::output_data_t> outputs;
  std::vector<nodara::tx_out_index> txs;
  EXPECT_EQ(message_of<nodara::OUTPUT_DNE>([&] {
              store->get_output_keys_and_txs(lattis::span<const std::uint64_t>(&zero, 1), with_missing, outputs, txs);
            }),
            "Attempting to get output pubkey by global index (amount 0, index " + std::to_string(rct_count) +
                ", count " + std::to_string(rct_count) + "), but key does not exist (current height 12)");
}

TEST(LmdbKeyImages, SpentKeysAreStoredAndPoppedWithTheirBlocks) {
  model_chain chain("LmdbKeyImages", 8);
  open_store& store = chain.store;
  const std::vector<crypto::key_image> images = chain.model.key_images();
  ASSERT_FALSE(images.empty());
  for (const crypto::key_image& ki : images) EXPECT_TRUE(store->has_key_image(ki));
  EXPECT_FALSE(store->has_key_image(chain.builder.random_pod<crypto::key_image>()));
  // The raw bytes serve as set members. A set drops repeats, so a walk that gave one image twice
  // and left another out would end with too small a size.
  std::set<std::string> walked;
  EXPECT_TRUE(store->for_all_key_images([&](const crypto::key_image& ki) {
    walked.insert(std::string(reinterpret_cast<const char*>(&ki), sizeof(ki)));
    return true;
  }));
  EXPECT_EQ(walked.size(), images.size());

  // A transaction spending a stored key image is refused whole.
  built_block doubled = chain.builder.block_on(chain.model.blocks.back().hash, 8, {chain.builder.rct_tx(1, 2)});
  // This refers into `doubled`, which is assigned again two lines below. The transaction is copied
  // into the new block's list before that happens, and the reference must not be used afterwards.
  nodara::transaction& tx = doubled.txs[0].first;
  std::get<nodara::txin_to_key>(tx.vin[0]).k_image = images[0];
  // Changing the key image changes the transaction's hash, so the block is built again to list the
  // new hash.
  doubled = chain.builder.block_on(chain.model.blocks.back().hash, 8, {tx});
  EXPECT_THROW(store.add(doubled), nodara::KEY_IMAGE_EXISTS);
  EXPECT_EQ(store->height(), 8u);

  // The store and the model drop the same top block, because the model's remaining images decide
  // what `has_key_image` should answer below.
  chain.store->pop_block();
  chain.model.pop();
  const std::vector<crypto::key_image> left = chain.model.key_images();
  for (const crypto::key_image& ki : images)
    EXPECT_EQ(store->has_key_image(ki), std::find(left.begin(), left.end(), ki) != left.end());
}

// Adding a block with transactions and popping it again leaves every chain
// table as it was, byte for byte (the hard-fork record stays by design).
TEST(LmdbTransactions, PopRestoresTheTablesByteForByte) {
  model_chain chain("LmdbTransactionsPop", 6);
  open_store& store = chain.store;
  // The store is closed before each dump and opened again in between, so the script reads the
  // files while this process does not hold them open.
  store.close();
  auto dump = [&] {
    std::vector<std::string> lines =
        test_support::run_python_script("lmdb_store_reader.py", {"dump", store.path()});
    return lines;
  };
  const std::vector<std::string> before = dump();
  store.reopen();
  // The six blocks have heights 0 to 5, so the new one goes in at 6 on top of the hash the
  // reopened store reports. The model is not told, as the dumps alone are compared here.
  const built_block b = chain.builder.block_on(store->top_block_hash(), 6,
                                               {chain.builder.rct_tx(2, 2), chain.builder.v1_tx({9, 1000}, {9})});
  store.add(b);
  store->pop_block();
  store.close();
  std::vector<std::string> after = dump();
  // The record of height 6 in hf_versions is the only difference.
  const auto hf = std::find(after.begin(), after.end(), "hf_versions");
  ASSERT_NE(hf, after.end());
  // The dump prints a table's name and then its records, indented. The search starts at the
  // table's name because another table may have a record with the same key. Height 6 as a 64-bit
  // little-endian number reads 0600000000000000, and `rfind` at position 0 tests for a prefix.
  const auto record = std::find_if(hf, after.end(), [](const std::string& l) { return l.rfind("  0600000000000000", 0) == 0; });
  ASSERT_NE(record, after.end());
  after.erase(record);
  EXPECT_EQ(after, before);
}

TEST(LmdbTransactions, StorageEdgeCases) {
  chain_builder builder(test_support::test_seed("LmdbTransactionsEdges"));
  open_store store;
  // The calls below write single records without `add_block`, and the store refuses writes from a
  // thread that holds no write transaction. The batch provides one, and aborting it at the end
  // throws all of them away.
  store->batch_start();
  // A transaction built in memory without a recorded split is split at its
  // measured prefix and RingCT base.
  nodara::transaction tx = builder.rct_tx(1, 2);
  const nodara::blobdata blob = nodara::tx_to_blob(tx);
  // The recorded size is read before it is set to zero, since it is the value that the store's own
  // measurement has to reach.
  const std::uint32_t recorded = tx.unprunable_size.load();
  tx.unprunable_size = 0;
  const crypto::hash h = nodara::get_transaction_hash(tx);
  // Ids start at 0 in an empty store. The second attempt below is recognised by its hash, and its
  // message names this id.
  EXPECT_EQ(store->add_transaction_data(crypto::null_hash, {tx, nodara::to_blobdata_ref(blob)}, h, crypto::null_hash),
            0u);
  nodara::blobdata pruned;
  ASSERT_TRUE(store->get_pruned_tx_blob(h, pruned));
  EXPECT_EQ(pruned.size(), recorded);
  EXPECT_EQ(message_of<nodara::TX_EXISTS>([&] {
              store->add_transaction_data(crypto::null_hash, {tx, nodara::to_blobdata_ref(blob)}, h, crypto::null_hash);
            }),
            "Attempting to add transaction that's already in the db (tx id 0)");
  // A blob shorter than its transaction's unprunable part is refused.
  nodara::transaction other = builder.rct_tx(1, 2);
  const nodara::blobdata other_blob = nodara::tx_to_blob(other);
  // Ten bytes is less than the unprunable part, so no split of the blob is possible.
  const nodara::blobdata cut = other_blob.substr(0, 10);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] {
              store->add_transaction_data(crypto::null_hash, {other, nodara::to_blobdata_ref(cut)},
                                          nodara::get_transaction_hash(other), crypto::null_hash);
            }),
            "pruned tx size is larger than tx size");
  // Outputs: amount 0 needs a commitment; a non-zero amount stores none.
  nodara::tx_out rct_out = other.vout[0];
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->add_output(h, rct_out, 0, 0, nullptr); }),
            "RCT output without commitment");
  nodara::tx_out script_out;
  script_out.amount = 5;
  // This target carries no public key, so there is nothing to store as the output's key.
  script_out.target = nodara::txout_to_script{};
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->add_output(h, script_out, 0, 0, nullptr); }),
            "Could not get an output public key from a tx output.");
  nodara::tx_out clear_out = rct_out;
  clear_out.amount = 5;
  const rct::key commitment{};
  // A commitment passed along with a clear amount is accepted, and so is none at all. The two
  // outputs get the indices 0 and 1 of amount 5, and the count of 2 shows that the refused ones
  // left nothing behind.
  EXPECT_EQ(store->add_output(h, clear_out, 0, 0, &commitment), 0u);
  EXPECT_EQ(store->add_output(h, clear_out, 1, 0, nullptr), 1u);
  EXPECT_EQ(store->num_outputs(), 2u);
  EXPECT_EQ(message_of<nodara::OUTPUT_DNE>([&] { store->remove_output(5, 2); }),
            "Attempting to get an output index by amount and amount index, but amount not found");
  // Key images: twice is refused, removing one not stored is nothing.
  const crypto::key_image ki = builder.random_pod<crypto::key_image>();
  store->add_spent_key(ki);
  EXPECT_THROW(store->add_spent_key(ki), nodara::KEY_IMAGE_EXISTS);
  store->remove_spent_key(builder.random_pod<crypto::key_image>());
  store->remove_spent_key(ki);
  EXPECT_FALSE(store->has_key_image(ki));
  // prune_outputs removes every output of one amount.
  store->prune_outputs(5);
  EXPECT_EQ(store->get_num_outputs(5), 0u);
  EXPECT_EQ(store->num_outputs(), 0u);
  // An amount without outputs is no error: pruning it does nothing.
  store->prune_outputs(6);
  store->batch_abort();
}

// Records of a damaged store: sizes and steps are checked, never trusted.
TEST(LmdbTransactions, DamagedTablesAreReportedNotMisread) {
  model_chain chain("LmdbTransactionsDamage", 6);
  open_store& store = chain.store;
  const store_test::model_tx& victim = chain.model.txs[3];
  {
    // The record is removed through LMDB directly, behind the store's back. LMDB allows one write
    // transaction at a time, so none of the store's may be open here, and this one must be
    // committed before the store's reads can see the damage.
    MDB_txn* txn;
    ASSERT_EQ(mdb_txn_begin(store->m_environment, nullptr, 0, &txn), 0);
    MDB_dbi pruned;
    ASSERT_EQ(mdb_dbi_open(txn, "txs_pruned", 0, &pruned), 0);
    // The key is the transaction's id in its native bytes. `MDB_val` holds a non-const pointer,
    // hence the cast, although the delete does not write through it. Other tables keep their
    // records of this transaction, which makes the hole detectable.
    MDB_val key{sizeof(victim.id), const_cast<std::uint64_t*>(&victim.id)};
    ASSERT_EQ(mdb_del(txn, pruned, &key, nullptr), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
  }
  // A walk over every transaction reports the hole instead of ending early
  // with success.
  EXPECT_THROW(store->for_all_transactions([](const crypto::hash&, const nodara::transaction&) { return true; }, true),
               nodara::DB_ERROR);
  // Forward steps do not hand out the next transaction's blob as this one's.
  std::vector<nodara::blobdata> blobs;
  // The run starts just before the missing record and asks for three, so its first step forward
  // has to cross the hole.
  EXPECT_THROW(store->get_pruned_tx_blobs_from(chain.model.txs[2].hash, 3, blobs), nodara::DB_ERROR);
  std::vector<nodara::block_blob_entry> out;
  // The limits are wide enough for all six blocks, so nothing but the damage can end this read.
  EXPECT_THROW(store->get_blocks_from(0, 3, 100, 1000, 1 << 30, out, true, true, false), nodara::DB_ERROR);
}

TEST(LmdbWalks, EveryTableWalk) {
  model_chain chain("LmdbWalks", 10);
  open_store& store = chain.store;
  std::size_t visited = 0;
  EXPECT_TRUE(store->for_all_transactions(
      [&](const crypto::hash& h, const nodara::transaction& tx) {
        ++visited;
        // A callback that returns false stops the walk and makes it return false, so the true
        // expected here also confirms each hash. The whole transaction is needed to compute it,
        // hence the false passed last.
        return nodara::get_transaction_hash(tx) == h;
      },
      false));
  EXPECT_EQ(visited, chain.model.txs.size());
  visited = 0;
  // The counter gives true at 1 and false at 2, so the walk has to stop on the second transaction
  // and report that it was stopped.
  EXPECT_FALSE(store->for_all_transactions([&](const crypto::hash&, const nodara::transaction&) { return ++visited < 2; }, true));
  EXPECT_EQ(visited, 2u);

  std::vector<std::uint64_t> heights;
  // Both ends of the range are included: 2 to 5 visits four blocks.
  EXPECT_TRUE(store->for_blocks_range(2, 5, [&](std::uint64_t h, const crypto::hash& hash, const nodara::block&) {
    EXPECT_EQ(hash, chain.model.blocks[h].hash);
    heights.push_back(h);
    return true;
  }));
  EXPECT_EQ(heights, (std::vector<std::uint64_t>{2, 3, 4, 5}));
  heights.clear();
  // An end below the start still visits the starting block, and that block alone.
  store->for_blocks_range(5, 3, [&](std::uint64_t h, const crypto::hash&, const nodara::block&) {
    heights.push_back(h);
    return true;
  });
  EXPECT_EQ(heights, (std::vector<std::uint64_t>{5}));
  // The callback would return false if it were called, so a true result shows that a range above
  // the top block visits nothing.
  EXPECT_TRUE(store->for_blocks_range(50, 60, [](std::uint64_t, const crypto::hash&, const nodara::block&) { return false; }));

  std::size_t outputs = 0;
  EXPECT_TRUE(store->for_all_outputs([&](std::uint64_t amount, const crypto::hash& tx, std::uint64_t height, std::size_t idx) {
    const auto it = std::find_if(chain.model.outputs.begin(), chain.model.outputs.end(), [&](const auto& o) {
      return o.amount == amount && o.tx_hash == tx && o.local_index == idx;
    });
    // The lambda returns a value, so GoogleTest's fatal assertions cannot be used in it. The check
    // continues after a failure, and the `if` keeps the end iterator from being dereferenced.
    EXPECT_NE(it, chain.model.outputs.end());
    if (it != chain.model.outputs.end()) {
      EXPECT_EQ(it->height, height);
    }
    ++outputs;
    return true;
  }));
  EXPECT_EQ(outputs, chain.model.outputs.size());
  std::vector<std::uint64_t> amount7;
  // The comma operator appends the height and then yields true, so the walk goes on to the next
  // output of amount 7.
  EXPECT_TRUE(store->for_all_outputs(7, [&](std::uint64_t h) { return amount7.push_back(h), true; }));
  EXPECT_EQ(amount7.size(), chain.model.outputs_of(7) );
  EXPECT_TRUE(store->for_all_outputs(424242, [](std::uint64_t) { return false; }));
}

}  // namespace
