// Bulletproof+ proving and batch verification: proofs of every padded size verify alone
// and in batches, every field matters, malformed proofs are refused with their reasons
// (alone and inside a batch), and the prover refuses bad input.
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rct_sigs_test_util.h"
#include "ringct/scalar_ops.h"
#include "support/seeded_random.h"

using namespace rct_test;

namespace {

// 2^64 - 1, the largest amount that a 64-bit range proof can cover.
constexpr std::uint64_t MAX_AMOUNT = std::numeric_limits<std::uint64_t>::max();

// The amounts and masks stay with the proof so that a test can recompute the commitments that V
// must hold.
struct proven {
  std::vector<std::uint64_t> amounts;
  rct::keyV masks;
  rct::BulletproofPlus proof;
};

// Draws one random mask per amount, so two calls with the same amounts give different commitments
// as well as different proofs.
proven prove(const std::vector<std::uint64_t>& amounts) {
  proven p{amounts, rct::keyV(amounts.size()), {}};
  for (rct::key& mask : p.masks) mask = rct::skGen();
  p.proof = rct::bulletproof_plus_PROVE(amounts, p.masks);
  return p;
}

// Proofs of 1, 2, 3, 4 and 16 amounts, with the extreme amounts among them; made once.
const std::vector<proven>& good_proofs() {
  // A function-local static is built on first use and then shared by the tests, which saves
  // proving again. Their order is relied on: index 1 is the two-amount proof, index 4 the one of
  // sixteen, and the table of rounds below follows it. A test that spoils a proof must copy it
  // first.
  static const std::vector<proven> proofs = [] {
    std::vector<proven> out;
    out.push_back(prove({0}));
    out.push_back(prove({1, MAX_AMOUNT}));
    out.push_back(prove({MAX_AMOUNT, 0, 123456789}));
    out.push_back(prove({5, 6, 7, 8}));
    std::vector<std::uint64_t> sixteen;
    // The amounts are 0, 1000003, 2000006 and so on, with the maximum in place of the eighth.
    for (std::uint64_t i = 0; i < 16; ++i) sixteen.push_back(i == 7 ? MAX_AMOUNT : i * 1000003);
    out.push_back(prove(sixteen));
    return out;
  }();
  return proofs;
}

// The base for the refusal cases: its two commitments and seven rounds give V[1], L[6] and R[6]
// something to refer to.
const rct::BulletproofPlus& two_amount_proof() { return good_proofs()[1].proof; }

// refused means that the call returned false and logged a reason; thrown means that a
// runtime_error left it.
enum class outcome { refused, thrown };

// spoil changes a copy of a good proof in place. log_text is a part of the log that must appear,
// and it is not read for thrown cases.
struct refusal_case {
  const char* name;
  std::function<void(rct::BulletproofPlus&)> spoil;
  outcome expected;
  const char* log_text;  // for refused
};

// The verdict and the log of verifying `batch`; `thrown` when an exception left the call.
struct verdict {
  // When the call throws, the assignment to accepted does not take place, so it stays false and a
  // thrown case counts as not accepted too.
  bool accepted = false;
  bool threw = false;
  std::string log;
};

// The log is captured from before the call, and its text is read after an exception too. Another
// type of exception than runtime_error is not caught and fails the test. The batch holds plain
// pointers, so the proofs must outlive the call.
verdict verify(const std::vector<const rct::BulletproofPlus*>& batch) {
  test_support::log_capture log;
  verdict v;
  try {
    v.accepted = rct::bulletproof_plus_VERIFY(batch);
  } catch (const std::runtime_error&) {
    v.threw = true;
  }
  v.log = log.text();
  return v;
}

// Random points that decode, so a proof built from them can be refused for its shape and not for
// an encoding.
rct::keyV points(std::size_t n) {
  rct::keyV out(n);
  for (rct::key& k : out) k = rct::pkGen();
  return out;
}

// The kind of failure matters as much as the failure: a case that should be refused fails here if
// it throws, and also if the log gives another reason.
void expect_outcome(const refusal_case& c, const verdict& v, const std::string& where) {
  EXPECT_FALSE(v.accepted) << c.name << where;
  if (c.expected == outcome::thrown) {
    EXPECT_TRUE(v.threw) << c.name << where;
  } else {
    EXPECT_FALSE(v.threw) << c.name << where;
    EXPECT_NE(v.log.find(c.log_text), std::string::npos) << c.name << where << ": " << v.log;
  }
}

}  // namespace

