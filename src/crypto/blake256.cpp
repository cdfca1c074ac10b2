/*
 * Hashes a message in 64-byte blocks over a state the caller owns. The begin functions load an
 * initial value, blake_add_bits counts and compresses full blocks and buffers the remainder, and
 * blake_finish pads that remainder and writes the digest. A finished state needs a new begin
 * before reuse, because finishing changes the chaining value and may set nullt. The 256-bit and
 * 224-bit forms share this code and differ in initial value, pad bytes and digest length.
 */
#include "crypto/blake256.h"

#include <cstring>

namespace blake_constants {

const std::uint32_t pi_words[16] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917};

const std::uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

const std::uint32_t initial_value[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                        0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

const std::uint32_t initial_value_224[8] = {0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939,
                                            0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4};

}  // namespace blake_constants

namespace {

constexpr int BLAKE256_ROUNDS = 14;
constexpr int BLOCK_BITS = 512;

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Compression with an explicit counter (t0 low, t1 high).
void compress(blake_state* state, const std::uint8_t* block, std::uint32_t t0, std::uint32_t t1) {
  using namespace blake_constants;
  std::uint32_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = load_be32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = state->h[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = state->s[i] ^ pi_words[i];
  v[12] = t0 ^ pi_words[4];
  v[13] = t0 ^ pi_words[5];
  v[14] = t1 ^ pi_words[6];
  v[15] = t1 ^ pi_words[7];

  // Each message word is XORed with the constant picked by the other index of its pair. In round 1
  // with i = 0 the pair is 14, 10: the first half adds m[14] ^ pi_words[10], the second m[10] ^
  // pi_words[14].
  auto g = [&](const std::uint8_t* s, int i, int a, int b, int c, int d) {
    v[a] += v[b] + (m[s[2 * i]] ^ pi_words[s[2 * i + 1]]);
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] += v[b] + (m[s[2 * i + 1]] ^ pi_words[s[2 * i]]);
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
  };
  for (int r = 0; r < BLAKE256_ROUNDS; ++r) {
    // Fourteen rounds run over ten rows, so rounds 10 to 13 use rows 0 to 3 again.
    const std::uint8_t* s = sigma[r % 10];
    g(s, 0, 0, 4, 8, 12);
    g(s, 1, 1, 5, 9, 13);
    g(s, 2, 2, 6, 10, 14);
    g(s, 3, 3, 7, 11, 15);
    // The four calls above mix the columns of the 4x4 state, these four its diagonals, so words
    // from different columns meet.
    g(s, 4, 0, 5, 10, 15);
    g(s, 5, 1, 6, 11, 12);
    g(s, 6, 2, 7, 8, 13);
    g(s, 7, 3, 4, 9, 14);
  }
  for (int i = 0; i < 8; ++i) state->h[i] ^= state->s[i % 4] ^ v[i] ^ v[i + 8];
}

void count_block(blake_state* state) {
  state->t[0] += BLOCK_BITS;
  // The low word starts at 0 and grows by 512, which divides 2^32, so it wraps to exactly 0 after
  // 2^23 blocks and the zero test catches each carry.
  if (state->t[0] == 0) ++state->t[1];
}

// buf keeps its old bytes; what lies past buflen is not read.
void begin(blake_state* state, const std::uint32_t* initial_value) {
  std::memcpy(state->h, initial_value, sizeof(state->h));
  std::memset(state->s, 0, sizeof(state->s));
  state->t[0] = state->t[1] = 0;
  state->buflen = 0;
  state->nullt = 0;
}

}  // namespace

void blake256_begin(blake_state* state) { begin(state, blake_constants::initial_value); }

void blake224_begin(blake_state* state) { begin(state, blake_constants::initial_value_224); }

void blake_compress_block(blake_state* state, const std::uint8_t block[64]) {
  if (state->nullt)
    compress(state, block, 0, 0);
  else
    compress(state, block, state->t[0], state->t[1]);
}

