// The Bulletproof+ base: generators and the transcript start against an independent
// derivation (bulletproof_generators.py), and the scalar and vector operations of the
// weighted inner-product argument with their refusals.
#include <sodium.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/bulletproofs_plus_internal.h"
#include "ringct/rctOps.h"
#include "ringct/range_proof_test_util.h"
#include "ringct/rct_sigs_test_util.h"
#include "ringct/scalar_ops.h"

using namespace rct_test;
namespace bpp = rct::bpp;

namespace {

// Writes the low 16 bits of the value in little-endian order, so 258 becomes the bytes 2, 1.
// Higher bits are dropped, so values from 65536 up do not survive.
rct::key small_scalar(unsigned value) {
  rct::key out = rct::zeroKey;
  out.bytes[0] = static_cast<unsigned char>(value);
  out.bytes[1] = static_cast<unsigned char>(value >> 8);
  return out;
}

}  // namespace

TEST(BulletproofPlusBase, GeneratorsAndTranscriptStartMatchTheIndependentDerivation) {
  bpp::init_exponents();
  // Both tables are used up by the comparison, and the lines that remain are returned. The single
  // one left must be the start of the transcript, which has to agree because every later challenge
  // is hashed on from it.
  const std::vector<std::string> rest = expect_generators_match("bpp", bpp::Gi_p3, bpp::Hi_p3, bpp::maxMN);
  EXPECT_EQ(rest, std::vector<std::string>{"transcript " + hex(bpp::initial_transcript)});
  EXPECT_EQ(hex(bpp::two64_minus_one), "ffffffffffffffff" + std::string(48, '0'));
  // Generators 127 and 128 straddle the one-byte varint; both are table entries above.
  EXPECT_EQ(hex(encoded(bpp::get_exponent(rct::H, 127))), hex(encoded(bpp::Gi_p3[63])));
  // get_exponent returns a curve point here and has to be encoded before the comparison, whereas
  // the Bulletproof namesake already returns a key. The index rule is the same: 2*64 = 128 gives
  // Hi[64].
  EXPECT_EQ(hex(encoded(bpp::get_exponent(rct::H, 128))), hex(encoded(bpp::Hi_p3[64])));
}

