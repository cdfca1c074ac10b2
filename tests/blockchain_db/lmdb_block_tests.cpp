// Blocks in the store: add and pop with their checks and cumulative counts,
// queries singly and in runs, the hard-fork version table and the properties.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "hex.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using store_test::message_of;
using store_test::built_block;
using store_test::chain_builder;
using store_test::open_store;

// Reads the store through a separate script, so the store's own code can't hide its mistakes. It
// returns text lines that tests compare whole; each caller closes the store first and reopens it
// if it goes on.
std::vector<std::string> dump_of(open_store& store) {
  return test_support::run_python_script("lmdb_store_reader.py", {"dump", store.path()});
}

// A chain of `n` blocks on an open store; the blocks are returned in order.
std::vector<built_block> grow(open_store& store, chain_builder& builder, std::size_t n, std::size_t txs_per_block = 0) {
  std::vector<built_block> blocks;
  // An empty store starts from the null hash, the parent of a first block. On a store that already
  // holds blocks the next lines take the current top instead, so a second call extends the chain.
  crypto::hash prev = crypto::null_hash;
  const std::uint64_t start = store->height();
  if (start) prev = store->top_block_hash();
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<nodara::transaction> txs;
    // The transaction list is built anew each round, because it is moved into the block built from
    // it.
    for (std::size_t t = 0; t < txs_per_block; ++t) txs.push_back(builder.rct_tx(1, 2, 4));
    blocks.push_back(builder.block_on(prev, start + i, std::move(txs)));
    // Weight and difficulty are derived from the height so that tests can recompute them: at
    // height 3 the weight is 1003 and the cumulative difficulty 400. The lookups below rely on
    // these formulas, so change both together.
    store.add(blocks.back(), 1000 + start + i, nodara::difficulty_type(100) * (start + i + 1));
    prev = blocks.back().hash;
  }
  return blocks;
}

// Reads each block by every route, by height and by hash, and compares it with what the builder
// produced rather than with another answer of the store.
TEST(LmdbBlocks, AddedBlocksReadBackByHeightAndHash) {
  chain_builder builder(test_support::test_seed("LmdbBlocks"));
  open_store store;
  const std::vector<built_block> blocks = grow(store, builder, 5, 1);
  ASSERT_EQ(store->height(), 5u);
  for (std::uint64_t h = 0; h < blocks.size(); ++h) {
    const built_block& b = blocks[h];
    EXPECT_EQ(store->get_block_blob_from_height(h), b.blob);
    EXPECT_EQ(store->get_block_blob(b.hash), b.blob);
    EXPECT_EQ(store->get_block_hash_from_height(h), b.hash);
    EXPECT_EQ(store->get_block_height(b.hash), h);
    // 99 is no height of this five-block chain, so the check below fails if block_exists leaves
    // the output alone.
    std::uint64_t found = 99;
    EXPECT_TRUE(store->block_exists(b.hash, &found));
    EXPECT_EQ(found, h);
    EXPECT_EQ(nodara::get_block_hash(store->get_block(b.hash)), b.hash);
    EXPECT_EQ(nodara::get_block_hash(store->get_block_from_height(h)), b.hash);
    EXPECT_EQ(store->get_block_header(b.hash).prev_id, b.blk.prev_id);
    EXPECT_EQ(store->get_block_timestamp(h), b.blk.timestamp);
    EXPECT_EQ(store->get_block_weight(h), 1000 + h);
    EXPECT_EQ(store->get_block_long_term_weight(h), 1000 + h);
    EXPECT_EQ(store->get_block_cumulative_difficulty(h), nodara::difficulty_type(100) * (h + 1));
    // A block's own difficulty is the step between neighbouring totals: 400 - 300 at height 3. At
    // height 0 there is no lower total, and the first total, 100, is the answer itself.
    EXPECT_EQ(store->get_block_difficulty(h), nodara::difficulty_type(100));
    EXPECT_EQ(store->get_block_already_generated_coins(h), 600000000000ull);
    EXPECT_EQ(store->get_hard_fork_version(h), 1);
  }
  std::uint64_t top = 0;
  EXPECT_EQ(store->top_block_hash(&top), blocks.back().hash);
  EXPECT_EQ(top, 4u);
  EXPECT_EQ(nodara::get_block_hash(store->get_top_block()), blocks.back().hash);
  EXPECT_EQ(store->get_top_block_timestamp(), blocks.back().blk.timestamp);
  // Both ends of the range are included: 1 to 3 gives three hashes, and index 2 is height 3.
  const std::vector<crypto::hash> hashes = store->get_hashes_range(1, 3);
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[2], blocks[3].hash);
  EXPECT_EQ(store->get_blocks_range(4, 4).size(), 1u);
  // A range whose start lies just past its end is empty, not an error.
  EXPECT_TRUE(store->get_blocks_range(3, 2).empty());
  // The store survives closing.
  store.reopen();
  EXPECT_EQ(store->height(), 5u);
  EXPECT_EQ(store->get_block_hash_from_height(4), blocks[4].hash);
}

