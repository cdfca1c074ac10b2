// Scalars modulo the group order l = 2^252 + 27742317777372353535851937790883648493.
//
// A scalar is split into signed 64-bit limbs of 21 bits (the top limb of a 32-byte value
// takes the remaining 25 bits). Limbs above position 11 are folded back with
// 2^252 = -(l - 2^252) (mod l), whose 21-bit digits are the six constants below. Every
// step is a fixed sequence of multiplications, additions and shifts: secret keys and
// nonces go through here, so nothing branches or indexes on the data.
//
// Why the final reduction is exact: after the rounded carries every limb lies in
// [-2^20, 2^20), so the twelve low limbs stand for a value of magnitude below 2^251 and
// the small carry out of limb 11 folds into a value below 2^252 in magnitude. The floor
// carries then leave limb 12 at 0 or -1; folding -1 adds l - 2^252 to a value below
// 2^252, which gives a result in [0, l).
#include "crypto/crypto_ops.h"

#include <cstring>

using crypto::load_le24;
using crypto::load_le32;

namespace {

// The whole product and reduction is one straight sequence: inlining every step lets
// the compiler keep the limbs in registers.
#define SC_INLINE inline __attribute__((always_inline))

constexpr int64_t MASK21 = (int64_t(1) << 21) - 1;

// 2^252 = -(l - 2^252) (mod l) written in 21-bit digits, lowest first.
constexpr int64_t FOLD[6] = {666643, 470296, 654183, -997805, 136657, -683901};

// The twelve limbs of a 32-byte little-endian number.
SC_INLINE void split32(int64_t s[12], const unsigned char *a)
{
  s[0] = MASK21 & int64_t(load_le24(a));
  s[1] = MASK21 & int64_t(load_le32(a + 2) >> 5);
  s[2] = MASK21 & int64_t(load_le24(a + 5) >> 2);
  s[3] = MASK21 & int64_t(load_le32(a + 7) >> 7);
  s[4] = MASK21 & int64_t(load_le32(a + 10) >> 4);
  s[5] = MASK21 & int64_t(load_le24(a + 13) >> 1);
  s[6] = MASK21 & int64_t(load_le32(a + 15) >> 6);
  s[7] = MASK21 & int64_t(load_le24(a + 18) >> 3);
  s[8] = MASK21 & int64_t(load_le24(a + 21));
  s[9] = MASK21 & int64_t(load_le32(a + 23) >> 5);
  s[10] = MASK21 & int64_t(load_le24(a + 26) >> 2);
  s[11] = int64_t(load_le32(a + 28) >> 7);
}

// The twenty-four limbs of a 64-byte little-endian number.
SC_INLINE void split64(int64_t s[24], const unsigned char *a)
{
  split32(s, a);
  s[11] &= MASK21;
  s[12] = MASK21 & int64_t(load_le32(a + 31) >> 4);
  s[13] = MASK21 & int64_t(load_le24(a + 34) >> 1);
  s[14] = MASK21 & int64_t(load_le32(a + 36) >> 6);
  s[15] = MASK21 & int64_t(load_le24(a + 39) >> 3);
  s[16] = MASK21 & int64_t(load_le24(a + 42));
  s[17] = MASK21 & int64_t(load_le32(a + 44) >> 5);
  s[18] = MASK21 & int64_t(load_le24(a + 47) >> 2);
  s[19] = MASK21 & int64_t(load_le32(a + 49) >> 7);
  s[20] = MASK21 & int64_t(load_le32(a + 52) >> 4);
  s[21] = MASK21 & int64_t(load_le24(a + 55) >> 1);
  s[22] = MASK21 & int64_t(load_le32(a + 57) >> 6);
  s[23] = int64_t(load_le32(a + 60) >> 3);
}

// Adds limb k (k >= 12) into limbs k-12 .. k-7 and clears it.
SC_INLINE void fold(int64_t *s, int k)
{
  const int64_t v = s[k];
#pragma GCC unroll 6
  for (int j = 0; j < 6; ++j) s[k - 12 + j] += v * FOLD[j];
  s[k] = 0;
}

// Carry out of limb i rounded to nearest: limb i ends in [-2^20, 2^20).
SC_INLINE void carry_round(int64_t *s, int i)
{
  const int64_t c = (s[i] + (int64_t(1) << 20)) >> 21;
  s[i + 1] += c;
  s[i] -= c * (int64_t(1) << 21);
}

// Carry out of limb i rounded down: limb i ends in [0, 2^21).
SC_INLINE void carry_floor(int64_t *s, int i)
{
  const int64_t c = s[i] >> 21;
  s[i + 1] += c;
  s[i] -= c * (int64_t(1) << 21);
}

// Twelve limbs of any size a product or sum leaves (s[12] is scratch) to the canonical
// 32-byte value below l.
SC_INLINE void reduce_limbs_and_store(unsigned char *out, int64_t s[13])
{
  s[12] = 0;
#pragma GCC unroll 12
  for (int i = 0; i < 12; i += 2) carry_round(s, i);
#pragma GCC unroll 12
  for (int i = 1; i < 12; i += 2) carry_round(s, i);
  fold(s, 12);
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) carry_floor(s, i);
  fold(s, 12);
#pragma GCC unroll 11
  for (int i = 0; i < 11; ++i) carry_floor(s, i);