TEST(BulletproofPlus, ProofsOfEverySizeVerifyAloneAndTogether) {
  std::vector<const rct::BulletproofPlus*> all;
  // A proof takes log2(64 * M) rounds, with M the number of amounts padded to a power of two. One
  // amount gives 64 and 6 rounds, two give 128 and 7, three are padded to four and give 256 and 8,
  // and sixteen give 1024 and 10.
  const std::size_t rounds[] = {6, 7, 8, 8, 10};
  for (std::size_t i = 0; i < good_proofs().size(); ++i) {
    const proven& p = good_proofs()[i];
    SCOPED_TRACE(testing::Message() << p.amounts.size() << " amounts");
    EXPECT_EQ(p.proof.L.size(), rounds[i]);
    EXPECT_EQ(p.proof.R.size(), rounds[i]);
    ASSERT_EQ(p.proof.V.size(), p.amounts.size());
    // V holds the commitments divided by 8.
    for (std::size_t j = 0; j < p.amounts.size(); ++j)
      EXPECT_EQ(hex(rct::scalarmult8(p.proof.V[j])), hex(rct::commitAmount(p.masks[j], p.amounts[j])));
    EXPECT_TRUE(rct::bulletproof_plus_VERIFY(p.proof));
    // The pointers stay good after the loop because the proofs live in the static vector.
    all.push_back(&p.proof);
  }
  // The three forms agree, on a batch whose largest proof sets the generator count.
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(all));
  std::vector<rct::BulletproofPlus> copies;
  for (const auto* p : all) copies.push_back(*p);
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(copies));
  // s1 + 1 is still a reduced scalar, so the proof passes the range check and fails in the
  // equation. One bad proof among five must sink the whole batch.
  copies[2].s1 = rct::sc::add(copies[2].s1, rct::identityKey);
  EXPECT_FALSE(rct::bulletproof_plus_VERIFY(copies));
  // The weights differ each time; the answer does not.
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(all));
  // An empty batch is accepted: there is no proof in it that could fail. A caller that needs at
  // least one proof has to check that itself.
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(std::vector<const rct::BulletproofPlus*>{}));
}

// The three calls go through the overloads for an integer, for vectors of keys and for a single
// key. V depends on the amount and the mask alone and so must agree, while A and d1 take in fresh
// randomness and must differ, or two proofs would share their blinding.
TEST(BulletproofPlus, FreshRandomnessSameCommitments) {
  const rct::key mask = rct::skGen();
  const rct::BulletproofPlus one = rct::bulletproof_plus_PROVE(std::uint64_t(77), mask);
  const rct::BulletproofPlus two = rct::bulletproof_plus_PROVE(rct::keyV{rct::amountToKey(77)}, rct::keyV{mask});
  const rct::BulletproofPlus three = rct::bulletproof_plus_PROVE(rct::amountToKey(77), mask);
  EXPECT_EQ(one.V, two.V);
  EXPECT_EQ(one.V, three.V);
  EXPECT_NE(hex(one.A), hex(two.A));
  EXPECT_NE(hex(one.d1), hex(two.d1));
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(std::vector<rct::BulletproofPlus>{one, two, three}));
}

// An amount key of 2^64 or more is a valid scalar, so it is proven, but only its low
// 64 bits enter the argument: the proof does not verify.
TEST(BulletproofPlus, AmountsOutsideTheRangeGiveProofsThatFail) {
  // Byte 8 holds the bits 64 to 71, so setting it to 1 gives 2^64, whose low 64 bits are all zero.
  // The argument is then made for 0 while the commitment is to 2^64.
  rct::key big = rct::zeroKey;
  big.bytes[8] = 1;  // 2^64
  EXPECT_FALSE(rct::bulletproof_plus_VERIFY(rct::bulletproof_plus_PROVE(big, rct::skGen())));
  // Now 2^64 + 5, next to an amount in range: one bad amount spoils the joint proof.
  big.bytes[0] = 5;
  EXPECT_FALSE(rct::bulletproof_plus_VERIFY(rct::bulletproof_plus_PROVE(rct::keyV{rct::amountToKey(3), big},
                                                                        rct::keyV{rct::skGen(), rct::skGen()})));
}