TEST(LmdbBlocks, EmptyStore) {
  open_store store;
  EXPECT_EQ(store->height(), 0u);
  std::uint64_t top = 0;
  // With no blocks the hash is null and the reported height is the largest 64-bit value, which is
  // what 0 - 1 wraps to. A caller has to check for an empty store before using that height.
  EXPECT_EQ(store->top_block_hash(&top), crypto::null_hash);
  EXPECT_EQ(top, std::numeric_limits<std::uint64_t>::max());
  // Asking for the top block of an empty store doesn't throw; it gives a default-constructed
  // block, recognised here by its hash.
  EXPECT_EQ(nodara::get_block_hash(store->get_top_block()), nodara::get_block_hash(nodara::block()));
  EXPECT_EQ(store->get_top_block_timestamp(), 0u);
  // The start height is checked even when zero weights are asked for, so a count of 0 doesn't
  // avoid the error.
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->get_block_weights(0, 0); }), "Height 0 not in blockchain");
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_timestamp(0); }),
            "Attempt to get timestamp from height 0 failed -- timestamp not in db");
  EXPECT_TRUE(store->get_block_cumulative_rct_outputs({}).empty());
  // Until a maximum has been stored, the answer is the largest 64-bit value, not 0.
  EXPECT_EQ(store->get_max_block_size(), std::numeric_limits<std::uint64_t>::max());
}

// Refusals leave the store exactly as it was: every refused write is aborted
// with its transaction (compared as a dump by an independent reader).
TEST(LmdbBlocks, RefusedBlocksLeaveTheStoreUnchanged) {
  chain_builder builder(test_support::test_seed("LmdbBlocksRefused"));
  open_store store;
  // Each block holds a miner transaction and one more, so ids run 0 and 1, 2 and 3, 4 and 5.
  // Adding the third block again therefore stops at its miner transaction, the id 4 expected
  // below.
  const std::vector<built_block> blocks = grow(store, builder, 3, 1);
  // The dump is taken from a closed store both here and at the end, so the two are comparable.
  store.close();
  const std::vector<std::string> before = dump_of(store);
  store.reopen();

  // The chain checks one commitment per RingCT output; a transaction without
  // them must not be read past the end of its list.
  built_block short_commitments = builder.block_on(blocks[2].hash, 3, {builder.rct_tx(1, 2)});
  // The commitment is removed after the block was built, so the hash listed in the block stays
  // that of the whole transaction. Two outputs now face one commitment.
  short_commitments.txs[0].first.rct_signatures.outPk.pop_back();
  // The text contains a hash known only at run time, so it can't be a literal in the table; a null
  // message there selects it.
  const std::string short_message = "Transaction has fewer output commitments than outputs: <" +
                                    lattis::hex::encode_string(short_commitments.blk.tx_hashes[0].data, 32) + ">";

  struct case_t {
    const char* name;
    built_block block;
    const char* message;  // null: short_message
  } cases[] = {
      {"parent below the top", builder.block_on(blocks[1].hash, 3, {builder.rct_tx(1, 2)}),
       "Top block is not new block's parent"},
      {"unknown parent", builder.block_on(builder.random_pod<crypto::hash>(), 3, {builder.rct_tx(1, 2)}),
       "Failed to get top block hash to check for new block's parent: MDB_NOTFOUND: No matching key/data pair found"},
      {"duplicate block", blocks[2], "Attempting to add transaction that's already in the db (tx id 4)"},
      {"RingCT output without its commitment", short_commitments, nullptr},
  };
  // The cases share one store, so each depends on the one before having left nothing behind; the
  // height check at the end of the loop catches a block that slipped in.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      store.add(c.block);
      // This records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const nodara::DB_EXCEPTION& e) {
      EXPECT_EQ(std::string(e.what()), c.message ? c.message : short_message);
    }
    EXPECT_EQ(store->height(), 3u);
  }
  // The block form of add_block alone refuses a stored hash first.
  store->batch_start();
  // This overload takes the block without its transactions, so the duplicate-transaction check
  // that stopped the same block above isn't reached. The batch supplies the write transaction, and
  // its abort keeps the final dump comparable.
  EXPECT_THROW(store->add_block(blocks[2].blk, 1, 1, 1, 1, 0, blocks[2].hash), nodara::BLOCK_EXISTS);
  store->batch_abort();
  store.close();
  EXPECT_EQ(dump_of(store), before);
}

