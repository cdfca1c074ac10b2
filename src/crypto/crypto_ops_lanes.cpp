// The radix-2^52 lanes of crypto_ops_lanes.h: portable conversions, then the AVX-512
// IFMA arithmetic, compiled for those instructions function by function so that the
// rest of the build keeps its flags; nothing here runs unless CPUID reported them.
#include "crypto/crypto_ops_lanes.h"

#include <cstring>

#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_wide.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KAVREL_HAVE_IFMA_LANES 1
#else
#define KAVREL_HAVE_IFMA_LANES 0
#endif

namespace crypto_lanes {

using crypto_wide::fe51;

namespace {

constexpr std::uint64_t MASK51 = (std::uint64_t(1) << 51) - 1;
constexpr std::uint64_t MASK52 = (std::uint64_t(1) << 52) - 1;
typedef unsigned __int128 u128;

// From the wide signed form (limbs above -(2^53 - 76) and below 2^53, as every packed
// ten-limb element and every ge_sum limb is): adding 4p in the 51-bit radix makes every
// limb positive, floor carries bring the value below 2^255 + 2^103, and the bits are
// regrouped by 52.
fe52 from_fe51(const fe51& w)
{
  const std::uint64_t four_p_low = (std::uint64_t(1) << 53) - 76, four_p = (std::uint64_t(1) << 53) - 4;
  std::uint64_t v[5];
  v[0] = std::uint64_t(w.v[0]) + four_p_low;
  for (int k = 1; k < 5; ++k) v[k] = std::uint64_t(w.v[k]) + four_p;
  for (int k = 0; k < 4; ++k) {
    v[k + 1] += v[k] >> 51;
    v[k] &= MASK51;
  }
  v[0] += 19 * (v[4] >> 51);
  v[4] &= MASK51;
  v[1] += v[0] >> 51;
  v[0] &= MASK51;

  fe52 r;
  u128 acc = v[0] + (u128(v[1]) << 51);
  r.v[0] = std::uint64_t(acc) & MASK52;
  acc >>= 52;
  acc += u128(v[2]) << 50;  // 2^102 = 2^52 * 2^50
  r.v[1] = std::uint64_t(acc) & MASK52;
  acc >>= 52;
  acc += u128(v[3]) << 49;
  r.v[2] = std::uint64_t(acc) & MASK52;
  acc >>= 52;
  acc += u128(v[4]) << 48;
  r.v[3] = std::uint64_t(acc) & MASK52;
  r.v[4] = std::uint64_t(acc >> 52);
  return r;
}

// To the wide form with limbs in [0, 2^51) (limb 1 at most a few units above), as the
// products of the portable code leave them; any limbs below 2^52 are accepted.
fe51 to_fe51(const fe52& a)
{
  fe51 w;
  u128 acc = a.v[0] + (u128(a.v[1]) << 52);
  w.v[0] = std::int64_t(std::uint64_t(acc) & MASK51);
  acc >>= 51;
  acc += u128(a.v[2]) << 53;  // 2^104 = 2^51 * 2^53
  w.v[1] = std::int64_t(std::uint64_t(acc) & MASK51);
  acc >>= 51;
  acc += u128(a.v[3]) << 54;
  w.v[2] = std::int64_t(std::uint64_t(acc) & MASK51);
  acc >>= 51;
  acc += u128(a.v[4]) << 55;
  w.v[3] = std::int64_t(std::uint64_t(acc) & MASK51);
  acc >>= 51;
  const std::uint64_t top = std::uint64_t(acc);  // bits 204 and up: below 2^56
  w.v[4] = std::int64_t(top & MASK51);
  w.v[0] += std::int64_t(19 * (top >> 51));
  w.v[1] += w.v[0] >> 51;
  w.v[0] &= std::int64_t(MASK51);
  return w;
}

fe51 load51(const std::int64_t limbs[5])
{
  fe51 w;
  std::memcpy(w.v, limbs, sizeof(w.v));
  return w;
}

void store51(std::int64_t limbs[5], const fe51& w)
{
  std::memcpy(limbs, w.v, sizeof(w.v));
}

}  // namespace

fe52 fe52_from_fe(const fe f)
{
  return from_fe51(crypto_wide::pack(f));
}

void fe52_to_fe(fe out, const fe52& a)
{
  crypto_wide::unpack(out, to_fe51(a));
}

point52 point52_from_p3(const ge_p3& p)
{
  return {fe52_from_fe(p.X), fe52_from_fe(p.Y), fe52_from_fe(p.Z), fe52_from_fe(p.T)};
}

point52 point52_from_sum(const ge_sum& s)
{
  return {from_fe51(load51(s.X)), from_fe51(load51(s.Y)), from_fe51(load51(s.Z)), from_fe51(load51(s.T))};
}

void point52_to_sum(ge_sum* out, const point52& p)
{
  store51(out->X, to_fe51(p.X));
  store51(out->Y, to_fe51(p.Y));
  store51(out->Z, to_fe51(p.Z));
  store51(out->T, to_fe51(p.T));
}

point52 point52_identity()
{
  return {fe52{{0, 0, 0, 0, 0}}, fe52{{1, 0, 0, 0, 0}}, fe52{{1, 0, 0, 0, 0}}, fe52{{0, 0, 0, 0, 0}}};
}

affine52 affine52_from_normalized(const ge_cached& q)
{
  // With Z = 1 the cached T2d is 2d*x*y.
  return {fe52_from_fe(q.YplusX), fe52_from_fe(q.YminusX), fe52_from_fe(q.T2d)};
}

#if KAVREL_HAVE_IFMA_LANES

#define LANES_TARGET __attribute__((target("avx512f,avx512ifma,avx512vl")))
#define LANES_INLINE inline __attribute__((always_inline)) LANES_TARGET

namespace {

struct vfe {
  __m512i l[5];
};

LANES_INLINE __m512i splat(std::uint64_t x)
{
  return _mm512_set1_epi64(static_cast<long long>(x));
}

// The unmasked shifts and gathers start from an undefined register, which gcc 12 takes
// for an uninitialised read; the zero-masked forms with every lane set are the same
// instructions.
constexpr __mmask8 ALL_LANES = 0xff;

LANES_INLINE __m512i shift_right(__m512i x, unsigned bits)
{
  return _mm512_maskz_srli_epi64(ALL_LANES, x, bits);
}

LANES_INLINE __m512i shift_left(__m512i x, unsigned bits)
{
  return _mm512_maskz_slli_epi64(ALL_LANES, x, bits);
}

// l0..l3 below 2^52 by carries upward; l4 keeps what reaches it.
LANES_INLINE void carry_to_top(__m512i z[5])
{
  const __m512i mask = splat(MASK52);
#pragma GCC unroll 10
  for (int k = 0; k < 4; ++k) {
    z[k + 1] = _mm512_add_epi64(z[k + 1], shift_right(z[k], 52));
    z[k] = _mm512_and_si512(z[k], mask);
  }
}

// Ten product columns, each below 2^56, to a tight element. Columns 5..9 weigh 2^260
// more than columns 0..4, and 2^260 = 608 modulo p: each is split at 52 bits and its
// low part multiplied by 608 with the same multiply-add (exact, the factors are below
// 2^52), the high part (below 2^4) times 608 joins the next column. The folded column
// 5 (below 2^15) folds once more into column 0. Then two carry passes with the bits
// from 2^255 up folded in as 19 times their value: the first leaves a carry of at most
// 2^14 in l0, the second runs it through (l4 ends at most 2^47).
LANES_INLINE vfe reduce(__m512i z[10])
{
  const __m512i mask = splat(MASK52), c608 = splat(608), c19 = splat(19);
  __m512i column5 = _mm512_setzero_si512();
#pragma GCC unroll 10
  for (int k = 5; k < 10; ++k) {
    const __m512i low = _mm512_and_si512(z[k], mask), high = shift_right(z[k], 52);
    z[k - 5] = _mm512_madd52lo_epu64(z[k - 5], low, c608);
    __m512i& next = k == 9 ? column5 : z[k - 4];
    next = _mm512_madd52hi_epu64(next, low, c608);
    next = _mm512_madd52lo_epu64(next, high, c608);
  }
  z[0] = _mm512_madd52lo_epu64(z[0], column5, c608);
  vfe r;
#pragma GCC unroll 10
  for (int pass = 0; pass < 2; ++pass) {
    carry_to_top(z);
    if (pass == 0) {
      z[0] = _mm512_madd52lo_epu64(z[0], shift_right(z[4], 47), c19);
      z[4] = _mm512_and_si512(z[4], splat((std::uint64_t(1) << 47) - 1));
    }
  }
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) r.l[k] = z[k];
  return r;
}

// x * y (each below 2^52) added into its two columns: the low 52 bits of the product
// at `column`, the high bits one column up.
LANES_INLINE void add_product(__m512i z[10], int column, __m512i x, __m512i y)
{
  z[column] = _mm512_madd52lo_epu64(z[column], x, y);
  z[column + 1] = _mm512_madd52hi_epu64(z[column + 1], x, y);
}

LANES_INLINE vfe mul(const vfe& a, const vfe& b)
{
  __m512i z[10];
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) z[k] = _mm512_setzero_si512();
  // The 25 products a_i * b_j, i = pair / 5 and j = pair % 5.
#pragma GCC unroll 25
  for (int pair = 0; pair < 25; ++pair) add_product(z, pair / 5 + pair % 5, a.l[pair / 5], b.l[pair % 5]);
  return reduce(z);
}

