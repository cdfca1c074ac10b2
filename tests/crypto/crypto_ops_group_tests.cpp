// Points: the strict decoder's accept/reject table, the small-order points, the
// multiplications' edge scalars, and addition, subtraction and both multiplications
// against libsodium on random inputs.
#include <sodium.h>

#include <gtest/gtest.h>

#include <vector>

#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_normalize.h"
#include "curve_test_util.h"

using namespace curve_test;
using test_support::GROUP_ORDER_HEX;

namespace {

const std::string ORDER2_HEX = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

bytes32 scalar_of(uint64_t v)
{
  bytes32 s{};
  for (int i = 0; i < 8; ++i) s[i] = (unsigned char)(v >> (8 * i));
  return s;
}

bytes32 base_times(const bytes32 &a)
{
  ge_p3 h;
  ge_scalarmult_base(&h, a.data());
  return enc(h);
}

bytes32 times(const bytes32 &a, const bytes32 &point)
{
  const ge_p3 A = decode(point);
  ge_p2 r;
  ge_scalarmult(&r, a.data(), &A);
  return enc(r);
}

class GroupOracle : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // Points of the prime-order subgroup made by libsodium, as libsodium's multiplication
  // refuses any other kind.
  static std::vector<bytes32> random_points(random_source &rng, int count)
  {
    std::vector<bytes32> points(count);
    for (auto &p : points) {
      const bytes32 k = rng.scalar();
      EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(p.data(), k.data()), 0);
    }
    return points;
  }
};

constexpr int ORACLE_CASES = 100000;

}  // namespace

