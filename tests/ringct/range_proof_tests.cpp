// Bulletproof and Bulletproof+ proving and batch verification, one table of cases run
// for both kinds: proofs of every padded size verify alone and in batches, every field
// matters, malformed proofs are refused with their reasons (alone and inside a batch),
// and the provers refuse bad input.
#include <atomic>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rct_sigs_test_util.h"
#include "ringct/scalar_ops.h"
#include "support/seeded_random.h"

using namespace rct_test;

namespace {

constexpr std::uint64_t PROOF_MAX_AMOUNT = std::numeric_limits<std::uint64_t>::max();

// A field's name for failure messages, with an accessor that returns a reference into the proof it
// is given. Writing through it changes that proof, so callers pass a copy.
template <class P>
using field = std::pair<const char*, std::function<rct::key&(P&)>>;

// What the cases need of each kind: its provers, verifiers and fields.
struct bulletproof_kind {
  using proof = rct::Bulletproof;
  template <class... Args>
  static proof prove(const Args&... args) {
    return rct::bulletproof_PROVE(args...);
  }
  // Accepts whatever the library's verifier overloads take; the tests pass a single proof, a
  // vector of proofs and a vector of pointers to proofs.
  template <class Arg>
  static bool verify(const Arg& proofs) {
    return rct::bulletproof_VERIFY(proofs);
  }
  // V[1] and L[6] exist only in proofs with at least two amounts, which have seven or more rounds.
  // The accessors do not check this, so apply the list to such a proof; Refusals uses the one with
  // two amounts, where index 6 is the last round.
  static std::vector<field<proof>> points() {
    return {{"V[0]", [](proof& p) -> rct::key& { return p.V[0]; }}, {"V[1]", [](proof& p) -> rct::key& { return p.V[1]; }},
            {"A", [](proof& p) -> rct::key& { return p.A; }},       {"S", [](proof& p) -> rct::key& { return p.S; }},
            {"T1", [](proof& p) -> rct::key& { return p.T1; }},     {"T2", [](proof& p) -> rct::key& { return p.T2; }},
            {"L[0]", [](proof& p) -> rct::key& { return p.L[0]; }}, {"L[6]", [](proof& p) -> rct::key& { return p.L[6]; }},
            {"R[0]", [](proof& p) -> rct::key& { return p.R[0]; }}, {"R[6]", [](proof& p) -> rct::key& { return p.R[6]; }}};
  }
  // Each entry must be a scalar for which adding 1 makes the proof fail. The size test spoils
  // whichever entry comes last.
  static std::vector<field<proof>> scalars() {
    return {{"taux", [](proof& p) -> rct::key& { return p.taux; }}, {"mu", [](proof& p) -> rct::key& { return p.mu; }},
            {"a", [](proof& p) -> rct::key& { return p.a; }},       {"b", [](proof& p) -> rct::key& { return p.b; }},
            {"t", [](proof& p) -> rct::key& { return p.t; }}};
  }
};

struct bulletproof_plus_kind {
  using proof = rct::BulletproofPlus;
  template <class... Args>
  static proof prove(const Args&... args) {
    return rct::bulletproof_plus_PROVE(args...);
  }
  template <class Arg>
  static bool verify(const Arg& proofs) {
    return rct::bulletproof_plus_VERIFY(proofs);
  }
  static std::vector<field<proof>> points() {
    return {{"V[0]", [](proof& p) -> rct::key& { return p.V[0]; }}, {"V[1]", [](proof& p) -> rct::key& { return p.V[1]; }},
            {"A", [](proof& p) -> rct::key& { return p.A; }},       {"A1", [](proof& p) -> rct::key& { return p.A1; }},
            {"B", [](proof& p) -> rct::key& { return p.B; }},       {"L[0]", [](proof& p) -> rct::key& { return p.L[0]; }},
            {"L[6]", [](proof& p) -> rct::key& { return p.L[6]; }}, {"R[0]", [](proof& p) -> rct::key& { return p.R[0]; }},
            {"R[6]", [](proof& p) -> rct::key& { return p.R[6]; }}};
  }
  static std::vector<field<proof>> scalars() {
    return {{"r1", [](proof& p) -> rct::key& { return p.r1; }},
            {"s1", [](proof& p) -> rct::key& { return p.s1; }},
            {"d1", [](proof& p) -> rct::key& { return p.d1; }}};
  }
};

// Keeps the amounts and masks next to the proof made from them, so that a test can recompute the
// commitments and compare them with V.
template <class Kind>
struct proven {
  std::vector<std::uint64_t> amounts;
  rct::keyV masks;
  typename Kind::proof proof;
};

template <class Kind>
proven<Kind> prove(const std::vector<std::uint64_t>& amounts) {
  // The masks vector gets one entry for each amount, because the provers refuse lists of different
  // lengths.
  proven<Kind> p{amounts, rct::keyV(amounts.size()), {}};
  for (rct::key& mask : p.masks) mask = rct::skGen();
  p.proof = Kind::prove(amounts, p.masks);
  return p;
}

// Proofs of 1, 2, 3, 4 and 16 amounts, with the extreme amounts among them; made once.
template <class Kind>
const std::vector<proven<Kind>>& good_proofs() {
  // A function-local static in a template gives one list for each kind, filled on first use. The
  // list is const and shared by the tests: they may keep pointers into it but must copy a proof
  // before spoiling it. Positions matter too, since Refusals takes entries 0, 1 and 4 and the size
  // test pairs the entries with its list of rounds.
  static const std::vector<proven<Kind>> proofs = [] {
    std::vector<proven<Kind>> out;
    out.push_back(prove<Kind>({0}));
    out.push_back(prove<Kind>({1, PROOF_MAX_AMOUNT}));
    out.push_back(prove<Kind>({PROOF_MAX_AMOUNT, 0, 123456789}));
    out.push_back(prove<Kind>({5, 6, 7, 8}));
    std::vector<std::uint64_t> sixteen;
    // Gives 0, 1000003, 2000006 and so on up to 15000045, with the largest amount in place of the
    // eighth value.
    for (std::uint64_t i = 0; i < 16; ++i) sixteen.push_back(i == 7 ? PROOF_MAX_AMOUNT : i * 1000003);
    out.push_back(prove<Kind>(sixteen));
    return out;
  }();
  return proofs;
}

// Refused means that verification returned false and logged a reason; thrown means that it ended
// in a std::runtime_error.
enum class outcome { refused, thrown };

template <class P>
struct refusal_case {
  std::string name;
  std::function<void(P&)> spoil;
  outcome expected;
  const char* log_text;  // for refused
};

struct verdict {
  bool accepted = false;
  bool threw = false;
  std::string log;
};

// The capture is set up before the verifier runs, so it holds the reason for a refusal. If the
// verifier throws, accepted keeps its initial false. Exceptions other than std::runtime_error are
// not caught here and fail the test.
template <class Kind>
verdict verify_logged(const std::vector<const typename Kind::proof*>& batch) {
  test_support::log_capture log;
  verdict v;
  try {
    v.accepted = Kind::verify(batch);
  } catch (const std::runtime_error&) {
    v.threw = true;
  }
  v.log = log.text();
  return v;
}

// Random points that all decode, so a proof filled with them is refused for its shape and not for
// its encoding.
rct::keyV points(std::size_t n) {
  rct::keyV out(n);
  for (rct::key& k : out) k = rct::pkGen();
  return out;
}

template <class Kind>
class RangeProof : public testing::Test {};

using kinds = testing::Types<bulletproof_kind, bulletproof_plus_kind>;

class kind_names {
 public:
  // The returned name becomes part of the test suite's name, and so also of the seed string in
  // BatchAcceptedExactlyWhenEveryProofIs.
  template <class T>
  static std::string GetName(int) {
    return std::is_same<T, bulletproof_kind>::value ? "Bulletproof" : "BulletproofPlus";
  }
};

}  // namespace