// The ten cross products once, doubled by a shift, then the five squares: columns stay
// below 2^56 as in mul.
LANES_INLINE vfe sq(const vfe& a)
{
  __m512i z[10];
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) z[k] = _mm512_setzero_si512();
#pragma GCC unroll 10
  for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 10
    for (int j = i + 1; j < 5; ++j) add_product(z, i + j, a.l[i], a.l[j]);
  }
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) z[k] = shift_left(z[k], 1);
#pragma GCC unroll 10
  for (int i = 0; i < 5; ++i) add_product(z, 2 * i, a.l[i], a.l[i]);
  return reduce(z);
}

LANES_INLINE vfe add(const vfe& a, const vfe& b)
{
  vfe r;
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) r.l[k] = _mm512_add_epi64(a.l[k], b.l[k]);
  carry_to_top(r.l);
  return r;
}

// a + 2p - b: 2p limb by limb is (2^53 - 38, 2^53 - 2, 2^53 - 2, 2^53 - 2, 2^48 - 2), at
// least every limb of a tight b, so no limb goes below zero.
LANES_INLINE vfe sub(const vfe& a, const vfe& b)
{
  static constexpr std::uint64_t two_p[5] = {(std::uint64_t(1) << 53) - 38, (std::uint64_t(1) << 53) - 2,
                                             (std::uint64_t(1) << 53) - 2, (std::uint64_t(1) << 53) - 2,
                                             (std::uint64_t(1) << 48) - 2};
  vfe r;
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) r.l[k] = _mm512_sub_epi64(_mm512_add_epi64(a.l[k], splat(two_p[k])), b.l[k]);
  carry_to_top(r.l);
  return r;
}

