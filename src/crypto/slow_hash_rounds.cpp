// The slow hash's fill, main loop and final pass, once on the processor's AES
// instructions and once table-driven. One main loop serves every variant
// (the variant is tested inside it); each AES path has its own copy of it,
// so the path is chosen once per hash.
//
// The main loop is compiled with the AES target for both paths so that the
// hardware round can be inlined into it; the table-driven copy contains no
// AES instruction (the compiler emits them only for the intrinsics), so it is
// safe on processors without them.
#include <cpuid.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "crypto/aes_soft.h"
#include "crypto/slow_hash.h"
#include "crypto/slow_hash_internal.h"

namespace {

constexpr std::size_t ITERATIONS = 524288;
// Byte offset of the 16-byte block a 64-bit value addresses: 2 MiB, 16-aligned.
constexpr std::uint64_t ADDRESS_MASK = 0x1FFFF0;
constexpr std::size_t TEXT_SIZE = 128;  // eight AES blocks
constexpr std::size_t TEXT_OFFSET = 64; // in the Keccak state
static_assert(ADDRESS_MASK + 16 == SLOW_HASH_SCRATCHPAD_SIZE, "addresses cover the scratchpad");

inline void load(const std::uint8_t* p, std::uint64_t out[2]) { std::memcpy(out, p, 16); }
inline void store(std::uint8_t* p, const std::uint64_t v[2]) { std::memcpy(p, v, 16); }

struct hardware_round {
  __attribute__((target("aes,sse2"), always_inline)) static inline void apply(std::uint64_t out[2],
                                                                              const std::uint8_t* block,
                                                                              const std::uint64_t key[2]) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i k = _mm_set_epi64x(static_cast<long long>(key[1]), static_cast<long long>(key[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenc_si128(x, k));
  }
};

struct table_round {
  static inline void apply(std::uint64_t out[2], const std::uint8_t* block, const std::uint64_t key[2]) {
    std::uint8_t round_key[16];
    std::memcpy(round_key, key, 16);
    std::uint8_t result[16];
    aes_round_ttable(block, result, round_key);
    std::memcpy(out, result, 16);
  }
};

// The neighbour shuffle of variants 2 and up: the three other blocks of the
// 64-byte line at `offset` rotate, each plus one of B1, B and A0, and their
// old values XORed together come back for variants 4 and up to fold into C.
inline void shuffle(std::uint8_t* sp, std::uint64_t offset, const std::uint64_t a0[2], const std::uint64_t b[2],
                    const std::uint64_t b1[2], std::uint64_t folded[2]) {
  std::uint64_t q1[2], q2[2], q3[2];
  load(sp + (offset ^ 0x10), q1);
  load(sp + (offset ^ 0x20), q2);
  load(sp + (offset ^ 0x30), q3);
  const std::uint64_t w1[2] = {q3[0] + b1[0], q3[1] + b1[1]};
  const std::uint64_t w2[2] = {q1[0] + b[0], q1[1] + b[1]};
  const std::uint64_t w3[2] = {q2[0] + a0[0], q2[1] + a0[1]};
  store(sp + (offset ^ 0x10), w1);
  store(sp + (offset ^ 0x20), w2);
  store(sp + (offset ^ 0x30), w3);
  folded[0] = q1[0] ^ q2[0] ^ q3[0];
  folded[1] = q1[1] ^ q2[1] ^ q3[1];
}

// The steps of one main-loop iteration. They are inlined into the loop (and
// carry its target) so that the loop compiles as one body.

// Variants 2 and up shuffle the neighbours of the block at `offset`; variants
// 4 and up fold their old values into C.
__attribute__((target("aes,sse2"), always_inline)) inline void shuffle_and_fold(std::uint8_t* sp, std::uint64_t offset,
                                                                                int variant, const std::uint64_t a0[2],
                                                                                const std::uint64_t b[2],
                                                                                const std::uint64_t b1[2],
                                                                                std::uint64_t c[2]) {
  if (variant >= 2) {
    std::uint64_t folded[2];
    shuffle(sp, offset, a0, b, b1, folded);
    if (variant >= 4) {
      c[0] ^= folded[0];
      c[1] ^= folded[1];
    }
  }
}

// The first half: C is one AES round of the block A addresses, keyed by A,
// and the block becomes C xor B (with variant 1's byte tweak).
template <class Round>
__attribute__((target("aes,sse2"), always_inline)) inline void encrypt_block_at_a(std::uint8_t* sp, int variant,
                                                                                  const std::uint64_t a0[2],
                                                                                  const std::uint64_t b[2],
                                                                                  const std::uint64_t b1[2],
                                                                                  std::uint64_t c[2]) {
  const std::uint64_t j = a0[0] & ADDRESS_MASK;
  Round::apply(c, sp + j, a0);
  shuffle_and_fold(sp, j, variant, a0, b, b1, c);
  const std::uint64_t cb[2] = {c[0] ^ b[0], c[1] ^ b[1]};
  store(sp + j, cb);
  if (variant == 1) {
    // Byte 11 of the block: two of its bits choose a 2-bit XOR from 0x75310.
    const std::uint8_t t = sp[j + 11];
    const unsigned n = ((((t >> 3) & 6) | (t & 1)) << 1);
    sp[j + 11] = static_cast<std::uint8_t>(t ^ ((0x75310 >> n) & 0x30));
  }
}

// Variants 2 and 3: the division and square root chained through the
// iterations, mixed into D.
__attribute__((target("aes,sse2"), always_inline)) inline void mix_division_and_sqrt(std::uint64_t d[2],
                                                                                     const std::uint64_t c[2],
                                                                                     std::uint64_t& division_result,
                                                                                     std::uint64_t& sqrt_result) {
  d[0] ^= division_result ^ (sqrt_result << 32);
  const std::uint64_t divisor = ((c[0] + (sqrt_result << 1)) & 0xFFFFFFFFu) | 0x80000001u;
  division_result = ((c[1] / divisor) & 0xFFFFFFFFu) + ((c[1] % divisor) << 32);
  sqrt_result = slow_hash_variant2_sqrt(c[0] + division_result);
}

// Variants 4 and up: the random program runs on R0..R8 (R4..R8 loaded from A,
// B and B1), mixing its registers into D and A.
__attribute__((target("aes,sse2"), always_inline)) inline void mix_random_program(
    std::uint64_t d[2], std::uint64_t a[2], const std::uint64_t b[2], const std::uint64_t b1[2], std::uint32_t* r,
    const slow_hash_program& program) {
  d[0] ^= std::uint64_t(std::uint32_t(r[0] + r[1])) | std::uint64_t(std::uint32_t(r[2] + r[3])) << 32;
  r[4] = static_cast<std::uint32_t>(a[0]);
  r[5] = static_cast<std::uint32_t>(a[1]);
  r[6] = static_cast<std::uint32_t>(b[0]);
  r[7] = static_cast<std::uint32_t>(b1[0]);
  r[8] = static_cast<std::uint32_t>(b1[1]);
  if (program.generated)
    program.generated(r);
  else
    v4_run_program(program.code, r);
  a[0] ^= std::uint64_t(r[2]) | std::uint64_t(r[3]) << 32;
  a[1] ^= std::uint64_t(r[0]) | std::uint64_t(r[1]) << 32;
}

// The 64x64 product of C and D as (hi, lo); variants 2 and 3 swap it through
// the neighbours of the block at `k`.
__attribute__((target("aes,sse2"), always_inline)) inline void multiply_c_by_d(std::uint8_t* sp, std::uint64_t k,
                                                                               int variant, const std::uint64_t c[2],
                                                                               const std::uint64_t d[2],
                                                                               std::uint64_t& hi, std::uint64_t& lo) {
  const unsigned __int128 product = static_cast<unsigned __int128>(c[0]) * d[0];
  hi = static_cast<std::uint64_t>(product >> 64);
  lo = static_cast<std::uint64_t>(product);
  if (variant == 2 || variant == 3) {
    std::uint64_t x[2];
    load(sp + (k ^ 0x10), x);
    x[0] ^= hi;
    x[1] ^= lo;
    store(sp + (k ^ 0x10), x);
    load(sp + (k ^ 0x20), x);
    hi ^= x[0];
    lo ^= x[1];
  }
}

template <class Round>
__attribute__((target("aes,sse2"))) void main_loop(std::uint8_t* sp, int variant, slow_hash_loop_values& v,
                                                   const slow_hash_program& program) {
  std::uint64_t a[2] = {v.a[0], v.a[1]};
  std::uint64_t b[2] = {v.b[0], v.b[1]};
  std::uint64_t b1[2] = {v.b1[0], v.b1[1]};
  std::uint64_t division_result = v.division_result;
  std::uint64_t sqrt_result = v.sqrt_result;
  const std::uint64_t tweak = v.tweak;
  std::uint32_t* r = v.r;

  for (std::size_t i = 0; i < ITERATIONS; ++i) {
    const std::uint64_t a0[2] = {a[0], a[1]};
    std::uint64_t c[2];
    encrypt_block_at_a<Round>(sp, variant, a0, b, b1, c);

    const std::uint64_t k = c[0] & ADDRESS_MASK;
    std::uint64_t d[2];
    load(sp + k, d);
    if (variant == 2 || variant == 3)
      mix_division_and_sqrt(d, c, division_result, sqrt_result);
    else if (variant >= 4)
      mix_random_program(d, a, b, b1, r, program);

    std::uint64_t hi, lo;
    multiply_c_by_d(sp, k, variant, c, d, hi, lo);
    shuffle_and_fold(sp, k, variant, a0, b, b1, c);
    a[0] += hi;
    a[1] += lo;
    const std::uint64_t written[2] = {a[0], a[1] ^ tweak};
    store(sp + k, written);
    a[0] ^= d[0];
    a[1] ^= d[1];
    b1[0] = b[0];
    b1[1] = b[1];
    b[0] = c[0];
    b[1] = c[1];
  }
  v.division_result = division_result;
  v.sqrt_result = sqrt_result;
}

// ---------------------------------------------------------------- hardware

template <int rcon>
__attribute__((target("aes,sse2"), always_inline)) inline __m128i next_even_key(__m128i older, __m128i previous) {
  const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, rcon), 0xFF);
  older = _mm_xor_si128(older, _mm_slli_si128(older, 4));
  older = _mm_xor_si128(older, _mm_slli_si128(older, 4));
  older = _mm_xor_si128(older, _mm_slli_si128(older, 4));
  return _mm_xor_si128(older, assist);
}

