// Field elements: the encoding's edge values, the two loads, the field constants, and
// products of unreduced sums and differences against exact arithmetic done in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "crypto/crypto_ops_internal.h"
#include "curve_test_util.h"

using namespace curve_test;

namespace {

// p + delta written with every limb at its full width (p + 18 = 2^255 - 1 is all ones),
// a representation the encoder must still reduce.
void p_plus(fe h, int32_t delta)
{
  for (int i = 0; i < 10; ++i) h[i] = (i & 1) ? (1 << 25) - 1 : (1 << 26) - 1;
  h[0] += delta - 18;
}

// Big-endian hex, as constants are usually written, to 32 little-endian bytes.
bytes32 from_big_endian(const std::string &text)
{
  bytes32 b = b32(text);
  std::reverse(b.begin(), b.end());
  return b;
}

void load(fe h, const bytes32 &s)
{
  fe_load(h, s.data(), false);
}

}  // namespace

TEST(Field, EncodingOfValuesAroundP)
{
  struct {
    int32_t delta;
    std::string out;
  } cases[] = {
      {0, std::string(64, '0')},                                          // p
      {1, "01" + std::string(62, '0')},                                   // p + 1
      {18, "12" + std::string(62, '0')},                                  // 2^255 - 1
      {-1, "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},  // p - 1
  };
  for (const auto &c : cases) {
    fe h;
    p_plus(h, c.delta);
    EXPECT_EQ(hex(fe_bytes(h)), c.out) << "p + " << c.delta;
  }
  // Negative limbs: -1 as a single limb, and -1 spread over two limbs.
  fe h;
  fe_0(h);
  h[0] = -1;
  EXPECT_EQ(hex(fe_bytes(h)), "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  fe_0(h);
  h[1] = -1;
  h[0] = (1 << 26) - 1;  // -2^26 + 2^26 - 1 = -1
  EXPECT_EQ(hex(fe_bytes(h)), "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
}

TEST(Field, SignZeroAndInverseOfZero)
{
  fe zero, one, minus_one, r;
  fe_0(zero);
  fe_1(one);
  p_plus(minus_one, -1);
  EXPECT_EQ(fe_isnegative(zero), 0);
  EXPECT_EQ(fe_isnegative(one), 1);
  EXPECT_EQ(fe_isnegative(minus_one), 0);  // p - 1 is even
  EXPECT_EQ(fe_isnonzero(zero), 0);
  EXPECT_EQ(fe_isnonzero(one), 1);
  fe p;
  p_plus(p, 0);
  EXPECT_EQ(fe_isnonzero(p), 0);  // p is zero in the field
  fe_invert(r, zero);
  EXPECT_EQ(fe_bytes(r), bytes32{});
  fe_invert(r, p);
  EXPECT_EQ(fe_bytes(r), bytes32{});
}

TEST(Field, MaskedAndUnmaskedLoads)
{
  const bytes32 top_bit = b32(std::string(62, '0') + "80");
  fe h;
  fe_load(h, top_bit.data(), true);
  EXPECT_EQ(hex(fe_bytes(h)), "13" + std::string(62, '0'));  // 2^255 = 19
  fe_load(h, top_bit.data(), false);
  EXPECT_EQ(fe_bytes(h), bytes32{});
  // All 256 bits set: masked it is 2^255 - 1 = 18; unmasked 2^256 - 1 = 2*19 - 1 = 37.
  const bytes32 ones = b32(std::string(64, 'f'));
  fe_load(h, ones.data(), false);
  EXPECT_EQ(hex(fe_bytes(h)), "12" + std::string(62, '0'));
  fe_load(h, ones.data(), true);
  EXPECT_EQ(hex(fe_bytes(h)), "25" + std::string(62, '0'));
  // Canonical values load and encode back unchanged.
  random_source rng(test_support::test_seed());
  for (int n = 0; n < 1000; ++n) {
    bytes32 s = rng.bytes();
    s[31] &= 0x7f;
    if (s[31] == 0x7f) s[31] = 0x3f;  // keep below p
    fe_load(h, s.data(), n & 1);
    ASSERT_EQ(fe_bytes(h), s);
  }
}

TEST(Field, ConstantsHaveTheirValues)
{
  struct {
    const char *name;
    const int32_t *value;
    std::string big_endian;
  } cases[] = {
      {"d", fe_d, "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3"},
      {"2d", fe_d2, "2406d9dc56dffce7198e80f2eef3d13000e0149a8283b156ebd69b9426b2f159"},
      {"sqrt(-1)", fe_sqrtm1, "2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0"},
      {"-A", fe_ma, "7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff892e7"},
      {"-A^2", fe_ma2, "7fffffffffffffffffffffffffffffffffffffffffffffffffffffc8db3de3c9"},
      {"fffb1", fe_fffb1, "7e71fbefdad61b1720a9c53741fb19e3d19404a8b92a738d22a76975321c41ee"},
      {"fffb2", fe_fffb2, "4d061e0a045a2cf691d451b7c0165fbe51de03460456f7dfd2de6483607c9ae0"},
      {"fffb3", fe_fffb3, "674a110d14c208efb89546403f0da2ed4024ff4ea5964229581b7d8717302c66"},
      {"fffb4", fe_fffb4, "1a43f3031067dbf926c0f4887ef7432eee46fc08a13f4a49853d1903b6b39186"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(fe_bytes(c.value), from_big_endian(c.big_endian)) << c.name;
  }
  // sqrt(-1) squared is -1.
  fe r;
  fe_sq(r, fe_sqrtm1);
  EXPECT_EQ(hex(fe_bytes(r)), "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
}

TEST(Field, UnreducedOperandsMatchExactArithmetic)
{
  const uint64_t seed = test_support::test_seed();
  const auto lines = test_support::lines_of(test_support::run_python("field_oracle.py", std::to_string(seed) + " 3000"));
  ASSERT_EQ(lines.size(), 3000u);
  for (const auto &line : lines) {
    std::istringstream in(line);
    std::string v[9];
    for (auto &x : v) in >> x;
    fe a, b, c, d, t, u, r;
    load(a, b32(v[0]));
    load(b, b32(v[1]));
    load(c, b32(v[2]));
    load(d, b32(v[3]));

    fe_add(t, a, b);
    fe_sub(u, c, d);
    fe_mul(r, t, u);
    ASSERT_EQ(hex(fe_bytes(r)), v[4]) << line;
    fe_add(t, a, b);
    fe_add(t, t, c);
    fe_sq(r, t);
    ASSERT_EQ(hex(fe_bytes(r)), v[5]) << line;
    fe_sub(t, a, b);
    fe_sq2(r, t);
    ASSERT_EQ(hex(fe_bytes(r)), v[6]) << line;
    fe_invert(r, a);
    ASSERT_EQ(hex(fe_bytes(r)), v[7]) << line;
    fe_divpowm1(r, a, b);
    ASSERT_EQ(hex(fe_bytes(r)), v[8]) << line;
    // Output aliasing an input.
    fe_copy(r, a);
    fe_mul(r, r, r);
    fe_sq(t, a);
    ASSERT_EQ(fe_bytes(r), fe_bytes(t)) << line;
  }
}