TEST(GroupDecode, AcceptsAndRejectsExactlyAsSpecified)
{
  struct {
    const char *what;
    std::string s;
    int result;
  } cases[] = {
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000", 0},
      {"identity with the sign bit", "0100000000000000000000000000000000000000000000000000000000000080", -1},
      {"y = -1, order 2", ORDER2_HEX, 0},
      {"y = -1 with the sign bit", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", -1},
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", -1},
      {"y = p, sign bit", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", -1},
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", -1},
      {"y = 2^255 - 1, sign bit", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", -1},
      {"y = 2", "0200000000000000000000000000000000000000000000000000000000000000", -1},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", 0},
      {"G", "5866666666666666666666666666666666666666666666666666666666666666", 0},
      {"-G", "58666666666666666666666666666666666666666666666666666666666666e6", 0},
  };
  for (const auto &c : cases) {
    const bytes32 s = b32(c.s);
    ge_p3 p;
    ASSERT_EQ(ge_frombytes_vartime(&p, s.data()), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(hex(enc(p)), c.s) << c.what;
    }
  }

  // Every y in [p, 2^255 - 1] with either sign bit: all 38 non-canonical values.
  for (int low = 0xed; low <= 0xff; ++low) {
    for (int sign = 0; sign < 2; ++sign) {
      bytes32 s;
      s.fill(0xff);
      s[0] = (unsigned char)low;
      s[31] = sign ? 0xff : 0x7f;
      ge_p3 p;
      EXPECT_EQ(ge_frombytes_vartime(&p, s.data()), -1) << hex(s);
    }
  }
}

TEST(GroupDecode, AcceptsExactlyWhatExactArithmeticAccepts)
{
  const auto lines = test_support::lines_of(
      test_support::run_python("point_decode_oracle.py", std::to_string(test_support::test_seed()) + " 4000"));
  ASSERT_EQ(lines.size(), 4000u);
  int accepted = 0;
  for (const auto &line : lines) {
    const bytes32 s = b32(line.substr(0, 64));
    const std::string x = line.substr(65);
    ge_p3 p;
    const int result = ge_frombytes_vartime(&p, s.data());
    ASSERT_EQ(result, x == "-" ? -1 : 0) << line;
    if (result != 0) continue;
    ++accepted;
    ASSERT_EQ(hex(fe_bytes(p.X)), x) << line;
    ASSERT_EQ(enc(p), s) << line;
  }
  EXPECT_GT(accepted, 1000);
}

TEST(GroupDecode, SmallOrderPointsAreAcceptedAndVanishTimesEight)
{
  for (const char *text : SMALL_ORDER) {
    const bytes32 s = b32(text);
    ge_p3 p;
    ASSERT_EQ(ge_frombytes_vartime(&p, s.data()), 0) << text;
    EXPECT_EQ(hex(enc(p)), text);
    ge_p2 p2;
    ge_p3_to_p2(&p2, &p);
    ge_p1p1 r;
    ge_mul8(&r, &p2);
    EXPECT_EQ(enc(r), identity_encoding()) << text;
    EXPECT_EQ(ge_p3_is_identity_vartime(&p), std::string(text) == SMALL_ORDER[0] ? 1 : 0) << text;
  }
}

TEST_F(GroupOracle, DecodeRoundTripsRandomPoints)
{
  random_source rng(test_support::test_seed());
  // Curve points from libsodium's uniform map, small-order parts included.
  for (int n = 0; n < 20000; ++n) {
    const bytes32 r = rng.bytes();
    bytes32 s;
    crypto_core_ed25519_from_uniform(s.data(), r.data());
    if (n & 1) {  // a random point with a random small-order part
      const bytes32 t = b32(SMALL_ORDER[rng.next() % 8]);
      s = sum(s, t);
    }
    ge_p3 p;
    ASSERT_EQ(ge_frombytes_vartime(&p, s.data()), 0) << hex(s);
    ASSERT_EQ(enc(p), s);
    // The extended coordinate agrees with x*y.
    fe xy, zt;
    fe_mul(xy, p.X, p.Y);
    fe_mul(zt, p.Z, p.T);
    ASSERT_EQ(fe_bytes(xy), fe_bytes(zt));
  }
  // Random bytes: accepted ones round-trip.
  int accepted = 0;
  for (int n = 0; n < 20000; ++n) {
    const bytes32 s = rng.bytes();
    ge_p3 p;
    if (ge_frombytes_vartime(&p, s.data()) != 0) continue;
    ++accepted;
    ASSERT_EQ(enc(p), s);
  }
  EXPECT_GT(accepted, 8000);  // about half of all y values have a point
  EXPECT_LT(accepted, 12000);
}

TEST(GroupMultiply, BaseEdgeScalars)
{
  const bytes32 l = b32(GROUP_ORDER_HEX);
  EXPECT_EQ(base_times(scalar_of(0)), identity_encoding());
  EXPECT_EQ(base_times(scalar_of(1)), base_encoding());
  EXPECT_EQ(base_times(l), identity_encoding());
  bytes32 lm1 = l;
  lm1[0] -= 1;
  EXPECT_EQ(hex(base_times(lm1)), "58666666666666666666666666666666666666666666666666666666666666e6");
  // 2^255 - 1 is outside the contract; 2^255 - 1 reduced is inside and must agree with
  // the plain multiple.
  bytes32 big;
  big.fill(0xff);
  big[31] = 0x7f;
  bytes32 reduced = big;
  sc_reduce32(reduced.data());
  EXPECT_EQ(base_times(big), base_times(reduced));
}

TEST(GroupMultiply, VariableBaseEdgeScalarsAndTorsion)
{
  const bytes32 l = b32(GROUP_ORDER_HEX);
  const bytes32 order2 = b32(ORDER2_HEX);
  const bytes32 q = base_times(scalar_of(987654321));

  EXPECT_EQ(times(l, q), identity_encoding());
  EXPECT_EQ(times(scalar_of(0), q), identity_encoding());
  EXPECT_EQ(times(scalar_of(1), q), q);
  EXPECT_EQ(times(scalar_of(7), order2), order2);
  EXPECT_EQ(times(scalar_of(8), order2), identity_encoding());
  // The scalar is not reduced: l (odd) keeps the order-2 part of Q + (0, -1).
  EXPECT_EQ(times(l, sum(q, order2)), order2);
  // 2^255 - 1 reduced is a valid scalar; its multiple equals (l - 1)-style arithmetic.
  bytes32 big;
  big.fill(0xff);
  big[31] = 0x7f;
  sc_reduce32(big.data());
  EXPECT_EQ(times(big, base_encoding()), base_times(big));

  // The extended-result twin agrees.
  const ge_p3 Q = decode(q);
  ge_p3 r3;
  const bytes32 k = scalar_of(0xfedcba987654321ull);
  ge_scalarmult_p3(&r3, k.data(), &Q);
  EXPECT_EQ(enc(r3), times(k, q));
}

TEST(GroupMultiply, Mul8AndTorsionClearing)
{
  const bytes32 order2 = b32(ORDER2_HEX);
  ge_p3 p = decode(order2);
  ge_p2 p2;
  ge_p3_to_p2(&p2, &p);
  ge_p1p1 r;
  ge_mul8(&r, &p2);
  EXPECT_EQ(enc(r), identity_encoding());

  bytes32 out;
  ge_p3_clear_torsion_tobytes(out.data(), &p);
  EXPECT_EQ(out, identity_encoding());

  const ge_p3 g_plus_t = decode(sum(base_encoding(), order2));
  ge_p3_clear_torsion_tobytes(out.data(), &g_plus_t);
  EXPECT_EQ(out, base_encoding());

  // Every small-order component is removed; the prime-order part stays.
  const bytes32 q = base_times(scalar_of(31337));
  for (const char *t : SMALL_ORDER) {
    const ge_p3 mixed = decode(sum(q, b32(t)));
    ge_p3_clear_torsion_tobytes(out.data(), &mixed);
    EXPECT_EQ(out, q) << t;
  }

  // 8 * G from ge_mul8 equals 8G from the fixed-base multiplication.
  ge_p3 g = decode(base_encoding());
  ge_p3_to_p2(&p2, &g);
  ge_mul8(&r, &p2);
  EXPECT_EQ(enc(r), base_times(scalar_of(8)));
}

TEST(GroupIdentity, IdentityTest)
{
  ge_p3 p;
  fe_0(p.X);
  fe_1(p.Y);
  fe_1(p.Z);
  fe_0(p.T);
  EXPECT_EQ(ge_p3_is_identity_vartime(&p), 1);
  // (0, c, c, 0) for a non-zero c.
  for (int i = 0; i < 10; ++i) p.Y[i] = p.Z[i] = int32_t(1000 + 7 * i);
  EXPECT_EQ(ge_p3_is_identity_vartime(&p), 1);
  // The same with Z another representation of the same value: Z + p.
  for (int i = 0; i < 10; ++i) p.Z[i] += (i & 1) ? (1 << 25) - 1 : (1 << 26) - 1;
  p.Z[0] -= 18;
  EXPECT_EQ(ge_p3_is_identity_vartime(&p), 1);
  // (0, 0, 0, 0) is not the identity; neither is G or (0, -1).
  fe_0(p.Y);
  fe_0(p.Z);
  EXPECT_EQ(ge_p3_is_identity_vartime(&p), 0);
  const ge_p3 g = decode(base_encoding());
  EXPECT_EQ(ge_p3_is_identity_vartime(&g), 0);
  const ge_p3 t = decode(b32(ORDER2_HEX));
  EXPECT_EQ(ge_p3_is_identity_vartime(&t), 0);
}

TEST(GroupTables, BaseTableFollowsItsRule)
{
  // Row i, entry j is (j+1) * 256^i * G: compare each entry, turned into a point, with
  // the variable-base multiplication of G by that number.
  const ge_p3 g = decode(base_encoding());
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 8; ++j) {
      bytes32 k{};
      if (i < 32) k[i] = (unsigned char)(j + 1);  // (j+1) * 256^i
      ge_p2 expect;
      ge_scalarmult(&expect, k.data(), &g);
      // Entry as an extended point: add it to the identity.
      ge_p3 id;
      fe_0(id.X);
      fe_1(id.Y);
      fe_1(id.Z);
      fe_0(id.T);
      ge_p1p1 r;
      ge_madd(&r, &id, &ge_base[i][j]);
      ASSERT_EQ(enc(r), enc(expect)) << "row " << i << " entry " << j;
      // Selection by signed digit gives the same entry, and its negation.
      ge_precomp t;
      ge_precomp_select(&t, i, (signed char)(j + 1));
      ge_madd(&r, &id, &t);
      ASSERT_EQ(enc(r), enc(expect));
      ge_precomp_select(&t, i, (signed char)-(j + 1));
      ge_msub(&r, &id, &t);
      ASSERT_EQ(enc(r), enc(expect));
    }
    ge_precomp t;
    ge_precomp_select(&t, i, 0);
    ge_p3 id;
    fe_0(id.X);
    fe_1(id.Y);
    fe_1(id.Z);
    fe_0(id.T);
    ge_p1p1 r;
    ge_madd(&r, &id, &t);
    ASSERT_EQ(enc(r), identity_encoding());
  }
}

TEST_F(GroupOracle, AddAndSubMatchLibsodium)
{
  random_source rng(test_support::test_seed());
  const auto points = random_points(rng, 512);
  std::vector<ge_p3> p3(points.size());
  std::vector<ge_cached> cached(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    p3[i] = decode(points[i]);
    ge_p3_to_cached(&cached[i], &p3[i]);
  }
  for (int n = 0; n < ORACLE_CASES; ++n) {
    const std::size_t i = rng.next() % points.size(), j = rng.next() % points.size();
    ge_p1p1 r;
    bytes32 theirs;
    if (n & 1) {
      ge_add(&r, &p3[i], &cached[j]);
      ASSERT_EQ(crypto_core_ed25519_add(theirs.data(), points[i].data(), points[j].data()), 0);
    } else {
      ge_sub(&r, &p3[i], &cached[j]);
      ASSERT_EQ(crypto_core_ed25519_sub(theirs.data(), points[i].data(), points[j].data()), 0);
    }
    ASSERT_EQ(hex(enc(r)), hex(theirs)) << (n & 1 ? "add " : "sub ") << hex(points[i]) << " " << hex(points[j]);
  }
}

// A long chain of running-sum steps (additions of cached points and of other sums,
// doublings) never leaves the wide form; its encoding must follow libsodium's sums at
// every step, so the limbs stay in range however long the chain.
TEST_F(GroupOracle, RunningSumsMatchLibsodium)
{
  random_source rng(test_support::test_seed());
  const auto points = random_points(rng, 64);
  std::vector<ge_cached> cached(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ge_p3 p = decode(points[i]);
    ge_p3_to_cached(&cached[i], &p);
  }
  ge_sum sum, other;
  ge_sum_identity(&sum);
  const ge_p3 first = decode(points[0]);
  ge_sum_from_p3(&other, &first);
  bytes32 theirs{}, theirs_other = points[0];
  theirs[0] = 1;  // the identity
  for (int n = 0; n < 3000; ++n) {
    switch (rng.next() % 4) {
      case 0: {
        const std::size_t i = rng.next() % points.size();
        ge_sum_add(&sum, &cached[i]);
        ASSERT_EQ(crypto_core_ed25519_add(theirs.data(), theirs.data(), points[i].data()), 0);
        break;
      }
      case 1:
        ge_sum_add_sum(&sum, &other);
        ASSERT_EQ(crypto_core_ed25519_add(theirs.data(), theirs.data(), theirs_other.data()), 0);
        break;
      case 2: {
        const unsigned steps = 1 + rng.next() % 5;
        ge_sum_dbl(&sum, steps);
        for (unsigned k = 0; k < steps; ++k)
          ASSERT_EQ(crypto_core_ed25519_add(theirs.data(), theirs.data(), theirs.data()), 0);
        break;
      }
      default: {
        const std::size_t i = rng.next() % points.size();
        ge_sum_add(&other, &cached[i]);
        ASSERT_EQ(crypto_core_ed25519_add(theirs_other.data(), theirs_other.data(), points[i].data()), 0);
      }
    }
    bytes32 ours;
    ge_sum_tobytes(ours.data(), &sum);
    ASSERT_EQ(hex(ours), hex(theirs)) << "step " << n;
  }
  ge_p3 out;
  ge_sum_to_p3(&out, &sum);
  EXPECT_EQ(hex(enc(out)), hex(theirs));
  ge_sum_dbl(&sum, 0);
  ge_sum_tobytes(theirs_other.data(), &sum);
  EXPECT_EQ(hex(theirs_other), hex(theirs));
}


// Normalising cached points keeps each point and leaves Z = 1, across the runs of 256
// that share one inversion; the mixed addition with them gives libsodium's sums, and
// for small-order points and the identity (which libsodium will not add) the sums of
// the ordinary addition with the points as they were.
TEST_F(GroupOracle, NormalizedCachedPointsKeepTheirSums)
{
  random_source rng(test_support::test_seed());
  ge_cached_normalize(nullptr, 0);
  for (const int count : {1, 2, 255, 256, 257, 600}) {
    SCOPED_TRACE(testing::Message() << count << " points");
    const auto points = random_points(rng, count);
    std::vector<ge_cached> cached(points.size()), normalized(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const ge_p3 p = rescaled(decode(points[i]), rng);
      ge_p3_to_cached(&cached[i], &p);
    }
    normalized = cached;
    ge_cached_normalize(normalized.data(), normalized.size());
    bytes32 one{};
    one[0] = 1;
    ge_sum sum;
    ge_sum_identity(&sum);
    bytes32 theirs = one;  // the identity's encoding
    for (std::size_t i = 0; i < points.size(); ++i) {
      ASSERT_EQ(hex(fe_bytes(normalized[i].Z)), hex(one)) << i;
      ge_sum_madd(&sum, &normalized[i]);
      ASSERT_EQ(crypto_core_ed25519_add(theirs.data(), theirs.data(), points[i].data()), 0);
      bytes32 ours;
      ge_sum_tobytes(ours.data(), &sum);
      ASSERT_EQ(hex(ours), hex(theirs)) << i;
    }
  }

  std::vector<ge_cached> cached(8), normalized;
  for (int i = 0; i < 8; ++i) {
    const ge_p3 p = rescaled(decode(b32(SMALL_ORDER[i])), rng);
    ge_p3_to_cached(&cached[i], &p);
  }
  normalized = cached;
  ge_cached_normalize(normalized.data(), normalized.size());
  const auto base = random_points(rng, 1);
  for (int i = 0; i < 8; ++i) {
    ge_sum with_mixed, with_plain;
    const ge_p3 start = decode(base[0]);
    ge_sum_from_p3(&with_mixed, &start);
    ge_sum_from_p3(&with_plain, &start);
    for (int repeat = 0; repeat < 3; ++repeat) {
      ge_sum_madd(&with_mixed, &normalized[i]);
      ge_sum_add(&with_plain, &cached[i]);
      bytes32 mixed, plain;
      ge_sum_tobytes(mixed.data(), &with_mixed);
      ge_sum_tobytes(plain.data(), &with_plain);
      ASSERT_EQ(hex(mixed), hex(plain)) << SMALL_ORDER[i];
    }
  }
}

TEST_F(GroupOracle, BaseMultiplicationMatchesLibsodium)
{
  random_source rng(test_support::test_seed());
  for (int n = 0; n < ORACLE_CASES; ++n) {
    // Reduced scalars and plain 255-bit numbers, both inside the contract.
    const bytes32 a = (n & 1) ? rng.scalar() : rng.below_2_255();
    bytes32 theirs;
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(theirs.data(), a.data()), 0) << hex(a);
    ASSERT_EQ(hex(base_times(a)), hex(theirs)) << "scalar " << hex(a);
  }
}