__attribute__((target("aes,sse2"), always_inline)) inline __m128i next_odd_key(__m128i older, __m128i previous) {
  const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, 0x00), 0xAA);
  older = _mm_xor_si128(older, _mm_slli_si128(older, 4));
  older = _mm_xor_si128(older, _mm_slli_si128(older, 4));
  older = _mm_xor_si128(older, _mm_slli_si128(older, 4));
  return _mm_xor_si128(older, assist);
}

// Round keys 0..9 of the standard AES-256 expansion of a 32-byte key.
__attribute__((target("aes,sse2"))) void expand_key_hardware(const std::uint8_t* key, __m128i rk[10]) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  rk[2] = next_even_key<0x01>(rk[0], rk[1]);
  rk[3] = next_odd_key(rk[1], rk[2]);
  rk[4] = next_even_key<0x02>(rk[2], rk[3]);
  rk[5] = next_odd_key(rk[3], rk[4]);
  rk[6] = next_even_key<0x04>(rk[4], rk[5]);
  rk[7] = next_odd_key(rk[5], rk[6]);
  rk[8] = next_even_key<0x08>(rk[6], rk[7]);
  rk[9] = next_odd_key(rk[7], rk[8]);
}

// E(K, x) on the eight text blocks side by side.
__attribute__((target("aes,sse2"), always_inline)) inline void ten_rounds8(__m128i x[8], const __m128i rk[10]) {
  for (int round = 0; round < 10; ++round) {
    x[0] = _mm_aesenc_si128(x[0], rk[round]);
    x[1] = _mm_aesenc_si128(x[1], rk[round]);
    x[2] = _mm_aesenc_si128(x[2], rk[round]);
    x[3] = _mm_aesenc_si128(x[3], rk[round]);
    x[4] = _mm_aesenc_si128(x[4], rk[round]);
    x[5] = _mm_aesenc_si128(x[5], rk[round]);
    x[6] = _mm_aesenc_si128(x[6], rk[round]);
    x[7] = _mm_aesenc_si128(x[7], rk[round]);
  }
}

