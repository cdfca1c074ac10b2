// RingCT signature construction through the software key device: signatures of every
// type verify with the node's verifiers, amounts decode back, the type, the proof
// groups and the placeholders follow the construction settings, bad arguments are
// refused with their texts, and the secrets construction makes stay in locked memory
// and are gone afterwards, on failure too.
//
// The range proofs are real: construction proves with the built-in provers and the
// checks verify with the built-in verifiers.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/page_book.h"

#include "device/device_default.h"
#include "mlocker.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_amounts.h"
#include "ringct/rctSigs_bulletproof_wrappers.h"
#include "ringct/rctSigs_construction.h"
#include "ringct/rctSigs_verify.h"
#include "ringct/rct_verify_test_util.h"

using namespace rct_test;

namespace {

// The provers in force are put back after each test (one test watches them).
class RctConstruction : public testing::Test {
 protected:
  void TearDown() override { rct::set_range_proof_provers_for_test(m_built_in); }

  hw::core::device_default m_dev;
  const rct::range_proof_provers m_built_in = rct::get_range_proof_provers();
};

// The inputs of one construction, with real members and decoys.
struct tx_case {
  rct::key message = rct::skGen();
  rct::ctkeyV in_sk;
  rct::keyV destinations, amount_keys;
  std::vector<kvl_amount> in_amounts, out_amounts;
  kvl_amount fee = 0;
  rct::ctkeyM rings;  // per input
  std::vector<unsigned int> index;

  tx_case(std::vector<kvl_amount> ins, std::vector<kvl_amount> outs, kvl_amount fee_, std::size_t ring_size = 3)
      : in_amounts(ins), out_amounts(outs), fee(fee_) {
    for (std::size_t i = 0; i < ins.size(); ++i) {
      ring_case r(ring_size, static_cast<std::uint32_t>((i + 2) % ring_size), ins[i]);
      in_sk.push_back(r.in_sk);
      rings.push_back(r.pubs);
      index.push_back(r.index);
    }
    for (std::size_t i = 0; i < outs.size(); ++i) {
      destinations.push_back(rct::pkGen());
      amount_keys.push_back(rct::skGen());
    }
  }

  rct::rctSig simple(const rct::RCTConfig& config, hw::device& dev, rct::ctkeyV& out_sk) const {
    return rct::genRctSimple(message, in_sk, destinations, in_amounts, out_amounts, fee, rings, amount_keys, index,
                             out_sk, config, dev);
  }
  rct::rctSig simple(const rct::RCTConfig& config, hw::device& dev) const {
    rct::ctkeyV out_sk;
    return simple(config, dev, out_sk);
  }

  // The full type's ring: member m holds every input's m-th ring entry.
  rct::ctkeyM full_ring() const {
    rct::ctkeyM ring(rings[0].size(), rct::ctkeyV(rings.size()));
    for (std::size_t i = 0; i < rings.size(); ++i)
      for (std::size_t m = 0; m < rings[i].size(); ++m) ring[m][i] = rings[i][m];
    return ring;
  }
  std::vector<kvl_amount> amounts_with_fee() const {
    std::vector<kvl_amount> a = out_amounts;
    a.push_back(fee);
    return a;
  }
};

bool simple_verifies(const rct::rctSig& rv) {
  return rct::verRctSemanticsSimple(rv) && rct::verRctNonSemanticsSimple(rv);
}

// The amount counts of a signature's range proofs, in order.
std::vector<std::size_t> proof_groups(const rct::rctSig& rv) {
  std::vector<std::size_t> out;
  for (const rct::Bulletproof& p : rv.p.bulletproofs) out.push_back(p.V.size());
  for (const rct::BulletproofPlus& p : rv.p.bulletproofs_plus) out.push_back(p.V.size());
  return out;
}

// The commitments the proofs cover (V times 8), in order.
rct::keyV proven_commitments(const rct::rctSig& rv) {
  rct::keyV out;
  for (const rct::Bulletproof& p : rv.p.bulletproofs)
    for (const rct::key& v : p.V) out.push_back(rct::scalarmult8(v));
  for (const rct::BulletproofPlus& p : rv.p.bulletproofs_plus)
    for (const rct::key& v : p.V) out.push_back(rct::scalarmult8(v));
  return out;
}

const struct {
  rct::RCTConfig config;
  std::uint8_t type;
} every_simple_type[] = {
    {{rct::RangeBorromean, 0}, rct::RctSimple},
    {{rct::RangeBulletproofGrouped, 1}, rct::RctBulletproof},
    {{rct::RangeBulletproofGrouped, 2}, rct::RctBulletproofCompact},
    {{rct::RangeBulletproofPadded, 3}, rct::RctClsag},
    {{rct::RangeBulletproofSingle, 4}, rct::RctBulletproofPlus},
};

rct::key sum_of_masks(const rct::ctkeyV& sk) {
  rct::keyV masks;
  for (const rct::ctkey& k : sk) masks.push_back(k.mask);
  return sc_sum(masks);
}

}  // namespace

