#include "crypto/jh.h"

#include <cstring>

namespace {

// The two 4-bit S-boxes; bit c of a round constant chooses S_c for one element.
// An element's first bit (the most significant) sits in the lowest-numbered word.
constexpr std::uint8_t SBOX[2][16] = {{9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14},
                                      {3, 12, 6, 13, 5, 7, 1, 9, 15, 2, 0, 4, 11, 10, 14, 8}};

// The first 256 fractional bits of the square root of 2: round constant 0 in
// JH's element order; constant r + 1 is the 6-dimensional
// round function applied to constant r with all-zero constant bits.
constexpr std::uint8_t SQRT2_FRACTION[32] = {0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08, 0xb2, 0xfb, 0x13,
                                             0x66, 0xea, 0x95, 0x7d, 0x3e, 0x3a, 0xde, 0xc1, 0x75, 0x12, 0x77,
                                             0x50, 0x99, 0xda, 0x2f, 0x59, 0x0b, 0x06, 0x67, 0x32, 0x2a};

// ---- Derivation of the tables in JH's element form.

// Multiplication by x in GF(2^4) modulo x^4 + x + 1.
constexpr std::uint8_t times_x(std::uint8_t a) {
  return static_cast<std::uint8_t>(((a << 1) & 0xf) ^ ((a & 0x8) ? 0x3 : 0x0));
}

// The element permutation of dimension d: element j after the round is
// element source[j] before it (pi, then P', then phi).
template <int N>
struct element_permutation {
  int source[N];
};

template <int N>
constexpr element_permutation<N> make_permutation() {
  int pi[N] = {}, p_prime[N] = {};
  element_permutation<N> out{};
  for (int i = 0; i < N; ++i) pi[i] = i;
  for (int i = 0; i < N / 4; ++i) {
    pi[4 * i + 2] = 4 * i + 3;
    pi[4 * i + 3] = 4 * i + 2;
  }
  for (int i = 0; i < N / 2; ++i) {
    p_prime[i] = pi[2 * i];
    p_prime[i + N / 2] = pi[2 * i + 1];
  }
  for (int i = 0; i < N; ++i) out.source[i] = p_prime[i];
  for (int i = N / 4; i < N / 2; ++i) {
    out.source[2 * i] = p_prime[2 * i + 1];
    out.source[2 * i + 1] = p_prime[2 * i];
  }
  return out;
}

// One round on 64 elements with all constant bits zero (S-box S0 everywhere).
constexpr void constant_round(std::uint8_t e[64]) {
  constexpr element_permutation<64> permutation = make_permutation<64>();
  std::uint8_t mixed[64] = {};
  for (int i = 0; i < 32; ++i) {
    const std::uint8_t a = SBOX[0][e[2 * i]], b = SBOX[0][e[2 * i + 1]];
    const std::uint8_t d = static_cast<std::uint8_t>(b ^ times_x(a));
    mixed[2 * i] = static_cast<std::uint8_t>(a ^ times_x(d));
    mixed[2 * i + 1] = d;
  }
  for (int j = 0; j < 64; ++j) e[j] = mixed[permutation.source[j]];
}

// Where each of the 256 state elements sits in the bitslice words at the
// start of round r: position p (0..127, first bit of byte 0 first) of the
// even words (p) or of the odd words (128 + p). Elements 2i and 2i + 1 start
// at position i of the even and of the odd words; after each round the
// element permutation moves the labels and the bit-group swap of the odd
// words moves the bits, and the pairs stay aligned (checked below).
constexpr jh_tables::round_constant_table make_round_constants() {
  constexpr element_permutation<256> permutation = make_permutation<256>();
  jh_tables::round_constant_table table{};
  int location[256] = {};
  for (int i = 0; i < 128; ++i) {
    location[2 * i] = i;
    location[2 * i + 1] = 128 + i;
  }
  std::uint8_t constant[64] = {};
  for (int i = 0; i < 64; ++i) constant[i] = static_cast<std::uint8_t>((SQRT2_FRACTION[i / 2] >> (i % 2 ? 0 : 4)) & 0xf);
  for (int r = 0; r < JH_ROUNDS; ++r) {
    for (int e = 0; e < 256; ++e) {
      const int bit = (constant[e / 4] >> (3 - e % 4)) & 1;
      const int at = location[e];
      table.bytes[r][at / 8] = static_cast<std::uint8_t>(table.bytes[r][at / 8] | (bit << (7 - at % 8)));
    }
    constant_round(constant);
    int next[256] = {};
    for (int j = 0; j < 256; ++j) {
      const int at = location[permutation.source[j]];
      next[j] = at < 128 ? at : 128 + ((at - 128) ^ (1 << (r % 7)));
    }
    for (int j = 0; j < 256; ++j) location[j] = next[j];
  }
  for (int i = 0; i < 128; ++i)
    if (location[2 * i] != i || location[2 * i + 1] != 128 + i) table.bytes[0][0] ^= 0xff;  // caught by the static_assert
  return table;
}

// ---- The bitslice S-box: each output bit of S0 and S1 as its algebraic
// normal form over the four input bits (monomial m: the product of the input
// bits whose mask bit is set, bit 3 for the first input bit).
struct sbox_anf {
  std::uint8_t coefficient[2][4][16];  // [S-box][output bit, first = 0][monomial]
};

constexpr sbox_anf make_anf() {
  sbox_anf anf{};
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 4; ++k) {
      std::uint8_t f[16] = {};
      for (int x = 0; x < 16; ++x) f[x] = static_cast<std::uint8_t>((SBOX[s][x] >> (3 - k)) & 1);
      for (int bit = 0; bit < 4; ++bit)  // Moebius transform
        for (int m = 0; m < 16; ++m)
          if (m & (1 << bit)) f[m] = static_cast<std::uint8_t>(f[m] ^ f[m ^ (1 << bit)]);
      for (int m = 0; m < 16; ++m) anf.coefficient[s][k][m] = f[m];
    }
  return anf;
}

