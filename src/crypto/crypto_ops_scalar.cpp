// Scalars modulo the group order l = 2^252 + c, c = 27742317777372353535851937790883648493.
//
// A scalar is held as four 64-bit limbs, least significant first. Products are formed in
// full (eight limbs from 128-bit partial products) and reduced with 2^252 = -c (mod l):
// a value h * 2^252 + lo is congruent to lo - h * c. c has 125 bits, so each such step
// takes 127 bits off a value:
//   - a value below 2^512 is x = h * 2^252 + lo with h < 2^260; h * c < 2^385 is in turn
//     g * 2^252 + t with g < 2^133, so x = lo - t + g * c (mod l), and lo + g * c + l - t
//     lies in (0, 2^260) (t < 2^252 < l keeps it positive);
//   - a value v below 2^260 is q * 2^252 + lo with q < 2^8; lo - q * c lies in
//     (-2^133, 2^252), below l, and adding l once when it is negative gives [0, l).
// Every operation is a fixed sequence of multiplications, additions with carries, shifts
// and masks: secret keys and nonces go through here, so nothing branches or indexes on
// the data. Every input may be any 256-bit value; outputs are always canonical, and an
// output may be one of the inputs (all inputs are read before anything is written).
#include "crypto/crypto_ops.h"

#include <cstring>

using crypto::load_le32;

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Each operation is one straight sequence: inlining every step lets the compiler keep
// the limbs in registers.
#define SC_INLINE inline __attribute__((always_inline))

constexpr u64 LOW60 = (u64(1) << 60) - 1;

// c = l - 2^252, two limbs.
constexpr u64 C[2] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL};

// 2^512 mod l (250 bits): the weight of the ninth limb of a wide sum.
constexpr u64 R512[4] = {0xa40611e3449c0f01ULL, 0xd00e1ba768859347ULL, 0xceec73d217f5be65ULL,
                         0x0399411b7c309a3dULL};

// l, and 16 l = 2^256 + 16 c (the multiple that keeps a - b positive for any 256-bit a, b).
constexpr u64 L[5] = {C[0], C[1], 0, u64(1) << 60, 0};
constexpr u64 L16[5] = {C[0] << 4, (C[1] << 4) | (C[0] >> 60), C[1] >> 60, 0, 1};

// Little-endian bytes to limbs and back as plain 64-bit loads and stores. The stores
// matter: results are read back at once by the next operation, and a 64-bit load of
// bytes just written one at a time waits for them to reach the cache instead of being
// forwarded (about a fifth of a product's time).
SC_INLINE void load256(u64 x[4], const unsigned char *s)
{
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) x[i] = load_le32(s + 8 * i) | (load_le32(s + 8 * i + 4) << 32);
}

SC_INLINE void store256(unsigned char *s, const u64 x[4])
{
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "limbs are stored in host byte order");
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) std::memcpy(s + 8 * i, &x[i], 8);
}

// r = a + b over N limbs, the carry out of the top limb dropped (callers' bounds say
// there is none, or that the sum is wanted modulo 2^(64 N)).
template <int N>
SC_INLINE void add(u64 *r, const u64 *a, const u64 *b)
{
  u64 carry = 0;
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const u128 t = u128(a[i]) + b[i] + carry;
    r[i] = u64(t);
    carry = u64(t >> 64);
  }
}

// r = a - b over N limbs, modulo 2^(64 N).
template <int N>
SC_INLINE void sub(u64 *r, const u64 *a, const u64 *b)
{
  u64 borrow = 0;
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const u128 t = u128(a[i]) - b[i] - borrow;
    r[i] = u64(t);
    borrow = u64(t >> 64) & 1;
  }
}

// r[0 .. NA + NB - 1] = a * b, schoolbook.
template <int NA, int NB>
SC_INLINE void mul_wide(u64 *r, const u64 *a, const u64 *b)
{
#pragma GCC unroll 8
  for (int k = 0; k < NA + NB; ++k) r[k] = 0;
#pragma GCC unroll 5
  for (int i = 0; i < NA; ++i) {
    u64 carry = 0;
#pragma GCC unroll 4
    for (int j = 0; j < NB; ++j) {
      const u128 t = u128(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = u64(t);
      carry = u64(t >> 64);
    }
    r[i + NB] = carry;
  }
}

// For an N-limb x: lo = x mod 2^252 (four limbs), hi = x >> 252 (N - 3 limbs).
template <int N>
SC_INLINE void split252(const u64 *x, u64 lo[4], u64 *hi)
{
  lo[0] = x[0];
  lo[1] = x[1];
  lo[2] = x[2];
  lo[3] = x[3] & LOW60;
#pragma GCC unroll 4
  for (int i = 0; i < N - 4; ++i) hi[i] = (x[i + 3] >> 60) | (x[i + 4] << 4);
  hi[N - 4] = x[N - 1] >> 60;
}

// r = v mod l for v below 2^260 (five limbs).
SC_INLINE void reduce260(u64 r[4], const u64 v[5])
{
  u64 lo[4], q[2];
  split252<5>(v, lo, q);  // q[1] = 0: v < 2^260
  u64 qc[4];
  mul_wide<1, 2>(qc, q, C);  // q * c < 2^133
  qc[3] = 0;
  // lo - q * c, in 256-bit two's complement: its magnitude is below 2^252 either way,
  // so the top bit is the sign.
  u64 w[4];
  sub<4>(w, lo, qc);
  const u64 negative = u64(0) - (w[3] >> 63);
  const u64 l_if_negative[4] = {L[0] & negative, L[1] & negative, 0, L[3] & negative};
  add<4>(r, w, l_if_negative);
}

// r = x mod l for any eight-limb x.
SC_INLINE void reduce512(u64 r[4], const u64 x[8])
{
  u64 lo[5] = {0, 0, 0, 0, 0}, h[5];
  split252<8>(x, lo, h);  // h < 2^260
  u64 hc[7];
  mul_wide<5, 2>(hc, h, C);  // h * c < 2^385
  u64 t[5] = {0, 0, 0, 0, 0}, g[4];
  split252<7>(hc, t, g);  // g < 2^133: g[3] = 0
  u64 gc[5];
  mul_wide<3, 2>(gc, g, C);  // g * c < 2^258
  u64 v[5];
  add<5>(v, lo, gc);
  add<5>(v, v, L);
  sub<5>(v, v, t);
  reduce260(r, v);
}

// x = a * b, eight limbs, for 32-byte a and b.
SC_INLINE void product(u64 x[8], const unsigned char *a, const unsigned char *b)
{
  u64 p[4], q[4];
  load256(p, a);
  load256(q, b);
  mul_wide<4, 4>(x, p, q);
}

}  // namespace