// libsodium's variable-base multiplication also checks the subgroup of its point, which
// makes it slow: the 10^5 cases run as four shards that CTest runs side by side.
class VariableBaseOracle : public GroupOracle, public ::testing::WithParamInterface<int> {};

TEST_P(VariableBaseOracle, MatchesLibsodium)
{
  random_source rng(test_support::test_seed() + uint64_t(GetParam()));
  const auto points = random_points(rng, 64);
  std::vector<ge_p3> p3(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) p3[i] = decode(points[i]);
  for (int n = 0; n < ORACLE_CASES / 4; ++n) {
    const std::size_t i = rng.next() % points.size();
    const bytes32 a = (n & 1) ? rng.scalar() : rng.below_2_255();
    ge_p2 r;
    ge_scalarmult(&r, a.data(), &p3[i]);
    bytes32 theirs;
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(theirs.data(), a.data(), points[i].data()), 0);
    ASSERT_EQ(hex(enc(r)), hex(theirs)) << "scalar " << hex(a) << " point " << hex(points[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, VariableBaseOracle, ::testing::Range(0, 4));

TEST(GroupMultiply, LinearityOnPointsWithTorsion)
{
  // libsodium refuses points outside the prime-order subgroup; check them by linearity:
  // (a + b) * P = a * P + b * P with P = Q + T, using full integers (no reduction).
  random_source rng(test_support::test_seed());
  for (int n = 0; n < 300; ++n) {
    bytes32 a = rng.below_2_255(), b = rng.below_2_255();
    a[31] &= 0x3f;  // keep a + b below 2^255
    b[31] &= 0x3f;
    bytes32 ab;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      carry += unsigned(a[i]) + unsigned(b[i]);
      ab[i] = (unsigned char)carry;
      carry >>= 8;
    }
    const bytes32 p = sum(base_times(rng.scalar()), b32(SMALL_ORDER[rng.next() % 8]));
    ASSERT_EQ(times(ab, p), sum(times(a, p), times(b, p))) << hex(a) << " " << hex(b) << " " << hex(p);
  }
}