TEST(LmdbBlocks, LookupsPastTheTopAndUnknownHashes) {
  chain_builder builder(test_support::test_seed("LmdbBlocksLookups"));
  open_store store;
  grow(store, builder, 2);
  const crypto::hash unknown = builder.random_pod<crypto::hash>();
  std::uint64_t untouched = 77;
  EXPECT_FALSE(store->block_exists(unknown, &untouched));
  // A failed search leaves the caller's variable as it was, so the height may be used only after a
  // true result.
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_height(unknown); }),
            "Attempted to retrieve non-existent block height");
  EXPECT_THROW(store->get_block(unknown), nodara::BLOCK_DNE);
  // The chain has heights 0 and 1, so 2 is the first height past the top, where an off-by-one
  // bound would show.
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_blob_from_height(2); }),
            "Attempt to get block from height 2 failed -- block not in db");
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_hash_from_height(2); }),
            "Attempt to get hash from height 2 failed -- hash not in db");
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_weight(5); }),
            "Attempt to get block size from height 5 failed -- block size not in db");
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_cumulative_difficulty(2); }),
            "Attempt to get cumulative difficulty from height 2 failed -- difficulty not in db");
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_already_generated_coins(2); }),
            "Attempt to get generated coins from height 2 failed -- block size not in db");
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_long_term_weight(2); }),
            "Attempt to get block long term weight from height 2 failed -- block info not in db");
  // A range of hashes that runs past the top fails as a whole, unlike a run of weights, which is
  // cut short at the top.
  EXPECT_THROW(store->get_hashes_range(0, 2), nodara::BLOCK_DNE);
  // Height 0 exists, but one missing height in the list fails the entire query; no partial answer
  // is returned.
  EXPECT_EQ(message_of<nodara::BLOCK_DNE>([&] { store->get_block_cumulative_rct_outputs({0, 2}); }),
            "Attempt to get rct distribution from height 2 failed -- block size not in db");
  // Hard-fork versions have their own table, and a missing entry is a DB_ERROR, not the BLOCK_DNE
  // of the block lookups.
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->get_hard_fork_version(9); }),
            "Error attempting to retrieve a hard fork version at height 9 from the db: MDB_NOTFOUND: No matching "
            "key/data pair found");
}

// Runs over many pages of block information equal one lookup per height.
TEST(LmdbBlocks, RunsAcrossPagesEqualSingleLookups) {
  chain_builder builder(test_support::test_seed("LmdbBlocksRuns"));
  open_store store;
  grow(store, builder, 300);
  // The arguments are a start and a count, not two ends: heights 7 to 256.
  const std::vector<std::uint64_t> weights = store->get_block_weights(7, 250);
  ASSERT_EQ(weights.size(), 250u);
  for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_EQ(weights[i], store->get_block_weight(7 + i));
  EXPECT_EQ(store->get_block_weights(290, 100).size(), 10u);  // stops at the top
  // 299 is the last height, so a count of 0 is accepted and gives nothing; at 300, one further,
  // the same count throws.
  EXPECT_TRUE(store->get_block_weights(299, 0).empty());
  EXPECT_EQ(store->get_long_term_block_weights(0, 300).size(), 300u);
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->get_block_weights(300, 0); }), "Height 300 not in blockchain");

  std::vector<std::uint64_t> heights;
  for (std::uint64_t h = 0; h < 300; ++h) heights.push_back(h);
  // After the ascending run come a repeat, a jump forward and a jump back, so the lookup can't
  // depend on sorted or unique heights. The answer has one entry for each height asked, 303 in
  // all.
  heights.push_back(5);
  heights.push_back(250);
  heights.push_back(3);
  const std::vector<std::uint64_t> rct = store->get_block_cumulative_rct_outputs(heights);
  ASSERT_EQ(rct.size(), heights.size());
  for (std::size_t i = 0; i < heights.size(); ++i) EXPECT_EQ(rct[i], 2u) << heights[i];  // own count, version 1
}