LANES_INLINE vfe load(const fe52x8& a)
{
  vfe r;
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) r.l[k] = _mm512_load_si512(a.limb[k]);
  return r;
}

LANES_INLINE void store(fe52x8* r, const vfe& a)
{
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) _mm512_store_si512(r->limb[k], a.l[k]);
}

// One coordinate of eight structures: `offset` bytes into each, base + index[i] the
// address of structure i.
LANES_INLINE vfe gather(const char* base, __m512i index, std::size_t offset)
{
  vfe r;
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) r.l[k] = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), ALL_LANES, index, base + offset + 8 * k, 1);
  return r;
}

LANES_INLINE void scatter(char* base, __m512i index, __mmask8 lanes, std::size_t offset, const vfe& a)
{
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) _mm512_mask_i64scatter_epi64(base + offset + 8 * k, lanes, index, a.l[k], 1);
}

// Byte distances of the eight addresses from the first.
template <class T>
LANES_INLINE __m512i distances(const T* const pointers[LANES])
{
  alignas(64) long long d[LANES];
  const char* first = reinterpret_cast<const char*>(pointers[0]);
#pragma GCC unroll 10
  for (std::size_t i = 0; i < LANES; ++i) d[i] = reinterpret_cast<const char*>(pointers[i]) - first;
  return _mm512_load_si512(d);
}

}  // namespace

