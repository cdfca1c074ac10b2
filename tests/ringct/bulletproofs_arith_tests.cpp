// The Bulletproof base: generators against an independent derivation
// (bulletproof_generators.py), the powers of two, and the vector operations of the
// inner-product argument with their refusals.
#include <sodium.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/bulletproofs_internal.h"
#include "ringct/rctOps.h"
#include "ringct/range_proof_test_util.h"
#include "ringct/rct_sigs_test_util.h"
#include "ringct/scalar_ops.h"

using namespace rct_test;
namespace bp = rct::bp;

// A generator's place in the derivation is its table index doubled, plus one for Gi, so the two
// tables interleave: Hi[0], Gi[0], Hi[1], Gi[1] and so on.
TEST(BulletproofBase, GeneratorsMatchTheIndependentDerivation) {
  bp::init_exponents();
  // The helper hands back what is left of the script's answer once both tables are compared.
  // Nothing may be left here, whereas the Bulletproof+ test expects one more line.
  EXPECT_TRUE(expect_generators_match("bp", bp::Gi_p3, bp::Hi_p3, bp::maxMN).empty());
  // Generators 127 and 128 straddle the one-byte varint; both are table entries above.
  EXPECT_EQ(hex(bp::get_exponent(rct::H, 127)), hex(encoded(bp::Gi_p3[63])));
  // 128 = 2*64 is even and so lands on Hi[64], while 127 = 2*63 + 1 is odd and lands on Gi[63]. As
  // a varint 127 still fits in seven bits and takes one byte, and 128 is the first value to take
  // two.
  EXPECT_EQ(hex(bp::get_exponent(rct::H, 128)), hex(encoded(bp::Hi_p3[64])));
  // Filled once: a later call does nothing and says nothing.
  test_support::log_capture log;
  // The capture is set up after the first call, so whatever the real filling may log does not
  // count against this one.
  bp::init_exponents();
  EXPECT_EQ(log.text(), "");
}

TEST(BulletproofBase, PowersOfTwoAndInversion) {
  ASSERT_EQ(bp::twoN.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) {
    rct::key expected = rct::zeroKey;
    // Scalars are little-endian, so 2^i sets bit i % 8 of byte i / 8: for i = 13 that is byte 1
    // with the value 32.
    expected.bytes[i / 8] = static_cast<unsigned char>(1u << (i % 8));
    EXPECT_EQ(hex(bp::twoN[i]), hex(expected)) << i;
  }
  // 2^0 + ... + 2^63 = 2^64 - 1, which is eight ff bytes at the low end followed by 24 zero bytes,
  // or 48 hex digits.
  EXPECT_EQ(hex(bp::twoN_sum), "ffffffffffffffff" + std::string(48, '0'));

  // This inversion maps zero to zero without an error. The Bulletproof+ one throws on zero, so the
  // two are not interchangeable.
  EXPECT_EQ(hex(bp::invert(rct::zeroKey)), hex(rct::zeroKey));
  // Read as a scalar, identityKey is the number one, which is why it serves as the expected
  // product below and as the zeroth power further down.
  EXPECT_EQ(hex(bp::invert(rct::identityKey)), hex(rct::identityKey));
  for (int i = 0; i < 10; ++i) {
    const rct::key x = rct::skGen();
    EXPECT_EQ(hex(rct::sc::mul(bp::invert(x), x)), hex(rct::identityKey));
  }

  const rct::key x = rct::skGen();
  // The powers run from x^0 to x^(n-1), so a count of n stops short of x^n: a count of 3 gives 1,
  // x, x^2.
  EXPECT_TRUE(bp::vector_powers(x, 0).empty());
  EXPECT_EQ(bp::vector_powers(x, 1), rct::keyV{rct::identityKey});
  EXPECT_EQ(bp::vector_powers(x, 3), (rct::keyV{rct::identityKey, x, rct::sc::mul(x, x)}));
}