TYPED_TEST_SUITE(RangeProof, kinds, kind_names);

TYPED_TEST(RangeProof, ProofsOfEverySizeVerifyAloneAndTogether) {
  using proof = typename TypeParam::proof;
  std::vector<const proof*> all;
  // Each amount takes 64 = 2^6 bits and the number of amounts is padded to a power of two, so the
  // rounds are 6 plus the logarithm of the padded count. Three amounts pad to four: 64 * 4 = 2^8,
  // hence 8 rounds, the same as for four. The entries follow the order of good_proofs.
  const std::size_t rounds[] = {6, 7, 8, 8, 10};
  for (std::size_t i = 0; i < good_proofs<TypeParam>().size(); ++i) {
    const auto& p = good_proofs<TypeParam>()[i];
    SCOPED_TRACE(testing::Message() << p.amounts.size() << " amounts");
    EXPECT_EQ(p.proof.L.size(), rounds[i]);
    EXPECT_EQ(p.proof.R.size(), rounds[i]);
    // This has to stop the test on failure, because the loop below indexes V by the number of
    // amounts.
    ASSERT_EQ(p.proof.V.size(), p.amounts.size());
    // V holds the commitments divided by 8.
    for (std::size_t j = 0; j < p.amounts.size(); ++j)
      EXPECT_EQ(hex(rct::scalarmult8(p.proof.V[j])), hex(rct::commitAmount(p.masks[j], p.amounts[j])));
    EXPECT_TRUE(TypeParam::verify(p.proof));
    all.push_back(&p.proof);
  }
  // The three forms agree, on a batch whose largest proof sets the generator count.
  EXPECT_TRUE(TypeParam::verify(all));
  std::vector<proof> copies;
  for (const proof* p : all) copies.push_back(*p);
  EXPECT_TRUE(TypeParam::verify(copies));
  rct::key& spoiled = TypeParam::scalars().back().second(copies[2]);
  // Read as a scalar, the encoding of the identity point is the number 1, so this adds one to the
  // last scalar of the proof with three amounts.
  spoiled = rct::sc::add(spoiled, rct::identityKey);
  EXPECT_FALSE(TypeParam::verify(copies));
  // The weights differ each time; the answer does not.
  EXPECT_TRUE(TypeParam::verify(all));
  // An empty batch is accepted, as it holds no proof that could fail.
  EXPECT_TRUE(TypeParam::verify(std::vector<const proof*>{}));
}

