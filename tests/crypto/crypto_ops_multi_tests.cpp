// Variable-time double and triple products: every variant against the sum of single
// constant-time products, on random and on edge scalars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto_ops_multi.h"
#include "curve_test_util.h"

using namespace curve_test;

namespace {

const std::string L_MINUS_1_HEX = "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

bytes32 single(const bytes32 &a, const ge_p3 &A)
{
  ge_p3 r;
  ge_scalarmult_p3(&r, a.data(), &A);
  return enc(r);
}

struct fixture_points {
  ge_p3 G, A, B, C;
  ge_dsmp Gi, Ai, Bi, Ci;
};

fixture_points make_points(random_source &rng)
{
  fixture_points f;
  f.G = decode(base_encoding());
  ge_scalarmult_base(&f.A, rng.scalar().data());
  ge_scalarmult_base(&f.B, rng.scalar().data());
  ge_scalarmult_base(&f.C, rng.scalar().data());
  ge_dsm_precomp(f.Gi, &f.G);
  ge_dsm_precomp(f.Ai, &f.A);
  ge_dsm_precomp(f.Bi, &f.B);
  ge_dsm_precomp(f.Ci, &f.C);
  return f;
}

// Checks every variant for one choice of scalars.
void check_all_variants(const fixture_points &f, const bytes32 &a, const bytes32 &b, const bytes32 &c)
{
  const bytes32 aA_bG = sum(single(a, f.A), single(b, f.G));
  const bytes32 aA_bB = sum(single(a, f.A), single(b, f.B));
  const bytes32 aG_bB_cC = sum(sum(single(a, f.G), single(b, f.B)), single(c, f.C));
  const bytes32 aA_bB_cC = sum(aA_bB, single(c, f.C));
  const std::string what = hex(a) + " " + hex(b) + " " + hex(c);

  ge_p2 r2;
  ge_p3 r3;
  ge_double_scalarmult_base_vartime(&r2, a.data(), &f.A, b.data());
  ASSERT_EQ(enc(r2), aA_bG) << what;
  ge_double_scalarmult_base_vartime_p3(&r3, a.data(), &f.A, b.data());
  ASSERT_EQ(enc(r3), aA_bG) << what;
  ge_double_scalarmult_precomp_vartime2(&r2, a.data(), f.Ai, b.data(), f.Gi);
  ASSERT_EQ(enc(r2), aA_bG) << what;

  ge_double_scalarmult_precomp_vartime(&r2, a.data(), &f.A, b.data(), f.Bi);
  ASSERT_EQ(enc(r2), aA_bB) << what;
  ge_double_scalarmult_precomp_vartime2(&r2, a.data(), f.Ai, b.data(), f.Bi);
  ASSERT_EQ(enc(r2), aA_bB) << what;
  ge_double_scalarmult_precomp_vartime2_p3(&r3, a.data(), f.Ai, b.data(), f.Bi);
  ASSERT_EQ(enc(r3), aA_bB) << what;

  ge_triple_scalarmult_base_vartime(&r2, a.data(), b.data(), f.Bi, c.data(), f.Ci);
  ASSERT_EQ(enc(r2), aG_bB_cC) << what;
  ge_triple_scalarmult_precomp_vartime(&r2, a.data(), f.Ai, b.data(), f.Bi, c.data(), f.Ci);
  ASSERT_EQ(enc(r2), aA_bB_cC) << what;
}

// The recoding as first written, position by position, as the model of ge_slide's
// digits: every later form must give exactly these, or the products would walk other
// additions. It was written for digits up to 15 and looked six bits ahead; a bit 2^b
// above a digit joins it only while 2^b <= 2 max_digit, so looking eight bits ahead
// gives the same digits at 15 and serves the base point's digits up to 127 too.
void slide_model(signed char r[256], const unsigned char *a, int max_digit)
{
  for (int i = 0; i < 256; ++i) r[i] = (signed char)(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 8 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      const int shifted = r[i + b] * (1 << b);
      if (r[i] + shifted <= max_digit) {
        r[i] = (signed char)(r[i] + shifted);
        r[i + b] = 0;
      } else if (r[i] - shifted >= -max_digit) {
        r[i] = (signed char)(r[i] - shifted);
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

std::string digits_text(const signed char r[256])
{
  std::string text;
  for (int i = 0; i < 256; ++i)
    if (r[i]) text += std::to_string(i) + ":" + std::to_string(r[i]) + " ";
  return text;
}

// At both widths the backends recode with: a point's table (15) and the base point's
// wider one (127).
void expect_model_digits(const bytes32 &a)
{
  for (const int max_digit : {GE_MULTI_TABLE_DIGIT, 127}) {
    signed char expected[256], got[256];
    slide_model(expected, a.data(), max_digit);
    ge_slide(got, a.data(), max_digit);
    ASSERT_EQ(digits_text(got), digits_text(expected)) << hex(a) << ", digits up to " << max_digit;
  }
}

}  // namespace

// Random values of all 256 bits (the top bit too, outside the products' range, where a
// carry out of bit 255 is dropped), and runs of ones of every length at every position:
// the carries through runs and across the 64-bit words.
TEST(MultiProduct, RecodingGivesTheModelDigits)
{
  random_source rng(test_support::test_seed());
  for (int n = 0; n < 200000; ++n) {
    bytes32 a = rng.bytes();
    if (n % 3 == 1)
      for (auto &byte : a) byte |= (unsigned char)rng.next();
    if (n % 3 == 2)
      for (auto &byte : a) byte &= (unsigned char)(rng.next() & rng.next());
    expect_model_digits(a);
    if (HasFatalFailure()) return;
  }
  for (int start = 0; start < 256; ++start)
    for (int length = 1; length <= 20 && start + length <= 256; ++length) {
      bytes32 a{};
      for (int i = start; i < start + length; ++i) a[i / 8] |= (unsigned char)(1 << (i % 8));
      expect_model_digits(a);
      if (HasFatalFailure()) return;
    }
  bytes32 ones;
  ones.fill(0xff);
  expect_model_digits(ones);
}

TEST(MultiProduct, RandomScalarsEqualSumsOfSingleProducts)
{
  random_source rng(test_support::test_seed());
  for (int round = 0; round < 40; ++round) {
    const fixture_points f = make_points(rng);
    for (int n = 0; n < 25; ++n) check_all_variants(f, rng.scalar(), rng.scalar(), rng.scalar());
  }
}

TEST(MultiProduct, EdgeScalars)
{
  random_source rng(test_support::test_seed());
  const fixture_points f = make_points(rng);
  bytes32 zero{}, one{}, top{};
  one[0] = 1;
  top.fill(0xff);
  top[31] = 0x7f;  // 2^255 - 1: the largest scalar the recoding accepts
  const bytes32 lm1 = b32(L_MINUS_1_HEX);
  bytes32 sparse{};
  sparse[31] = 0x40;  // a single bit at 254
  const bytes32 edge[] = {zero, one, top, lm1, sparse, rng.scalar()};
  for (const auto &a : edge)
    for (const auto &b : edge)
      for (const auto &c : edge) check_all_variants(f, a, b, c);
}

TEST(MultiProduct, AllZeroScalarsGiveTheIdentityForm)
{
  random_source rng(test_support::test_seed());
  const fixture_points f = make_points(rng);
  const bytes32 zero{};
  ge_p2 r2;
  ge_p3 r3;
  auto is_p2_identity = [](const ge_p2 &p) {
    return fe_bytes(p.X) == bytes32{} && fe_bytes(p.Y) == identity_encoding() &&
           fe_bytes(p.Z) == identity_encoding();
  };
  auto is_p3_identity = [](const ge_p3 &p) {
    return fe_bytes(p.X) == bytes32{} && fe_bytes(p.Y) == identity_encoding() &&
           fe_bytes(p.Z) == identity_encoding() && fe_bytes(p.T) == bytes32{};
  };
  ge_double_scalarmult_base_vartime(&r2, zero.data(), &f.A, zero.data());
  EXPECT_TRUE(is_p2_identity(r2));
  ge_double_scalarmult_precomp_vartime(&r2, zero.data(), &f.A, zero.data(), f.Bi);
  EXPECT_TRUE(is_p2_identity(r2));
  ge_double_scalarmult_precomp_vartime2(&r2, zero.data(), f.Ai, zero.data(), f.Bi);
  EXPECT_TRUE(is_p2_identity(r2));
  ge_triple_scalarmult_base_vartime(&r2, zero.data(), zero.data(), f.Bi, zero.data(), f.Ci);
  EXPECT_TRUE(is_p2_identity(r2));
  ge_triple_scalarmult_precomp_vartime(&r2, zero.data(), f.Ai, zero.data(), f.Bi, zero.data(), f.Ci);
  EXPECT_TRUE(is_p2_identity(r2));
  ge_double_scalarmult_base_vartime_p3(&r3, zero.data(), &f.A, zero.data());
  EXPECT_TRUE(is_p3_identity(r3));
  ge_double_scalarmult_precomp_vartime2_p3(&r3, zero.data(), f.Ai, zero.data(), f.Bi);
  EXPECT_TRUE(is_p3_identity(r3));
}

TEST(MultiProduct, TableHoldsOddMultiples)
{
  random_source rng(test_support::test_seed());
  const fixture_points f = make_points(rng);
  ge_p3 id;
  fe_0(id.X);
  fe_1(id.Y);
  fe_1(id.Z);
  fe_0(id.T);
  for (int k = 0; k < 8; ++k) {
    bytes32 s{};
    s[0] = (unsigned char)(2 * k + 1);
    ge_p1p1 r;
    ge_add(&r, &id, &f.Ai[k]);
    EXPECT_EQ(enc(r), single(s, f.A)) << k;
  }
}
