// Parsing transaction blobs (whole, base, prefix), the size limit and trailing
// bytes, the expansion of RingCT data the wire leaves out, the quick version
// test and the hash cache counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "ringct/rctOps.h"
#include "sample_transactions.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

namespace {

nodara::blobdata_ref view_of(const nodara::blobdata& blob) { return nodara::to_blobdata_ref(blob); }

// A secret scalar times the base point is on the curve and in its prime-order subgroup. The second
// property matters too: expansion stores a commitment divided by 8, and multiplying by 8 gives the
// same point back only inside that subgroup.
rct::key random_point() { return rct::scalarmultBase(rct::skGen()); }

// A RingCT transaction whose output keys and commitments are curve points,
// so that it expands.
nodara::transaction expandable(sample::rng_t& rng, std::uint8_t type, std::size_t n_out) {
  // Two inputs with rings of 3; only the number of outputs and the RingCT type vary between the
  // tests.
  nodara::transaction tx = sample::rct_transaction(rng, type, 2, n_out, 3);
  for (std::size_t i = 0; i < n_out; ++i) {
    // Odd outputs get a plain key and even ones a tagged key, so two or more outputs cover both
    // target kinds that carry a key.
    if (i % 2)
      tx.vout[i].target = nodara::txout_to_key{rct::rct2pk(random_point())};
    else
      tx.vout[i].target = nodara::txout_to_tagged_key{rct::rct2pk(random_point()), crypto::view_tag{7}};
    // The mask is the output's commitment. Full expansion computes V from it, so arbitrary bytes
    // here could make the expansion fail.
    tx.rct_signatures.outPk[i].mask = random_point();
  }
  return tx;
}

// A version-2 transaction without RingCT data whose blob has exactly `size`
// bytes (the extra field takes up the difference).
nodara::blobdata blob_of_size(std::size_t size) {
  nodara::transaction tx;
  tx.version = 2;
  tx.rct_signatures.type = rct::RctNone;
  // Starts with an extra field as long as the whole blob, which is too long once the other fields
  // are added, and shortens it byte by byte until the size fits. Only the few bytes of the other
  // fields have to be taken off, so few rounds are needed.
  for (std::size_t extra = size; extra > 0; --extra) {
    tx.extra.assign(extra, 0x42);
    const nodara::blobdata blob = sample::to_blob(tx);
    if (blob.size() == size) return blob;
    // The blob shrinks along with extra, so once it is below the wanted size no later round can
    // reach it. The test then fails here and gets an empty blob.
    if (blob.size() < size) break;
  }
  ADD_FAILURE() << "no blob of " << size << " bytes";
  return {};
}

TEST(TxParse, SizeLimitAppliesOnlyWhenAsked) {
  // 1000000 bytes is the largest blob accepted under the limit and one byte more is refused. The
  // same two sizes both pass when the limit is off.
  const struct {
    std::size_t size;
    bool limit;
    bool accepted;
  } cases[] = {{1000000, true, true}, {1000001, true, false}, {1000001, false, true}, {1000000, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.limit ? " limited" : " unlimited"));
    const nodara::blobdata blob = blob_of_size(c.size);
    // A new capture for each case keeps the message of a refused blob from being counted for the
    // next one.
    test_support::log_capture log;
    nodara::transaction tx, base;
    nodara::transaction_prefix prefix;
    EXPECT_EQ(nodara::parse_and_validate_tx_from_blob(view_of(blob), tx, c.limit), c.accepted);
    // The last argument asks that the base take up the whole blob. That holds here because a
    // transaction of type RctNone has no prunable part after the base.
    EXPECT_EQ(nodara::parse_and_validate_tx_base_from_blob(view_of(blob), base, c.limit, true), c.accepted);
    EXPECT_EQ(nodara::parse_and_validate_tx_prefix_from_blob(view_of(blob), prefix, c.limit), c.accepted);
    EXPECT_EQ(log.contains("Tx blob too big"), !c.accepted);
    if (c.accepted) {
      // The full parse also records the size of the blob it read in the transaction.
      EXPECT_EQ(tx.blob_size, c.size);
    }
  }
}