__attribute__((target("aes,sse2"))) void fill_hardware(std::uint8_t* sp, const std::uint8_t* state) {
  __m128i rk[10];
  expand_key_hardware(state, rk);
  __m128i x[8];
  for (int b = 0; b < 8; ++b) x[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + TEXT_OFFSET + 16 * b));
  for (std::size_t i = 0; i < SLOW_HASH_SCRATCHPAD_SIZE; i += TEXT_SIZE) {
    ten_rounds8(x, rk);
    for (int b = 0; b < 8; ++b) _mm_storeu_si128(reinterpret_cast<__m128i*>(sp + i + 16 * b), x[b]);
  }
}

__attribute__((target("aes,sse2"))) void final_pass_hardware(const std::uint8_t* sp, std::uint8_t* state) {
  __m128i rk[10];
  expand_key_hardware(state + 32, rk);
  __m128i x[8];
  for (int b = 0; b < 8; ++b) x[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + TEXT_OFFSET + 16 * b));
  for (std::size_t i = 0; i < SLOW_HASH_SCRATCHPAD_SIZE; i += TEXT_SIZE) {
    for (int b = 0; b < 8; ++b)
      x[b] = _mm_xor_si128(x[b], _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + i + 16 * b)));
    ten_rounds8(x, rk);
  }
  for (int b = 0; b < 8; ++b) _mm_storeu_si128(reinterpret_cast<__m128i*>(state + TEXT_OFFSET + 16 * b), x[b]);
}

