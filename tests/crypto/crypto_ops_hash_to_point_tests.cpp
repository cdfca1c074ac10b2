// Hash to point: the fixed vectors (map output and its multiple by 8), which every node
// must reproduce bit for bit, and the curve membership of random outputs.
#include <gtest/gtest.h>

#include "curve_test_util.h"

using namespace curve_test;

namespace {

// Both results are kept as 32-byte encodings, so tests compare bytes and not projective
// coordinates, which differ between equal points.
struct mapped {
  bytes32 point;    // encoding of the map's output
  bytes32 times8;   // encoding of 8 times it
};

// Runs the map on the 32 bytes of s, then multiplies by 8 through ge_mul8. That leaves its result
// in the p1p1 form, so it goes through to_p3 before it is encoded.
mapped map(const bytes32 &s)
{
  ge_p2 p;
  ge_fromfe_frombytes_vartime(&p, s.data());
  ge_p1p1 r;
  ge_mul8(&r, &p);
  return {enc(p), enc(to_p3(r))};
}

}  // namespace

TEST(HashToPoint, FixedVectors)
{
  // 64 hex digits make 32 bytes, least significant first. Dropping two digits leaves room for one
  // byte: "06" in front gives 6, "80" at the end sets bit 255 alone. As p = 2^255 - 19, 2^255
  // reduces to 19, hence the same outputs as for "13"; masking that bit off would give the zero
  // row instead.
  const std::string zeros(64, '0');
  struct {
    const char *what;
    std::string in, point, times8;
  } cases[] = {
      {"zero (u = 0)", zeros, "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "0100000000000000000000000000000000000000000000000000000000000000"},
      {"p (same as zero)", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "0100000000000000000000000000000000000000000000000000000000000000"},
      {"6", "06" + zeros.substr(2), "d077430bb005b3743fa30458230520281887b13629bc33ca7826a3a6aff4d00c",
       "3c88da67320fefca40abfd084ca423a36aa8f0205ad467cb7c39a6d4beb5bfc5"},
      {"2", "02" + zeros.substr(2), "fb6e2b404ea0a97df827c8ad5d3a4676fe7176665cbd464c46de72e633caca13",
       "daf772089ebee374475ef92a03e3ae5c25f5977bf6cace54798cfb6ee9b018ec"},
      {"bit 255 only (u = 19)", zeros.substr(2) + "80",
       "dcb2d5b787a4d37cda41775e3f5beee0243f0471005e0a5b41029dfa4ac9c6d8",
       "bfc782dc998bcb229efcd7715ded2fdb71cfa270d1173d6a318ed8d13aaaa6b1"},
      {"19 (same as bit 255)", "13" + zeros.substr(2),
       "dcb2d5b787a4d37cda41775e3f5beee0243f0471005e0a5b41029dfa4ac9c6d8",
       "bfc782dc998bcb229efcd7715ded2fdb71cfa270d1173d6a318ed8d13aaaa6b1"},
      {"1", "01" + zeros.substr(2), "5278d545cf9c859bb5ce01dc6c8b8d4e3a02271ca6d529c835e05a64981fcb8c",
       "7c317e7a16c0ffe160a9d82197b462a0ee52f0dedc8d064350196b16f2677fd9"},
      {"00 01 .. 1f", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "834d9636b918def1dd051e855c540c32ea019a65ad347b0b59944b4dabb6fd54",
       "0691eee3cf70a0056df6bfa03120635636581b5c4ea571dfc680f78c7e0b4137"},
      {"all ff", std::string(64, 'f'), "80c90f3f23af8763b058cf5029e42f6a78a3e48dc0eeb38f31b3a6419e64fdbf",
       "119d000ace03ca6a6bf6100a8d72f5779e96cd67deeca9267c480077a0a45e8a"},
  };
  // EXPECT lets the remaining rows run after a mismatch, with c.what naming the row.
  for (const auto &c : cases) {
    const mapped m = map(b32(c.in));
    EXPECT_EQ(hex(m.point), c.point) << c.what;
    EXPECT_EQ(hex(m.times8), c.times8) << c.what;
  }
  // The zero input gives exactly (0, -1, 1), not just a point encoding like it.
  ge_p2 p;
  const bytes32 zero{};
  ge_fromfe_frombytes_vartime(&p, zero.data());
  EXPECT_EQ(fe_bytes(p.X), bytes32{});
  // These bytes are p - 1, that is -1. The point (0, -1) has order two, which is why its multiple
  // by 8 in the table is the identity.
  EXPECT_EQ(hex(fe_bytes(p.Y)), "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // The identity encodes as y = 1 with a clear sign bit, the same bytes as the field element 1, so
  // it serves here as the expected Z.
  EXPECT_EQ(fe_bytes(p.Z), identity_encoding());
}

TEST(HashToPoint, RandomOutputsAreCurvePointsThatDecodeAgain)
{
  random_source rng(test_support::test_seed());
  for (int n = 0; n < 5000; ++n) {
    const bytes32 s = rng.bytes();
    const mapped m = map(s);
    ge_p3 p;
    // Decoding returns 0 only for a valid point, so p is not read after a failure.
    ASSERT_EQ(ge_frombytes_vartime(&p, m.point.data()), 0) << hex(s);
    // Encoding again must give the same bytes, sign bit of x included.
    ASSERT_EQ(enc(p), m.point);
    // 8 * point lies in the prime-order subgroup: l times it is the identity.
    const bytes32 l = b32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    const ge_p3 q = decode(m.times8);
    ge_p2 r;
    // The whole group has order 8 * l, so the point itself may keep a small-order part that l does
    // not remove; its multiple by 8 cannot.
    ge_scalarmult(&r, l.data(), &q);
    ASSERT_EQ(enc(r), identity_encoding()) << hex(s);
  }
}