TEST(BulletproofBase, VectorOperationsAndTheirRefusals) {
  const rct::keyV a = {rct::skGen(), rct::skGen()}, b = {rct::skGen(), rct::skGen()}, three(3, rct::identityKey);
  EXPECT_EQ(bp::hadamard(a, b), (rct::keyV{rct::sc::mul(a[0], b[0]), rct::sc::mul(a[1], b[1])}));
  EXPECT_EQ(bp::vector_add(a, b), (rct::keyV{rct::sc::add(a[0], b[0]), rct::sc::add(a[1], b[1])}));
  // The scalar b[0] multiplies both entries. whole() passes the full vector where the function
  // takes a range.
  EXPECT_EQ(bp::vector_scalar(bp::whole(a), b[0]), (rct::keyV{rct::sc::mul(a[0], b[0]), rct::sc::mul(a[1], b[0])}));
  EXPECT_EQ(hex(bp::inner_product(bp::whole(a), bp::whole(b))),
            hex(rct::sc::add(rct::sc::mul(a[0], b[0]), rct::sc::mul(a[1], b[1]))));
  // The stop index is exclusive: 1 to 3 covers the entries 1 and 2.
  EXPECT_EQ(bp::slice(three, 1, 3).size(), 2u);
  // The two vectors of 1025 have equal sizes, so they get past the first check and reach the limit
  // of 1024 table entries. In slice the start index is compared with the size before it is
  // compared with stop: (3, 3) is reported as a bad start, while (0, 0), whose start is in range,
  // is reported as a bad pair.
  expect_errors({
      {[&] { bp::hadamard(a, three); }, "Incompatible sizes of a and b"},
      {[&] { bp::vector_add(a, three); }, "Incompatible sizes of a and b"},
      {[&] { bp::inner_product(bp::whole(a), bp::whole(three)); }, "Incompatible sizes of a and b"},
      {[&] { bp::vector_exponent(a, three); }, "Incompatible sizes of a and b"},
      {[&] { bp::vector_exponent(rct::keyV(1025, a[0]), rct::keyV(1025, b[0])); }, "Incompatible sizes of a and maxN"},
      {[&] { bp::slice(three, 0, 0); }, "Invalid start/stop indices"},
      {[&] { bp::slice(three, 3, 3); }, "Invalid start index"},
      {[&] { bp::slice(three, 1, 4); }, "Invalid stop index"},
  });
}

// sum a[i]*Gi + b[i]*Hi over the tables, up to their full size; none gives the identity.
TEST(BulletproofBase, VectorExponent) {
  // sodium_init returns 1 when the library was already set up, for instance by another test in the
  // same process, so any value from 0 up is success.
  ASSERT_GE(sodium_init(), 0);
  bp::init_exponents();
  EXPECT_EQ(hex(bp::vector_exponent({}, {})), hex(rct::identityKey));
  const rct::keyV a = {rct::skGen(), rct::skGen()}, b = {rct::skGen(), rct::skGen()};
  // The expected value is built with libsodium on encoded points, so it shares no
  // multi-exponentiation code with the function under test.
  const rct::key first = sodium_pair(a[0], encoded(bp::Gi_p3[0]), b[0], encoded(bp::Hi_p3[0]));
  const rct::key second = sodium_pair(a[1], encoded(bp::Gi_p3[1]), b[1], encoded(bp::Hi_p3[1]));
  rct::key expected;
  ASSERT_EQ(crypto_core_ed25519_add(expected.bytes, first.bytes, second.bytes), 0);
  EXPECT_EQ(hex(bp::vector_exponent(a, b)), hex(expected));
  // All 1024 pairs, with b = 0: the sum of a[i]*Gi.
  rct::keyV all_a(1024), zeros(1024, rct::zeroKey);
  // Zero scalars remove the Hi terms from the sum, so the reference needs just the 1024 Gi terms.
  // It is computed by Pippenger's method from points passed in explicitly.
  std::vector<rct::MultiexpData> plain;
  for (std::size_t i = 0; i < 1024; ++i) {
    all_a[i] = rct::skGen();
    plain.emplace_back(all_a[i], bp::Gi_p3[i]);
  }
  EXPECT_EQ(hex(bp::vector_exponent(all_a, zeros)), hex(rct::pippenger(plain)));
}