constexpr sbox_anf ANF = make_anf();

// a[0..3]: the four words of one group (first element bit in a[0]); c: the
// constant bits of the same positions.
constexpr void sbox_layer(std::uint64_t& a0, std::uint64_t& a1, std::uint64_t& a2, std::uint64_t& a3, std::uint64_t c) {
  const std::uint64_t input[4] = {a3, a2, a1, a0};  // mask bit 0 is the last element bit
  std::uint64_t monomial[16] = {};
  monomial[0] = ~std::uint64_t{0};
#pragma GCC unroll 16
  for (int m = 1; m < 16; ++m) {
    int low = 0;
    while (!(m & (1 << low))) ++low;
    monomial[m] = monomial[m & (m - 1)] & input[low];
  }
  std::uint64_t out[4] = {};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    std::uint64_t s0 = 0, s1 = 0;
#pragma GCC unroll 16
    for (int m = 0; m < 16; ++m) {
      if (ANF.coefficient[0][k][m]) s0 ^= monomial[m];
      if (ANF.coefficient[1][k][m]) s1 ^= monomial[m];
    }
    out[k] = s0 ^ (c & (s0 ^ s1));
  }
  a0 = out[0];
  a1 = out[1];
  a2 = out[2];
  a3 = out[3];
}

// The linear map L on an element pair (a, b): d = b + x.a, c = a + x.d over
// GF(2^4); c goes back to the even words, d to the odd words.
constexpr void linear_layer(std::uint64_t& a0, std::uint64_t& a1, std::uint64_t& a2, std::uint64_t& a3,
                            std::uint64_t& b0, std::uint64_t& b1, std::uint64_t& b2, std::uint64_t& b3) {
  b0 ^= a1;
  b1 ^= a2;
  b2 ^= a3 ^ a0;
  b3 ^= a0;
  a0 ^= b1;
  a1 ^= b2;
  a2 ^= b3 ^ b0;
  a3 ^= b0;
}

// Swaps bit positions p and p ^ 2^k in a 64-bit half (k < 6). Position p,
// counted from the first bit of the first byte, is bit p ^ 7 of the
// little-endian word, and XOR with 2^k commutes with that.
constexpr std::uint64_t swap_groups(std::uint64_t x, int k) {
  constexpr std::uint64_t MASK[6] = {0x5555555555555555ULL, 0x3333333333333333ULL, 0x0f0f0f0f0f0f0f0fULL,
                                     0x00ff00ff00ff00ffULL, 0x0000ffff0000ffffULL, 0x00000000ffffffffULL};
  const int width = 1 << k;
  return ((x & MASK[k]) << width) | ((x >> width) & MASK[k]);
}

constexpr std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

constexpr void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr jh_tables::round_constant_table ROUND_CONSTANTS = make_round_constants();

constexpr void e8(std::uint64_t x[8][2]) {
  for (int r = 0; r < JH_ROUNDS; ++r) {
    const std::uint8_t* constant = ROUND_CONSTANTS.bytes[r];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      sbox_layer(x[0][h], x[2][h], x[4][h], x[6][h], load64(constant + 8 * h));
      sbox_layer(x[1][h], x[3][h], x[5][h], x[7][h], load64(constant + 16 + 8 * h));
      linear_layer(x[0][h], x[2][h], x[4][h], x[6][h], x[1][h], x[3][h], x[5][h], x[7][h]);
    }
    const int k = r % 7;
    for (int w = 1; w < 8; w += 2) {
      if (k == 6) {
        const std::uint64_t first = x[w][0];
        x[w][0] = x[w][1];
        x[w][1] = first;
      } else {
        x[w][0] = swap_groups(x[w][0], k);
        x[w][1] = swap_groups(x[w][1], k);
      }
    }
  }
}