// Part of the record of a block of version 4 on is the running total of RingCT
// outputs; older blocks carry their own count.
TEST(LmdbBlocks, RingctOutputCountsAccumulateFromVersionFour) {
  // Follows one chain across the change of rule: the totals at heights 0 to 3 are 0, 2, 7 and 9.
  chain_builder builder(test_support::test_seed("LmdbBlocksRct"));
  open_store store;
  const built_block b0 = builder.block_on(crypto::null_hash, 0, {}, 1, 1);  // version-1 miner tx: none
  store.add(b0);
  const built_block b1 = builder.block_on(b0.hash, 1, {}, 3);  // own 2
  store.add(b1);
  const built_block b2 = builder.block_on(b1.hash, 2, {builder.rct_tx(1, 3)}, 4);  // 2 + 3 + parent's 2
  store.add(b2);
  // The version-1 transaction adds nothing although it has two outputs; the block counts its own 2
  // on top of the parent's 7.
  const built_block b3 = builder.block_on(b2.hash, 3, {builder.v1_tx({10}, {4, 6})}, 4);  // 2 + 7
  store.add(b3);
  EXPECT_EQ(store->get_block_cumulative_rct_outputs({0, 1, 2, 3}), (std::vector<std::uint64_t>{0, 2, 7, 9}));

  open_store fresh;
  // From version 4 on the parent's total is needed, and a block at height 0 has no parent record
  // to take it from, so the add fails and the store stays empty.
  EXPECT_THROW(fresh.add(builder.block_on(crypto::null_hash, 0, {}, 4)), nodara::BLOCK_DNE);
  EXPECT_EQ(fresh->height(), 0u);
}

TEST(LmdbBlocks, PopRemovesTheTopBlockUntilTheTablesAreEmpty) {
  chain_builder builder(test_support::test_seed("LmdbBlocksPop"));
  open_store store;
  store.close();
  // The baseline is an opened and closed store, not a missing directory, so it already holds the
  // tables and what opening writes.
  const std::vector<std::string> empty = dump_of(store);
  store.reopen();
  const std::vector<built_block> blocks = grow(store, builder, 2, 2);

  nodara::block popped;
  std::vector<nodara::transaction> txs;
  // With this placeholder at index 0, the two popped transactions land at 1 and 2, which gives the
  // size of 3 below.
  txs.emplace_back();  // the list is appended to
  store->pop_block(popped, txs);
  EXPECT_EQ(nodara::get_block_hash(popped), blocks[1].hash);
  ASSERT_EQ(txs.size(), 3u);
  EXPECT_EQ(nodara::get_transaction_hash(txs[1]), blocks[1].blk.tx_hashes[1]);  // reverse block order
  EXPECT_EQ(nodara::get_transaction_hash(txs[2]), blocks[1].blk.tx_hashes[0]);
  EXPECT_EQ(store->height(), 1u);
  store->pop_block();
  EXPECT_EQ(store->height(), 0u);
  // Popping past the first block is an error, not a silent no-op.
  EXPECT_THROW(store->pop_block(), nodara::BLOCK_DNE);
  store.close();
  // Only the hard-fork versions stay: a height written again replaces them.
  std::vector<std::string> after = dump_of(store);
  std::vector<std::string> expected = empty;
  for (std::size_t i = 0; i < after.size(); ++i) {
    // In the dump a table's name starts its line and its records follow, indented by two spaces.
    // The inner loop erases records until the next unindented line, and keeps the name itself, so
    // the table must still exist.
    if (after[i] == "hf_versions") {
      while (i + 1 < after.size() && after[i + 1].rfind("  ", 0) == 0) after.erase(after.begin() + i + 1);
    }
  }
  EXPECT_EQ(after, expected);
}

// Inside the caller's batch a pop commits nothing; aborting brings it back.
TEST(LmdbBlocks, PopInsideABatchIsUndoneByItsAbort) {
  chain_builder builder(test_support::test_seed("LmdbBlocksPopBatch"));
  open_store store;
  grow(store, builder, 2, 1);
  ASSERT_TRUE(store->batch_start());
  store->pop_block();
  // The batch sees its own removal at once, although nothing has been committed.
  EXPECT_EQ(store->height(), 1u);
  store->batch_abort();
  EXPECT_EQ(store->height(), 2u);
}