// cross_vector_exponent8 is 8^-1 times the plain sum, scale on the B side; its checks
// come in a fixed order.
TEST(BulletproofBase, CrossVectorExponent) {
  // The vectors hold 2n = 4 entries, so an offset of 2 is the largest that fits n = 2, and the
  // offset 3 used in the refusals needs a fifth entry.
  const std::size_t n = 2;
  std::vector<ge_p3> A, B;
  rct::keyV a, b, scale;
  for (std::size_t i = 0; i < 2 * n; ++i) {
    A.push_back(decoded(rct::pkGen()));
    B.push_back(decoded(rct::pkGen()));
    a.push_back(rct::skGen());
    b.push_back(rct::skGen());
    scale.push_back(rct::skGen());
  }
  const ge_p3 extra = decoded(rct::pkGen());
  const rct::key extra_scalar = rct::skGen();
  // The offsets differ between neighbouring arguments so that a mix-up changes the sum. Before the
  // factor 8^-1 it is a0*A1 + a1*A2 + b1*s2*B2 + b2*s3*B3 + extra_scalar*extra; scale is read at
  // B's offset, not at b's.
  const rct::key result = bp::cross_vector_exponent8(n, A, 1, B, 2, a, 0, b, 1, &scale, &extra, &extra_scalar);
  std::vector<rct::MultiexpData> plain;
  for (std::size_t i = 0; i < n; ++i) {
    plain.emplace_back(a[i], A[1 + i]);
    plain.emplace_back(rct::sc::mul(b[1 + i], scale[2 + i]), B[2 + i]);
  }
  plain.emplace_back(extra_scalar, extra);
  // Multiplying by 8 cancels the 8^-1 in the result, so the reference can be the plain sum.
  EXPECT_EQ(hex(rct::scalarmult8(result)), hex(rct::straus(plain)));
  // The same list now serves the call without scale and extra: the last term goes, and the B
  // terms, at the odd positions 1 and 3, get back their unscaled b.
  plain.pop_back();
  plain[1].scalar = b[1], plain[3].scalar = b[2];
  EXPECT_EQ(hex(rct::scalarmult8(bp::cross_vector_exponent8(n, A, 1, B, 2, a, 0, b, 1, nullptr, nullptr, nullptr))),
            hex(rct::straus(plain)));

  // The size limit is reported only when the vectors are long enough for n, so it takes vectors of
  // 1025 to reach it. The short ones with n = 1025 are refused for A first.
  const std::vector<ge_p3> big(1025, A[0]);
  const rct::keyV big_scalars(1025, a[0]);
  // A scale must match n itself and not merely be long enough: its four entries are accepted above
  // with n = 2 and refused here with n = 1. The extra point and its scalar must be both present or
  // both null.
  expect_errors({
      {[&] { bp::cross_vector_exponent8(n, A, 3, B, 0, a, 0, b, 0, nullptr, nullptr, nullptr); }, "Incompatible size for A"},
      {[&] { bp::cross_vector_exponent8(n, A, 0, B, 3, a, 0, b, 0, nullptr, nullptr, nullptr); }, "Incompatible size for B"},
      {[&] { bp::cross_vector_exponent8(n, A, 0, B, 0, a, 3, b, 0, nullptr, nullptr, nullptr); }, "Incompatible size for a"},
      {[&] { bp::cross_vector_exponent8(n, A, 0, B, 0, a, 0, b, 3, nullptr, nullptr, nullptr); }, "Incompatible size for b"},
      {[&] { bp::cross_vector_exponent8(1025, big, 0, big, 0, big_scalars, 0, big_scalars, 0, nullptr, nullptr, nullptr); },
       "size is too large"},
      {[&] { bp::cross_vector_exponent8(1025, A, 0, B, 0, a, 0, b, 0, nullptr, nullptr, nullptr); }, "Incompatible size for A"},
      {[&] { bp::cross_vector_exponent8(1, A, 0, B, 0, a, 0, b, 0, &scale, nullptr, nullptr); }, "Incompatible size for scale"},
      {[&] { bp::cross_vector_exponent8(n, A, 0, B, 0, a, 0, b, 0, nullptr, &extra, nullptr); },
       "only one of extra point/scalar present"},
      {[&] { bp::cross_vector_exponent8(n, A, 0, B, 0, a, 0, b, 0, nullptr, nullptr, &extra_scalar); },
       "only one of extra point/scalar present"},
  });
}

// v[i] <- (a*s_i)*v[i] + (b*s_(n+i))*v[n+i], with and without a scale.
TEST(BulletproofBase, HadamardFold) {
  ASSERT_GE(sodium_init(), 0);
  rct::keyV points(4), scale(4);
  for (std::size_t i = 0; i < 4; ++i) points[i] = rct::pkGen(), scale[i] = rct::skGen();
  const rct::key x = rct::skGen(), y = rct::skGen();
  // The points are decoded anew for both passes, because the fold overwrites the vector and halves
  // it.
  for (const rct::keyV* s : std::vector<const rct::keyV*>{nullptr, &scale}) {
    std::vector<ge_p3> v;
    for (const rct::key& p : points) v.push_back(decoded(p));
    bp::hadamard_fold(v, s, x, y);
    ASSERT_EQ(v.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      // The scale is indexed like the vector before the fold. For i = 1 the result is x*s1*v1 +
      // y*s3*v3.
      const rct::key first = s ? rct::sc::mul(x, scale[i]) : x;
      const rct::key second = s ? rct::sc::mul(y, scale[2 + i]) : y;
      // A ge_p3 holds projective coordinates, in which one point has many representations, so
      // points are compared by their encodings.
      EXPECT_EQ(hex(encoded(v[i])), hex(sodium_pair(first, points[i], second, points[2 + i]))) << i;
    }
  }
  std::vector<ge_p3> empty;
  // Zero is an even size, so an empty vector folds to an empty one, while the single point below
  // is refused.
  bp::hadamard_fold(empty, nullptr, x, y);
  EXPECT_TRUE(empty.empty());
  std::vector<ge_p3> one{decoded(points[0])};
  expect_errors({{[&] { bp::hadamard_fold(one, nullptr, x, y); }, "Vector size should be even"}});
}