TEST(TxParse, TrailingBytesFailOnlyTheParsesThatTakeTheWholeBlob) {
  auto rng = test_support::seeded_rng("TxParse.TrailingBytes");
  for (const nodara::transaction& sample_tx :
       {expandable(rng, rct::RctClsag, 2), expandable(rng, rct::RctBulletproofPlus, 3),
        sample::v1_transaction(rng, 2, 2, 2)}) {
    nodara::blobdata blob = sample::to_blob(sample_tx);
    ASSERT_FALSE(blob.empty());
    // One surplus byte is enough: the full parse has to end exactly at the end of the blob, while
    // the prefix parse stops after the prefix and ignores the rest.
    blob.push_back('\0');
    test_support::log_capture log;
    nodara::transaction tx;
    EXPECT_FALSE(nodara::parse_and_validate_tx_from_blob(view_of(blob), tx, true));
    EXPECT_TRUE(log.contains("Failed to parse transaction from blob"));
    nodara::transaction_prefix prefix;
    EXPECT_TRUE(nodara::parse_and_validate_tx_prefix_from_blob(view_of(blob), prefix, true));
    nodara::transaction base;
    // With the last argument false the base parse tolerates what follows it, which is the prunable
    // part and the surplus byte for version 2.
    EXPECT_TRUE(nodara::parse_and_validate_tx_base_from_blob(view_of(blob), base, true, false));
    if (sample_tx.version == 2) {
      // The prunable part itself is trailing data after the base.
      EXPECT_FALSE(nodara::parse_and_validate_tx_base_from_blob(view_of(blob), base, true, true));
      // The base was already filled by the accepted parse above, and after this refusal it is
      // still marked as pruned.
      EXPECT_TRUE(log.contains("Unexpected trailing data after transaction base"));
      EXPECT_TRUE(base.pruned);
    }
  }
}

TEST(TxParse, FullParseExpandsAndBaseParseLeavesThePrunablePartOut) {
  auto rng = test_support::seeded_rng("TxParse.Expansion");
  for (std::uint8_t type : {rct::RctBulletproof, rct::RctBulletproofCompact, rct::RctClsag, rct::RctBulletproofPlus}) {
    SCOPED_TRACE(int(type));
    const nodara::transaction original = expandable(rng, type, 3);
    const nodara::blobdata blob = sample::to_blob(original);
    nodara::transaction tx;
    crypto::hash h, prefix_hash;
    // This overload hands out both hashes along with the transaction. They are compared with
    // hashes computed from the original, which never went through a blob.
    ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(view_of(blob), tx, h, prefix_hash, true));
    EXPECT_EQ(h, nodara::get_transaction_hash(original));
    EXPECT_EQ(prefix_hash, nodara::get_transaction_prefix_hash(original));
    // Both branches are lvalues of the same type, so V refers to the vector inside tx and is not a
    // copy. The Bulletproof+ type keeps its proofs in a separate list.
    const rct::keyV& V = type == rct::RctBulletproofPlus ? tx.rct_signatures.p.bulletproofs_plus.at(0).V
                                                         : tx.rct_signatures.p.bulletproofs.at(0).V;
    // V has one entry per output and is not padded: 3 outputs give 3 entries, although the proof
    // covers 4 amounts.
    ASSERT_EQ(V.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      crypto::public_key key;
      ASSERT_TRUE(nodara::get_output_public_key(tx.vout[i], key));
      // The destination key is not taken from the RingCT data on the wire but filled in from the
      // output's target, tagged or plain.
      EXPECT_EQ(tx.rct_signatures.outPk[i].dest, rct::pk2rct(key));
      // V holds the commitment divided by 8, so multiplying by 8 must give the mask again.
      EXPECT_EQ(rct::scalarmult8(V[i]), tx.rct_signatures.outPk[i].mask);
    }
    EXPECT_TRUE(tx.is_blob_size_valid());
    EXPECT_EQ(tx.blob_size, blob.size());

    nodara::transaction base;
    ASSERT_TRUE(nodara::parse_and_validate_tx_base_from_blob(view_of(blob), base, true, false));
    EXPECT_TRUE(base.pruned);
    EXPECT_TRUE(base.rct_signatures.p.bulletproofs.empty());
    EXPECT_TRUE(base.rct_signatures.p.bulletproofs_plus.empty());
    EXPECT_TRUE(base.rct_signatures.p.CLSAGs.empty());
    // The base is expanded as well, but only as far as the destination keys; V belongs to the
    // range proofs, which the base does not have.
    EXPECT_EQ(base.rct_signatures.outPk.at(1).dest, tx.rct_signatures.outPk.at(1).dest);
    // Neither cache may be marked valid after a base parse: the full hash needs the prunable part,
    // and the blob also held bytes that this transaction lacks.
    EXPECT_FALSE(base.is_hash_valid());
    EXPECT_FALSE(base.is_blob_size_valid());
  }
}