void sc_0(unsigned char *s)
{
  std::memset(s, 0, 32);
}

void sc_reduce32copy(unsigned char *out, const unsigned char *s)
{
  u64 v[5], r[4];
  load256(v, s);
  v[4] = 0;
  reduce260(r, v);
  store256(out, r);
}

void sc_reduce32(unsigned char *s)
{
  sc_reduce32copy(s, s);
}

void sc_reduce(unsigned char *s)
{
  // Only the first 32 bytes are written; the upper half keeps its bytes.
  u64 x[8], r[4];
  load256(x, s);
  load256(x + 4, s + 32);
  reduce512(r, x);
  store256(s, r);
}

void sc_add(unsigned char *s, const unsigned char *a, const unsigned char *b)
{
  u64 x[5], y[5], r[4];
  load256(x, a);
  load256(y, b);
  x[4] = y[4] = 0;
  add<5>(x, x, y);  // below 2^257
  reduce260(r, x);
  store256(s, r);
}

void sc_sub(unsigned char *s, const unsigned char *a, const unsigned char *b)
{
  u64 x[5], y[5], r[4];
  load256(x, a);
  load256(y, b);
  x[4] = y[4] = 0;
  add<5>(x, x, L16);
  sub<5>(x, x, y);  // a + 16 l - b lies in (0, 2^258)
  reduce260(r, x);
  store256(s, r);
}

void sc_mul(unsigned char *s, const unsigned char *a, const unsigned char *b)
{
  u64 x[8], r[4];
  product(x, a, b);
  reduce512(r, x);
  store256(s, r);
}

void sc_muladd(unsigned char *s, const unsigned char *a, const unsigned char *b,
               const unsigned char *c)
{
  u64 x[8], z[8] = {0, 0, 0, 0, 0, 0, 0, 0}, r[4];
  load256(z, c);
  product(x, a, b);
  // (2^256 - 1)^2 + 2^256 - 1 < 2^512: the sum still fits in eight limbs.
  add<8>(x, x, z);
  reduce512(r, x);
  store256(s, r);
}

void sc_mulsub(unsigned char *s, const unsigned char *a, const unsigned char *b,
               const unsigned char *c)
{
  u64 x[8], z[5], ab[5], r[4];
  load256(z, c);
  z[4] = 0;
  product(x, a, b);
  reduce512(ab, x);
  ab[4] = 0;
  // c + l - (a b mod l) lies in (0, 2^257).
  add<5>(z, z, L);
  sub<5>(z, z, ab);
  reduce260(r, z);
  store256(s, r);
}

void sc_wide_0(sc_wide *acc)
{
  std::memset(acc->limb, 0, sizeof(acc->limb));
}

void sc_wide_muladd(sc_wide *acc, const unsigned char *a, const unsigned char *b)
{
  u64 x[9];
  product(x, a, b);
  x[8] = 0;
  add<9>(acc->limb, acc->limb, x);  // each term carries at most 1 into limb 8
}

void sc_wide_muladd2(sc_wide *acc, const unsigned char *a, const unsigned char *b, const unsigned char *c,
                     const unsigned char *d)
{
  u64 x[9], y[9];
  product(x, a, b);
  product(y, c, d);
  x[8] = y[8] = 0;
  add<9>(x, x, y);  // two products below 2^513
  add<9>(acc->limb, acc->limb, x);
}

void sc_wide_add(sc_wide *acc, const unsigned char *a)
{
  u64 x[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  load256(x, a);
  add<9>(acc->limb, acc->limb, x);
}

void sc_wide_reduce(unsigned char *s, const sc_wide *acc)
{
  // The low 512 bits reduced, then limb 8 times 2^512 mod l added: below
  // 2^64 * 2^250 + l < 2^315, five limbs, reduced once more.
  u64 low[4];
  reduce512(low, acc->limb);
  u64 x[8] = {0, 0, 0, 0, 0, 0, 0, 0}, r[4];
  mul_wide<1, 4>(x, &acc->limb[8], R512);
  const u64 low5[5] = {low[0], low[1], low[2], low[3], 0};
  add<5>(x, x, low5);
  reduce512(r, x);
  store256(s, r);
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