  // Pack twelve 21-bit limbs (s[11] now below 2^21 as well) little-endian.
  uint64_t w[4] = {0, 0, 0, 0};
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    const uint64_t v = uint64_t(s[i]);
    const int bit = 21 * i;
    w[bit / 64] |= v << (bit % 64);
    if (bit % 64 + 21 > 64) w[bit / 64 + 1] |= v >> (64 - bit % 64);
  }
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) out[i] = (unsigned char)(w[i / 8] >> (8 * (i % 8)));
}

// Limbs 0 .. 23 (a product, possibly plus or minus an addend) folded down to twelve
// limbs, then stored canonically.
SC_INLINE void reduce24_and_store(unsigned char *out, int64_t s[24])
{
  fold(s, 23);
  fold(s, 22);
  fold(s, 21);
  fold(s, 20);
  fold(s, 19);
  fold(s, 18);
#pragma GCC unroll 6
  for (int i = 6; i <= 16; i += 2) carry_round(s, i);
#pragma GCC unroll 6
  for (int i = 7; i <= 15; i += 2) carry_round(s, i);
  fold(s, 17);
  fold(s, 16);
  fold(s, 15);
  fold(s, 14);
  fold(s, 13);
  fold(s, 12);
  reduce_limbs_and_store(out, s);
}

// s[0..22] = a * b (schoolbook), s[23] = 0, then the rounded carries that keep the
// products' limbs small enough for the folds.
SC_INLINE void multiply(int64_t s[24], const unsigned char *a, const unsigned char *b, const int64_t *c,
              int64_t c_sign)
{
  int64_t x[12], y[12];
  split32(x, a);
  split32(y, b);
#pragma GCC unroll 24
  for (int k = 0; k < 24; ++k) s[k] = 0;
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
#pragma GCC unroll 12
    for (int j = 0; j < 12; ++j) s[i + j] += x[i] * y[j];
  }
  if (c != nullptr) {
    // c_sign is +1 for a*b + c and -1 for c - a*b (a public choice of the caller); the
    // whole product changes sign, the addend has limbs 0 .. 11 only.
#pragma GCC unroll 23
    for (int k = 0; k < 23; ++k) s[k] *= c_sign;
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) s[k] += c[k];
  }
#pragma GCC unroll 12
  for (int i = 0; i < 23; i += 2) carry_round(s, i);
#pragma GCC unroll 12
  for (int i = 1; i < 23; i += 2) carry_round(s, i);
}

}  // namespace

void sc_0(unsigned char *s)
{
  std::memset(s, 0, 32);
}

void sc_reduce32(unsigned char *s)
{
  int64_t t[13];
  split32(t, s);
  reduce_limbs_and_store(s, t);
}

void sc_reduce32copy(unsigned char *out, const unsigned char *s)
{
  int64_t t[13];
  split32(t, s);
  reduce_limbs_and_store(out, t);
}

void sc_reduce(unsigned char *s)
{
  int64_t t[24];
  split64(t, s);
  fold(t, 23);
  fold(t, 22);
  fold(t, 21);
  fold(t, 20);
  fold(t, 19);
  fold(t, 18);
#pragma GCC unroll 6
  for (int i = 6; i <= 16; i += 2) carry_round(t, i);
#pragma GCC unroll 6
  for (int i = 7; i <= 15; i += 2) carry_round(t, i);
  fold(t, 17);
  fold(t, 16);
  fold(t, 15);
  fold(t, 14);
  fold(t, 13);
  fold(t, 12);
  reduce_limbs_and_store(s, t);
}

void sc_add(unsigned char *s, const unsigned char *a, const unsigned char *b)
{
  int64_t x[13], y[12];
  split32(x, a);
  split32(y, b);
  #pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) x[i] += y[i];
  reduce_limbs_and_store(s, x);
}

void sc_sub(unsigned char *s, const unsigned char *a, const unsigned char *b)
{
  int64_t x[13], y[12];
  split32(x, a);
  split32(y, b);
  #pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) x[i] -= y[i];
  reduce_limbs_and_store(s, x);
}

void sc_mul(unsigned char *s, const unsigned char *a, const unsigned char *b)
{
  int64_t t[24];
  multiply(t, a, b, nullptr, 0);
  reduce24_and_store(s, t);
}

void sc_muladd(unsigned char *s, const unsigned char *a, const unsigned char *b,
               const unsigned char *c)
{
  int64_t z[12], t[24];
  split32(z, c);
  multiply(t, a, b, z, 1);
  reduce24_and_store(s, t);
}

void sc_mulsub(unsigned char *s, const unsigned char *a, const unsigned char *b,
               const unsigned char *c)
{
  int64_t z[12], t[24];
  split32(z, c);
  multiply(t, a, b, z, -1);
  reduce24_and_store(s, t);
}

int sc_check(const unsigned char *s)
{
  // The eight 32-bit words of l - 1, least significant first.
  static constexpr uint32_t L_MINUS_1[8] = {1559614444u, 1477600026u, 2734136534u, 350157278u,
                                            0u,          0u,          0u,          268435456u};
  int64_t sum = 0;
  #pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const int64_t w = int64_t(load_le32(s + 4 * k));
    const int64_t c = int64_t(L_MINUS_1[k]);
    // +1 when the constant is larger, -1 when smaller, without a branch: the sign of
    // the 33-bit difference.
    const int64_t gt = int64_t(uint64_t(w - c) >> 63);  // constant larger
    const int64_t lt = int64_t(uint64_t(c - w) >> 63);  // constant smaller
    sum += (gt - lt) * (int64_t(1) << k);
  }
  return int(sum >> 8);
}

int sc_isnonzero(const unsigned char *s)
{
  int x = 0;
  #pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) x |= s[i];
  return ((x - 1) >> 8) + 1;
}