// F8 on a state held as 128 bytes.
constexpr void f8(std::uint64_t x[8][2], const std::uint8_t block[64]) {
  for (int i = 0; i < 8; ++i) x[i / 2][i % 2] ^= load64(block + 8 * i);
  e8(x);
  for (int i = 0; i < 8; ++i) x[4 + i / 2][i % 2] ^= load64(block + 8 * i);
}

// H0: F8 of a zero block on the state holding the digest size in its first
// two bytes (big-endian), the rest zero.
constexpr jh_tables::initial_value make_initial_value(int digest_bits) {
  std::uint8_t start[128] = {};
  start[0] = static_cast<std::uint8_t>(digest_bits >> 8);
  start[1] = static_cast<std::uint8_t>(digest_bits);
  std::uint64_t x[8][2] = {};
  for (int i = 0; i < 16; ++i) x[i / 2][i % 2] = load64(start + 8 * i);
  const std::uint8_t zero[64] = {};
  f8(x, zero);
  jh_tables::initial_value iv{};
  for (int i = 0; i < 16; ++i) store64(iv.bytes + 8 * i, x[i / 2][i % 2]);
  return iv;
}

}  // namespace

namespace jh_tables {
constexpr round_constant_table round_constants = ROUND_CONSTANTS;
constexpr initial_value H0_224 = make_initial_value(224);
constexpr initial_value H0_256 = make_initial_value(256);
constexpr initial_value H0_384 = make_initial_value(384);
constexpr initial_value H0_512 = make_initial_value(512);
}  // namespace jh_tables

static_assert(ROUND_CONSTANTS.bytes[0][0] == 0x72 && ROUND_CONSTANTS.bytes[0][7] == 0x67,
              "round constant 0 in the bitslice arrangement begins 72 D5 DE A2 DF 15 F8 67, and every element "
              "pair is back in its starting place after the 42 rounds");
static_assert(jh_tables::H0_256.bytes[0] == 0xeb && jh_tables::H0_256.bytes[7] == 0xeb,
              "the JH-256 initial value begins EB 98 A3 41 2C 20 D3 EB");

void jh_compress(jh_state* state) { f8(state->x, state->buffer); }

int jh_digest(int digest_bits, const std::uint8_t* input, std::uint64_t message_bits, std::uint8_t* out) {
  const jh_tables::initial_value* iv = digest_bits == 224   ? &jh_tables::H0_224
                                       : digest_bits == 256 ? &jh_tables::H0_256
                                       : digest_bits == 384 ? &jh_tables::H0_384
                                       : digest_bits == 512 ? &jh_tables::H0_512
                                                            : nullptr;
  if (!iv) return 2;
  jh_state state;
  state.digest_bits = digest_bits;
  state.message_bits = message_bits;
  std::memcpy(state.x, iv->bytes, sizeof(state.x));

  const std::uint64_t whole_blocks = message_bits / 512;
  for (std::uint64_t b = 0; b < whole_blocks; ++b) {
    std::memcpy(state.buffer, input + 64 * b, 64);
    jh_compress(&state);
  }
  state.buffered_bits = message_bits % 512;

  // Padding: a 1 bit, zeros, and the 128-bit big-endian message length, to a
  // multiple of 512 bits with at least 512 padding bits.
  std::memset(state.buffer, 0, 64);
  if (state.buffered_bits != 0) {
    const std::size_t tail_bytes = static_cast<std::size_t>((state.buffered_bits + 7) / 8);
    std::memcpy(state.buffer, input + 64 * whole_blocks, tail_bytes);
    const int partial = static_cast<int>(state.buffered_bits % 8);
    if (partial) {
      std::uint8_t& last = state.buffer[tail_bytes - 1];
      last = static_cast<std::uint8_t>((last & (0xff00 >> partial)) | (0x80 >> partial));
    } else {
      state.buffer[tail_bytes] = 0x80;
    }
    jh_compress(&state);
    std::memset(state.buffer, 0, 64);
  } else {
    state.buffer[0] = 0x80;
  }
  for (int i = 0; i < 8; ++i) state.buffer[63 - i] = static_cast<std::uint8_t>(message_bits >> (8 * i));
  jh_compress(&state);

  std::uint8_t bytes[128];
  std::memcpy(bytes, state.x, sizeof(bytes));
  std::memcpy(out, bytes + 128 - digest_bits / 8, static_cast<std::size_t>(digest_bits / 8));
  return 0;
}

void final_hash_jh(const void* data, std::size_t length, void* hash32) {
  jh_digest(256, static_cast<const std::uint8_t*>(data), static_cast<std::uint64_t>(length) * 8,
            static_cast<std::uint8_t*>(hash32));
}