TEST(BulletproofPlusBase, Inversion) {
  for (int i = 0; i < 20; ++i) {
    const rct::key x = rct::skGen();
    // Multiplying back to one checks the inverse without needing a second implementation of the
    // inversion.
    EXPECT_EQ(hex(rct::sc::mul(bpp::invert(x), x)), hex(rct::identityKey));
  }
  EXPECT_EQ(hex(bpp::invert(rct::identityKey)), hex(rct::identityKey));
  // Minus one is its own inverse, since (-1)*(-1) = 1. As a reduced scalar it is the largest there
  // is, l - 1.
  EXPECT_EQ(hex(bpp::invert(rct::sc::neg(rct::identityKey))), hex(rct::sc::neg(rct::identityKey)));

  EXPECT_TRUE(bpp::invert(rct::keyV{}).empty());
  // The vector form must keep the order and agree with the single form entry by entry. Small
  // values stand between random ones, so an inverse that ended up in a neighbour's place would
  // show.
  const rct::keyV xs = {rct::skGen(), small_scalar(2), rct::skGen(), rct::identityKey, rct::skGen()};
  const rct::keyV inverses = bpp::invert(xs);
  ASSERT_EQ(inverses.size(), xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(hex(inverses[i]), hex(bpp::invert(xs[i]))) << i;

  // One zero refuses the whole vector, even in the last place after two invertible entries; no
  // partial result comes back.
  expect_errors({
      {[] { bpp::invert(rct::zeroKey); }, "Cannot invert zero!"},
      {[] { bpp::invert(rct::keyV{rct::zeroKey}); }, "Cannot invert zero!"},
      {[] { bpp::invert(rct::keyV{rct::skGen(), rct::skGen(), rct::zeroKey}); }, "Cannot invert zero!"},
  });
}

// The weight of entry i is y^(i+1), so the first entry is already multiplied by y and not by one.
TEST(BulletproofPlusBase, WeightedInnerProductAndEvenPowers) {
  const rct::key a = rct::skGen(), b = rct::skGen(), y = rct::skGen(), x = rct::skGen();
  const rct::keyV one_a{a}, one_b{b};
  EXPECT_EQ(hex(bpp::weighted_inner_product(bpp::slice(one_a, 0, 1), bpp::slice(one_b, 0, 1), y)),
            hex(rct::sc::mul(rct::sc::mul(a, b), y)));
  // Two empty ranges are a valid input and give zero, not a size error.
  EXPECT_EQ(hex(bpp::weighted_inner_product(lattis::span<const rct::key>(), lattis::span<const rct::key>(), y)),
            hex(rct::zeroKey));
  // [a, a] . [b, 1] weighted by y: a*b*y + a*y^2.
  const rct::keyV two_a{a, a}, two_b{b, rct::identityKey};
  // The second weight, y^2. As the second entry of two_b is one, the second term is simply a*y^2,
  // and a weight that started at y^0 would show in both terms.
  const rct::key y2 = rct::sc::mul(y, y);
  EXPECT_EQ(hex(bpp::weighted_inner_product(two_a, bpp::slice(two_b, 0, 2), y)),
            hex(rct::sc::add(rct::sc::mul(rct::sc::mul(a, b), y), rct::sc::mul(a, y2))));

  const rct::key x2 = rct::sc::mul(x, x), x4 = rct::sc::mul(x2, x2);
  // n is the highest exponent and not the number of terms: n = 2 gives x^2 alone and n = 4 gives
  // x^2 + x^4.
  EXPECT_EQ(hex(bpp::sum_of_even_powers(x, 2)), hex(x2));
  EXPECT_EQ(hex(bpp::sum_of_even_powers(x, 4)), hex(rct::sc::add(x2, x4)));
  rct::key expected = rct::zeroKey, power = rct::identityKey;
  // Sixteen terms, x^2 up to x^32, are what n = 32 stands for. The power is multiplied before it
  // is added, so x^0 stays out of the sum.
  for (int i = 0; i < 16; ++i) {
    power = rct::sc::mul(power, x2);
    expected = rct::sc::add(expected, power);
  }
  EXPECT_EQ(hex(bpp::sum_of_even_powers(x, 32)), hex(expected));

  const rct::keyV three(3, a);
  // 6 is even but not a power of two, and 0 is refused with the same words. For slice, (2, 1) has
  // both indices in range and fails on their order alone.
  expect_errors({
      {[&] { bpp::weighted_inner_product(three, bpp::slice(two_b, 0, 2), y); }, "Incompatible sizes of a and b"},
      {[&] { bpp::weighted_inner_product(bpp::slice(three, 0, 3), bpp::slice(two_b, 0, 2), y); },
       "Incompatible sizes of a and b"},
      {[&] { bpp::vector_add(three, two_b); }, "Incompatible sizes of a and b"},
      {[&] { bpp::sum_of_even_powers(x, 6); }, "Need n to be a power of 2"},
      {[&] { bpp::sum_of_even_powers(x, 0); }, "Need n to be a power of 2"},
      {[&] { bpp::slice(three, 0, 0); }, "Invalid start/stop indices"},
      {[&] { bpp::slice(three, 3, 3); }, "Invalid start index"},
      {[&] { bpp::slice(three, 1, 4); }, "Invalid stop index"},
      {[&] { bpp::slice(three, 2, 1); }, "Invalid start/stop indices"},
  });
  EXPECT_EQ(bpp::slice(three, 1, 3).size(), 2u);
}

// compute_LR is 8^-1 times the plain sum; hadamard_fold halves a point vector.
TEST(BulletproofPlusBase, RoundPointAndFold) {
  ASSERT_GE(sodium_init(), 0);
  // n need not be a power of two here. With vectors of 2n = 6 entries an offset of 3 is the last
  // that fits, and the refusals below use 4.
  const std::size_t n = 3;
  std::vector<ge_p3> G, H;
  rct::keyV a, b;
  for (std::size_t i = 0; i < 2 * n; ++i) {
    G.push_back(decoded(rct::pkGen()));
    H.push_back(decoded(rct::pkGen()));
    a.push_back(rct::skGen());
    b.push_back(rct::skGen());
  }
  const rct::key y = rct::skGen(), c = rct::skGen(), d = rct::skGen();
  // Before the factor 8^-1 the result is the sum of y*a[3+i]*G[1+i] + b[i]*H[2+i], plus c*H and
  // d*G. y multiplies the G side only.
  const rct::key LR = bpp::compute_LR(n, y, G, 1, H, 2, a, 3, b, 0, c, d);
  std::vector<rct::MultiexpData> plain;
  for (std::size_t i = 0; i < n; ++i) {
    plain.emplace_back(rct::sc::mul(a[3 + i], y), G[1 + i]);
    plain.emplace_back(b[i], H[2 + i]);
  }
  // rct::H and rct::G are the two fixed points, not the local vectors G and H. c goes with H and d
  // with G, so swapping the last two arguments of compute_LR changes the result.
  plain.emplace_back(c, rct::H);
  plain.emplace_back(d, rct::G);
  EXPECT_EQ(hex(rct::scalarmult8(LR)), hex(rct::straus(plain)));

  // The limit of 1024 is tested with vectors that do hold 1025 entries, so that no offset check
  // can refuse the call first.
  const std::vector<ge_p3> big(1025, G[0]);
  const rct::keyV big_scalars(1025, a[0]);
  expect_errors({
      {[&] { bpp::compute_LR(n, y, G, 4, H, 0, a, 0, b, 0, c, d); }, "Incompatible size for G"},
      {[&] { bpp::compute_LR(n, y, G, 0, H, 4, a, 0, b, 0, c, d); }, "Incompatible size for H"},
      {[&] { bpp::compute_LR(n, y, G, 0, H, 0, a, 4, b, 0, c, d); }, "Incompatible size for a"},
      {[&] { bpp::compute_LR(n, y, G, 0, H, 0, a, 0, b, 4, c, d); }, "Incompatible size for b"},
      {[&] { bpp::compute_LR(1025, y, big, 0, big, 0, big_scalars, 0, big_scalars, 0, c, d); }, "size is too large"},
  });

  // A copy, because the fold overwrites its argument and the expected values below still need the
  // points in G.
  std::vector<ge_p3> v(G.begin(), G.begin() + 4);
  const rct::key s = rct::skGen(), t = rct::skGen();
  // Four points become two: v[0] = s*G0 + t*G2 and v[1] = s*G1 + t*G3.
  bpp::hadamard_fold(v, s, t);
  ASSERT_EQ(v.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(hex(encoded(v[i])), hex(sodium_pair(s, encoded(G[i]), t, encoded(G[2 + i])))) << i;
  std::vector<ge_p3> empty;
  bpp::hadamard_fold(empty, s, t);
  EXPECT_TRUE(empty.empty());
  std::vector<ge_p3> odd(G.begin(), G.begin() + 3);
  expect_errors({{[&] { bpp::hadamard_fold(odd, s, t); }, "Vector size should be even"}});
}

// Terms that claim to be generators are taken from the tables: Straus with its table
// when they are all there is (up to 232), Pippenger with its table otherwise. Points
// that are not the generators make the choice visible.
TEST(BulletproofPlusBase, DispatchTakesTheGeneratorTables) {
  bpp::init_exponents();
  // The two counts lie on either side of the limit for Straus, 128 below it and 256 above.
  for (std::size_t count : {128u, 256u}) {
    std::vector<rct::MultiexpData> claimed, generators;
    for (std::size_t i = 0; i < count; ++i) {
      const rct::key s = rct::skGen();
      // Both lists share their scalars and differ in their points. The true generators alternate,
      // Gi at even and Hi at odd positions, so position 5 is Hi[2].
      claimed.emplace_back(s, rct::pkGen());
      generators.emplace_back(s, i % 2 ? bpp::Hi_p3[i / 2] : bpp::Gi_p3[i / 2]);
    }
    // The second argument is how many terms the caller declares to be generators; nothing checks
    // the points against that claim. A caller whose points are not in table order gets a different
    // sum and no error.
    const rct::key result = bpp::multiexp_dispatch(claimed, count);
    if (count <= rct::bulletproof_common::STRAUS_GENERATOR_TERMS) {
      EXPECT_EQ(hex(result), hex(rct::straus(generators)));
    } else {
      // The reference is a direct Pippenger call with the same terms, table and window, so this
      // branch checks which method and table were chosen. The sum itself is compared with the true
      // generators only in the Straus branch.
      EXPECT_EQ(hex(result), hex(rct::pippenger(claimed, bpp::generator_tables().pippenger, count,
                                                rct::pippenger_window_for_count(count))));
    }
    // Had the given points been used throughout, this would be their plain sum. The difference
    // shows that the table was read.
    EXPECT_NE(hex(result), hex(rct::straus(claimed)));
    // Without the claim the sum is the plain one, whichever method runs.
    EXPECT_EQ(hex(bpp::multiexp_dispatch(claimed, 0)), hex(rct::straus(claimed)));
  }
}
