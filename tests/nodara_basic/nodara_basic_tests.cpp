/*
 * Checks how transactions and blocks start out, reset and copy, with the focus on their cached
 * hashes and sizes. A cached value counts only while its flag is set: the set_ calls store the
 * value and raise the flag, and copying, resetting or invalidating decides which flags survive.
 * Random samples supply realistic content, and serialised blobs serve to compare the content of a
 * copy with its source.
 */
#include <gtest/gtest.h>

#include <variant>

#include "nodara_basic/nodara_basic.h"
#include "support/seeded_random.h"
#include "nodara_basic/sample_transactions.h"

namespace {

using nodara::block;
using nodara::transaction;

// A recognisable hash with the same byte throughout, so tests can tell which stored value has
// travelled.
crypto::hash filled_hash(unsigned char byte) {
  crypto::hash h;
  for (auto& b : h.data) b = byte;
  return h;
}

TEST(ChainTypes, DefaultTransactionIsAnEmptyVersionOne) {
  const transaction tx;
  EXPECT_EQ(tx.version, 1u);
  EXPECT_EQ(tx.unlock_time, 0u);
  EXPECT_TRUE(tx.vin.empty() && tx.vout.empty() && tx.extra.empty() && tx.signatures.empty());
  EXPECT_EQ(tx.rct_signatures.type, 0);
  EXPECT_FALSE(tx.is_hash_valid() || tx.is_prunable_hash_valid() || tx.is_blob_size_valid());
  EXPECT_FALSE(tx.pruned);
  EXPECT_EQ(tx.prefix_size.load(), 0u);
  EXPECT_EQ(tx.unprunable_size.load(), 0u);

  // A default-constructed std::variant holds its first alternative, so this pins txin_gen as the
  // first in the list.
  const nodara::txin_variant in;
  ASSERT_TRUE(std::holds_alternative<nodara::txin_gen>(in));
  EXPECT_EQ(std::get<nodara::txin_gen>(in).height, 0u);
}

// reset() returns the version to 1, empties the lists and drops the hash flag, but of the RingCT
// data it clears just the type. The fee, output keys and prunable part stay in memory, so code
// that reuses a transaction must go by the type.
TEST(ChainTypes, ResetClearsTheTypeButLeavesOtherRingCtMembers) {
  auto rng = test_support::seeded_rng("ChainTypes.ResetClearsTheTypeButLeavesOtherRingCtMembers");
  transaction tx = sample::rct_transaction(rng, rct::RctClsag, 2, 2, 3);
  tx.set_hash(filled_hash(1));
  tx.pruned = true;
  tx.prefix_size = 10;
  // Copied before the reset, since the later comparisons need the old members.
  const rct::rctSig before = tx.rct_signatures;
  tx.reset();
  EXPECT_EQ(tx.version, 1u);
  EXPECT_TRUE(tx.vin.empty() && tx.vout.empty() && tx.extra.empty());
  EXPECT_EQ(tx.rct_signatures.type, 0);
  EXPECT_EQ(tx.rct_signatures.txnFee, before.txnFee);
  EXPECT_EQ(tx.rct_signatures.outPk, before.outPk);
  EXPECT_EQ(tx.rct_signatures.p, before.p);
  EXPECT_FALSE(tx.is_hash_valid());
  EXPECT_FALSE(tx.pruned);
  EXPECT_EQ(tx.prefix_size.load(), 0u);
}

// The three flags are independent: a copy has a cache marked valid exactly when its source had.
// The table sets them one at a time, together and not at all.
TEST(ChainTypes, CopiesKeepExactlyTheValidCaches) {
  struct cache_case {
    bool hash, prunable, size;
  };
  const cache_case cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {true, true, true},
                              {false, false, false}};
  auto rng = test_support::seeded_rng("ChainTypes.CopiesKeepExactlyTheValidCaches");
  for (const auto& c : cases) {
    transaction source = sample::rct_transaction(rng, rct::RctBulletproofPlus, 1, 2, 2);
    // Writing the member directly leaves its flag clear; set_hash below is what makes a value
    // valid.
    source.hash = filled_hash(7);  // stale values behind clear flags must not travel as valid
    source.prunable_hash = filled_hash(8);
    source.blob_size = 99;
    if (c.hash) source.set_hash(filled_hash(1));
    if (c.prunable) source.set_prunable_hash(filled_hash(2));
    if (c.size) source.set_blob_size(1234);
    // These two sizes have no flag in this test and are expected in the copy in every case, even
    // when no cache is valid.
    source.prefix_size = 11;
    source.unprunable_size = 22;

    const transaction constructed(source);
    transaction assigned;
    assigned = source;
    // The cast gives both pointers one type, which the braced list needs for its element type to
    // be deduced.
    for (const transaction* copy : {&constructed, const_cast<const transaction*>(&assigned)}) {
      EXPECT_EQ(copy->is_hash_valid(), c.hash);
      EXPECT_EQ(copy->is_prunable_hash_valid(), c.prunable);
      EXPECT_EQ(copy->is_blob_size_valid(), c.size);
      if (c.hash) {
        EXPECT_EQ(copy->hash, filled_hash(1));
      }
      if (c.prunable) {
        EXPECT_EQ(copy->prunable_hash, filled_hash(2));
      }
      if (c.size) {
        EXPECT_EQ(copy->blob_size, 1234u);
      }
      EXPECT_EQ(copy->prefix_size.load(), 11u);
      EXPECT_EQ(copy->unprunable_size.load(), 22u);
      EXPECT_EQ(sample::to_blob(*copy), sample::to_blob(source));
    }
  }
}