TYPED_TEST(RangeProof, FreshRandomnessSameCommitments) {
  using proof = typename TypeParam::proof;
  const rct::key mask = rct::skGen();
  // The same amount and mask go through three prover overloads: an integer, lists of keys and a
  // single key. The commitments depend on these two values alone and must agree, while A and L[0]
  // also depend on randomness drawn for each proof.
  const proof one = TypeParam::prove(std::uint64_t(77), mask);
  const proof two = TypeParam::prove(rct::keyV{rct::amountToKey(77)}, rct::keyV{mask});
  const proof three = TypeParam::prove(rct::amountToKey(77), mask);
  EXPECT_EQ(one.V, two.V);
  EXPECT_EQ(one.V, three.V);
  EXPECT_NE(hex(one.A), hex(two.A));
  EXPECT_NE(hex(one.L[0]), hex(two.L[0]));
  EXPECT_TRUE(TypeParam::verify(std::vector<proof>{one, two, three}));
}

// An amount key of 2^64 or more is a valid scalar, so it is proven, but only its low
// 64 bits enter the argument: the proof does not verify.
TYPED_TEST(RangeProof, AmountsOutsideTheRangeGiveProofsThatFail) {
  rct::key big = rct::zeroKey;
  // Keys are little-endian, so byte 8 has the weight 2^(8 * 8) = 2^64.
  big.bytes[8] = 1;  // 2^64
  EXPECT_FALSE(TypeParam::verify(TypeParam::prove(big, rct::skGen())));
  // The amount is now 2^64 + 5, whose low 64 bits are 5. It is proven beside a valid 3, so one
  // amount out of range has to spoil the whole aggregated proof.
  big.bytes[0] = 5;
  EXPECT_FALSE(TypeParam::verify(
      TypeParam::prove(rct::keyV{rct::amountToKey(3), big}, rct::keyV{rct::skGen(), rct::skGen()})));
}