TEST(TxParse, ExpansionChecksTheOneRangeProof) {
  auto rng = test_support::seeded_rng("TxParse.ExpansionChecks");
  // A proof with L of size n covers 2^(n - 6) amounts. Size 7 covers 2, too few for 3 outputs;
  // size 8 covers 4; size 10 covers 16; and 5 is below the minimum of 6. Exactly one proof is
  // accepted, so none or two are refused whatever their size.
  const struct {
    std::uint8_t type;
    std::size_t n_proofs, l_size, n_out;
    const char* failure;  // nullptr: expands
  } cases[] = {
      {rct::RctClsag, 1, 7, 3, "bad bulletproofs max outputs in tx <"},
      {rct::RctClsag, 1, 8, 3, nullptr},
      {rct::RctClsag, 1, 6, 1, nullptr},
      {rct::RctClsag, 1, 10, 16, nullptr},
      {rct::RctClsag, 1, 5, 1, "bad bulletproofs L size in tx <"},
      {rct::RctClsag, 2, 7, 2, "bad bulletproofs size in tx <"},
      {rct::RctClsag, 0, 7, 2, "bad bulletproofs size in tx <"},
      {rct::RctBulletproof, 1, 7, 3, "bad bulletproofs max outputs in tx <"},
      {rct::RctBulletproofCompact, 1, 7, 2, nullptr},
      {rct::RctBulletproofPlus, 1, 7, 3, "bad bulletproofs_plus max outputs in tx <"},
      {rct::RctBulletproofPlus, 1, 8, 3, nullptr},
      {rct::RctBulletproofPlus, 1, 5, 1, "bad bulletproofs_plus L size in tx <"},
      {rct::RctBulletproofPlus, 2, 7, 2, "bad bulletproofs_plus size in tx <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " proofs " + std::to_string(c.n_proofs) + " L " +
                 std::to_string(c.l_size) + " outputs " + std::to_string(c.n_out));
    // Expansion writes into the transaction, so each case starts from a new one.
    nodara::transaction tx = expandable(rng, c.type, c.n_out);
    auto& p = tx.rct_signatures.p;
    if (c.type == rct::RctBulletproofPlus) {
      // The added proofs are copies of the first, so the count is the only thing wrong with them.
      // With a count of 0 the list ends up empty.
      p.bulletproofs_plus.resize(c.n_proofs, p.bulletproofs_plus.at(0));
      for (auto& proof : p.bulletproofs_plus) proof.L.resize(c.l_size), proof.R.resize(c.l_size);
    } else {
      p.bulletproofs.resize(c.n_proofs, p.bulletproofs.at(0));
      for (auto& proof : p.bulletproofs) proof.L.resize(c.l_size), proof.R.resize(c.l_size);
    }
    test_support::log_capture log;
    EXPECT_EQ(nodara::expand_transaction_1(tx, false), c.failure == nullptr) << log.text();
    if (c.failure) {
      EXPECT_TRUE(log.contains(std::string("Failed to parse transaction from blob, ") + c.failure)) << log.text();
    } else {
      const rct::keyV& V = c.type == rct::RctBulletproofPlus ? p.bulletproofs_plus[0].V : p.bulletproofs[0].V;
      // A proof may cover more amounts than there are outputs: with L of size 8 and 3 outputs, V
      // still has 3 entries.
      EXPECT_EQ(V.size(), c.n_out);
    }
    // The base needs no range proof.
    EXPECT_TRUE(nodara::expand_transaction_1(tx, true));
  }
}