LANES_TARGET void fe52x8_add(fe52x8* r, const fe52x8& a, const fe52x8& b)
{
  store(r, add(load(a), load(b)));
}

LANES_TARGET void fe52x8_sub(fe52x8* r, const fe52x8& a, const fe52x8& b)
{
  store(r, sub(load(a), load(b)));
}

LANES_TARGET void fe52x8_mul(fe52x8* r, const fe52x8& a, const fe52x8& b)
{
  store(r, mul(load(a), load(b)));
}

LANES_TARGET void fe52x8_sq(fe52x8* r, const fe52x8& a)
{
  store(r, sq(load(a)));
}

namespace {

// N sets of eight lanes in step: their chains interleave, so one hides another's
// latency.
template <int N>
struct vfes {
  vfe set[N];
};

template <int N>
LANES_INLINE vfes<N> sq(const vfes<N>& x)
{
  vfes<N> r;
#pragma GCC unroll 2
  for (int i = 0; i < N; ++i) r.set[i] = sq(x.set[i]);
  return r;
}

template <int N>
LANES_INLINE vfes<N> mul(const vfes<N>& x, const vfes<N>& y)
{
  vfes<N> r;
#pragma GCC unroll 2
  for (int i = 0; i < N; ++i) r.set[i] = mul(x.set[i], y.set[i]);
  return r;
}

template <int N>
LANES_INLINE vfes<N> sq_times(vfes<N> f, int n)
{
  for (int i = 0; i < n; ++i) f = sq(f);
  return f;
}

// The portable chain of fe_divpowm1 (crypto_ops_field.cpp): v^3, u v^7, then
// (u v^7)^(2^252 - 3) by way of the powers 2^5 - 1, 2^10 - 1, ..., 2^250 - 1.
template <int N>
LANES_INLINE void divpowm1_sets(fe52x8* r, const fe52x8* u, const fe52x8* v)
{
  vfes<N> U, V;
#pragma GCC unroll 2
  for (int i = 0; i < N; ++i) U.set[i] = load(u[i]), V.set[i] = load(v[i]);
  const vfes<N> v3 = mul(sq(V), V);
  const vfes<N> z = mul(mul(sq(v3), V), U);  // u v^7
  const vfes<N> z2 = sq(z), z9 = mul(z, sq_times(z2, 2));
  const vfes<N> z11 = mul(z2, z9);
  const vfes<N> e5 = mul(z9, sq(z11));
  const vfes<N> e10 = mul(sq_times(e5, 5), e5), e20 = mul(sq_times(e10, 10), e10);
  const vfes<N> e40 = mul(sq_times(e20, 20), e20), e50 = mul(sq_times(e40, 10), e10);
  const vfes<N> e100 = mul(sq_times(e50, 50), e50), e200 = mul(sq_times(e100, 100), e100);
  const vfes<N> e250 = mul(sq_times(e200, 50), e50);
  const vfes<N> t = mul(sq_times(e250, 2), z);  // (u v^7)^((p-5)/8)
  const vfes<N> out = mul(mul(t, v3), U);
#pragma GCC unroll 2
  for (int i = 0; i < N; ++i) store(&r[i], out.set[i]);
}

}  // namespace

