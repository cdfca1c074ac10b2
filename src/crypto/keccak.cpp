#include "crypto/keccak.h"
#include "crypto/keccak_test_seam.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::uint64_t round_constants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

inline std::uint64_t rotl64(std::uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lanes are read from bytes in host order");

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

[[noreturn]] void bad_keccak_use() {
  static const char message[] = "Bad keccak use\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, message, sizeof(message) - 1);
  _exit(1);
}

// Two representations of the state inside the permutation:
//
// Plain, for processors with ANDN (BMI1), where chi's ~b & c is one
// instruction, and RORX (BMI2), a rotation that keeps its source.
//
// Complemented, for any processor: the lanes 1, 2, 8, 12, 17 and 20 are kept
// complemented (flipped on entry and exit). Every step but chi commutes with
// complementing, and with this set each chi output can be formed with AND or
// OR of stored values and a NOT on only a few of them, so a round costs 8
// NOTs instead of 25. The forms below were derived for exactly this set; the
// reference vectors of the tests check every lane of both representations.
// The chi form of each output lane in the complemented representation:
// a ^ op(b', c') with op AND or OR, b' and c' optionally inverted, and the
// result optionally inverted.
struct chi_form {
  bool invert_b, invert_c, use_or, invert_result;
};
constexpr chi_form complemented_chi[25] = {
    {false, false, true, false}, {true, false, true, false}, {false, false, false, false},
    {false, false, true, false}, {false, false, false, false}, {false, false, true, false},
    {false, false, false, false}, {false, true, true, false}, {false, false, true, false},
    {false, false, false, false}, {false, false, true, false}, {false, false, false, false},
    {true, false, false, false}, {false, false, true, true}, {false, false, false, false},
    {false, false, false, false}, {false, false, true, false}, {true, false, true, false},
    {false, false, false, true}, {false, false, true, false}, {true, false, false, false},
    {false, false, true, true}, {false, false, false, false}, {false, false, true, false},
    {false, false, false, false},
};

template <bool Complemented, int Lane>
inline std::uint64_t chi(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if constexpr (!Complemented) {
    return a ^ (~b & c);
  } else {
    constexpr chi_form form = complemented_chi[Lane];
    const std::uint64_t u = form.invert_b ? ~b : b;
    const std::uint64_t v = form.invert_c ? ~c : c;
    const std::uint64_t mixed = a ^ (form.use_or ? (u | v) : (u & v));
    return form.invert_result ? ~mixed : mixed;
  }
}

// One round, theta rho pi chi iota, from lanes A0..A24 (whose column
// parities are in C0..C4) into E0..E24, leaving the parities of E in C0..C4
// for the next round. Written out over the 25 lanes, one output plane at a
// time, so that the lanes stay in registers or fixed stack slots without
// per-lane table look-ups.
#define KECCAK_ROUND(COMPLEMENTED, A, E, rc) \
  do { \
    const std::uint64_t D0 = C4 ^ rotl64(C1, 1); \
    const std::uint64_t D1 = C0 ^ rotl64(C2, 1); \
    const std::uint64_t D2 = C1 ^ rotl64(C3, 1); \
    const std::uint64_t D3 = C2 ^ rotl64(C4, 1); \
    const std::uint64_t D4 = C3 ^ rotl64(C0, 1); \
    { \
      const std::uint64_t B0 = (A##0 ^ D0); \
      const std::uint64_t B1 = rotl64((A##6 ^ D1), 44); \
      const std::uint64_t B2 = rotl64((A##12 ^ D2), 43); \
      const std::uint64_t B3 = rotl64((A##18 ^ D3), 21); \
      const std::uint64_t B4 = rotl64((A##24 ^ D4), 14); \
      E##0 = chi<COMPLEMENTED, 0>(B0, B1, B2) ^ (rc); \
      E##1 = chi<COMPLEMENTED, 1>(B1, B2, B3); \
      E##2 = chi<COMPLEMENTED, 2>(B2, B3, B4); \
      E##3 = chi<COMPLEMENTED, 3>(B3, B4, B0); \
      E##4 = chi<COMPLEMENTED, 4>(B4, B0, B1); \
    } \
    { \
      const std::uint64_t B0 = rotl64((A##3 ^ D3), 28); \
      const std::uint64_t B1 = rotl64((A##9 ^ D4), 20); \
      const std::uint64_t B2 = rotl64((A##10 ^ D0), 3); \
      const std::uint64_t B3 = rotl64((A##16 ^ D1), 45); \
      const std::uint64_t B4 = rotl64((A##22 ^ D2), 61); \
      E##5 = chi<COMPLEMENTED, 5>(B0, B1, B2); \
      E##6 = chi<COMPLEMENTED, 6>(B1, B2, B3); \
      E##7 = chi<COMPLEMENTED, 7>(B2, B3, B4); \
      E##8 = chi<COMPLEMENTED, 8>(B3, B4, B0); \
      E##9 = chi<COMPLEMENTED, 9>(B4, B0, B1); \
    } \
    { \
      const std::uint64_t B0 = rotl64((A##1 ^ D1), 1); \
      const std::uint64_t B1 = rotl64((A##7 ^ D2), 6); \
      const std::uint64_t B2 = rotl64((A##13 ^ D3), 25); \
      const std::uint64_t B3 = rotl64((A##19 ^ D4), 8); \
      const std::uint64_t B4 = rotl64((A##20 ^ D0), 18); \
      E##10 = chi<COMPLEMENTED, 10>(B0, B1, B2); \
      E##11 = chi<COMPLEMENTED, 11>(B1, B2, B3); \
      E##12 = chi<COMPLEMENTED, 12>(B2, B3, B4); \
      E##13 = chi<COMPLEMENTED, 13>(B3, B4, B0); \
      E##14 = chi<COMPLEMENTED, 14>(B4, B0, B1); \
    } \
    { \
      const std::uint64_t B0 = rotl64((A##4 ^ D4), 27); \
      const std::uint64_t B1 = rotl64((A##5 ^ D0), 36); \
      const std::uint64_t B2 = rotl64((A##11 ^ D1), 10); \
      const std::uint64_t B3 = rotl64((A##17 ^ D2), 15); \
      const std::uint64_t B4 = rotl64((A##23 ^ D3), 56); \
      E##15 = chi<COMPLEMENTED, 15>(B0, B1, B2); \
      E##16 = chi<COMPLEMENTED, 16>(B1, B2, B3); \
      E##17 = chi<COMPLEMENTED, 17>(B2, B3, B4); \
      E##18 = chi<COMPLEMENTED, 18>(B3, B4, B0); \
      E##19 = chi<COMPLEMENTED, 19>(B4, B0, B1); \
    } \
    { \
      const std::uint64_t B0 = rotl64((A##2 ^ D2), 62); \
      const std::uint64_t B1 = rotl64((A##8 ^ D3), 55); \
      const std::uint64_t B2 = rotl64((A##14 ^ D4), 39); \
      const std::uint64_t B3 = rotl64((A##15 ^ D0), 41); \
      const std::uint64_t B4 = rotl64((A##21 ^ D1), 2); \
      E##20 = chi<COMPLEMENTED, 20>(B0, B1, B2); \
      E##21 = chi<COMPLEMENTED, 21>(B1, B2, B3); \
      E##22 = chi<COMPLEMENTED, 22>(B2, B3, B4); \
      E##23 = chi<COMPLEMENTED, 23>(B3, B4, B0); \
      E##24 = chi<COMPLEMENTED, 24>(B4, B0, B1); \
    } \
    C0 = E##0 ^ E##5 ^ E##10 ^ E##15 ^ E##20; \
    C1 = E##1 ^ E##6 ^ E##11 ^ E##16 ^ E##21; \
    C2 = E##2 ^ E##7 ^ E##12 ^ E##17 ^ E##22; \
    C3 = E##3 ^ E##8 ^ E##13 ^ E##18 ^ E##23; \
    C4 = E##4 ^ E##9 ^ E##14 ^ E##19 ^ E##24; \
  } while (0)

// XORs `lanes` 64-bit words of input into the state.
inline void absorb_block(std::uint64_t* state, const std::uint8_t* in, std::size_t lanes) {
  std::size_t i = 0;
  for (; i + 2 <= lanes; i += 2) {
    state[i] ^= load64(in + 8 * i);
    state[i + 1] ^= load64(in + 8 * i + 8);
  }
  if (i < lanes) state[i] ^= load64(in + 8 * i);
}

template <bool Complemented>
__attribute__((always_inline)) inline void permute(std::uint64_t* st, int rounds) {
  std::uint64_t a0 = st[0], a1 = st[1], a2 = st[2], a3 = st[3], a4 = st[4], a5 = st[5], a6 = st[6],
                a7 = st[7], a8 = st[8], a9 = st[9], a10 = st[10], a11 = st[11], a12 = st[12], a13 = st[13],
                a14 = st[14], a15 = st[15], a16 = st[16], a17 = st[17], a18 = st[18], a19 = st[19],
                a20 = st[20], a21 = st[21], a22 = st[22], a23 = st[23], a24 = st[24];
  std::uint64_t e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, e17, e18, e19,
      e20, e21, e22, e23, e24;
  if (Complemented) a1 = ~a1, a2 = ~a2, a8 = ~a8, a12 = ~a12, a17 = ~a17, a20 = ~a20;
  std::uint64_t C0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
  std::uint64_t C1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
  std::uint64_t C2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
  std::uint64_t C3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
  std::uint64_t C4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
  int round = 0;
  for (; round + 2 <= rounds; round += 2) {
    KECCAK_ROUND(Complemented, a, e, round_constants[round]);
    KECCAK_ROUND(Complemented, e, a, round_constants[round + 1]);
  }
  if (round < rounds) {
    KECCAK_ROUND(Complemented, a, e, round_constants[round]);
    a0 = e0, a1 = e1, a2 = e2, a3 = e3, a4 = e4, a5 = e5, a6 = e6, a7 = e7, a8 = e8, a9 = e9, a10 = e10,
    a11 = e11, a12 = e12, a13 = e13, a14 = e14, a15 = e15, a16 = e16, a17 = e17, a18 = e18, a19 = e19,
    a20 = e20, a21 = e21, a22 = e22, a23 = e23, a24 = e24;
  }
  if (Complemented) a1 = ~a1, a2 = ~a2, a8 = ~a8, a12 = ~a12, a17 = ~a17, a20 = ~a20;
  st[0] = a0, st[1] = a1, st[2] = a2, st[3] = a3, st[4] = a4, st[5] = a5, st[6] = a6, st[7] = a7;
  st[8] = a8, st[9] = a9, st[10] = a10, st[11] = a11, st[12] = a12, st[13] = a13, st[14] = a14;
  st[15] = a15, st[16] = a16, st[17] = a17, st[18] = a18, st[19] = a19, st[20] = a20, st[21] = a21;
  st[22] = a22, st[23] = a23, st[24] = a24;
}

using permutation = void (*)(std::uint64_t*, int);

permutation select_permutation() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") ? keccak_test_seam::keccak_f1600_bmi
                                                                         : keccak_test_seam::keccak_f1600_portable;
}

}  // namespace

namespace keccak_test_seam {
void keccak_f1600_portable(std::uint64_t st[25], int rounds) { permute<true>(st, rounds); }
__attribute__((target("bmi,bmi2"))) void keccak_f1600_bmi(std::uint64_t st[25], int rounds) {
  permute<false>(st, rounds);
}
}  // namespace keccak_test_seam

void keccak_f1600(std::uint64_t st[25], int rounds) {
  if (rounds <= 0) return;
  if (rounds > KECCAK_ROUNDS) rounds = KECCAK_ROUNDS;
  // Chosen once from the processor's features.
  static const permutation implementation = select_permutation();
  implementation(st, rounds);
}

void hash_permutation(void* state) { keccak_f1600(static_cast<std::uint64_t*>(state), KECCAK_ROUNDS); }

void keccak(const void* in_void, std::size_t inlen, void* md, std::size_t mdlen) {
  // Output lengths that keep a whole number of lanes and a rate of at least
  // one lane: 32..96 in steps of 8, and the full state.
  if (mdlen != 200 && (mdlen < 32 || mdlen > 96 || mdlen % 8 != 0)) bad_keccak_use();
  const std::size_t rate = mdlen == 200 ? KECCAK_RATE_256 : 200 - 2 * mdlen;
  const std::size_t rate_lanes = rate / 8;
  const auto* in = static_cast<const std::uint8_t*>(in_void);

  std::uint64_t st[25] = {};
  for (; inlen >= rate; inlen -= rate, in += rate) {
    absorb_block(st, in, rate_lanes);
    keccak_f1600(st, KECCAK_ROUNDS);
  }

  // Final block: the remaining bytes, 0x01, zeros, and 0x80 on its last byte.
  std::uint8_t block[144];
  if (inlen) std::memcpy(block, in, inlen);
  block[inlen] = 1;
  std::memset(block + inlen + 1, 0, rate - inlen - 1);
  block[rate - 1] |= 0x80;
  absorb_block(st, block, rate_lanes);
  keccak_f1600(st, KECCAK_ROUNDS);

  std::memcpy(md, st, mdlen);
}

void keccak1600(const void* in, std::size_t inlen, void* md) { keccak(in, inlen, md, 200); }

void keccak1600_state(void* state, const void* in, std::size_t inlen) { keccak(in, inlen, state, 200); }

void fast_hash(const void* data, std::size_t length, void* hash32) {
  // The 32-byte output at rate 136 is the first quarter of the full state.
  std::uint64_t st[25];
  keccak1600(data, length, st);
  std::memcpy(hash32, st, 32);
}

namespace {

constexpr std::size_t HASH_LANES = 8;

// Rotation of lane x + 5y in rho, and where pi moves it: lane y + 5((2x + 3y) mod 5).
constexpr unsigned rho_offsets[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                      25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
constexpr unsigned pi_target(unsigned lane) { return lane / 5 + 5 * ((2 * (lane % 5) + 3 * (lane / 5)) % 5); }

// The unmasked gathers and rotations start from an undefined register, which gcc 12
// takes for an uninitialised read; the forms with every lane selected are the same
// instructions.
constexpr __mmask8 ALL = 0xff;

// Keccak-f[1600] on eight states at once, lane k of every state in one register: the
// steps as the scalar rounds above, chi's a ^ (~b & c) and theta's three-way XORs as
// single ternary-logic instructions (truth tables 0xd2 and 0x96).
__attribute__((target("avx512f"))) void permute_x8(std::uint64_t states[HASH_LANES][25]) {
  const __m512i stride = _mm512_set_epi64(7 * 25, 6 * 25, 5 * 25, 4 * 25, 3 * 25, 2 * 25, 25, 0);
  __m512i A[25], B[25], C[5], D[5];
#pragma GCC unroll 25
  for (int k = 0; k < 25; ++k) A[k] = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), ALL, stride, &states[0][k], 8);
  for (int round = 0; round < KECCAK_ROUNDS; ++round) {
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x)
      C[x] = _mm512_ternarylogic_epi64(_mm512_ternarylogic_epi64(A[x], A[x + 5], A[x + 10], 0x96), A[x + 15],
                                       A[x + 20], 0x96);
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) D[x] = _mm512_xor_si512(C[(x + 4) % 5], _mm512_maskz_rol_epi64(ALL, C[(x + 1) % 5], 1));
#pragma GCC unroll 25
    for (unsigned k = 0; k < 25; ++k)
      B[pi_target(k)] = _mm512_maskz_rolv_epi64(ALL, _mm512_xor_si512(A[k], D[k % 5]), _mm512_set1_epi64(rho_offsets[k]));
#pragma GCC unroll 25
    for (int k = 0; k < 25; ++k) {
      const int row = k - k % 5;
      A[k] = _mm512_ternarylogic_epi64(B[k], B[row + (k + 1) % 5], B[row + (k + 2) % 5], 0xd2);
    }
    A[0] = _mm512_xor_si512(A[0], _mm512_set1_epi64(static_cast<long long>(round_constants[round])));
  }
#pragma GCC unroll 25
  for (int k = 0; k < 25; ++k) _mm512_i64scatter_epi64(&states[0][k], stride, A[k], 8);
}

bool hash_lanes_available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

// Up to eight messages of one length through the sponge side by side; lanes past
// `count` hash nothing and are dropped.
void fast_hash_x8(const std::uint8_t* in, std::size_t length, std::size_t count, std::uint8_t* hashes) {
  std::uint64_t states[HASH_LANES][25] = {};
  std::size_t offset = 0;
  for (; length - offset >= KECCAK_RATE_256; offset += KECCAK_RATE_256) {
    for (std::size_t m = 0; m < count; ++m) absorb_block(states[m], in + m * length + offset, KECCAK_RATE_256 / 8);
    permute_x8(states);
  }
  const std::size_t rest = length - offset;
  for (std::size_t m = 0; m < count; ++m) {
    std::uint8_t block[KECCAK_RATE_256] = {};
    if (rest) std::memcpy(block, in + m * length + offset, rest);
    block[rest] = 1;
    block[KECCAK_RATE_256 - 1] |= 0x80;
    absorb_block(states[m], block, KECCAK_RATE_256 / 8);
  }
  permute_x8(states);
  for (std::size_t m = 0; m < count; ++m) std::memcpy(hashes + 32 * m, states[m], 32);
}

}  // namespace

void fast_hash_many(const void* data, std::size_t length, std::size_t count, void* hashes) {
  static const bool lanes = hash_lanes_available();
  const auto* in = static_cast<const std::uint8_t*>(data);
  auto* out = static_cast<std::uint8_t*>(hashes);
  for (std::size_t first = 0; first < count; first += HASH_LANES) {
    const std::size_t n = std::min(HASH_LANES, count - first);
    if (lanes && n > 1)
      fast_hash_x8(in + first * length, length, n, out + 32 * first);
    else
      for (std::size_t m = 0; m < n; ++m) fast_hash(in + (first + m) * length, length, out + 32 * (first + m));
  }
}

void keccak_init(keccak_context* ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

void keccak_update(keccak_context* ctx, const void* in_void, std::size_t inlen) {
  if (ctx->rest & keccak_finalized) bad_keccak_use();
  const auto* in = static_cast<const std::uint8_t*>(in_void);
  auto* message = reinterpret_cast<std::uint8_t*>(ctx->message);
  const std::size_t idx = ctx->rest;
  ctx->rest = (ctx->rest + inlen) % KECCAK_RATE_256;

  if (idx != 0) {
    const std::size_t left = KECCAK_RATE_256 - idx;
    std::memcpy(message + idx, in, inlen < left ? inlen : left);
    if (inlen < left) return;
    absorb_block(ctx->state, message, KECCAK_RATE_256 / 8);
    keccak_f1600(ctx->state, KECCAK_ROUNDS);
    in += left;
    inlen -= left;
  }
  for (; inlen >= KECCAK_RATE_256; inlen -= KECCAK_RATE_256, in += KECCAK_RATE_256) {
    absorb_block(ctx->state, in, KECCAK_RATE_256 / 8);
    keccak_f1600(ctx->state, KECCAK_ROUNDS);
  }
  if (inlen) std::memcpy(message, in, inlen);
}

void keccak_finish(keccak_context* ctx, void* md) {
  if (!(ctx->rest & keccak_finalized)) {
    auto* message = reinterpret_cast<std::uint8_t*>(ctx->message);
    std::memset(message + ctx->rest, 0, KECCAK_RATE_256 - ctx->rest);
    message[ctx->rest] |= 0x01;
    message[KECCAK_RATE_256 - 1] |= 0x80;
    absorb_block(ctx->state, message, KECCAK_RATE_256 / 8);
    keccak_f1600(ctx->state, KECCAK_ROUNDS);
    ctx->rest = keccak_finalized;
  }
  if (md) std::memcpy(md, ctx->state, 32);
}