void blake_add_bits(blake_state* state, const std::uint8_t* data, std::uint64_t bits) {
  std::size_t left = static_cast<std::size_t>(state->buflen) / 8;
  const std::size_t fill = 64 - left;
  // A partial block is topped up only when the input completes it. With 60 bytes buffered and 10
  // arriving, fill is 4: one block is compressed, 6 bytes remain and buflen ends at 48. With 3
  // arriving, they are only appended and buflen becomes 504.
  if (left > 0 && bits / 8 >= fill) {
    std::memcpy(state->buf + left, data, fill);
    // Counting comes first because the counter must include the bits of the block being
    // compressed.
    count_block(state);
    blake_compress_block(state, state->buf);
    data += fill;
    bits -= 8 * fill;
    left = 0;
  }
  while (bits >= BLOCK_BITS) {
    count_block(state);
    blake_compress_block(state, data);
    data += 64;
    bits -= BLOCK_BITS;
  }
  if (bits > 0) std::memcpy(state->buf + left, data, static_cast<std::size_t>(bits / 8));
  state->buflen = static_cast<int>(8 * left + bits);
}

void blake_finish(blake_state* state, std::uint8_t* out, std::uint8_t pad, std::uint8_t last_pad) {
  // L: every message bit, as eight big-endian bytes.
  const std::uint64_t counted = (std::uint64_t{state->t[1]} << 32) | state->t[0];
  // The buffered tail has not been through count_block, so its bits are added here.
  const std::uint64_t length = counted + static_cast<std::uint64_t>(state->buflen);
  const auto l_high = static_cast<std::uint32_t>(length >> 32), l_low = static_cast<std::uint32_t>(length);
  const std::size_t used = static_cast<std::size_t>(state->buflen) / 8;

  std::uint8_t block[64];
  std::memcpy(block, state->buf, used);
  std::memset(block + used, 0, 64 - used);
  // 55 message bytes, one pad byte and eight length bytes fill the block exactly, so the first and
  // last pad bits share one byte.
  if (used == 55) {
    block[55] = pad;
  } else {
    block[used] = 0x80;
    // With 60 bytes, 0x80 lands at offset 60 and this block is compressed with counter 480; the
    // second block then holds only last_pad at offset 55 and the length 480.
    if (used > 55) {
      // The length does not fit: this block carries the message tail, the
      // next one only padding (and therefore counter 0).
      compress(state, block, l_low, l_high);
      std::memset(block, 0, 64);
      state->nullt = 1;
    }
    block[55] |= last_pad;
  }
  store_be32(block + 56, l_high);
  store_be32(block + 60, l_low);
  // No buffered tail means an empty message or one of whole blocks, so this block holds padding
  // alone.
  if (used == 0) state->nullt = 1;
  if (state->nullt)
    compress(state, block, 0, 0);
  else
    compress(state, block, l_low, l_high);
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, state->h[i]);
}

void blake256_finish(blake_state* state, std::uint8_t out[32]) { blake_finish(state, out, 0x81, 0x01); }

// Overlap works because out is written only after the last compression, when all input has been
// read.
void blake256_digest(std::uint8_t out[32], const std::uint8_t* in, std::size_t length) {
  blake_state state;
  blake256_begin(&state);
  blake_add_bits(&state, in, static_cast<std::uint64_t>(length) * 8);
  blake256_finish(&state, out);
}

void final_hash_blake(const void* data, std::size_t length, void* hash32) {
  blake256_digest(static_cast<std::uint8_t*>(hash32), static_cast<const std::uint8_t*>(data), length);
}

void blake224_add_bits(blake_state* state, const std::uint8_t* data, std::uint64_t bits) {
  blake_add_bits(state, data, bits);
}

void blake224_finish(blake_state* state, std::uint8_t out[28]) {
  // blake_finish writes 32 bytes, four more than out holds, hence the full-size temporary.
  std::uint8_t full[32];
  blake_finish(state, full, 0x80, 0x00);
  std::memcpy(out, full, 28);
}

void blake224_digest(std::uint8_t out[28], const std::uint8_t* in, std::size_t length) {
  blake_state state;
  blake224_begin(&state);
  blake_add_bits(&state, in, static_cast<std::uint64_t>(length) * 8);
  blake224_finish(&state, out);
}
