// Field elements modulo p = 2^255 - 19 in ten signed limbs of alternately 26 and 25 bits.
//
// Additions work limb by limb without carrying; products (below) round their carries to
// nearest, which keeps the limbs signed and small enough that sums and differences of
// two or three results can be multiplied again without carrying. Nothing here branches
// or indexes on limb values.
#include "crypto/crypto_ops.h"

#include "crypto/crypto_ops_avx2.h"
#include "crypto/crypto_ops_ifma4.h"
#include "crypto/crypto_ops_lanes.h"
#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_wide.h"
#include "crypto/curve_backend.h"

using namespace crypto_wide;

namespace {

constexpr int64_t ONE = 1;

// Bit offset of each limb and its width.
constexpr int LIMB_OFFSET[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

inline int limb_bits(int i)
{
  return (i & 1) ? 25 : 26;
}

// Carry out of limb i, rounded to nearest; the carry out of limb 9 re-enters limb 0
// times 19.
inline void carry(int64_t h[10], int i)
{
  const int bits = limb_bits(i);
  const int64_t c = (h[i] + (ONE << (bits - 1))) >> bits;
  h[i] -= c * (ONE << bits);
  if (i == 9)
    h[0] += c * 19;
  else
    h[i + 1] += c;
}

inline fe51 sq51_times(fe51 f, int n)
{
  for (int i = 0; i < n; ++i) f = sq51(f, false);
  return f;
}

// z^(2^250 - 1) into t, and z^11 into z11: the common trunk of inversion and of the
// (p-5)/8 power.
void pow_2_250_minus_1(fe51 *t, fe51 *z11, const fe51 &z)
{
  const fe51 z2 = sq51(z, false);                  // z^2
  const fe51 z9 = mul51(z, sq51_times(z2, 2));     // z^9
  *z11 = mul51(z2, z9);                            // z^11
  const fe51 e5 = mul51(z9, sq51(*z11, false));    // z^(2^5 - 1)
  const fe51 e10 = mul51(sq51_times(e5, 5), e5);   // z^(2^10 - 1)
  const fe51 e20 = mul51(sq51_times(e10, 10), e10);
  const fe51 e40 = mul51(sq51_times(e20, 20), e20);
  const fe51 e50 = mul51(sq51_times(e40, 10), e10);
  const fe51 e100 = mul51(sq51_times(e50, 50), e50);
  const fe51 e200 = mul51(sq51_times(e100, 100), e100);
  *t = mul51(sq51_times(e200, 50), e50);           // z^(2^250 - 1)
}

}  // namespace

void fe_mul(fe out, const fe f, const fe g)
{
  unpack(out, mul51(pack(f), pack(g)));
}

void fe_sq(fe out, const fe f)
{
  unpack(out, sq51(pack(f), false));
}

void fe_sq2(fe out, const fe f)
{
  unpack(out, sq51(pack(f), true));
}

void fe_invert(fe out, const fe z)
{
  fe51 t, z11;
  pow_2_250_minus_1(&t, &z11, pack(z));
  unpack(out, mul51(sq51_times(t, 5), z11));  // z^(2^255 - 21) = z^(p - 2)
}

void fe_divpowm1(fe r, const fe u, const fe v)
{
  const fe51 U = pack(u), V = pack(v);
  const fe51 v3 = mul51(sq51(V, false), V);               // v^3
  const fe51 uv7 = mul51(mul51(sq51(v3, false), V), U);   // u v^7
  fe51 t, unused;
  pow_2_250_minus_1(&t, &unused, uv7);
  t = mul51(sq51_times(t, 2), uv7);  // (u v^7)^(2^252 - 3) = (u v^7)^((p-5)/8)
  unpack(r, mul51(mul51(t, v3), U));
}

void fe_divpowm1_vartime(fe r, const fe u, const fe v)
{
#if KAVREL_HAVE_IFMA4
  if (crypto::active_curve_backend() == crypto::curve_backend::ifma) return crypto_ifma4::divpowm1(r, u, v);
#endif
  fe_divpowm1(r, u, v);
}

void fe_divpowm1_vartime_16(fe *r, const fe *u, const fe *v, size_t count)
{
  const crypto::curve_backend backend = crypto::active_curve_backend();
  if (backend == crypto::curve_backend::avx2) {
    for (size_t first = 0; first < count; first += 4)
      crypto_avx2::divpowm1_4(r + first, u + first, v + first, count - first < 4 ? count - first : 4);
    return;
  }
  if (backend != crypto::curve_backend::ifma) {
    for (size_t j = 0; j < count; ++j) fe_divpowm1(r[j], u[j], v[j]);
    return;
  }
  using crypto_lanes::LANES;
  const size_t sets = count > LANES ? 2 : 1;
  crypto_lanes::fe52x8 U[2], V[2], R[2];
  for (size_t j = 0; j < sets * LANES; ++j) {
    const size_t from = j < count ? j : 0;  // spare lanes repeat element 0; dropped below
    const crypto_lanes::fe52 u52 = crypto_lanes::fe52_from_fe(u[from]), v52 = crypto_lanes::fe52_from_fe(v[from]);
    for (int k = 0; k < 5; ++k) U[j / LANES].limb[k][j % LANES] = u52.v[k], V[j / LANES].limb[k][j % LANES] = v52.v[k];
  }
  crypto_lanes::fe52x8_divpowm1(R, U, V, sets);
  for (size_t j = 0; j < count; ++j) {
    crypto_lanes::fe52 r52;
    for (int k = 0; k < 5; ++k) r52.v[k] = R[j / LANES].limb[k][j % LANES];
    crypto_lanes::fe52_to_fe(r[j], r52);
  }
}

void fe_tobytes(unsigned char *s, const fe f)
{
  int32_t h[10];
  #pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) h[i] = f[i];

  // q = floor(value / p), 0 or 1 for every limb range the arithmetic produces: add 19,
  // see whether the sum reaches 2^255.
  int32_t q = (19 * h[9] + (int32_t(1) << 24)) >> 25;
  #pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) q = (h[i] + q) >> limb_bits(i);

  // value - q*p = value + 19q - q*2^255: add 19q, carry down, drop the carry out of
  // limb 9.
  h[0] += 19 * q;
  #pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) {
    const int32_t c = h[i] >> limb_bits(i);
    h[i + 1] += c;
    h[i] -= c * (int32_t(1) << limb_bits(i));
  }
  h[9] &= (int32_t(1) << 25) - 1;

