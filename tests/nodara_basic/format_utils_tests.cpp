/*
 * Checks transaction and block hashing by building each expected value a second way, with keccak
 * over slices of the serialized blob, and comparing it with what the nodara functions return.
 * Samples are drawn from a generator seeded with the test's own name, and serializing one also
 * records in it the offsets at which its blob is sliced. The transaction tests cover the plain
 * computations, the refusals and then the cached getters, while the block tests build on the miner
 * transaction's hash to reach the tree root, the hashing blob and the block id. Cache behaviour is
 * read from validity flags and from differences between two counter snapshots.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/tree_hash.h"
#include "hex.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/sample_transactions.h"
#include "support/seeded_random.h"

namespace {

using nodara::block;
using nodara::transaction;

crypto::hash keccak_of(const std::string& bytes) { return crypto::fast_hash(bytes.data(), bytes.size()); }

// Order matters: callers pass the prefix hash, then the hash of the unprunable rest, then the
// prunable hash, and the result is keccak over those 96 bytes.
crypto::hash keccak_of_triple(const crypto::hash& a, const crypto::hash& b, const crypto::hash& c) {
  std::string joined;
  // The explicit length of 32 is needed because a hash may hold zero bytes, which would end a C
  // string early.
  for (const crypto::hash* h : {&a, &b, &c}) joined.append(reinterpret_cast<const char*>(h->data), 32);
  return keccak_of(joined);
}

// The counters are running totals that earlier hashing may already have raised, so tests take one
// snapshot before and one after and compare only the differences.
struct counters {
  std::uint64_t tx_miss, tx_hit, block_miss, block_hit;
  static counters now() {
    counters c{};
    nodara::get_hash_counters(c.tx_miss, c.tx_hit, c.block_miss, c.block_hit);
    return c;
  }
};

TEST(TransactionHash, ThreeHashConstructionOverTheBlobParts) {
  auto rng = test_support::seeded_rng("TransactionHash.ThreeHashConstructionOverTheBlobParts");
  for (const transaction& tx : sample::one_of_each(rng)) {
    const std::string blob = sample::to_blob(tx);
    // Read these only after to_blob, which records them even in a const transaction. They cut the
    // blob into [0, p) for the prefix, [p, u) for the unprunable rest and [u, end) for the
    // prunable part; with p = 100 and u = 140, a 1000-byte blob splits into 100, 40 and 860 bytes.
    const std::size_t p = tx.prefix_size.load(), u = tx.unprunable_size.load();
    crypto::hash expected;
    // Version 1 has no three-part construction: its hash is keccak over the whole blob at once.
    if (tx.version == 1) {
      expected = keccak_of(blob);
    } else {
      // RctNone has no prunable part, so the null hash fills the third slot and the joined input
      // stays 96 bytes long.
      const crypto::hash prunable =
          tx.rct_signatures.type == rct::RctNone ? crypto::null_hash : keccak_of(blob.substr(u));
      expected = keccak_of_triple(keccak_of(blob.substr(0, p)), keccak_of(blob.substr(p, u - p)), prunable);
    }
    EXPECT_EQ(nodara::get_transaction_prefix_hash(tx), keccak_of(blob.substr(0, p)));
    crypto::hash computed;
    std::size_t size = 0;
    ASSERT_TRUE(nodara::calculate_transaction_hash(tx, computed, &size)) << int(tx.rct_signatures.type);
    EXPECT_EQ(computed, expected) << "version " << tx.version << " type " << int(tx.rct_signatures.type);
    EXPECT_EQ(size, blob.size());
    if (tx.version == 2 && tx.rct_signatures.type != rct::RctNone) {
      // From the blob's tail, and by writing the prunable part alone.
      const nodara::blobdata_ref view = lattis::strspan(blob);
      crypto::hash from_blob, written;
      ASSERT_TRUE(nodara::calculate_transaction_prunable_hash(tx, &view, from_blob));
      ASSERT_TRUE(nodara::calculate_transaction_prunable_hash(tx, nullptr, written));
      EXPECT_EQ(from_blob, keccak_of(blob.substr(u)));
      EXPECT_EQ(written, from_blob);
    }
  }
}

TEST(TransactionHash, RefusedComputationsCacheNothing) {
  auto rng = test_support::seeded_rng("TransactionHash.RefusedComputationsCacheNothing");
  crypto::hash h;
  // The loop variable is a copy because elements of an initializer list are const and the body has
  // to set the pruned flag.
  for (transaction tx : {sample::v1_transaction(rng, 1, 1, 2), sample::rct_transaction(rng, rct::RctClsag, 1, 1, 2)}) {
    tx.pruned = true;
    EXPECT_FALSE(nodara::calculate_transaction_hash(tx, h, nullptr));
    EXPECT_FALSE(nodara::get_transaction_hash(tx, h, nullptr));
    // A refused getter must leave the flag unset, or the next call would return a hash that was
    // never computed.
    EXPECT_FALSE(tx.is_hash_valid());
  }
  const transaction v1 = sample::v1_transaction(rng, 1, 1, 2);
  // Version 1 has no separate prunable hash. The form with an output argument reports that by
  // returning false, while the form that returns the hash can only throw.
  EXPECT_FALSE(nodara::calculate_transaction_prunable_hash(v1, nullptr, h));
  EXPECT_THROW(nodara::get_transaction_prunable_hash(v1), std::runtime_error);
  EXPECT_FALSE(v1.is_prunable_hash_valid());
  EXPECT_FALSE(nodara::get_pruned_transaction_hash(v1, crypto::null_hash, h));

  // A fresh version-2 transaction without inputs records no unprunable size.
  transaction no_inputs;
  no_inputs.version = 2;
  EXPECT_FALSE(nodara::calculate_transaction_hash(no_inputs, h, nullptr));

  // A prunable part the writer cannot lay out (mixin 2^64 - 1).
  transaction bad = sample::rct_transaction(rng, rct::RctClsag, 1, 1, 1);
  // With no offsets left, the count minus one wraps around in unsigned arithmetic: 0 - 1 gives
  // 2^64 - 1.
  std::get<nodara::txin_to_key>(bad.vin[0]).key_offsets.clear();
  EXPECT_FALSE(nodara::calculate_transaction_prunable_hash(bad, nullptr, h));
  EXPECT_THROW(nodara::get_transaction_prunable_hash(bad), std::runtime_error);
}

TEST(TransactionHash, PrunableHashBlobRules) {
  auto rng = test_support::seeded_rng("TransactionHash.PrunableHashBlobRules");
  const transaction fresh = sample::rct_transaction(rng, rct::RctBulletproofPlus, 2, 2, 3);
  ASSERT_EQ(fresh.unprunable_size.load(), 0u);
  // Unprunable size 0: the blob is ignored and the prunable part is written.
  const std::string garbage = "not a transaction";
  const nodara::blobdata_ref garbage_view = lattis::strspan(garbage);
  crypto::hash ignoring_blob, written;
  ASSERT_TRUE(nodara::calculate_transaction_prunable_hash(fresh, &garbage_view, ignoring_blob));
  ASSERT_TRUE(nodara::calculate_transaction_prunable_hash(fresh, nullptr, written));
  EXPECT_EQ(ignoring_blob, written);

  // Serializing records the unprunable size in the same const object, so from here on a blob
  // passed in is used instead of ignored. The checks above depend on running before this.
  const std::string blob = sample::to_blob(fresh);
  // One byte short of where the prunable part begins: for an unprunable size of 500 the view holds
  // 499 bytes, so there is no tail to hash and the call must fail.
  const std::string shorter = blob.substr(0, fresh.unprunable_size.load() - 1);
  const nodara::blobdata_ref short_view = lattis::strspan(shorter);
  crypto::hash h;
  EXPECT_FALSE(nodara::calculate_transaction_prunable_hash(fresh, &short_view, h));
}

TEST(TransactionHash, CachedGettersCountHitsAndMisses) {
  auto rng = test_support::seeded_rng("TransactionHash.CachedGettersCountHitsAndMisses");
  const transaction tx = sample::rct_transaction(rng, rct::RctClsag, 2, 2, 2);
  const counters before = counters::now();
  crypto::hash first, second;
  std::size_t size = 0;
  ASSERT_TRUE(nodara::get_transaction_hash(tx, first, &size));
  EXPECT_TRUE(tx.is_hash_valid() && tx.is_blob_size_valid());
  EXPECT_EQ(tx.blob_size, size);
  // This overload takes the size by reference instead of by pointer, and it is answered from the
  // same cache.
  ASSERT_TRUE(nodara::get_transaction_hash(tx, second, size));
  EXPECT_EQ(first, second);
  const crypto::hash prunable = nodara::get_transaction_prunable_hash(tx);
  EXPECT_EQ(nodara::get_transaction_prunable_hash(tx), prunable);
  const counters after = counters::now();
  EXPECT_EQ(after.tx_miss - before.tx_miss, 2u);  // the hash, the prunable hash
  // One hit comes from each repeated call. Computing the full hash does not fill the prunable
  // hash's cache, since otherwise the first prunable call would be a hit too and the count would
  // be 3.
  EXPECT_EQ(after.tx_hit - before.tx_hit, 2u);
}

TEST(TransactionHash, BlobSizeAskedOfACachedHashIsComputedOnce) {
  auto rng = test_support::seeded_rng("TransactionHash.BlobSizeAskedOfACachedHashIsComputedOnce");
  const transaction tx = sample::v1_transaction(rng, 2, 2, 2);
  // Plants a hash without a size, a state in which the hash is cached but the size still has to be
  // worked out when asked for.
  tx.set_hash(crypto::null_hash);
  std::size_t size = 0;
  crypto::hash h;
  ASSERT_TRUE(nodara::get_transaction_hash(tx, h, &size));
  EXPECT_EQ(size, sample::to_blob(tx).size());
  EXPECT_TRUE(tx.is_blob_size_valid());
  tx.blob_size = 5;  // from now on the cache answers
  ASSERT_TRUE(nodara::get_transaction_hash(tx, h, &size));
  EXPECT_EQ(size, 5u);
}

TEST(TransactionHash, PrunedTransactionHashMatchesTheFullOneAndIsCached) {
  auto rng = test_support::seeded_rng("TransactionHash.PrunedTransactionHashMatchesTheFullOneAndIsCached");
  for (std::uint8_t type : {rct::RctNone, rct::RctSimple, rct::RctBulletproofPlus}) {
    const transaction full = sample::rct_transaction(rng, type, 2, 2, 2);
    crypto::hash full_hash;
    ASSERT_TRUE(nodara::calculate_transaction_hash(full, full_hash, nullptr));
    const crypto::hash prunable =
        type == rct::RctNone ? crypto::hash{} : nodara::get_transaction_prunable_hash(full);

    transaction pruned = full;
    pruned.pruned = true;
    pruned.rct_signatures.p = rct::rctSigPrunable{};
    // Drops whatever the copy took over from the full transaction, so the hash compared below has
    // to come from the pruned form and the prunable hash passed in.
    pruned.invalidate_caches();
    crypto::hash h;
    ASSERT_TRUE(nodara::get_pruned_transaction_hash(pruned, prunable, h));
    EXPECT_EQ(h, full_hash) << int(type);
    const counters before = counters::now();
    crypto::hash cached;
    // A pruned transaction cannot compute its full hash alone, so success here, together with the
    // single hit, shows that get_pruned_transaction_hash stored its result.
    ASSERT_TRUE(nodara::get_transaction_hash(pruned, cached, nullptr));
    EXPECT_EQ(cached, full_hash);
    EXPECT_EQ(counters::now().tx_hit - before.tx_hit, 1u);
  }
}

TEST(BlockHash, TreeRootHashingBlobAndHash) {
  auto rng = test_support::seeded_rng("BlockHash.TreeRootHashingBlobAndHash");
  for (std::size_t n_tx : {0, 1, 2, 5}) {
    const block b = sample::random_block(rng, n_tx);
    crypto::hash miner_hash;
    ASSERT_TRUE(nodara::calculate_transaction_hash(b.miner_tx, miner_hash, nullptr));
    // The miner transaction is the first leaf and the listed hashes follow in block order, so the
    // sizes tried give trees of 1, 2, 3 and 6 leaves.
    std::vector<crypto::hash> all{miner_hash};
    all.insert(all.end(), b.tx_hashes.begin(), b.tx_hashes.end());
    crypto::hash root;
    crypto::tree_hash(all.data(), all.size(), root);
    EXPECT_EQ(nodara::get_tx_tree_hash(b), root);
    if (n_tx == 0) {
      EXPECT_EQ(root, miner_hash);
    }

    nodara::blobdata header;
    // The cast to the base class makes the writer emit the header fields alone, without the miner
    // transaction and the hash list.
    ASSERT_TRUE(nodara::write_binary_to_blob(static_cast<const nodara::block_header&>(b), header));
    const std::string hashing = nodara::get_block_hashing_blob(b);
    // The trailing count includes the miner transaction: with 5 listed hashes it is 6, written as
    // the single byte 0x06.
    EXPECT_EQ(hashing, header + std::string(reinterpret_cast<const char*>(root.data), 32) +
                           lattis::varint::to_string(n_tx + 1));
    crypto::hash id;
    ASSERT_TRUE(nodara::calculate_block_hash(b, id));
    // The id is not keccak of the hashing blob alone, as the blob's length goes in front as a
    // varint. A 76-byte blob, for example, is hashed with the byte 0x4c before it.
    EXPECT_EQ(id, keccak_of(lattis::varint::to_string(hashing.size()) + hashing));
    EXPECT_TRUE(b.miner_tx.is_blob_size_valid());  // the root filled the miner's caches
  }
  crypto::hash h;
  EXPECT_FALSE(nodara::get_tx_tree_hash(std::vector<crypto::hash>{}, h));
  EXPECT_THROW(nodara::get_tx_tree_hash(std::vector<crypto::hash>{}), std::runtime_error);
}

TEST(BlockHash, ParseRefusesTrailingBytesAndCachesTheHashItComputes) {
  auto rng = test_support::seeded_rng("BlockHash.ParseRefusesTrailingBytesAndCachesTheHashItComputes");
  const block source = sample::random_block(rng, 3);
  const std::string blob = nodara::make_block_blob(source);
  block b;
  // The temporary string lives until the full expression ends, so the view over it stays valid
  // during the call.
  EXPECT_FALSE(nodara::parse_and_validate_block_from_blob(lattis::strspan(blob + '\0'), b));
  EXPECT_FALSE(nodara::parse_and_validate_block_from_blob(lattis::strspan(blob.substr(0, blob.size() - 1)), b));

  ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(lattis::strspan(blob), b));
  // The form without a hash argument computes no hash, so both caches stay empty; the
  // three-argument form below fills the block's.
  EXPECT_FALSE(b.is_hash_valid());
  EXPECT_FALSE(b.miner_tx.is_hash_valid());

  crypto::hash parsed_hash;
  ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(lattis::strspan(blob), b, parsed_hash));
  EXPECT_TRUE(b.is_hash_valid());
  const counters before = counters::now();
  EXPECT_EQ(nodara::get_block_hash(b), parsed_hash);
  const counters after = counters::now();
  EXPECT_EQ(after.block_hit - before.block_hit, 1u);
  EXPECT_EQ(after.block_miss, before.block_miss);
  EXPECT_EQ(parsed_hash, nodara::get_block_hash(block(source)));
}

TEST(BlockHash, ParserRefusesABlockWhoseMinerTransactionCannotBeHashed) {
  // A version-2 miner transaction without inputs records no unprunable size,
  // so its hash, and with it the tree root, cannot be computed.
  block b;
  b.major_version = 1;
  b.miner_tx.version = 2;
  const std::string blob = nodara::make_block_blob(b);
  block parsed;
  // Parsing alone succeeds because nothing is hashed; only the request for the id makes the same
  // blob fail.
  EXPECT_TRUE(nodara::parse_and_validate_block_from_blob(lattis::strspan(blob), parsed));
  crypto::hash id;
  EXPECT_FALSE(nodara::parse_and_validate_block_from_blob(lattis::strspan(blob), parsed, id));
  EXPECT_FALSE(parsed.is_hash_valid());
  EXPECT_THROW(nodara::get_tx_tree_hash(parsed), std::runtime_error);
}

// The historic block correction. This chain's two constants are the blob hash
// of a reference block A at the historic height (nonce 0) and the computed id
// of a block B that differs from it only by its nonce (1).
block historic_block(std::uint32_t nonce) {
  block b;
  b.major_version = 1;
  b.nonce = nonce;
  b.miner_tx.version = 1;
  // The height is carried by this single miner input, so a block without it is not recognised as
  // the historic one.
  b.miner_tx.vin.push_back(nodara::txin_gen{nodara::chain_constants::HISTORIC_BLOCK_HEIGHT});
  return b;
}

TEST(BlockHash, HistoricBlockCorrection) {
  crypto::hash recorded;
  ASSERT_TRUE(lattis::hex::decode_to_buffer(recorded.data, 32, nodara::chain_constants::HISTORIC_BLOCK_ID, 64));

  const block a = historic_block(0);
  EXPECT_EQ(lattis::hex::encode_string(nodara::get_blob_hash(nodara::make_block_blob(a)).data, 32),
            nodara::chain_constants::HISTORIC_BLOCK_BLOB_HASH);
  crypto::hash id;
  ASSERT_TRUE(nodara::calculate_block_hash(a, id));
  // This is B's computed id, not A's own: A's blob hash matches the recorded one, which makes the
  // correction replace the computed value.
  EXPECT_EQ(id, recorded);

  // B computes the recorded id but its blob is not A's: refused with the zero hash.
  const block b = historic_block(1);
  EXPECT_FALSE(nodara::calculate_block_hash(b, id));
  EXPECT_EQ(id, crypto::null_hash);
  EXPECT_FALSE(nodara::get_block_hash(b, id));
  EXPECT_FALSE(b.is_hash_valid());
  // Unlike get_tx_tree_hash, this form does not throw on failure but returns the zero hash, and it
  // leaves the cache unset.
  EXPECT_EQ(nodara::get_block_hash(b), crypto::null_hash);
  EXPECT_FALSE(b.is_hash_valid());

  // Any other block at that height keeps its computed hash, as does a block
  // whose miner transaction has no single miner input.
  for (block other : {historic_block(2), historic_block(0)}) {
    if (other.nonce == 0) other.miner_tx.vin.clear();
    const std::string hashing = nodara::get_block_hashing_blob(other);
    ASSERT_TRUE(nodara::calculate_block_hash(other, id));
    EXPECT_EQ(id, keccak_of(lattis::varint::to_string(hashing.size()) + hashing));
  }

  // The parser hands the blob it holds to the correction.
  block parsed;
  crypto::hash parsed_id;
  const std::string blob = nodara::make_block_blob(a);
  ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(lattis::strspan(blob), parsed, parsed_id));
  EXPECT_EQ(parsed_id, recorded);

  // So another spelling of A (its final count cut off) keeps its computed id.
  std::string cut_off = blob;
  // A lists no transactions besides its miner's, so its blob ends with a count of zero.
  ASSERT_EQ(cut_off.back(), '\0');
  cut_off.back() = '\x80';
  ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(lattis::strspan(cut_off), parsed, parsed_id));
  EXPECT_NE(parsed_id, recorded);
  // The parsed block has the same contents as A and so the same hashing blob, but its raw bytes
  // hash differently and the correction does not apply.
  EXPECT_EQ(parsed_id, keccak_of(lattis::varint::to_string(nodara::get_block_hashing_blob(a).size()) +
                                 nodara::get_block_hashing_blob(a)));

  // B parses; its id is the zero hash the failed correction wrote.
  const std::string b_blob = nodara::make_block_blob(b);
  ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(lattis::strspan(b_blob), parsed, parsed_id));
  EXPECT_EQ(parsed_id, crypto::null_hash);
  // The parser marks the zero hash as cached, whereas get_block_hash on B above left the flag
  // unset.
  EXPECT_TRUE(parsed.is_hash_valid());
}

}  // namespace
