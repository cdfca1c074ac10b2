// Scalars modulo l: the edge values, every operation against exact integer arithmetic
// (tests/models/scalar_oracle.py) on edge and random 256-bit inputs, then against
// libsodium's scalar arithmetic on random inputs (reduced or not).
#include <sodium.h>

#include <gtest/gtest.h>

#include <sstream>

#include "curve_test_util.h"

using namespace curve_test;
using test_support::GROUP_ORDER_HEX;

namespace {

const std::string SCALAR_L_MINUS_1_HEX = "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const std::string L_PLUS_1_HEX = "eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const std::string ZERO_HEX = "0000000000000000000000000000000000000000000000000000000000000000";
const std::string ONE_HEX = "0100000000000000000000000000000000000000000000000000000000000000";
const std::string ALL_FF_HEX = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
const std::string POW_253_HEX = "0000000000000000000000000000000000000000000000000000000000000020";

bytes32 reduced32(const std::string &hex_in)
{
  bytes32 s = b32(hex_in);
  sc_reduce32(s.data());
  return s;
}

// libsodium's reduction of a 256-bit number (it reduces 64 bytes; the top half is zero).
bytes32 sodium_reduce32(const bytes32 &a)
{
  unsigned char wide[64] = {0};
  std::memcpy(wide, a.data(), 32);
  bytes32 out;
  crypto_core_ed25519_scalar_reduce(out.data(), wide);
  return out;
}

class ScalarOracle : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

constexpr int SCALAR_ORACLE_CASES = 100000;

// One line of scalar_oracle.py: inputs a b c d, then a mod l, a + b, a - b, a b,
// a b + c, c - a b and the 64-byte value c || d reduced. Every operation runs once into
// a separate output and once with the output in place of its first input.
void expect_exact_results(const std::string &line)
{
  std::istringstream in(line);
  std::string v[11];
  for (auto &x : v) in >> x;
  ASSERT_FALSE(v[10].empty()) << line;
  const bytes32 a = b32(v[0]), b = b32(v[1]), c = b32(v[2]), d = b32(v[3]);

  struct {
    const char *what;
    void (*run)(unsigned char *out, const bytes32 &a, const bytes32 &b, const bytes32 &c);
    const std::string &expect;
  } cases[] = {
      {"reduce32", [](unsigned char *o, const bytes32 &, const bytes32 &, const bytes32 &) { sc_reduce32(o); }, v[4]},
      {"add", [](unsigned char *o, const bytes32 &, const bytes32 &y, const bytes32 &) { sc_add(o, o, y.data()); }, v[5]},
      {"sub", [](unsigned char *o, const bytes32 &, const bytes32 &y, const bytes32 &) { sc_sub(o, o, y.data()); }, v[6]},
      {"mul", [](unsigned char *o, const bytes32 &, const bytes32 &y, const bytes32 &) { sc_mul(o, o, y.data()); }, v[7]},
      {"muladd", [](unsigned char *o, const bytes32 &, const bytes32 &y, const bytes32 &z) { sc_muladd(o, o, y.data(), z.data()); }, v[8]},
      {"mulsub", [](unsigned char *o, const bytes32 &, const bytes32 &y, const bytes32 &z) { sc_mulsub(o, o, y.data(), z.data()); }, v[9]},
  };
  for (const auto &t : cases) {
    bytes32 r = a;  // in place: the output is the first input
    t.run(r.data(), a, b, c);
    EXPECT_EQ(hex(r), t.expect) << t.what << " in place: " << line;
  }
  // The same into a separate output, inputs untouched.
  bytes32 r{}, copy = a;
  sc_reduce32copy(r.data(), copy.data());
  EXPECT_EQ(hex(r), v[4]) << "reduce32copy: " << line;
  sc_add(r.data(), a.data(), b.data());
  EXPECT_EQ(hex(r), v[5]) << "add: " << line;
  sc_sub(r.data(), a.data(), b.data());
  EXPECT_EQ(hex(r), v[6]) << "sub: " << line;
  sc_mul(r.data(), a.data(), b.data());
  EXPECT_EQ(hex(r), v[7]) << "mul: " << line;
  sc_muladd(r.data(), a.data(), b.data(), c.data());
  EXPECT_EQ(hex(r), v[8]) << "muladd: " << line;
  sc_mulsub(r.data(), a.data(), b.data(), c.data());
  EXPECT_EQ(hex(r), v[9]) << "mulsub: " << line;
  EXPECT_EQ(copy, a) << line;
  // The addend as the output (the signing code writes c - a b over c).
  r = c;
  sc_muladd(r.data(), a.data(), b.data(), r.data());
  EXPECT_EQ(hex(r), v[8]) << "muladd over c: " << line;
  r = c;
  sc_mulsub(r.data(), a.data(), b.data(), r.data());
  EXPECT_EQ(hex(r), v[9]) << "mulsub over c: " << line;

  // The 64-byte reduction writes the first half and leaves the second as it was.
  unsigned char wide[64];
  std::memcpy(wide, c.data(), 32);
  std::memcpy(wide + 32, d.data(), 32);
  sc_reduce(wide);
  EXPECT_EQ(hex(wide, 32), v[10]) << "reduce64: " << line;
  EXPECT_EQ(hex(wide + 32), v[3]) << "reduce64 upper half: " << line;
}

}  // namespace