// Every simple type: it verifies, every amount and mask decodes back, the pseudo
// outputs sit where the type keeps them and the amount encoding is the type's.
TEST_F(RctConstruction, EverySimpleTypeVerifiesAndDecodes) {
  for (const auto& c : every_simple_type) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type));
    const tx_case tx({5000, 7000, 123}, {4000, 8000, 100}, 23);
    rct::ctkeyV out_sk;
    const rct::rctSig rv = tx.simple(c.config, m_dev, out_sk);
    EXPECT_EQ(rv.type, c.type);
    EXPECT_TRUE(simple_verifies(rv));
    EXPECT_EQ(rv.txnFee, 23u);
    EXPECT_EQ(hex(rv.message), hex(tx.message));
    const bool borromean = c.type == rct::RctSimple;
    EXPECT_EQ(rv.pseudoOuts.size(), borromean ? 3u : 0u);
    EXPECT_EQ(rv.p.pseudoOuts.size(), borromean ? 0u : 3u);
    EXPECT_EQ(rv.p.CLSAGs.size(), rct::is_rct_clsag(c.type) ? 3u : 0u);
    EXPECT_EQ(rv.p.MGs.size(), rct::is_rct_clsag(c.type) ? 0u : 3u);
    ASSERT_EQ(out_sk.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
      rct::key mask;
      EXPECT_EQ(rct::decodeRctSimple(rv, tx.amount_keys[i], i, mask, m_dev), tx.out_amounts[i]);
      EXPECT_EQ(hex(mask), hex(out_sk[i].mask));
      EXPECT_EQ(hex(rv.outPk[i].dest), hex(tx.destinations[i]));
      // Types 4 to 6 carry no mask; type 3 keeps the old encoding despite its Bulletproofs.
      EXPECT_EQ(rct::equalKeys(rv.ecdhInfo[i].mask, rct::zeroKey), compact_amounts(c.type));
    }
    // The range proofs cover exactly the output commitments.
    if (c.type != rct::RctSimple) {
      rct::keyV outputs;
      for (const rct::ctkey& out : rv.outPk) outputs.push_back(out.mask);
      EXPECT_EQ(proven_commitments(rv), outputs);
    }
  }
}

TEST_F(RctConstruction, FullTypeVerifiesAndDecodesWhateverTheConfig) {
  const tx_case tx({9000}, {4000, 4500}, 500, 4);
  for (const rct::RCTConfig config : {rct::RCTConfig{0, 0}, rct::RCTConfig{3, 4}}) {
    rct::ctkeyV out_sk;
    const rct::rctSig rv = rct::genRct(tx.message, tx.in_sk, tx.destinations, tx.amounts_with_fee(), tx.full_ring(),
                                       tx.amount_keys, tx.index[0], out_sk, config, m_dev);
    EXPECT_EQ(rv.type, rct::RctFull);
    EXPECT_EQ(rv.txnFee, 500u);
    EXPECT_TRUE(rct::verRct(rv, true));
    EXPECT_TRUE(rct::verRct(rv, false));
    for (unsigned i = 0; i < 2; ++i) {
      rct::key mask;
      EXPECT_EQ(rct::decodeRct(rv, tx.amount_keys[i], i, mask, m_dev), tx.out_amounts[i]);
      EXPECT_EQ(hex(mask), hex(out_sk[i].mask));
    }
  }
  // Without the extra amount the fee is 0, and then the amounts must balance without it.
  const tx_case nofee({8500}, {4000, 4500}, 0, 4);
  rct::ctkeyV out_sk;
  const rct::rctSig rv = rct::genRct(nofee.message, nofee.in_sk, nofee.destinations, nofee.out_amounts,
                                     nofee.full_ring(), nofee.amount_keys, nofee.index[0], out_sk, {0, 0}, m_dev);
  EXPECT_EQ(rv.txnFee, 0u);
  EXPECT_TRUE(rct::verRct(rv, false));
}