  uint64_t w[4] = {0, 0, 0, 0};
  #pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    const uint64_t v = uint64_t(uint32_t(h[i]));
    const int off = LIMB_OFFSET[i];
    w[off / 64] |= v << (off % 64);
    if (off % 64 + limb_bits(i) > 64) w[off / 64 + 1] |= v >> (64 - off % 64);
  }
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) s[i] = (unsigned char)(w[i / 8] >> (8 * (i % 8)));
}

int fe_isnegative(const fe f)
{
  unsigned char s[32];
  fe_tobytes(s, f);
  return s[0] & 1;
}

int fe_isnonzero(const fe f)
{
  unsigned char s[32];
  fe_tobytes(s, f);
  unsigned char x = 0;
  #pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) x |= s[i];
  return int((unsigned(x) + 0xff) >> 8);
}

void fe_load(fe h, const unsigned char *s, bool with_bit_255)
{
  using crypto::load_le24;
  using crypto::load_le32;
  int64_t t[10];
  t[0] = int64_t(load_le32(s));
  t[1] = int64_t(load_le24(s + 4) << 6);
  t[2] = int64_t(load_le24(s + 7) << 5);
  t[3] = int64_t(load_le24(s + 10) << 3);
  t[4] = int64_t(load_le24(s + 13) << 2);
  t[5] = int64_t(load_le32(s + 16));
  t[6] = int64_t(load_le24(s + 20) << 7);
  t[7] = int64_t(load_le24(s + 23) << 5);
  t[8] = int64_t(load_le24(s + 26) << 4);
  const uint64_t top = with_bit_255 ? load_le24(s + 29) : (load_le24(s + 29) & 0x7fffff);
  t[9] = int64_t(top << 2);

  // Odd limbs first (the carry out of limb 9, 0 to 2, enters limb 0 times 19), then the
  // even ones, each rounded to nearest.
  carry(t, 9);
  carry(t, 1);
  carry(t, 3);
  carry(t, 5);
  carry(t, 7);
  carry(t, 0);
  carry(t, 2);
  carry(t, 4);
  carry(t, 6);
  carry(t, 8);
  #pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) h[i] = int32_t(t[i]);
}