TEST(BulletproofPlus, ProverRefusals) {
  // The group order is the smallest value that is not a reduced scalar, so it tests the exact edge
  // of the input check.
  const rct::key l = rct::groupOrderKey;
  const rct::key m = rct::skGen();
  // The order of the checks shows in the messages: sizes are compared before emptiness, and sv is
  // checked before gamma, so (l, l) is reported as sv. The integer form words its size mismatch
  // with v instead of sv. Seventeen amounts are one more than a proof can hold.
  expect_errors({
      {[&] { rct::bulletproof_plus_PROVE(rct::keyV{rct::identityKey}, rct::keyV{}); },
       "Incompatible sizes of sv and gamma"},
      {[&] { rct::bulletproof_plus_PROVE(rct::keyV{}, rct::keyV{m}); }, "Incompatible sizes of sv and gamma"},
      {[&] { rct::bulletproof_plus_PROVE(rct::keyV{}, rct::keyV{}); }, "sv is empty"},
      {[&] { rct::bulletproof_plus_PROVE(l, m); }, "Invalid sv input"},
      {[&] { rct::bulletproof_plus_PROVE(l, l); }, "Invalid sv input"},
      {[&] { rct::bulletproof_plus_PROVE(std::uint64_t(1), l); }, "Invalid gamma input"},
      {[&] { rct::bulletproof_plus_PROVE(std::vector<std::uint64_t>(17, 1), rct::keyV(17, m)); },
       "sv/gamma are too large"},
      {[&] { rct::bulletproof_plus_PROVE(std::vector<std::uint64_t>{1, 2}, rct::keyV{m}); },
       "Incompatible sizes of v and gamma"},
      {[&] { rct::bulletproof_plus_PROVE(std::vector<std::uint64_t>{}, rct::keyV{}); }, "sv is empty"},
  });
}