// Amounts are not compared at construction; amounts that do not balance, also ones that
// would balance modulo 2^64, give a signature the balance check refuses.
TEST_F(RctConstruction, UnbalancedAmountsFailVerification) {
  const struct {
    std::vector<kvl_amount> ins, outs;
    kvl_amount fee;
  } cases[] = {
      {{1000}, {900}, 50},
      {{1}, {~kvl_amount(0), 2}, 0},
      {{~kvl_amount(0), 2}, {0}, 1},
  };
  for (const auto& c : cases) {
    const tx_case tx(c.ins, c.outs, c.fee);
    for (const auto& t : every_simple_type) {
      const rct::rctSig rv = tx.simple(t.config, m_dev);
      EXPECT_FALSE(rct::verRctSemanticsSimple(rv)) << int(t.type);
    }
  }
}

// One input: its pseudo output's mask is the sum of the output masks.
TEST_F(RctConstruction, OneInputPseudoMaskIsTheOutputMaskSum) {
  const tx_case tx({10000}, {3000, 3000, 3900}, 100, 2);
  for (const auto& t : every_simple_type) {
    rct::ctkeyV out_sk;
    const rct::rctSig rv = tx.simple(t.config, m_dev, out_sk);
    const rct::keyV& pseudo = t.type == rct::RctSimple ? rv.pseudoOuts : rv.p.pseudoOuts;
    EXPECT_EQ(hex(pseudo[0]), hex(rct::commitAmount(sum_of_masks(out_sk), 10000))) << int(t.type);
  }
}

TEST_F(RctConstruction, TypeFollowsTheConfig) {
  const struct {
    rct::RCTConfig config;
    int type;  // -1: refused
    const char* error;
  } cases[] = {
      {{0, 9}, rct::RctSimple, ""},   {{-3, -1}, rct::RctSimple, ""},       {{1, 0}, rct::RctBulletproofPlus, ""},
      {{1, 1}, rct::RctBulletproof, ""}, {{2, 2}, rct::RctBulletproofCompact, ""}, {{3, 3}, rct::RctClsag, ""},
      {{7, 4}, rct::RctBulletproofPlus, ""}, {{1, 5}, -1, "Unsupported BP version: 5"},
      {{2, -1}, -1, "Unsupported BP version: -1"},
  };
  const tx_case tx({600}, {500}, 100, 2);
  for (const auto& c : cases) {
    if (c.type < 0) {
      expect_errors({{[&] { tx.simple(c.config, m_dev); }, c.error}});
    } else {
      EXPECT_EQ(tx.simple(c.config, m_dev).type, c.type) << c.config.range_proof_kind << "/" << c.config.bp_version;
    }
  }
}

// Outputs per proof: grouped by powers of two up to 16, one each, or all in one.
TEST_F(RctConstruction, ProofGroupsFollowTheKind) {
  const struct {
    std::int32_t kind;
    std::size_t outputs;
    std::vector<std::size_t> groups;
  } cases[] = {
      {rct::RangeBulletproofGrouped, 11, {8, 2, 1}}, {rct::RangeBulletproofGrouped, 16, {16}},
      {rct::RangeBulletproofGrouped, 17, {16, 1}},   {rct::RangeBulletproofSingle, 3, {1, 1, 1}},
      {rct::RangeBulletproofPadded, 3, {3}},         {5, 2, {1, 1}},
  };
  for (const auto& c : cases) {
    for (std::int32_t bp_version : {3, 4}) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", outputs " << c.outputs << ", bp " << bp_version);
      const tx_case tx({1000 * c.outputs + 7}, std::vector<kvl_amount>(c.outputs, 1000), 7, 2);
      const rct::rctSig rv = tx.simple({c.kind, bp_version}, m_dev);
      EXPECT_EQ(proof_groups(rv), c.groups);
      EXPECT_EQ(bp_version == 4 ? rv.p.bulletproofs_plus.size() : rv.p.bulletproofs.size(), c.groups.size());
      EXPECT_TRUE(simple_verifies(rv));
    }
  }
}

