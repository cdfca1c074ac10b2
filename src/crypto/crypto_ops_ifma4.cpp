// The conversions of crypto_ops_ifma4.h between the portable forms and the four lanes.
// Compiled for the IFMA instructions function by function; nothing here runs unless
// CPUID reported them.
#include "crypto/crypto_ops_ifma4.h"

#if KAVREL_HAVE_IFMA4

#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_wide.h"

namespace crypto_ifma4 {
namespace {

using crypto_wide::fe51;
using crypto_wide::wide;

// A ten-limb element as five radix-2^51 limbs in [0, 2^51) (limb 1 a few units more):
// its packed limbs lie within +-2^52 (sums of up to three products), so adding 4p makes
// them positive and floor carries bring them into range.
void to_limbs(std::uint64_t out[5], const fe f)
{
  const fe51 w = crypto_wide::pack(f);
  const fe51 r = crypto_wide::carry_wide(wide(w.v[0]) + FOUR_P_LOW, wide(w.v[1]) + FOUR_P, wide(w.v[2]) + FOUR_P,
                                         wide(w.v[3]) + FOUR_P, wide(w.v[4]) + FOUR_P);
  for (int k = 0; k < 5; ++k) out[k] = static_cast<std::uint64_t>(r.v[k]);
}

// Four elements into the lanes, lane j from element j.
IFMA4_TARGET fe4 gather(const fe e0, const fe e1, const fe e2, const fe e3)
{
  std::uint64_t limbs[4][5];
  to_limbs(limbs[0], e0);
  to_limbs(limbs[1], e1);
  to_limbs(limbs[2], e2);
  to_limbs(limbs[3], e3);
  fe4 r;
  for (int k = 0; k < 5; ++k)
    r.l[k] = _mm256_set_epi64x(static_cast<long long>(limbs[3][k]), static_cast<long long>(limbs[2][k]),
                               static_cast<long long>(limbs[1][k]), static_cast<long long>(limbs[0][k]));
  return r;
}

// Lane j back to ten limbs; the lanes hold reduced limbs, below 2^52.
IFMA4_TARGET void lane_to_fe(fe out, const fe4 &a, int j)
{
  alignas(32) std::uint64_t limb[4];
  fe51 w;
  for (int k = 0; k < 5; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(limb), a.l[k]);
    w.v[k] = static_cast<std::int64_t>(limb[j]);
  }
  crypto_wide::unpack(out, w);
}

// Every lane of a holds element f.
IFMA4_TARGET fe4 splat_element(const fe f)
{
  return gather(f, f, f, f);
}

IFMA4_INLINE fe4 sq_times(fe4 f, int n)
{
  for (int i = 0; i < n; ++i) f = sq(f);
  return f;
}

// z^(2^250 - 1) and z^11, by the portable addition chain (crypto_ops_field.cpp): the
// powers 2^5 - 1, 2^10 - 1, ..., 2^200 - 1 on the way. The common trunk of the inversion
// and of the (p-5)/8 power.
IFMA4_TARGET fe4 pow_2_250_minus_1(fe4 *z11, const fe4 &z)
{
  const fe4 z2 = sq(z), z9 = mul(z, sq_times(z2, 2));
  *z11 = mul(z2, z9);
  const fe4 e5 = mul(z9, sq(*z11));
  const fe4 e10 = mul(sq_times(e5, 5), e5), e20 = mul(sq_times(e10, 10), e10);
  const fe4 e40 = mul(sq_times(e20, 20), e20), e50 = mul(sq_times(e40, 10), e10);
  const fe4 e100 = mul(sq_times(e50, 50), e50), e200 = mul(sq_times(e100, 100), e100);
  return mul(sq_times(e200, 50), e50);
}

}  // namespace

IFMA4_TARGET void divpowm1(fe r, const fe u, const fe v)
{
  const fe4 U = splat_element(u), V = splat_element(v);
  const fe4 v3 = mul(sq(V), V);
  const fe4 uv7 = mul(mul(sq(v3), V), U);
  fe4 unused;
  const fe4 t = mul(sq_times(pow_2_250_minus_1(&unused, uv7), 2), uv7);  // (u v^7)^((p-5)/8)
  lane_to_fe(r, mul(mul(t, v3), U), 0);
}

IFMA4_TARGET fe4 invert(const fe4 &z)
{
  fe4 z11;
  const fe4 t = pow_2_250_minus_1(&z11, z);
  return mul(sq_times(t, 5), z11);  // z^(2^255 - 21) = z^(p - 2)
}

IFMA4_TARGET void encode_pair(unsigned char *s1, unsigned char *s2, const fe4 &p1, const fe4 &p2)
{
  // (X1, Y1, X2, Y2) times (1/Z1, 1/Z1, 1/Z2, 1/Z2): both inversions in one chain.
  fe4 xy, zz;
  for (int k = 0; k < 5; ++k) {
    xy.l[k] = _mm256_permute2x128_si256(p1.l[k], p2.l[k], 0x20);
    const __m256i zt = _mm256_permute2x128_si256(p1.l[k], p2.l[k], 0x31);  // (Z1, T1, Z2, T2)
    zz.l[k] = _mm256_unpacklo_epi64(zt, zt);
  }
  const fe4 affine = mul(xy, invert(zz));
  unsigned char *const out[2] = {s1, s2};
  for (int j = 0; j < 2; ++j) {
    fe x, y;
    lane_to_fe(x, affine, 2 * j);
    lane_to_fe(y, affine, 2 * j + 1);
    fe_tobytes(out[j], y);
    out[j][31] ^= (unsigned char)(fe_isnegative(x) << 7);
  }
}

IFMA4_TARGET fe4 from_p3(const ge_p3 &p)
{
  return gather(p.X, p.Y, p.Z, p.T);
}

IFMA4_TARGET fe4 from_cached(const ge_cached &q)
{
  const fe4 loaded = gather(q.YminusX, q.YplusX, q.Z, q.T2d);
  return carry(add_in(LANE2, loaded, loaded));
}

IFMA4_TARGET fe4 cached_factors()
{
  fe one, two;
  fe_1(one);
  fe_add(two, one, one);
  return gather(one, one, two, fe_d2);
}

IFMA4_TARGET void to_p2(ge_p2 *r, const fe4 &p)
{
  lane_to_fe(r->X, p, 0);
  lane_to_fe(r->Y, p, 1);
  lane_to_fe(r->Z, p, 2);
}

IFMA4_TARGET void to_p3(ge_p3 *r, const fe4 &p)
{
  lane_to_fe(r->X, p, 0);
  lane_to_fe(r->Y, p, 1);
  lane_to_fe(r->Z, p, 2);
  lane_to_fe(r->T, p, 3);
}

}  // namespace crypto_ifma4

#endif  // KAVREL_HAVE_IFMA4
