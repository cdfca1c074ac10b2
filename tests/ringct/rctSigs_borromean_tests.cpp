// Borromean range proofs: proofs we make verify here and in the independent model, the
// table of powers of H, every member of a proof matters, and malformed proofs are
// refused cleanly.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/rctOps.h"
#include "ringct/rctSigs_borromean.h"
#include "ringct/rct_sigs_test_util.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

using namespace rct_test;

namespace {

std::string range_line(const rct::key& C, const rct::rangeSig& proof) {
  line l("range");
  l << C;
  for (const rct::key& k : proof.Ci) l << k;
  for (const rct::key& k : proof.asig.s0) l << k;
  for (const rct::key& k : proof.asig.s1) l << k;
  l << proof.asig.ee;
  return l.str();
}

}  // namespace

TEST(Borromean, PowersOfTwoHDoubleFromH) {
  EXPECT_TRUE(rct::equalKeys(rct::powersOfTwoH[0], rct::H));
  for (int i = 1; i < 64; ++i)
    EXPECT_TRUE(rct::equalKeys(rct::powersOfTwoH[i], rct::addKeys(rct::powersOfTwoH[i - 1], rct::powersOfTwoH[i - 1])))
        << i;
}

// Amounts 0, 1, 2^64 - 1 and a random one: the commitment opens to the amount with the
// returned mask, the proof verifies here and in the model, and fails for any other C.
TEST(Borromean, RangeProofsVerifyHereAndInTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("Borromean.RangeProofsVerifyHereAndInTheModel");
  std::vector<std::string> lines;
  for (kvl_amount amount : {kvl_amount(0), kvl_amount(1), ~kvl_amount(0), kvl_amount(rng())}) {
    rct::key C, mask;
    const rct::rangeSig proof = rct::proveRangeBorromean(C, mask, amount);
    EXPECT_TRUE(rct::equalKeys(C, rct::commitAmount(mask, amount))) << amount;
    EXPECT_TRUE(rct::verRange(C, proof)) << amount;
    EXPECT_FALSE(rct::verRange(rct::commitAmount(mask, amount + 1), proof)) << amount;
    lines.push_back(range_line(C, proof));
  }
  for (bool accepted : model_verdicts(lines)) EXPECT_TRUE(accepted);
}

// Changing any scalar of the signature, or swapping two bit commitments, makes it fail.
TEST(Borromean, EveryMemberMatters) {
  rct::key C, mask;
  const rct::rangeSig proof = rct::proveRangeBorromean(C, mask, 0x0123456789abcdefULL);
  ASSERT_TRUE(rct::verRange(C, proof));
  rct::rangeSig bad = proof;
  bad.asig.ee = flipped(bad.asig.ee, 3);
  EXPECT_FALSE(rct::verRange(C, bad));
  for (int i = 0; i < 64; ++i) {
    for (rct::key64 rct::boroSig::*member : {&rct::boroSig::s0, &rct::boroSig::s1}) {
      bad = proof;
      (bad.asig.*member)[i] = flipped((bad.asig.*member)[i], 1);
      EXPECT_FALSE(rct::verRange(C, bad)) << i;
    }
  }
  bad = proof;
  std::swap(bad.Ci[0], bad.Ci[1]);  // the sum still matches C; the rings do not
  EXPECT_FALSE(rct::verRange(C, bad));
}

TEST(Borromean, UndecodablePointsAreRefused) {
  rct::key C, mask;
  const rct::rangeSig proof = rct::proveRangeBorromean(C, mask, 42);
  for (int i : {0, 17, 63}) {
    rct::rangeSig bad = proof;
    bad.Ci[i] = not_a_point();
    test_support::log_capture log;
    bool verdict = true;
    EXPECT_NO_THROW(verdict = rct::verRange(C, bad));
    EXPECT_FALSE(verdict);
    EXPECT_TRUE(log.contains("point conv failed")) << log.text();
  }
  // A P2 entry that does not decode fails even when every P1 entry decodes.
  rct::key64 P2;
  for (int i = 0; i < 64; ++i) rct::subKeys(P2[i], proof.Ci[i], rct::powersOfTwoH[i]);
  EXPECT_TRUE(rct::verifyBorromean(proof.asig, proof.Ci, P2));
  P2[63] = not_a_point();
  test_support::log_capture log;
  EXPECT_FALSE(rct::verifyBorromean(proof.asig, proof.Ci, P2));
  EXPECT_TRUE(log.contains("point conv failed"));
}

// The plain Borromean signature over rings of unrelated keys, each ring signed at a
// random member.
TEST(Borromean, SignatureOverArbitraryRings) {
  std::mt19937_64 rng = test_support::seeded_rng("Borromean.SignatureOverArbitraryRings");
  rct::key64 x, P1, P2;
  rct::amountBits known;
  for (int i = 0; i < 64; ++i) {
    known[i] = static_cast<std::uint32_t>(rng() & 1);
    rct::key& mine = known[i] ? P2[i] : P1[i];
    rct::key& other = known[i] ? P1[i] : P2[i];
    rct::skpkGen(x[i], mine);
    other = rct::pkGen();
  }
  const rct::boroSig sig = rct::genBorromean(x, P1, P2, known);
  EXPECT_TRUE(rct::verifyBorromean(sig, P1, P2));
  std::swap(P1[5], P2[5]);
  EXPECT_FALSE(rct::verifyBorromean(sig, P1, P2));
}

// Proofs the model made with its own nonces verify here, and only for their own C.
TEST(Borromean, ModelProofsVerify) {
  std::size_t seen = 0;
  for (const auto& f : model_signatures(test_support::test_seed("Borromean.ModelProofsVerify"))) {
    if (f[0] != "range") continue;
    std::size_t pos = 2;
    const rct::key C = k(f[pos++]);
    rct::rangeSig proof;
    for (rct::key& key : proof.Ci) key = k(f[pos++]);
    for (rct::key& key : proof.asig.s0) key = k(f[pos++]);
    for (rct::key& key : proof.asig.s1) key = k(f[pos++]);
    proof.asig.ee = k(f[pos++]);
    EXPECT_TRUE(rct::verRange(C, proof)) << "amount " << f[1];
    EXPECT_FALSE(rct::verRange(rct::addKeys(C, rct::H), proof)) << "amount " << f[1];
    ++seen;
  }
  EXPECT_EQ(seen, 4u);
}
