// The non-input consensus checks of transactions and supplements (which flags
// each refusal sets, the one RingCT batch per call, one bad transaction failing
// a supplement) and the semantic check of signatures of mixed types.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/signed_transactions.h"
#include "nodara_core/tx_verification_utils.h"
#include "ringct/scalar_ops.h"
#include "support/log_capture.h"

using namespace nodara_core_test;

namespace {

struct flags {
  bool failed, too_big, invalid_input, invalid_output;
};

void expect_flags(const nodara::tx_verification_context& tvc, const flags& f, const std::string& what) {
  EXPECT_EQ(tvc.m_verification_failed, f.failed) << what;
  EXPECT_EQ(tvc.m_too_big, f.too_big) << what;
  EXPECT_EQ(tvc.m_invalid_input, f.invalid_input) << what;
  EXPECT_EQ(tvc.m_invalid_output, f.invalid_output) << what;
}

// Pads the extra field until the blob is exactly `size` bytes.
void pad_to_blob_size(nodara::transaction& tx, std::uint64_t size) {
  // Both lengths take a 3-byte varint, so the blob grows byte for byte.
  const std::size_t start = 20000;
  tx.extra.assign(start, 0);
  tx.invalidate_caches();
  const std::uint64_t base = nodara::get_transaction_blob_size(tx);
  tx.extra.assign(start + (size - base), 0);
  tx.invalidate_caches();
  ASSERT_EQ(nodara::get_transaction_blob_size(tx), size);
}

class NonInputConsensus : public testing::Test {};

TEST_F(NonInputConsensus, EachRuleRefusesWithItsFlags) {
  struct tx_case {
    std::string name;
    std::function<nodara::transaction()> make;
    std::uint8_t hf;
    bool passes;
    flags expected;
  };
  const std::vector<tx_case> cases = {
      {"valid bulletproof+ transaction", [] { return make_signed_tx(rct::RctBulletproofPlus).tx; }, 15, true, {}},
      {"valid simple Borromean transaction", [] { return make_signed_tx(rct::RctSimple).tx; }, 7, true, {}},
      {"version 1 at hard fork 3", [] { return v1_tx(); }, 3, true, {}},
      {"version 2 at hard fork 3", [] { return make_signed_tx(rct::RctSimple).tx; }, 3, false,
       {true, false, false, false}},
      {"version 0",
       [] {
         nodara::transaction tx = v1_tx();
         tx.version = 0;
         return tx;
       },
       3, false, {true, false, false, false}},
      {"larger than the largest transaction",
       [] {
         nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
         tx.extra.assign(nodara::get_max_tx_size(), 0);
         return tx;
       },
       15, false, {true, true, false, false}},
      {"no inputs (core semantics)",
       [] {
         nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
         tx.vin.clear();
         return tx;
       },
       15, false, {true, false, true, false}},
      {"a key image used twice (core semantics)",
       [] {
         nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
         std::get<nodara::txin_to_key>(tx.vin[1]).k_image = std::get<nodara::txin_to_key>(tx.vin[0]).k_image;
         return tx;
       },
       15, false, {true, false, true, false}},
      // The chain's output rules name their reason only; the false result is
      // the failure.
      {"bulletproofs before version 8 (chain output rules)",
       [] { return make_signed_tx(rct::RctBulletproof).tx; }, 7, false, {false, false, false, true}},
      {"plain outputs at hard fork 16 (chain output rules)",
       [] { return make_signed_tx(rct::RctBulletproofPlus).tx; }, 16, false,
       {true, false, false, true}},
      {"unbalanced amounts (RingCT semantics)",
       [] {
         nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
         tx.rct_signatures.txnFee += 1;
         return tx;
       },
       15, false, {true, false, true, false}},
  };
  for (const tx_case& c : cases) {
    nodara::tx_verification_context tvc;
    const nodara::transaction tx = c.make();
    EXPECT_EQ(nodara::ver_non_input_consensus(tx, tvc, c.hf), c.passes) << c.name;
    expect_flags(tvc, c.expected, c.name);
  }
}

// From hard fork 8 a weight equal to the limit passes and one more is too big;
// before 8 the limit does not apply.
TEST_F(NonInputConsensus, WeightLimitFromVersion8) {
  const std::uint64_t limit = (nodara::get_min_block_weight(15) >> 1) - 600;
  ASSERT_EQ(limit, 149400u);
  nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
  pad_to_blob_size(tx, limit);
  ASSERT_EQ(nodara::get_transaction_weight(tx), limit);
  nodara::tx_verification_context at_limit;
  EXPECT_TRUE(nodara::ver_non_input_consensus(tx, at_limit, 15));
  expect_flags(at_limit, {}, "at the limit");

  pad_to_blob_size(tx, limit + 1);
  nodara::tx_verification_context above;
  EXPECT_FALSE(nodara::ver_non_input_consensus(tx, above, 15));
  expect_flags(above, {true, true, false, false}, "one above the limit");

  nodara::transaction borromean = make_signed_tx(rct::RctSimple).tx;
  pad_to_blob_size(borromean, limit + 1);
  nodara::tx_verification_context before_8;
  EXPECT_TRUE(nodara::ver_non_input_consensus(borromean, before_8, 7));
}

// The supplement's proofs are checked; a second check at the version recorded is
// skipped (a proof spoiled in between goes unnoticed), one at another version runs.
TEST_F(NonInputConsensus, SupplementIsCheckedOncePerVersion) {
  nodara::pool_supplement ps;
  for (int i = 0; i < 3; ++i) {
    nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
    ps.txs_by_txid[nodara::get_transaction_hash(tx)] = {tx, {}};
  }
  nodara::tx_verification_context tvc;
  EXPECT_TRUE(nodara::ver_non_input_consensus(ps, tvc, 15));
  EXPECT_EQ(ps.nic_verified_hf_version, 15);

  // A proof spoiled after the check goes unnoticed at the same version: skipped.
  // At another version the checks run again: version 14 refuses Bulletproofs+,
  // and the recorded version stays.
  rct::BulletproofPlus& proof = ps.txs_by_txid.begin()->second.first.rct_signatures.p.bulletproofs_plus[0];
  proof.r1 = rct::sc::add(proof.r1, rct::identityKey);
  EXPECT_TRUE(nodara::ver_non_input_consensus(ps, tvc, 15));
  nodara::tx_verification_context at_14;
  EXPECT_FALSE(nodara::ver_non_input_consensus(ps, at_14, 14));
  EXPECT_TRUE(at_14.m_invalid_output);
  EXPECT_EQ(ps.nic_verified_hf_version, 15);
}

TEST_F(NonInputConsensus, OneBadTransactionFailsTheWholeSupplement) {
  nodara::pool_supplement ps;
  for (int i = 0; i < 3; ++i) {
    nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
    if (i == 1) tx.rct_signatures.txnFee += 1;  // its commitments no longer balance
    ps.txs_by_txid[nodara::get_transaction_hash(tx)] = {tx, {}};
  }
  nodara::tx_verification_context tvc;
  EXPECT_FALSE(nodara::ver_non_input_consensus(ps, tvc, 15));
  expect_flags(tvc, {true, false, true, false}, "bad supplement");
  EXPECT_EQ(ps.nic_verified_hf_version, nodara::pool_supplement::no_version);

  // A refused range proof fails the batch the same way.
  nodara::pool_supplement spoiled;
  nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
  rct::BulletproofPlus& proof = tx.rct_signatures.p.bulletproofs_plus[0];
  proof.d1 = rct::sc::add(proof.d1, rct::identityKey);
  spoiled.txs_by_txid[nodara::get_transaction_hash(tx)] = {tx, {}};
  nodara::tx_verification_context refused;
  EXPECT_FALSE(nodara::ver_non_input_consensus(spoiled, refused, 15));
  expect_flags(refused, {true, false, true, false}, "refused proof");
}

TEST_F(NonInputConsensus, EmptySupplementPassesAndRecords) {
  nodara::pool_supplement ps;
  nodara::tx_verification_context tvc;
  EXPECT_TRUE(nodara::ver_non_input_consensus(ps, tvc, 16));
  EXPECT_EQ(ps.nic_verified_hf_version, 16);
}

class MixedRctSemantics : public NonInputConsensus {};

// No range proof is checked: the first signature's proof carries a scalar its verifier
// would refuse first thing, so a check would show in the log.
TEST_F(MixedRctSemantics, NonCanonicalProofsAndUnknownTypesAreRefusedBeforeAnyProof) {
  const rct::rctSig good = rct_test::build({rct::RctBulletproofPlus, {1000}, {900}, 100, 3}).rv;
  rct::rctSig unchecked = good;
  unchecked.p.bulletproofs_plus[0].r1 = rct_test::plus_order(unchecked.p.bulletproofs_plus[0].r1);
  struct sig_case {
    std::string name;
    std::function<void(rct::rctSig&)> spoil;
    std::string message;
  };
  const std::vector<sig_case> cases = {
      {"two proofs", [](rct::rctSig& rv) { rv.p.bulletproofs_plus.push_back(rv.p.bulletproofs_plus[0]); },
       "Bulletproof_plus does not have canonical form"},
      {"17 commitments", [](rct::rctSig& rv) { rv.p.bulletproofs_plus[0].V.resize(17, rv.p.bulletproofs_plus[0].V[0]); },
       "Bulletproof_plus does not have canonical form"},
      {"no proof of a bulletproof type",
       [](rct::rctSig& rv) {
         rv.type = rct::RctClsag;
         rv.p.bulletproofs_plus.clear();
       },
       "Bulletproof does not have canonical form"},
      {"type 7", [](rct::rctSig& rv) { rv.type = 7; }, "Unknown rct type: 7"},
      {"type 0", [](rct::rctSig& rv) { rv.type = rct::RctNone; }, "Unexpected Null rctSig type"},
  };
  for (const sig_case& c : cases) {
    rct::rctSig bad = good;
    c.spoil(bad);
    test_support::log_capture log;
    EXPECT_FALSE(nodara::ver_mixed_rct_semantics({&unchecked, &bad})) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
    EXPECT_FALSE(log.contains("Input scalar not in range")) << c.name;
  }
  EXPECT_TRUE(nodara::ver_mixed_rct_semantics({}));
}

// A full-type signature met after several batched ones is verified first: its
// failure ends the check before the batch reaches the range-proof verifier (whose
// refusal of the spoiled proof would show in the log).
TEST_F(MixedRctSemantics, FullAndSimpleBorromeanAreVerifiedAsMet) {
  rct::rctSig bpp = rct_test::build({rct::RctBulletproofPlus, {1000}, {900}, 100, 3}).rv;
  rct::rctSig full = rct_test::build({rct::RctFull, {1000}, {900}, 100, 3}).rv;
  const rct::rctSig simple = rct_test::build({rct::RctSimple, {1000}, {900}, 100, 3}).rv;
  EXPECT_TRUE(nodara::ver_mixed_rct_semantics({&bpp, &bpp, &full, &simple}));

  full.p.rangeSigs[0].asig.ee = rct::skGen();
  bpp.p.bulletproofs_plus[0].r1 = rct_test::plus_order(bpp.p.bulletproofs_plus[0].r1);
  test_support::log_capture log;
  EXPECT_FALSE(nodara::ver_mixed_rct_semantics({&bpp, &bpp, &full}));
  EXPECT_TRUE(log.contains("rct signature semantics check failed: type full"));
  EXPECT_FALSE(log.contains("Input scalar not in range"));
}

}  // namespace