// Each way of spoiling a proof, on the proof alone and inside a batch of good proofs:
// refused with the reason, or (a point that does not decode) thrown.
TEST(BulletproofPlus, Refusals) {
  // A random valid point decodes, so the failure has to come from the verification equation.
  const auto valid = [](rct::key& k) { k = rct::pkGen(); };
  const auto undecodable = [](rct::key& k) { k = not_a_point(); };
  // Adding one keeps the scalar reduced, which again leaves the equation to find the fault.
  const auto plus_one = [](rct::key& k) { k = rct::sc::add(k, rct::identityKey); };
  // Adding the group order keeps the value modulo l, so the equation alone would still hold. The
  // range check has to refuse it, or one proof would have several encodings.
  const auto plus_l = [](rct::key& k) { k = plus_order(k); };
  using P = rct::BulletproofPlus;
  std::vector<refusal_case> cases;
  // The accessors are functions because a pointer to member cannot name an element such as L[6].
  // The scalars below are plain members and need no more than that.
  const auto point_fields = std::vector<std::pair<const char*, std::function<rct::key&(P&)>>>{
      {"V[0]", [](P& p) -> rct::key& { return p.V[0]; }},   {"V[1]", [](P& p) -> rct::key& { return p.V[1]; }},
      {"A", [](P& p) -> rct::key& { return p.A; }},         {"A1", [](P& p) -> rct::key& { return p.A1; }},
      {"B", [](P& p) -> rct::key& { return p.B; }},         {"L[0]", [](P& p) -> rct::key& { return p.L[0]; }},
      {"L[6]", [](P& p) -> rct::key& { return p.L[6]; }},   {"R[0]", [](P& p) -> rct::key& { return p.R[0]; }},
      {"R[6]", [](P& p) -> rct::key& { return p.R[6]; }}};
  // The lambdas capture by value, so each stored case owns its accessor and does not refer to the
  // loop variable.
  for (const auto& field : point_fields) {
    cases.push_back({field.first, [=](P& p) { valid(field.second(p)); }, outcome::refused, "Verification failure"});
    cases.push_back({field.first, [=](P& p) { undecodable(field.second(p)); }, outcome::thrown, ""});
  }
  const auto scalar_fields = std::vector<std::pair<const char*, rct::key P::*>>{
      {"r1", &P::r1}, {"s1", &P::s1}, {"d1", &P::d1}};
  for (const auto& field : scalar_fields) {
    const auto member = field.second;
    cases.push_back({field.first, [=](P& p) { plus_one(p.*member); }, outcome::refused, "Verification failure"});
    cases.push_back({field.first, [=](P& p) { plus_l(p.*member); }, outcome::refused, "Input scalar not in range"});
  }
  // Replaces V, L and R with random points and leaves the other fields as they were. 17
  // commitments are padded to 32, and 64 * 32 = 2^11 calls for 11 rounds.
  const auto many = [](std::size_t commitments, std::size_t rounds) {
    return [=](P& p) {
      p.V = points(commitments);
      p.L = points(rounds);
      p.R = points(rounds);
    };
  };
  // The good proof has two commitments and seven rounds. Taking one commitment away calls for 6
  // rounds, and adding a third pads to four and calls for 8, so both no longer fit the 7 present.
  // With 17 commitments and 10 rounds the log must still name the limit of 16, not the size.
  const std::vector<refusal_case> shapes = {
      {"one more round", [](P& p) { p.L.push_back(rct::pkGen()), p.R.push_back(rct::pkGen()); }, outcome::refused,
       "Proof is not the expected size"},
      {"one round less", [](P& p) { p.L.pop_back(), p.R.pop_back(); }, outcome::refused,
       "Proof is not the expected size"},
      {"L longer than R", [](P& p) { p.L.push_back(rct::pkGen()); }, outcome::refused, "Mismatched L and R sizes"},
      {"no rounds", [](P& p) { p.L.clear(), p.R.clear(); }, outcome::refused, "Empty proof"},
      {"no commitments", [](P& p) { p.V.clear(); }, outcome::refused, "V does not have at least one element"},
      {"one commitment", [](P& p) { p.V.pop_back(); }, outcome::refused, "Proof is not the expected size"},
      {"three commitments", [](P& p) { p.V.push_back(rct::pkGen()); }, outcome::refused,
       "Proof is not the expected size"},
      // More commitments than the generator tables serve, shaped to pass every other
      // check: refused before any table is read.
      {"17 commitments", many(17, 11), outcome::refused, "V has more than 16 elements"},
      {"32 commitments", many(32, 11), outcome::refused, "V has more than 16 elements"},
      {"33 commitments", many(33, 11), outcome::refused, "V has more than 16 elements"},
      {"17 commitments, 10 rounds", many(17, 10), outcome::refused, "V has more than 16 elements"},
  };
  cases.insert(cases.end(), shapes.begin(), shapes.end());

  // The smallest and the largest good proof, of 6 and 10 rounds, surround the spoiled one of 7. A
  // check that looked only at the first, the last or the longest proof of a batch would miss it.
  const P& first = good_proofs()[0].proof;
  const P& last = good_proofs()[4].proof;
  for (const refusal_case& c : cases) {
    // A fresh copy for each case, so that the changes do not pile up or reach the shared proofs.
    P spoiled = two_amount_proof();
    c.spoil(spoiled);
    expect_outcome(c, verify({&spoiled}), " alone");
    expect_outcome(c, verify({&first, &spoiled, &last}), " in a batch");
  }
}

// Random batches of good proofs and proofs with one spoiled field: accepted exactly when
// every proof is good.
TEST(BulletproofPlus, BatchAcceptedExactlyWhenEveryProofIs) {
  std::mt19937_64 rng = test_support::seeded_rng("BulletproofPlus.BatchAcceptedExactlyWhenEveryProofIs");
  for (int round = 0; round < 12; ++round) {
    // Between one and six proofs, drawn with repetition, so the same proof may stand in a batch
    // more than once.
    const std::size_t size = 1 + rng() % 6;
    std::vector<rct::BulletproofPlus> batch;
    bool all_good = true;
    for (std::size_t i = 0; i < size; ++i) {
      rct::BulletproofPlus p = good_proofs()[rng() % good_proofs().size()].proof;
      // About one proof in four is spoiled, so both batches that are good throughout and batches
      // with several bad proofs can come up.
      if (rng() % 4 == 0) {
        all_good = false;
        // The three changes keep the points decodable and the scalar reduced. The verifier
        // therefore answers false instead of throwing, and its answer can be compared with
        // all_good directly.
        switch (rng() % 3) {
          case 0: p.d1 = rct::sc::add(p.d1, rct::identityKey); break;
          case 1: p.L[rng() % p.L.size()] = rct::pkGen(); break;
          default: p.V[0] = rct::pkGen(); break;
        }
      }
      batch.push_back(p);
    }
    EXPECT_EQ(rct::bulletproof_plus_VERIFY(batch), all_good) << "round " << round;
  }
}