TEST(TxParse, ExpansionRefusesOutputsWithoutKeysAndBadCommitments) {
  auto rng = test_support::seeded_rng("TxParse.ExpansionRefusals");
  test_support::log_capture log;

  nodara::transaction tx = expandable(rng, rct::RctClsag, 2);
  // Two outputs are left with one outPk entry. The sizes are compared even for a base, because the
  // destination keys are written entry by entry.
  tx.rct_signatures.outPk.pop_back();
  EXPECT_FALSE(nodara::expand_transaction_1(tx, true));
  EXPECT_TRUE(log.contains("Failed to parse transaction from blob, bad outPk size in tx <"));

  tx = expandable(rng, rct::RctClsag, 2);
  // Output 0 keeps its key, so the message has to name output 1 as the one that stopped the
  // expansion.
  tx.vout[1].target = nodara::txout_to_scripthash{};
  EXPECT_FALSE(nodara::expand_transaction_1(tx, true));
  EXPECT_TRUE(log.contains("Failed to get output public key for output 1 in tx <"));

  // A commitment that is not a curve point is refused, not thrown.
  tx = expandable(rng, rct::RctBulletproofPlus, 2);
  // Steps the first byte until the bytes no longer decode to a curve point. About half of all
  // encodings do not, so the search ends quickly.
  crypto::public_key bad{};
  while (crypto::check_key(bad)) ++bad.data[0];
  tx.rct_signatures.outPk[1].mask = rct::pk2rct(bad);
  // The full expansion is requested because that is where the mask is used as a point, to compute
  // V.
  EXPECT_FALSE(nodara::expand_transaction_1(tx, false));

  // Version 1, miner and RingCT-less transactions have nothing to expand,
  // whatever their outputs.
  nodara::transaction v1 = sample::v1_transaction(rng, 1, 2, 1);
  // This target would stop the expansion of a RingCT transaction, so success shows that the
  // outputs of version 1 are not looked at.
  v1.vout[0].target = nodara::txout_to_scripthash{};
  EXPECT_TRUE(nodara::expand_transaction_1(v1, false));
  nodara::transaction miner = sample::miner_transaction(rng, 10, 2);
  miner.rct_signatures.type = rct::RctClsag;  // ignored for a miner transaction
  EXPECT_TRUE(nodara::expand_transaction_1(miner, false));
  nodara::transaction plain = expandable(rng, rct::RctClsag, 2);
  plain.rct_signatures.type = rct::RctNone;
  // An empty outPk beside two outputs would be a size mismatch for any type that is expanded.
  plain.rct_signatures.outPk.clear();
  EXPECT_TRUE(nodara::expand_transaction_1(plain, false));
}

// The base parse leaves a pruned transaction, whose hash cannot be computed:
// naming it in the expansion's log line must not turn the refusal of a peer's
// blob into an exception.
TEST(TxParse, BaseParseOfAnOutputWithoutKeyIsRefusedWithoutThrowing) {
  auto rng = test_support::seeded_rng("TxParse.BaseParseRefusal");
  nodara::transaction original = expandable(rng, rct::RctClsag, 2);
  original.vout[0].target = nodara::txout_to_scripthash{};
  const nodara::blobdata blob = sample::to_blob(original);
  ASSERT_FALSE(blob.empty());
  test_support::log_capture log;
  nodara::transaction base;
  // Starts as true so that the check below cannot pass unless the parser really returned false.
  bool accepted = true;
  EXPECT_NO_THROW(accepted = nodara::parse_and_validate_tx_base_from_blob(view_of(blob), base, true, false));
  EXPECT_FALSE(accepted);
  // The question mark takes the place of the hash, which a pruned transaction cannot supply.
  EXPECT_TRUE(log.contains("Failed to get output public key for output 0 in tx <?>")) << log.text();
  EXPECT_TRUE(log.contains("Failed to expand transaction data"));
  nodara::transaction full;
  EXPECT_FALSE(nodara::parse_and_validate_tx_from_blob(view_of(blob), full, true));
}

TEST(TxParse, OutputPublicKeyOfEachTargetKind) {
  crypto::public_key key{};
  // A nonzero byte makes the key differ from the cleared one in the loop, so the two are equal
  // only after the key was really copied out.
  key.data[0] = 5;
  const struct {
    nodara::txout_target_variant target;
    bool has_key;
  } cases[] = {{nodara::txout_to_key{key}, true},
               {nodara::txout_to_tagged_key{key, crypto::view_tag{1}}, true},
               {nodara::txout_to_script{}, false},
               {nodara::txout_to_scripthash{}, false}};
  for (const auto& c : cases) {
    test_support::log_capture log;
    crypto::public_key got{};
    EXPECT_EQ(nodara::get_output_public_key(nodara::tx_out{1, c.target}, got), c.has_key);
    EXPECT_EQ(got == key, c.has_key);
    if (!c.has_key) {
      EXPECT_TRUE(log.contains("Unexpected output target type found: "));
      EXPECT_TRUE(log.contains(c.target.index() == 0 ? "txout_to_script" : "txout_to_scripthash"));
    }
  }
}