// Fake-construction mode: placeholder proofs and CLSAGs of the real sizes; MLSAGs stay
// real.
TEST_F(RctConstruction, FakeModePlaceholders) {
  m_dev.set_mode(hw::device::TRANSACTION_CREATE_FAKE);
  const tx_case tx({1000}, {900}, 100, 4);
  rct::ctkeyV out_sk;
  const rct::rctSig rv = tx.simple({rct::RangeBulletproofPadded, 4}, m_dev, out_sk);
  ASSERT_EQ(rv.p.bulletproofs_plus.size(), 1u);
  const rct::BulletproofPlus& bpp = rv.p.bulletproofs_plus[0];
  EXPECT_EQ(bpp.V, rct::keyV(1, rct::identityKey));
  EXPECT_EQ(bpp.L, rct::keyV(6, rct::identityKey));
  EXPECT_EQ(bpp.R, rct::keyV(6, rct::identityKey));
  EXPECT_EQ(hex(bpp.A), hex(rct::identityKey));
  EXPECT_EQ(hex(bpp.d1), hex(rct::identityKey));
  EXPECT_EQ(hex(rv.outPk[0].mask), hex(rct::zeroCommit(900)));
  EXPECT_EQ(hex(out_sk[0].mask), hex(rct::identityKey));
  ASSERT_EQ(rv.p.CLSAGs.size(), 1u);
  EXPECT_EQ(rv.p.CLSAGs[0].s, rct::keyV(4, rct::identityKey));
  EXPECT_EQ(hex(rv.p.CLSAGs[0].I), hex(rct::identityKey));
  EXPECT_EQ(hex(rv.p.CLSAGs[0].D), hex(rct::identityKey));
  EXPECT_EQ(hex(rv.p.CLSAGs[0].c1), hex(rct::identityKey));

  const rct::rctSig mlsag = tx.simple({rct::RangeBulletproofGrouped, 2}, m_dev);
  EXPECT_EQ(rct::n_bulletproof_amounts(mlsag.p.bulletproofs), 1u);
  EXPECT_TRUE(rct::verRctNonSemanticsSimple(mlsag));

  // Placeholder sizes follow the amount count: 6 + ceil(log2 n) rounds.
  for (const auto& [n, rounds] : std::map<std::size_t, std::size_t>{{0, 6}, {1, 6}, {2, 7}, {3, 8}, {4, 8}, {9, 10}, {16, 10}}) {
    rct::keyV C, masks;
    const rct::Bulletproof bp = rct::placeholderBulletproof(std::vector<std::uint64_t>(n, 5), C, masks);
    EXPECT_EQ(bp.L.size(), rounds) << n;
    EXPECT_EQ(bp.V.size(), n);
    EXPECT_EQ(C.size(), n);
    for (const rct::key& c : C) EXPECT_EQ(hex(rct::scalarmult8(c)), hex(rct::zeroCommit(5)));
  }
}

TEST_F(RctConstruction, ProofOfAGroupNeedsAKeyPerAmount) {
  const tx_case tx({1000}, {900}, 100);
  rct::keyV C, masks;
  expect_errors({{[&] { rct::proveRangeBulletproof(C, masks, {1, 2}, lattis::span<const rct::key>(tx.amount_keys.data(), 1), m_dev); },
                  "Invalid amounts/sk sizes"}});
}