LANES_TARGET void fe52x8_divpowm1(fe52x8* r, const fe52x8* u, const fe52x8* v, std::size_t sets)
{
  if (sets == 2) return divpowm1_sets<2>(r, u, v);
  divpowm1_sets<1>(r, u, v);
}

// The portable mixed addition (add_niels, then the extended form), lane by lane:
// a = (Y+X)(y+x), b = (Y-X)(y-x), c = T*2dxy, t = 2Z, and the completed point
// (a-b, a+b, t+c, t-c) multiplied out. Every difference subtracts a tight value.
LANES_TARGET void point52_madd8(point52* const bucket[LANES], const affine52* const entry[LANES], std::size_t lanes)
{
  const __mmask8 active = static_cast<__mmask8>((1u << lanes) - 1);
  char* bucket_base = reinterpret_cast<char*>(bucket[0]);
  const char* entry_base = reinterpret_cast<const char*>(entry[0]);
  const __m512i bucket_index = distances<point52>(bucket), entry_index = distances<affine52>(entry);
  const vfe X = gather(bucket_base, bucket_index, offsetof(point52, X));
  const vfe Y = gather(bucket_base, bucket_index, offsetof(point52, Y));
  const vfe Z = gather(bucket_base, bucket_index, offsetof(point52, Z));
  const vfe T = gather(bucket_base, bucket_index, offsetof(point52, T));
  const vfe yplusx = gather(entry_base, entry_index, offsetof(affine52, yplusx));
  const vfe yminusx = gather(entry_base, entry_index, offsetof(affine52, yminusx));
  const vfe xy2d = gather(entry_base, entry_index, offsetof(affine52, xy2d));

  const vfe a = mul(add(Y, X), yplusx);
  const vfe b = mul(sub(Y, X), yminusx);
  const vfe c = mul(T, xy2d);
  const vfe t = add(Z, Z);
  const vfe x3 = sub(a, b), y3 = add(a, b), z3 = add(t, c), t3 = sub(t, c);

  scatter(bucket_base, bucket_index, active, offsetof(point52, X), mul(x3, t3));
  scatter(bucket_base, bucket_index, active, offsetof(point52, Y), mul(y3, z3));
  scatter(bucket_base, bucket_index, active, offsetof(point52, Z), mul(z3, t3));
  scatter(bucket_base, bucket_index, active, offsetof(point52, T), mul(x3, y3));
}

// p + q for two extended points, as the portable add(p, to_cached(q)): a = (Y1+X1)(Y2+X2),
// b = (Y1-X1)(Y2-X2), c = T1 * 2d T2, t = 2 Z1 Z2, then the completed point multiplied
// out. d2 holds 2d in every lane.
LANES_INLINE void add_extended(vfe& X, vfe& Y, vfe& Z, vfe& T, const vfe& X2, const vfe& Y2, const vfe& Z2,
                               const vfe& T2, const vfe& d2)
{
  const vfe a = mul(add(Y, X), add(Y2, X2));
  const vfe b = mul(sub(Y, X), sub(Y2, X2));
  const vfe c = mul(T, mul(T2, d2));
  const vfe zz = mul(Z, Z2);
  const vfe t = add(zz, zz);
  const vfe x3 = sub(a, b), y3 = add(a, b), z3 = add(t, c), t3 = sub(t, c);
  X = mul(x3, t3);
  Y = mul(y3, z3);
  Z = mul(z3, t3);
  T = mul(x3, y3);
}