TEST(TxParse, VersionTestReadsTheLeadingVarint) {
  // Versions 0 and 1 both count as version 1, and bytes after the leading varint are ignored. Each
  // byte adds 7 bits, lowest first: 80 01 is 0 + (1 << 7) = 128. Nine bytes fill 63 bits, so a
  // tenth may only add 1; with 02 the value needs 65 bits and is refused. A final zero byte after
  // a continued one, as in 80 00, is refused too, and so is empty input.
  const struct {
    // Entries that contain a zero byte are built with an explicit length, since a plain literal
    // would end at that byte.
    std::string bytes;
    int expected;  // -1: throws
  } cases[] = {
      {"", -1},
      {std::string("\x00", 1), 1},
      {"\x01", 1},
      {"\x02", 0},
      {"\x01\xff\xff", 1},
      {std::string("\x80\x00", 2), -1},
      {"\x81", 1},  // cut short: the bits so far
      {"\x82", 0},
      {"\x80\x01", 0},  // 128
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 0},  // 2^64 - 1
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", -1},  // 65 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test_support::hex(c.bytes));
    if (c.expected < 0) {
      // Caught by hand rather than with EXPECT_THROW because the text of the exception is checked
      // as well.
      try {
        nodara::is_v1_tx(c.bytes);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Internal error getting transaction version");
      }
    } else {
      EXPECT_EQ(nodara::is_v1_tx(c.bytes), c.expected == 1);
      EXPECT_EQ(nodara::is_v1_tx(view_of(c.bytes)), c.expected == 1);
    }
  }
}

TEST(TxParse, HashAfterParseIsAMissThenAHit) {
  auto rng = test_support::seeded_rng("TxParse.HashCounters");
  const nodara::transaction original = expandable(rng, rct::RctBulletproofPlus, 2);
  const nodara::blobdata blob = nodara::tx_to_blob(original);
  nodara::transaction tx;
  // This overload returns no hash and leaves the hash cache unset, so the first request below has
  // to compute it.
  ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(view_of(blob), tx, false));
  EXPECT_FALSE(tx.is_hash_valid());
  std::uint64_t misses0, hits0, b0, b1, misses1, hits1, misses2, hits2;
  // The counters also include the work of earlier tests, so only differences between readings are
  // compared. The last two values are not used here.
  nodara::get_hash_counters(misses0, hits0, b0, b1);
  const crypto::hash first = nodara::get_transaction_hash(tx);
  nodara::get_hash_counters(misses1, hits1, b0, b1);
  crypto::hash second;
  // Both getters share the cache in the transaction: the value getter filled it, and this one is
  // answered from it.
  ASSERT_TRUE(nodara::get_transaction_hash(tx, second));
  nodara::get_hash_counters(misses2, hits2, b0, b1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(misses1 - misses0, 1u);
  EXPECT_EQ(hits1 - hits0, 0u);
  EXPECT_EQ(misses2 - misses1, 0u);
  EXPECT_EQ(hits2 - hits1, 1u);
  // Hashing the original may move the counters, so it comes after the last reading.
  EXPECT_EQ(first, nodara::get_transaction_hash(original));
}

TEST(TxParse, UnhashableTransactionThrowsFromTheValueGetter) {
  nodara::transaction tx;
  tx.version = 2;
  tx.pruned = true;  // a pruned transaction has no full hash
  crypto::hash h;
  // This getter reports the failure through its result. The one returning the hash by value has no
  // such way and throws.
  EXPECT_FALSE(nodara::get_transaction_hash(tx, h));
  // Capturing starts after the first call, so the line found below was logged by the getter that
  // throws.
  test_support::log_capture log;
  EXPECT_THROW(nodara::get_transaction_hash(tx), std::runtime_error);
  EXPECT_TRUE(log.contains("Failed to calculate transaction hash"));
}

}  // namespace