TEST_F(RctConstruction, SimpleRefusals) {
  const tx_case tx({1000, 2000}, {2900}, 100, 3);
  rct::ctkeyV out_sk;
  auto with = [&](auto change, rct::RCTConfig config = {rct::RangeBulletproofPadded, 3}) {
    return [&, change, config] {
      tx_case t = tx;
      change(t);
      t.simple(config, m_dev, out_sk);
    };
  };
  expect_errors({
      // Checked first, whatever else is wrong.
      {with([](tx_case& t) { t.in_amounts.clear(), t.index.clear(), t.destinations.clear(); }), "Empty inamounts"},
      {with([](tx_case& t) { t.in_sk.pop_back(); }), "Different number of inamounts/inSk"},
      {with([](tx_case& t) { t.out_amounts.push_back(1); }), "Different number of amounts/destinations"},
      {with([](tx_case& t) { t.amount_keys.push_back(rct::skGen()); }), "Different number of amount_keys/destinations"},
      {with([](tx_case& t) { t.index.pop_back(); }), "Different number of index/inSk"},
      {with([](tx_case& t) { t.rings.pop_back(); }), "Different number of mixRing/inSk"},
      {with([](tx_case& t) { t.index[1] = 3; }), "Bad index into mixRing"},
      {with([](tx_case& t) { t.rings[0].clear(); }), "Bad index into mixRing"},
      {with([](tx_case& t) { t.destinations.clear(), t.amount_keys.clear(), t.out_amounts.clear(); }),
       "Empty outamounts"},
      {with([](tx_case&) {}, {1, 7}), "Unsupported BP version: 7"},
      // The signers' own checks come through: an MLSAG needs two members.
      {with([](tx_case& t) { t.rings[0].resize(1), t.index[0] = 0; }, {1, 2}), "Error! What is c if cols = 1!"},
  });
  // Without outputs the Borromean kind builds a signature that spends into the fee.
  tx_case no_outputs({1000}, {}, 1000, 2);
  EXPECT_TRUE(simple_verifies(no_outputs.simple({rct::RangeBorromean, 0}, m_dev)));
}

TEST_F(RctConstruction, FullRefusals) {
  const tx_case one({1000}, {900}, 100, 3);
  const tx_case two({1000, 1000}, {1900}, 100, 3);
  rct::ctkeyV out_sk;
  auto full = [&](const tx_case& t, std::vector<kvl_amount> amounts, rct::ctkeyM ring, rct::keyV keys,
                  unsigned index) {
    return [&, amounts, ring, keys, index] {
      rct::genRct(t.message, t.in_sk, t.destinations, amounts, ring, keys, index, out_sk, {0, 0}, m_dev);
    };
  };
  rct::ctkeyM ragged = one.full_ring();
  ragged[1].push_back(ragged[1][0]);
  expect_errors({
      {full(one, {900, 100, 1}, one.full_ring(), one.amount_keys, 2), "Different number of amounts/destinations"},
      {full(one, {}, one.full_ring(), one.amount_keys, 2), "Different number of amounts/destinations"},
      {full(one, {900}, one.full_ring(), {}, 2), "Different number of amount_keys/destinations"},
      {full(one, {900}, one.full_ring(), one.amount_keys, 3), "Bad index into mixRing"},
      {full(one, {900}, {}, one.amount_keys, 0), "Bad index into mixRing"},
      {full(one, {900}, ragged, one.amount_keys, 2), "Bad mixRing size"},
      {full(two, {1900, 100}, two.full_ring(), two.amount_keys, 0), "genRct is not suitable for 2+ rings"},
  });
}

