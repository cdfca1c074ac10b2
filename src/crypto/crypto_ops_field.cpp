// Field elements modulo p = 2^255 - 19 in ten signed limbs of alternately 26 and 25 bits.
//
// Products are formed in 64-bit arithmetic: a partial product whose weight reaches 2^255
// comes back multiplied by 19 (2^255 = 19 mod p), and the product of two odd limbs is
// doubled because each odd position weighs half a bit more than 25.5 times its index.
// The carry chain rounds to nearest, which keeps the limbs signed and small enough that
// sums and differences of two or three results can be multiplied again without carrying.
// Nothing here branches or indexes on limb values.
#include "crypto/crypto_ops.h"

#include "crypto/crypto_ops_internal.h"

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

// Products run on five wide limbs: limb k of the 2^51-radix form is h[2k] + h[2k+1]*2^26,
// exact and without carries because a 26-bit and a 25-bit limb fill 51 bits. The 25
// partial products (15 for a square) are taken in signed 128-bit arithmetic, those whose
// weight reaches 2^255 with one factor multiplied by 19. Rounded carries bring the wide
// limbs to [-2^50, 2^50], and each is split back into a 26-bit limb rounded to
// [-2^25, 2^25) and a 25-bit limb of about [-2^24, 2^24]: the limb ranges the point
// formulas rely on, for one quarter of the multiplications of the plain ten-limb form.
typedef __int128 wide;

inline void pack_wide(int64_t F[5], const fe f)
{
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) F[k] = int64_t(f[2 * k]) + int64_t(f[2 * k + 1]) * (ONE << 26);
}

inline void carry_wide_and_store(fe out, wide h[5])
{
  const wide half = wide(1) << 50, radix = wide(1) << 51;
  int64_t L[5];
  wide c;
  c = (h[0] + half) >> 51; h[1] += c; h[0] -= c * radix;
  c = (h[1] + half) >> 51; h[2] += c; h[1] -= c * radix;
  c = (h[2] + half) >> 51; h[3] += c; h[2] -= c * radix;
  c = (h[3] + half) >> 51; h[4] += c; h[3] -= c * radix;
  c = (h[4] + half) >> 51; h[0] += c * 19; h[4] -= c * radix;
  c = (h[0] + half) >> 51; h[1] += c; h[0] -= c * radix;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) L[k] = int64_t(h[k]);
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    const int64_t hi = (L[k] + (ONE << 25)) >> 26;
    out[2 * k] = int32_t(L[k] - hi * (ONE << 26));
    out[2 * k + 1] = int32_t(hi);
  }
}

// h = f^2, doubled when twice is set (a public, compile-time choice).
inline void square(fe out, const fe f, bool twice)
{
  int64_t F[5];
  pack_wide(F, f);
  const int64_t d0 = 2 * F[0], d1 = 2 * F[1], d2 = 2 * F[2];
  const int64_t f3_19 = 19 * F[3], f4_19 = 19 * F[4];
  wide h[5];
  h[0] = wide(F[0]) * F[0] + wide(d1) * f4_19 + wide(d2) * f3_19;
  h[1] = wide(d0) * F[1] + wide(d2) * f4_19 + wide(F[3]) * f3_19;
  h[2] = wide(d0) * F[2] + wide(F[1]) * F[1] + wide(2 * F[3]) * f4_19;
  h[3] = wide(d0) * F[3] + wide(d1) * F[2] + wide(F[4]) * f4_19;
  h[4] = wide(d0) * F[4] + wide(d1) * F[3] + wide(F[2]) * F[2];
  if (twice) {
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) h[k] *= 2;
  }
  carry_wide_and_store(out, h);
}

inline void square_times(fe out, const fe f, int n)
{
  fe_sq(out, f);
  for (int i = 1; i < n; ++i) fe_sq(out, out);
}