TYPED_TEST(RangeProof, ProverRefusals) {
  // The group order is the smallest value that is not a reduced scalar, which puts it right at the
  // edge of the range check.
  const rct::key l = rct::groupOrderKey;
  const rct::key m = rct::skGen();
  // Some inputs break two rules and fix the order of the checks: no amounts with one mask reports
  // the sizes, not the emptiness, and l for both arguments reports sv before gamma. Seventeen
  // amounts are one more than the limit of 16.
  expect_errors({
      {[&] { TypeParam::prove(rct::keyV{rct::identityKey}, rct::keyV{}); }, "Incompatible sizes of sv and gamma"},
      {[&] { TypeParam::prove(rct::keyV{}, rct::keyV{m}); }, "Incompatible sizes of sv and gamma"},
      {[&] { TypeParam::prove(rct::keyV{}, rct::keyV{}); }, "sv is empty"},
      {[&] { TypeParam::prove(l, m); }, "Invalid sv input"},
      {[&] { TypeParam::prove(l, l); }, "Invalid sv input"},
      {[&] { TypeParam::prove(std::uint64_t(1), l); }, "Invalid gamma input"},
      {[&] { TypeParam::prove(std::vector<std::uint64_t>(17, 1), rct::keyV(17, m)); }, "sv/gamma are too large"},
      {[&] { TypeParam::prove(std::vector<std::uint64_t>{1, 2}, rct::keyV{m}); }, "Incompatible sizes of v and gamma"},
      {[&] { TypeParam::prove(std::vector<std::uint64_t>{}, rct::keyV{}); }, "sv is empty"},
  });
}

// Each way of spoiling a proof, on the proof alone and inside a batch of good proofs:
// refused with the reason, or (a point that does not decode) thrown.
TYPED_TEST(RangeProof, Refusals) {
  using P = typename TypeParam::proof;
  std::vector<refusal_case<P>> cases;
  for (const auto& f : TypeParam::points()) {
    // The accessor is copied because the lambdas below capture it by value and run after the list
    // returned by points() is gone.
    const auto get = f.second;
    cases.push_back({std::string(f.first) + " another point", [=](P& p) { get(p) = rct::pkGen(); }, outcome::refused,
                     "Verification failure"});
    cases.push_back({std::string(f.first) + " undecodable", [=](P& p) { get(p) = not_a_point(); }, outcome::thrown, ""});
  }
  for (const auto& f : TypeParam::scalars()) {
    const auto get = f.second;
    cases.push_back({std::string(f.first) + " + 1", [=](P& p) { get(p) = rct::sc::add(get(p), rct::identityKey); },
                     outcome::refused, "Verification failure"});
    // Adding the group order leaves the scalar's value modulo l unchanged, so the proof's
    // equations cannot tell the two apart. Only the explicit range check can refuse it, hence the
    // different log text.
    cases.push_back({std::string(f.first) + " + l", [=](P& p) { get(p) = plus_order(get(p)); }, outcome::refused,
                     "Input scalar not in range"});
  }
  // Builds a spoiler that sets the number of commitments and rounds freely. Seventeen to 32
  // commitments pad to 32, and 64 * 32 = 2^11 calls for 11 rounds. With 10 rounds the size would
  // be wrong as well, so that case also needs the count to be checked before the size.
  const auto many = [](std::size_t commitments, std::size_t rounds) {
    return [=](P& p) {
      p.V = points(commitments);
      p.L = points(rounds);
      p.R = points(rounds);
    };
  };
  // These start from two commitments and 7 rounds. One commitment would need 6 rounds, and three,
  // padded to four, would need 8, so both give a size mismatch. Cases about the number of rounds
  // change L and R together, as otherwise the mismatch between the two would be reported instead.
  const std::vector<refusal_case<P>> shapes = {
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

  const auto& good = good_proofs<TypeParam>();
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one spoiler's changes do not reach the next case.
    P spoiled = good[1].proof;  // two amounts, 7 rounds
    c.spoil(spoiled);
    // In the batch the spoiled proof stands between good ones, and the last of these is the
    // largest, with 16 amounts. A good neighbour on either side must not hide the failure.
    for (const auto& batch : {std::vector<const P*>{&spoiled}, std::vector<const P*>{&good[0].proof, &spoiled, &good[4].proof}}) {
      const std::string where = batch.size() == 1 ? " alone" : " in a batch";
      const verdict v = verify_logged<TypeParam>(batch);
      EXPECT_FALSE(v.accepted) << c.name << where;
      EXPECT_EQ(v.threw, c.expected == outcome::thrown) << c.name << where;
      if (c.expected == outcome::refused) {
        EXPECT_NE(v.log.find(c.log_text), std::string::npos) << c.name << where << ": " << v.log;
      }
    }
  }
}