// The forms with random rings build valid signatures around the real inputs.
TEST_F(RctConstruction, RandomRingForms) {
  const tx_case tx({3000, 4000}, {6000, 900}, 100, 1);
  rct::ctkeyV in_pk;
  for (const rct::ctkeyV& ring : tx.rings) in_pk.push_back(ring[0]);
  for (const auto& t : every_simple_type) {
    const rct::rctSig rv = rct::genRctSimple(tx.message, tx.in_sk, in_pk, tx.destinations, tx.in_amounts,
                                             tx.out_amounts, tx.amount_keys, tx.fee, 4, t.config, m_dev);
    EXPECT_TRUE(simple_verifies(rv)) << int(t.type);
    ASSERT_EQ(rv.mixRing.size(), 2u);
    EXPECT_EQ(rv.mixRing[0].size(), 5u);
    std::size_t found = 0;
    for (const rct::ctkey& member : rv.mixRing[1]) found += member == in_pk[1];
    EXPECT_EQ(found, 1u);
    EXPECT_FALSE(rv.mixRing[1][4] == in_pk[1]) << "never the last member";
  }
  const tx_case single({3000}, {2900}, 100, 1);
  const rct::rctSig full = rct::genRct(single.message, single.in_sk, {single.rings[0][0]}, single.destinations,
                                       single.amounts_with_fee(), single.amount_keys, 3, {0, 0}, m_dev);
  EXPECT_EQ(full.mixRing.size(), 4u);
  EXPECT_TRUE(rct::verRct(full, true) && rct::verRct(full, false));
  expect_errors({
      {[&] { rct::genRctSimple(tx.message, tx.in_sk, in_pk, tx.destinations, tx.in_amounts, tx.out_amounts,
                               tx.amount_keys, tx.fee, 0, {0, 0}, m_dev); },
       "Bad mixin"},
      {[&] { rct::randomMixRing(in_pk, 0); }, "Bad mixin"},
  });
}

// The independent model verifies the ring signatures construction made.
TEST_F(RctConstruction, ModelVerifiesTheRingSignatures) {
  const tx_case tx({3000, 4000}, {6000, 900}, 100, 4);
  const rct::rctSig clsag = tx.simple({rct::RangeBulletproofPadded, 4}, m_dev);
  const rct::rctSig mlsag = tx.simple({rct::RangeBorromean, 0}, m_dev);
  const rct::key clsag_message = rct::get_pre_mlsag_hash(clsag);
  const rct::key mlsag_message = rct::get_pre_mlsag_hash(mlsag);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 2; ++i) {
    lines.push_back(clsag_line(clsag_message, clsag.p.CLSAGs[i], clsag.mixRing[i], clsag.p.pseudoOuts[i]));
    lines.push_back(mlsag_simple_line(mlsag_message, mlsag.p.MGs[i], mlsag.mixRing[i], mlsag.pseudoOuts[i]));
  }
  // A pseudo output swapped between inputs must fail in the model too.
  lines.push_back(clsag_line(clsag_message, clsag.p.CLSAGs[0], clsag.mixRing[0], clsag.p.pseudoOuts[1]));

  // The full type's one MLSAG over the input and the balancing row.
  const tx_case single({3000}, {2000, 900}, 100, 3);
  rct::ctkeyV out_sk;
  const rct::rctSig full = rct::genRct(single.message, single.in_sk, single.destinations, single.amounts_with_fee(),
                                       single.full_ring(), single.amount_keys, single.index[0], out_sk, {0, 0}, m_dev);
  line l("mlsag_full");
  l << rct::get_pre_mlsag_hash(full) << full.mixRing.size() << std::size_t(1);
  for (const rct::ctkeyV& member : full.mixRing) l << member[0].dest;
  for (const rct::ctkeyV& member : full.mixRing) l << member[0].mask;
  l << full.outPk.size() << full.outPk[0].mask << full.outPk[1].mask << rct::scalarmultH(rct::amountToKey(100));
  for (const rct::keyV& column : full.p.MGs[0].ss) l << column;
  l << full.p.MGs[0].cc << full.p.MGs[0].II;
  lines.push_back(l.str());
  EXPECT_EQ(model_verdicts(lines), (std::vector<bool>{true, true, true, true, false, true}));
}

namespace {

using test_support::page_book;

// The software device, noting whether the unencrypted amount records and output masks
// it receives lie in locked pages, and how many locked values exist while it signs.
class watching_device : public hw::core::device_default {
 public:
  int encodes = 0, unlocked_encodes = 0, signs = 0;
  std::size_t baseline = 0, held_at_sign = 0;
  std::vector<std::size_t> held_at_encode;

  bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& secret, bool compact) override {
    ++encodes;
    held_at_encode.push_back(lattis::mlocker::locked_object_count() - baseline);
    if (!page_book::holds(&unmasked, sizeof unmasked)) ++unlocked_encodes;
    return device_default::ecdhEncode(unmasked, secret, compact);
  }
  bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z, const rct::key& mu_P,
                  const rct::key& mu_C, rct::key& s) override {
    ++signs;
    held_at_sign = lattis::mlocker::locked_object_count() - baseline;
    return device_default::clsag_sign(c, a, p, z, mu_P, mu_C, s);
  }
};

// Records where the prover found the masks it was given, and how many locked values
// existed beyond the baseline, before proving with the built-in prover.
bool masks_locked = true;
std::size_t prove_baseline = 0;
std::vector<std::size_t> held_at_prove;
rct::Bulletproof locked_masks_bp(const std::vector<std::uint64_t>& amounts, const rct::keyV& masks) {
  masks_locked = masks_locked && page_book::holds(masks.data(), masks.size() * sizeof(rct::key));
  held_at_prove.push_back(lattis::mlocker::locked_object_count() - prove_baseline);
  return rct::bulletproof_PROVE(amounts, masks);
}

}  // namespace

TEST_F(RctConstruction, SecretsAreLockedAndReleased) {
  page_book::locked.clear();
  lattis::mlocker::set_page_lock_functions_for_test(&page_book::lock, &page_book::unlock);
  struct restore_pages {
    ~restore_pages() { lattis::mlocker::set_page_lock_functions_for_test(nullptr, nullptr); }
  } restore;
  rct::scalarmultBase(rct::identityKey);  // the arithmetic's per-thread scratch block, made once
  rct::set_range_proof_provers_for_test({locked_masks_bp, m_built_in.bulletproof_plus});
  watching_device dev;
  const tx_case tx({3000, 4000, 5000}, {6000, 900, 5000}, 100, 3);
  for (const auto& t : every_simple_type) {
    SCOPED_TRACE(testing::Message() << "type " << int(t.type));
    dev.baseline = lattis::mlocker::locked_object_count();
    prove_baseline = dev.baseline;
    dev.encodes = dev.unlocked_encodes = dev.signs = 0;
    dev.held_at_encode.clear();
    held_at_prove.clear();
    masks_locked = true;
    EXPECT_TRUE(simple_verifies(tx.simple(t.config, dev)));
    EXPECT_EQ(dev.encodes, 3);
    EXPECT_EQ(dev.unlocked_encodes, 0) << "an unencrypted amount record outside locked memory";
    // Pages cannot tell stack neighbours apart; the count of locked values can.
    EXPECT_EQ(dev.held_at_encode, std::vector<std::size_t>(3, 2)) << "the sum of the output masks and the record";
    EXPECT_TRUE(masks_locked) << "the output masks of a proof outside locked memory";
    if (rct::is_rct_bulletproof(t.type)) {
      EXPECT_EQ(held_at_prove, std::vector<std::size_t>(held_at_prove.size(), 1)) << "the group's masks";
      EXPECT_FALSE(held_at_prove.empty());
    }
    if (rct::is_rct_clsag(t.type)) {
      EXPECT_EQ(dev.signs, 3);
      // At least the pseudo-output masks and their two sums, beside the signer's own.
      EXPECT_GE(dev.held_at_sign, 3u);
    }
    EXPECT_EQ(lattis::mlocker::locked_object_count(), dev.baseline) << "a locked temporary outlived the call";
  }

  // A ring member that is not a point stops the last input's signature: by then every
  // output mask was made; none is left in the caller's vector, nothing stays locked.
  tx_case bad = tx;
  bad.rings[2][0].dest = not_a_point();
  for (const auto& t : every_simple_type) {
    SCOPED_TRACE(testing::Message() << "type " << int(t.type));
    dev.baseline = lattis::mlocker::locked_object_count();
    rct::ctkeyV out_sk;
    EXPECT_THROW(bad.simple(t.config, dev, out_sk), std::runtime_error);
    ASSERT_EQ(out_sk.size(), 3u);
    for (const rct::ctkey& k : out_sk) EXPECT_EQ(hex(k.mask), hex(rct::zeroKey));
    EXPECT_EQ(lattis::mlocker::locked_object_count(), dev.baseline);
  }
}