// z^(2^250 - 1) into t, and z^11 into z11: the common trunk of inversion and of the
// (p-5)/8 power.
void pow_2_250_minus_1(fe t, fe z11, const fe z)
{
  fe z2, z9, a, b, c;
  fe_sq(z2, z);                 // z^2
  square_times(a, z2, 2);       // z^8
  fe_mul(z9, z, a);             // z^9
  fe_mul(z11, z2, z9);          // z^11
  fe_sq(a, z11);                // z^22
  fe_mul(a, z9, a);             // z^(2^5 - 1)
  square_times(b, a, 5);
  fe_mul(a, b, a);              // z^(2^10 - 1)
  square_times(b, a, 10);
  fe_mul(b, b, a);              // z^(2^20 - 1)
  square_times(c, b, 20);
  fe_mul(b, c, b);              // z^(2^40 - 1)
  square_times(b, b, 10);
  fe_mul(a, b, a);              // z^(2^50 - 1)
  square_times(b, a, 50);
  fe_mul(b, b, a);              // z^(2^100 - 1)
  square_times(c, b, 100);
  fe_mul(b, c, b);              // z^(2^200 - 1)
  square_times(b, b, 50);
  fe_mul(t, b, a);              // z^(2^250 - 1)
}

}  // namespace

void fe_mul(fe out, const fe f, const fe g)
{
  int64_t F[5], G[5], G19[5];
  pack_wide(F, f);
  pack_wide(G, g);
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) G19[k] = 19 * G[k];
  wide h[5];
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    h[k] = 0;
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
      const int j = (k - i + 5) % 5;
      h[k] += wide(F[i]) * (i <= k ? G[j] : G19[j]);
    }
  }
  carry_wide_and_store(out, h);
}

void fe_sq(fe out, const fe f)
{
  square(out, f, false);
}

void fe_sq2(fe out, const fe f)
{
  square(out, f, true);
}

void fe_invert(fe out, const fe z)
{
  fe t, z11;
  pow_2_250_minus_1(t, z11, z);
  square_times(t, t, 5);        // z^(2^255 - 32)
  fe_mul(out, t, z11);          // z^(2^255 - 21) = z^(p - 2)
}

void fe_divpowm1(fe r, const fe u, const fe v)
{
  fe v3, uv7, t, unused;
  fe_sq(v3, v);
  fe_mul(v3, v3, v);            // v^3
  fe_sq(uv7, v3);
  fe_mul(uv7, uv7, v);
  fe_mul(uv7, uv7, u);          // u v^7
  pow_2_250_minus_1(t, unused, uv7);
  square_times(t, t, 2);
  fe_mul(t, t, uv7);            // (u v^7)^(2^252 - 3) = (u v^7)^((p-5)/8)
  fe_mul(t, t, v3);
  fe_mul(r, t, u);
}

void fe_tobytes(unsigned char *s, const fe f)
{
  int32_t h[10];
  for (int i = 0; i < 10; ++i) h[i] = f[i];

  // q = floor(value / p), 0 or 1 for every limb range the arithmetic produces: add 19,
  // see whether the sum reaches 2^255.
  int32_t q = (19 * h[9] + (int32_t(1) << 24)) >> 25;
  for (int i = 0; i < 10; ++i) q = (h[i] + q) >> limb_bits(i);

  // value - q*p = value + 19q - q*2^255: add 19q, carry down, drop the carry out of
  // limb 9.
  h[0] += 19 * q;
  for (int i = 0; i < 9; ++i) {
    const int32_t c = h[i] >> limb_bits(i);
    h[i + 1] += c;
    h[i] -= c * (int32_t(1) << limb_bits(i));
  }
  h[9] &= (int32_t(1) << 25) - 1;

  uint64_t w[4] = {0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) {
    const uint64_t v = uint64_t(uint32_t(h[i]));
    const int off = LIMB_OFFSET[i];
    w[off / 64] |= v << (off % 64);
    if (off % 64 + limb_bits(i) > 64) w[off / 64 + 1] |= v >> (64 - off % 64);
  }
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
  for (int i = 0; i < 10; ++i) h[i] = int32_t(t[i]);
}