TEST(LmdbBlocks, BlockWithoutTrackerIsRefusedBeforeWriting) {
  chain_builder builder(test_support::test_seed("LmdbBlocksNoTracker"));
  open_store store;
  store->set_hard_fork(nullptr);
  // The block carries a transaction on purpose: had anything been written before the refusal, the
  // transaction count below would show it.
  EXPECT_THROW(store.add(builder.block_on(crypto::null_hash, 0, {builder.rct_tx(1, 2)})), nodara::DB_ERROR);
  EXPECT_EQ(store->get_tx_count(), 0u);
  EXPECT_EQ(store->height(), 0u);
}

TEST(LmdbBlocks, InconsistentTransactionListIsRefused) {
  chain_builder builder(test_support::test_seed("LmdbBlocksInconsistent"));
  open_store store;
  built_block b = builder.block_on(crypto::null_hash, 0, {builder.rct_tx(1, 2)});
  // The block still lists one transaction hash while the list passed beside it is now empty.
  b.txs.clear();
  store->batch_start();
  // The overload is called directly with the shortened list, inside a batch opened by the test,
  // and throws a plain runtime error.
  EXPECT_EQ(message_of<std::runtime_error>([&] { store->add_block({b.blk, b.blob}, 1, 1, 1, 1, b.txs); }),
            "Inconsistent tx/hashes sizes");
  store->batch_abort();
}

TEST(LmdbBlocks, CorrectingCumulativeDifficulties) {
  chain_builder builder(test_support::test_seed("LmdbBlocksDifficulty"));
  open_store store;
  grow(store, builder, 4);
  // The list must reach from the given height to the top: from height 1 in a chain of four that
  // takes three values, and two are refused. Height 1 keeps its total of 200.
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->correct_block_cumulative_difficulties(1, {1, 2}); }),
            "Incorrect new_cumulative_difficulties size");
  EXPECT_EQ(store->get_block_cumulative_difficulty(1), 200);
  // The value exceeds 64 bits, so losing either the high or the low half in storage would show.
  const nodara::difficulty_type big = (nodara::difficulty_type(1) << 64) + 5;
  store->correct_block_cumulative_difficulties(2, {big, big + 7});
  EXPECT_EQ(store->get_block_cumulative_difficulty(2), big);
  // The difficulty follows from the corrected totals: (big + 7) - big = 7.
  EXPECT_EQ(store->get_block_difficulty(3), 7);
  EXPECT_EQ(store->get_block_weight(2), 1002u);  // the rest of the record is unchanged
  // Starting at the chain's height leaves no records to correct, so an empty list has the right
  // size and changes nothing.
  store->correct_block_cumulative_difficulties(4, {});
  store.reopen();
  EXPECT_EQ(store->get_block_cumulative_difficulty(3), big + 7);
}

TEST(LmdbBlocks, HardForkVersions) {
  open_store store;
  // No blocks are needed here: versions can be stored for heights the chain hasn't reached.
  for (std::uint64_t h = 0; h < 3; ++h) store->set_hard_fork_version(h, static_cast<std::uint8_t>(h + 1));
  // A second write at a height replaces the first; the neighbouring heights keep theirs.
  store->set_hard_fork_version(1, 9);
  EXPECT_EQ(store->get_hard_fork_version(0), 1);
  EXPECT_EQ(store->get_hard_fork_version(1), 9);
  EXPECT_EQ(store->get_hard_fork_version(2), 3);
  // Written outside any transaction, committed at once: another thread sees it.
  store->set_hard_fork_version(3, 4);
  std::uint8_t seen = 0;
  // The join comes before the value is read, so the two threads never touch it at the same time.
  std::thread([&] { seen = store->get_hard_fork_version(3); }).join();
  EXPECT_EQ(seen, 4);
  // Inside a batch it goes with the batch; another thread is refused, since
  // an LMDB write transaction belongs to the thread that began it.
  store->batch_start();
  std::string refusal;
  // The exception is caught inside the thread and carried out as text, because one that leaves a
  // thread's function ends the whole program.
  std::thread([&] { refusal = message_of<nodara::DB_ERROR>([&] { store->set_hard_fork_version(5, 4); }); }).join();
  EXPECT_EQ(refusal, "Attempted to set a hard fork version while another thread holds the write transaction");
  // The thread that began the batch may write in it, but the abort takes the entry away again, so
  // the lookup at height 4 throws.
  store->set_hard_fork_version(4, 4);
  store->batch_abort();
  EXPECT_THROW(store->get_hard_fork_version(4), nodara::DB_ERROR);
}