LANES_TARGET void point52_segment_sums8(const point52* buckets, std::size_t m, point52 runs[LANES],
                                        point52 weighted[LANES])
{
  const fe52 d2_value = fe52_from_fe(fe_d2);
  vfe d2;
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) d2.l[k] = splat(d2_value.v[k]);
  alignas(64) long long segment_offsets[LANES];
  for (std::size_t j = 0; j < LANES; ++j) segment_offsets[j] = static_cast<long long>(j * m * sizeof(point52));
  const __m512i segment_index = _mm512_load_si512(segment_offsets);

  const point52 identity = point52_identity();
  vfe rX, rY, rZ, rT, sX, sY, sZ, sT;
#pragma GCC unroll 10
  for (int k = 0; k < 5; ++k) {
    rX.l[k] = sX.l[k] = rT.l[k] = sT.l[k] = _mm512_setzero_si512();
    rY.l[k] = sY.l[k] = rZ.l[k] = sZ.l[k] = splat(identity.Y.v[k]);
  }
  // From the top of each segment down: the running sum takes bucket u, and the weighted
  // sum takes the running sum for every u >= 1, so bucket u is counted u times.
  for (std::size_t u = m; u-- > 0;) {
    const char* base = reinterpret_cast<const char*>(buckets + u);
    const vfe X = gather(base, segment_index, offsetof(point52, X));
    const vfe Y = gather(base, segment_index, offsetof(point52, Y));
    const vfe Z = gather(base, segment_index, offsetof(point52, Z));
    const vfe T = gather(base, segment_index, offsetof(point52, T));
    add_extended(rX, rY, rZ, rT, X, Y, Z, T, d2);
    if (u > 0) add_extended(sX, sY, sZ, sT, rX, rY, rZ, rT, d2);
  }

  alignas(64) long long output_offsets[LANES];
  for (std::size_t j = 0; j < LANES; ++j) output_offsets[j] = static_cast<long long>(j * sizeof(point52));
  const __m512i output_index = _mm512_load_si512(output_offsets);
  char* runs_base = reinterpret_cast<char*>(runs);
  char* weighted_base = reinterpret_cast<char*>(weighted);
  scatter(runs_base, output_index, ALL_LANES, offsetof(point52, X), rX);
  scatter(runs_base, output_index, ALL_LANES, offsetof(point52, Y), rY);
  scatter(runs_base, output_index, ALL_LANES, offsetof(point52, Z), rZ);
  scatter(runs_base, output_index, ALL_LANES, offsetof(point52, T), rT);
  scatter(weighted_base, output_index, ALL_LANES, offsetof(point52, X), sX);
  scatter(weighted_base, output_index, ALL_LANES, offsetof(point52, Y), sY);
  scatter(weighted_base, output_index, ALL_LANES, offsetof(point52, Z), sZ);
  scatter(weighted_base, output_index, ALL_LANES, offsetof(point52, T), sT);
}

#else  // no IFMA lanes in this build: curve_backend_available never offers them.

[[noreturn]] static void unavailable()
{
  __builtin_trap();
}

void fe52x8_add(fe52x8*, const fe52x8&, const fe52x8&)
{
  unavailable();
}
void fe52x8_sub(fe52x8*, const fe52x8&, const fe52x8&)
{
  unavailable();
}
void fe52x8_mul(fe52x8*, const fe52x8&, const fe52x8&)
{
  unavailable();
}
void fe52x8_sq(fe52x8*, const fe52x8&)
{
  unavailable();
}
void fe52x8_divpowm1(fe52x8*, const fe52x8*, const fe52x8*, std::size_t)
{
  unavailable();
}
void point52_madd8(point52* const[LANES], const affine52* const[LANES], std::size_t)
{
  unavailable();
}
void point52_segment_sums8(const point52*, std::size_t, point52[LANES], point52[LANES])
{
  unavailable();
}

#endif

}  // namespace crypto_lanes