// Random batches of good proofs and proofs with one spoiled field: accepted exactly when
// every proof is good.
TYPED_TEST(RangeProof, BatchAcceptedExactlyWhenEveryProofIs) {
  using P = typename TypeParam::proof;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  // The suite name contains the kind, so Bulletproof and BulletproofPlus get seeds from different
  // names.
  std::mt19937_64 rng = test_support::seeded_rng(std::string(test->test_suite_name()) + "." + test->name());
  const auto& good = good_proofs<TypeParam>();
  const auto point_fields = TypeParam::points();
  const auto scalar_fields = TypeParam::scalars();
  for (int round = 0; round < 12; ++round) {
    const std::size_t size = 1 + rng() % 6;
    std::vector<P> batch;
    bool all_good = true;
    for (std::size_t i = 0; i < size; ++i) {
      // Drawn with repetition, so a batch may hold the same proof more than once. Each entry is a
      // copy and has a one in four chance of being spoiled.
      P p = good[rng() % good.size()].proof;
      if (rng() % 4 == 0) {
        all_good = false;
        if (rng() % 2) {
          rct::key& k = scalar_fields[rng() % scalar_fields.size()].second(p);
          k = rct::sc::add(k, rct::identityKey);
        } else {
          // The index is taken from this proof's own number of rounds, since a fixed one such as
          // L[6] does not exist in a proof of one amount, which has 6 rounds.
          p.L[rng() % p.L.size()] = rct::pkGen();
        }
      }
      batch.push_back(p);
    }
    EXPECT_EQ(TypeParam::verify(batch), all_good) << "round " << round;
  }
}

// Threads that prove and verify both kinds at once, the first calls filling the
// generator tables while others wait for them; run under ThreadSanitizer too.
TEST(RangeProofConcurrency, ThreadsProveAndVerifyAtOnce) {
  // Threads only count failures here, and the main thread makes the one assertion after they end.
  // The counter is atomic because several threads may raise it at once.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run. The counter can be captured by reference because it outlives the joined threads.
    threads.emplace_back([&wrong, t] {
      for (std::uint64_t amount = 0; amount < 2; ++amount) {
        const rct::key mask = rct::skGen();
        // Threads 1 and 3 use Bulletproof, 0 and 2 use Bulletproof+, so each kind is run by two
        // threads at once.
        const bool ok = t % 2 ? rct::bulletproof_VERIFY(rct::bulletproof_PROVE(amount, mask))
                              : rct::bulletproof_plus_VERIFY(rct::bulletproof_plus_PROVE(amount, mask));
        if (!ok) ++wrong;
      }
    });
  }
  // Joining comes before the counter is read, so every result is in, and before the vector is
  // destroyed, since destroying a joinable std::thread ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}