// Assigning a transaction to itself must not empty its lists along the way, so the blob is
// compared with one taken before. The cache flags are dropped, so cached values have to be set
// again afterwards.
TEST(ChainTypes, SelfAssignmentKeepsContentAndDropsCaches) {
  auto rng = test_support::seeded_rng("ChainTypes.SelfAssignmentKeepsContentAndDropsCaches");
  transaction tx = sample::v1_transaction(rng, 2, 2, 3);
  const std::string blob = sample::to_blob(tx);
  tx.set_hash(filled_hash(1));
  tx.set_prunable_hash(filled_hash(2));
  tx.set_blob_size(blob.size());
  // Going through a reference makes the self-assignment one that the compiler need not recognise
  // as such.
  transaction& alias = tx;
  tx = alias;
  EXPECT_EQ(sample::to_blob(tx), blob);
  EXPECT_FALSE(tx.is_hash_valid() || tx.is_prunable_hash_valid() || tx.is_blob_size_valid());
}

TEST(ChainTypes, BlockCopyCarriesItsHashOnlyWhenValid) {
  auto rng = test_support::seeded_rng("ChainTypes.BlockCopyCarriesItsHashOnlyWhenValid");
  block source = sample::random_block(rng, 2);
  // This marks a cache of the inner miner transaction, not of the block. The copy must carry it
  // although the block's own hash is not valid.
  source.miner_tx.set_blob_size(5);
  {
    const block copy(source);
    EXPECT_FALSE(copy.is_hash_valid());
    EXPECT_TRUE(copy.miner_tx.is_blob_size_valid());
    EXPECT_FALSE(copy.miner_tx.is_hash_valid());
    EXPECT_EQ(copy.tx_hashes, source.tx_hashes);
  }
  source.set_hash(filled_hash(9));
  const block copy(source);
  EXPECT_TRUE(copy.is_hash_valid());
  EXPECT_EQ(copy.hash, filled_hash(9));

  const block fresh;
  EXPECT_FALSE(fresh.is_hash_valid());
  EXPECT_EQ(fresh.prev_id, crypto::null_hash);
  // The OR is zero only if both versions are zero.
  EXPECT_EQ(fresh.major_version | fresh.minor_version, 0);
  EXPECT_EQ(fresh.timestamp + fresh.nonce, 0u);
  EXPECT_TRUE(fresh.tx_hashes.empty());
}

// invalidate_caches() has to clear the flags together, so each is raised first; a default
// transaction would pass without the call doing anything.
TEST(ChainTypes, InvalidateCachesClearsAllThreeFlags) {
  transaction tx;
  tx.set_hash(filled_hash(1));
  tx.set_prunable_hash(filled_hash(2));
  tx.set_blob_size(3);
  tx.invalidate_caches();
  EXPECT_FALSE(tx.is_hash_valid() || tx.is_prunable_hash_valid() || tx.is_blob_size_valid());
}

}  // namespace