TEST(Scalar, Reduce32EdgeValues)
{
  struct {
    const char *what;
    std::string in;
    std::string out;
  } cases[] = {
      {"l", GROUP_ORDER_HEX, ZERO_HEX},
      {"l - 1", SCALAR_L_MINUS_1_HEX, SCALAR_L_MINUS_1_HEX},
      {"l + 1", L_PLUS_1_HEX, ONE_HEX},
      {"0", ZERO_HEX, ZERO_HEX},
      {"1", ONE_HEX, ONE_HEX},
      {"2^256 - 1", ALL_FF_HEX, "1c95988d7431ecd670cf7d73f45befc6fe" + std::string(28, 'f') + "0f"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(hex(reduced32(c.in)), c.out) << c.what;
    bytes32 in = b32(c.in), out{};
    sc_reduce32copy(out.data(), in.data());
    EXPECT_EQ(hex(out), c.out) << c.what;
    EXPECT_EQ(hex(in), c.in) << c.what;
    sc_reduce32copy(in.data(), in.data());  // the output may be the input
    EXPECT_EQ(hex(in), c.out) << c.what;
  }
}

TEST(Scalar, AddSubEdgeValues)
{
  const bytes32 l = b32(GROUP_ORDER_HEX), lm1 = b32(SCALAR_L_MINUS_1_HEX), zero = b32(ZERO_HEX), one = b32(ONE_HEX);
  const bytes32 ff = b32(ALL_FF_HEX);
  bytes32 r;
  sc_add(r.data(), lm1.data(), one.data());
  EXPECT_EQ(hex(r), ZERO_HEX);
  sc_sub(r.data(), zero.data(), one.data());
  EXPECT_EQ(hex(r), SCALAR_L_MINUS_1_HEX);
  for (const bytes32 &a : {zero, one, l, lm1, ff}) {
    sc_sub(r.data(), a.data(), a.data());
    EXPECT_EQ(hex(r), ZERO_HEX) << hex(a);
  }
  // 0 - (2^256 - 1) and (2^256 - 1) + (2^256 - 1): the widest inputs in both directions.
  sc_sub(r.data(), zero.data(), ff.data());
  bytes32 expect;
  sc_sub(expect.data(), zero.data(), reduced32(ALL_FF_HEX).data());
  EXPECT_EQ(hex(r), hex(expect));
  sc_add(r.data(), ff.data(), ff.data());
  sc_add(expect.data(), reduced32(ALL_FF_HEX).data(), reduced32(ALL_FF_HEX).data());
  EXPECT_EQ(hex(r), hex(expect));
}

TEST(Scalar, ProductEdgeValues)
{
  const bytes32 zero = b32(ZERO_HEX), one = b32(ONE_HEX), l = b32(GROUP_ORDER_HEX), lm1 = b32(SCALAR_L_MINUS_1_HEX);
  const bytes32 ff = b32(ALL_FF_HEX);
  const bytes32 c = b32("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  bytes32 r, expect;

  sc_mulsub(r.data(), zero.data(), ff.data(), c.data());
  EXPECT_EQ(hex(r), hex(reduced32(hex(c))));  // c mod l when a = 0
  sc_mul(expect.data(), ff.data(), c.data());
  sc_muladd(r.data(), ff.data(), c.data(), zero.data());
  EXPECT_EQ(hex(r), hex(expect));  // muladd with c = 0 is mul
  sc_mul(r.data(), l.data(), ff.data());
  EXPECT_EQ(hex(r), ZERO_HEX);
  sc_mul(r.data(), lm1.data(), lm1.data());
  EXPECT_EQ(hex(r), ONE_HEX);  // (-1)^2
  sc_mul(r.data(), one.data(), ff.data());
  EXPECT_EQ(hex(r), hex(reduced32(ALL_FF_HEX)));
  sc_muladd(r.data(), lm1.data(), one.data(), one.data());
  EXPECT_EQ(hex(r), ZERO_HEX);  // -1 + 1
  sc_mulsub(r.data(), one.data(), one.data(), zero.data());
  EXPECT_EQ(hex(r), SCALAR_L_MINUS_1_HEX);  // 0 - 1

  // Output aliasing an input.
  bytes32 a = ff;
  sc_mul(a.data(), a.data(), a.data());
  sc_mul(expect.data(), ff.data(), ff.data());
  EXPECT_EQ(hex(a), hex(expect));
}

TEST(Scalar, Reduce64)
{
  // l^2 reduces to 0; 2^512 - 1 is compared with libsodium.
  unsigned char wide[64];
  // l * l as 64 bytes by schoolbook multiplication on bytes, independent of the code
  // under test.
  const bytes32 l = b32(GROUP_ORDER_HEX);
  unsigned int acc[64] = {0};
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) acc[i + j] += unsigned(l[i]) * unsigned(l[j]);
  unsigned int carry = 0;
  for (int k = 0; k < 64; ++k) {
    carry += acc[k];
    wide[k] = (unsigned char)carry;
    carry >>= 8;
  }
  sc_reduce(wide);
  EXPECT_EQ(hex(wide, 32), ZERO_HEX);

  std::memset(wide, 0xff, 64);
  unsigned char expect[32];
  unsigned char copy[64];
  std::memset(copy, 0xff, 64);
  ASSERT_GE(sodium_init(), 0);
  crypto_core_ed25519_scalar_reduce(expect, copy);
  sc_reduce(wide);
  EXPECT_EQ(hex(wide, 32), hex(expect));
}

TEST(Scalar, CheckAndNonZero)
{
  struct {
    std::string in;
    int check;
    int nonzero;
  } cases[] = {
      {ZERO_HEX, 0, 0},         {ONE_HEX, 0, 1},       {SCALAR_L_MINUS_1_HEX, 0, 1},
      {GROUP_ORDER_HEX, -1, 1}, {L_PLUS_1_HEX, -1, 1}, {POW_253_HEX, -1, 1},
      {ALL_FF_HEX, -1, 1},
      // 2^252 (below l) and l - 1 with only its top word raised (above l).
      {"0000000000000000000000000000000000000000000000000000000000000010", 0, 1},
      {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000011", -1, 1},
      // Differs from l - 1 in a low word only: below and above.
      {"ebd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", 0, 1},
      {"ecd3f55c1a631258d69cf7a2def9de1500000000000000000000000000000010", -1, 1},
      {"0000000000000000000000000000000000000000000000000000000000000080", -1, 1},
  };
  for (const auto &c : cases) {
    const bytes32 s = b32(c.in);
    EXPECT_EQ(sc_check(s.data()), c.check) << c.in;
    EXPECT_EQ(sc_isnonzero(s.data()), c.nonzero) << c.in;
  }
  // Each single non-zero byte counts.
  for (int i = 0; i < 32; ++i) {
    bytes32 s{};
    s[i] = 0x80;
    EXPECT_EQ(sc_isnonzero(s.data()), 1) << i;
  }
}

// Every triple of 0, 1, 2, l - 1, l, l + 1, 2^252 - 1, 2^252, 2^253 - 1, 2^255, l - 2^252,
// 2l, 15l + 1 and 2^256 - 1: the values where a reduction is exact, just short or just
// over, and the widest inputs.
TEST(Scalar, EdgeValuesMatchExactArithmetic)
{
  const auto lines = test_support::lines_of(test_support::run_python("scalar_oracle.py", "edges"));
  ASSERT_EQ(lines.size(), 14u * 14u * 14u);
  for (const auto &line : lines) {
    expect_exact_results(line);
    if (HasFailure()) break;
  }
}

// Random values, values made of all-zero and all-one limbs (whole carry chains), values
// near the edges and near multiples of l.
TEST(Scalar, RandomValuesMatchExactArithmetic)
{
  const uint64_t seed = test_support::test_seed();
  const auto lines = test_support::lines_of(test_support::run_python("scalar_oracle.py", std::to_string(seed) + " 5000"));
  ASSERT_EQ(lines.size(), 5000u);
  for (const auto &line : lines) {
    expect_exact_results(line);
    if (HasFailure()) break;
  }
}

// Wide sums of products against the exact integer sums: random lengths and values, and
// sums of the largest products (1000 of them carry into the top limb again and again).
// Each sum is formed twice: a product at a time, and two at a time (an odd count ends
// with a single one).
TEST(Scalar, WideSumsMatchExactArithmetic)
{
  const uint64_t seed = test_support::test_seed();
  const auto lines = test_support::lines_of(test_support::run_python("scalar_oracle.py", "sums " + std::to_string(seed) + " 400"));
  ASSERT_EQ(lines.size(), 404u);
  for (const auto &line : lines) {
    std::istringstream in(line);
    std::size_t n = 0;
    in >> n;
    sc_wide single, paired;
    sc_wide_0(&single);
    sc_wide_0(&paired);
    std::vector<bytes32> factors(2 * n);
    for (bytes32 &f : factors) {
      std::string word;
      in >> word;
      f = b32(word);
    }
    std::string c, expected;
    in >> c >> expected;
    ASSERT_FALSE(expected.empty()) << line.substr(0, 80);
    for (std::size_t i = 0; i < n; ++i) sc_wide_muladd(&single, factors[2 * i].data(), factors[2 * i + 1].data());
    for (std::size_t i = 0; i + 1 < n; i += 2)
      sc_wide_muladd2(&paired, factors[2 * i].data(), factors[2 * i + 1].data(), factors[2 * i + 2].data(),
                      factors[2 * i + 3].data());
    if (n % 2 == 1) sc_wide_muladd(&paired, factors[2 * n - 2].data(), factors[2 * n - 1].data());
    for (sc_wide *acc : {&single, &paired}) {
      sc_wide_add(acc, b32(c).data());
      bytes32 r;
      sc_wide_reduce(r.data(), acc);
      ASSERT_EQ(hex(r), expected) << n << " products" << (acc == &paired ? " in pairs" : "") << ": "
                                  << line.substr(0, 200);
    }
  }
}

TEST_F(ScalarOracle, Reduce32AndCheckMatchLibsodium)
{
  random_source rng(test_support::test_seed());
  for (int n = 0; n < SCALAR_ORACLE_CASES; ++n) {
    const bytes32 a = rng.bytes();
    bytes32 r = a;
    sc_reduce32(r.data());
    ASSERT_EQ(hex(r), hex(sodium_reduce32(a))) << "input " << hex(a);
    bytes32 copy{}, input = a;
    sc_reduce32copy(copy.data(), input.data());
    ASSERT_EQ(copy, r) << "input " << hex(a);
    ASSERT_EQ(input, a) << "the input is left unchanged";
    ASSERT_EQ(sc_check(a.data()), r == a ? 0 : -1) << hex(a);
  }
}

TEST_F(ScalarOracle, Reduce64MatchesLibsodium)
{
  random_source rng(test_support::test_seed());
  for (int n = 0; n < SCALAR_ORACLE_CASES; ++n) {
    unsigned char wide[64], copy[64];
    const bytes32 lo = rng.bytes(), hi = rng.bytes();
    std::memcpy(wide, lo.data(), 32);
    std::memcpy(wide + 32, hi.data(), 32);
    std::memcpy(copy, wide, 64);
    unsigned char expect[32];
    crypto_core_ed25519_scalar_reduce(expect, copy);
    sc_reduce(wide);
    ASSERT_EQ(hex(wide, 32), hex(expect)) << hex(copy, 64);
  }
}

TEST_F(ScalarOracle, AddSubMatchLibsodium)
{
  random_source rng(test_support::test_seed());
  for (int n = 0; n < SCALAR_ORACLE_CASES; ++n) {
    const bytes32 a = rng.bytes(), b = rng.bytes();
    // libsodium's add drops the carry out of 2^256 for unreduced inputs, so it is given
    // the inputs reduced by its own reduction; ours takes them as they are.
    const bytes32 ra = sodium_reduce32(a), rb = sodium_reduce32(b);
    bytes32 ours, theirs;
    sc_add(ours.data(), a.data(), b.data());
    crypto_core_ed25519_scalar_add(theirs.data(), ra.data(), rb.data());
    ASSERT_EQ(hex(ours), hex(theirs)) << "add " << hex(a) << " " << hex(b);
    sc_sub(ours.data(), a.data(), b.data());
    crypto_core_ed25519_scalar_sub(theirs.data(), ra.data(), rb.data());
    ASSERT_EQ(hex(ours), hex(theirs)) << "sub " << hex(a) << " " << hex(b);
  }
}

TEST_F(ScalarOracle, ProductsMatchLibsodium)
{
  random_source rng(test_support::test_seed());
  for (int n = 0; n < SCALAR_ORACLE_CASES; ++n) {
    // Mix reduced and unreduced inputs.
    const bytes32 a = (n & 1) ? rng.bytes() : rng.scalar();
    const bytes32 b = (n & 2) ? rng.bytes() : rng.scalar();
    const bytes32 c = rng.bytes();
    const bytes32 rc = sodium_reduce32(c);  // see AddSubMatchLibsodium
    bytes32 ours, ab, theirs;
    crypto_core_ed25519_scalar_mul(ab.data(), a.data(), b.data());

    sc_mul(ours.data(), a.data(), b.data());
    ASSERT_EQ(hex(ours), hex(ab)) << "mul " << hex(a) << " " << hex(b);

    sc_muladd(ours.data(), a.data(), b.data(), c.data());
    crypto_core_ed25519_scalar_add(theirs.data(), ab.data(), rc.data());
    ASSERT_EQ(hex(ours), hex(theirs)) << "muladd " << hex(a) << " " << hex(b) << " " << hex(c);

    sc_mulsub(ours.data(), a.data(), b.data(), c.data());
    crypto_core_ed25519_scalar_sub(theirs.data(), rc.data(), ab.data());
    ASSERT_EQ(hex(ours), hex(theirs)) << "mulsub " << hex(a) << " " << hex(b) << " " << hex(c);
  }
}