TEST(LmdbBlocks, MaxBlockSizeOnlyGrows) {
  open_store store;
  store->batch_start();
  store->add_max_block_size(100);
  store->batch_stop();
  store->batch_start();
  // The smaller value is accepted without an error but doesn't replace the stored 100.
  store->add_max_block_size(50);
  store->batch_stop();
  EXPECT_EQ(store->get_max_block_size(), 100u);
  // Unlike setting a hard-fork version, this call opens no transaction of its own, so it has to be
  // made inside a batch.
  EXPECT_THROW(store->add_max_block_size(200), nodara::DB_ERROR);  // no write transaction held
  EXPECT_EQ(store->get_max_block_size(), 100u);
}

// The spent-key repair applies its lists only on the chain whose genesis hash
// it names and above each list's height; on a read-only store it only logs.
TEST(LmdbBlocks, SpentKeyRepair) {
  chain_builder builder(test_support::test_seed("LmdbBlocksFixup"));
  open_store store;
  const std::vector<built_block> blocks = grow(store, builder, 3);
  const std::string genesis = lattis::hex::encode_string(blocks[0].hash.data, 32);
  const crypto::key_image missing = builder.random_pod<crypto::key_image>();
  const crypto::key_image later = builder.random_pod<crypto::key_image>();
  const std::string missing_hex = lattis::hex::encode_string(&missing, 32);
  const std::string later_hex = lattis::hex::encode_string(&later, 32);
  // The lists hold bare pointers into these strings, which must therefore stay alive and unchanged
  // while the lists are in use.
  const char* first[] = {missing_hex.c_str()};
  const char* second[] = {later_hex.c_str()};
  // Each entry is a height, its keys and their number. The chain's height is 3, so the list for 2
  // applies and the one for 3 doesn't, as the store must be strictly higher.
  const store_test::store_probe::spent_key_fixup_list lists[] = {{2, first, 1}, {3, second, 1}};

  test_support::log_capture log;
  store->fixup_spent_keys("00", lists, 2);  // another chain: nothing applies
  EXPECT_FALSE(store->has_key_image(missing));
  store->fixup_spent_keys(genesis.c_str(), lists, 2);
  EXPECT_TRUE(store->has_key_image(missing));   // height 3 is above 2
  EXPECT_FALSE(store->has_key_image(later));    // but not above 3
  EXPECT_TRUE(log.contains("Fixup: adding missing spent key <" + missing_hex + ">"));
  // Clearing the log lets the next check see just the second run, not the message of the first.
  log.clear();
  store->fixup_spent_keys(genesis.c_str(), lists, 2);  // stored already: neither logged nor written again
  EXPECT_FALSE(log.contains("Fixup: adding"));
  // A new batch can start only if the repair closed its own; the abort then discards this probe.
  EXPECT_TRUE(store->batch_start());  // no batch was left open
  store->batch_abort();
  // A repair that fails part-way keeps nothing it wrote and leaves no batch open.
  const crypto::key_image before_damage = builder.random_pod<crypto::key_image>();
  const std::string before_damage_hex = lattis::hex::encode_string(&before_damage, 32);
  // The valid key comes first so that it is handled before the bad entry fails; its absence
  // afterwards shows that the earlier write was rolled back.
  const char* damaged[] = {before_damage_hex.c_str(), "not a key image"};
  const store_test::store_probe::spent_key_fixup_list damaged_lists[] = {{0, damaged, 2}};
  EXPECT_EQ(message_of<nodara::DB_ERROR>([&] { store->fixup_spent_keys(genesis.c_str(), damaged_lists, 1); }),
            "Invalid key image in the fixup list: not a key image");
  EXPECT_FALSE(store->has_key_image(before_damage));
  EXPECT_TRUE(store->batch_start());
  store->batch_abort();
  store->fixup();  // this network's data: nothing to repair

  store.reopen(nodara::DBF_RDONLY);
  store->fixup();
  EXPECT_TRUE(log.contains("Database is opened read only - skipping fixup check"));
}

TEST(LmdbBlocks, StatisticsCountAddedBlocks) {
  chain_builder builder(test_support::test_seed("LmdbBlocksStats"));
  open_store store;
  grow(store, builder, 3);
  // The counter rises by one for each block added, not for each lookup.
  EXPECT_EQ(store->num_calls, 3u);
  test_support::log_capture log;
  store->show_stats();
  // The line break in the expected text keeps a number such as 30 from matching.
  EXPECT_TRUE(log.contains("num_calls: 3\n")) << log.text();
  store->reset_stats();
  EXPECT_EQ(store->num_calls, 0u);
}

}  // namespace