// ------------------------------------------------------------- table-driven

// A software AES context keyed with 32 bytes of the state; a process that
// cannot make one cannot hash at all, so failing here is fatal.
const std::uint8_t* key_table_context(aes_ctx* ctx, const std::uint8_t* key) {
  if (aes_key_import_raw(ctx, key, 32) != AES_RET_SUCCESS)
    slow_hash_fatal("Cannot key the slow hash's software AES\n");
  return aes_ctx_expanded_key(ctx);
}

}  // namespace

void slow_hash_rounds_hardware(std::uint8_t* state, std::uint8_t* scratchpad, int variant,
                               slow_hash_loop_values& values, const slow_hash_program& program) {
  fill_hardware(scratchpad, state);
  main_loop<hardware_round>(scratchpad, variant, values, program);
  final_pass_hardware(scratchpad, state);
}

void slow_hash_rounds_table(std::uint8_t* state, std::uint8_t* scratchpad, int variant,
                            slow_hash_loop_values& values, const slow_hash_program& program) {
  aes_ctx* ctx = aes_ctx_alloc();
  if (!ctx) slow_hash_fatal("Cannot create the slow hash's software AES\n");
  std::uint8_t* text = state + TEXT_OFFSET;
  std::uint8_t work[TEXT_SIZE];

  const std::uint8_t* expanded = key_table_context(ctx, state);
  std::memcpy(work, text, TEXT_SIZE);
  for (std::size_t i = 0; i < SLOW_HASH_SCRATCHPAD_SIZE; i += TEXT_SIZE) {
    for (std::size_t b = 0; b < TEXT_SIZE; b += 16) aes_ten_rounds_ttable(work + b, work + b, expanded);
    std::memcpy(scratchpad + i, work, TEXT_SIZE);
  }

  main_loop<table_round>(scratchpad, variant, values, program);

  expanded = key_table_context(ctx, state + 32);
  std::memcpy(work, text, TEXT_SIZE);
  for (std::size_t i = 0; i < SLOW_HASH_SCRATCHPAD_SIZE; i += TEXT_SIZE) {
    for (std::size_t b = 0; b < TEXT_SIZE; ++b) work[b] ^= scratchpad[i + b];
    for (std::size_t b = 0; b < TEXT_SIZE; b += 16) aes_ten_rounds_ttable(work + b, work + b, expanded);
  }
  std::memcpy(text, work, TEXT_SIZE);
  aes_ctx_free(&ctx);
}

__attribute__((target("aes,sse2"))) void slow_hash_expand_key_hardware(const std::uint8_t key[32],
                                                                       std::uint8_t round_keys[160]) {
  __m128i rk[10];
  expand_key_hardware(key, rk);
  for (int r = 0; r < 10; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(round_keys + 16 * r), rk[r]);
}

bool slow_hash_cpu_has_aes() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & 0x2000000u) != 0;
}

std::uint64_t slow_hash_variant2_sqrt(std::uint64_t sqrt_input) {
  // x in [1, 2) carries the top 52 bits of the input; its root's mantissa
  // bits give r to within one, and an exact integer test corrects it.
  const std::uint64_t x_bits = (sqrt_input >> 12) | 0x3FF0000000000000ull;
  double x;
  std::memcpy(&x, &x_bits, 8);
  const double y = std::sqrt(x);
  std::uint64_t y_bits;
  std::memcpy(&y_bits, &y, 8);
  std::uint64_t r = (y_bits - 0x3FF0000000000000ull) >> 19;
  const std::uint64_t s = r >> 1;
  const std::uint64_t e = r & 1;
  const std::uint64_t r2 = s * (s + e) + (r << 32);
  const bool too_big = r2 + e > sqrt_input;
  const bool too_small = r2 + (std::uint64_t(1) << 32) < sqrt_input - s;
  r = r - (too_big ? 1 : 0) + (too_small ? 1 : 0);
  return r;
}
