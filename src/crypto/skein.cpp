#include "crypto/skein.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Skein words are little-endian loads of the block");

namespace {

// The key-schedule parity constant of Skein 1.3.
constexpr std::uint64_t KEY_SCHEDULE_PARITY = 0x1BD11BDAA9FC1A22ULL;
constexpr int THREEFISH_ROUNDS = 72;
// Threefish-512 rotation constants, round d uses row d mod 8 for its four MIXes.
constexpr int ROTATION[8][4] = {{46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39}, {44, 9, 54, 56},
                                {39, 30, 34, 24}, {13, 50, 10, 17}, {25, 29, 39, 43}, {8, 35, 56, 22}};
// After each round, word i takes the word at PERMUTATION[i].
constexpr int PERMUTATION[8] = {2, 1, 4, 7, 6, 5, 0, 3};
// The configuration block's schema identifier: "SHA3" in little-endian bytes, version 1.
constexpr std::uint64_t SCHEMA_VERSION = 0x0000000133414853ULL;

constexpr std::uint64_t threefish_rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

struct words8 {
  std::uint64_t w[8];
};

// Threefish-512 encryption of `plain` under `key` and the tweak (t0, t1).
// Subkey s is added before round 4s; it is formed on the fly from the
// extended key (nine words) and the extended tweak (three words).
constexpr words8 threefish512(const std::uint64_t key[8], std::uint64_t t0, std::uint64_t t1, const words8& plain) {
  std::uint64_t k[9] = {};
  k[8] = KEY_SCHEDULE_PARITY;
  for (int i = 0; i < 8; ++i) {
    k[i] = key[i];
    k[8] ^= key[i];
  }
  const std::uint64_t t[3] = {t0, t1, t0 ^ t1};
  words8 x = plain;
#pragma GCC unroll 8
  for (int d = 0; d <= THREEFISH_ROUNDS; ++d) {
    if (d % 4 == 0) {
      const int s = d / 4;
      for (int i = 0; i < 8; ++i) x.w[i] += k[(s + i) % 9];
      x.w[5] += t[s % 3];
      x.w[6] += t[(s + 1) % 3];
      x.w[7] += static_cast<std::uint64_t>(s);
      if (d == THREEFISH_ROUNDS) break;
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      x.w[2 * j] += x.w[2 * j + 1];
      x.w[2 * j + 1] = threefish_rotl(x.w[2 * j + 1], ROTATION[d % 8][j]) ^ x.w[2 * j];
    }
    words8 permuted{};
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) permuted.w[i] = x.w[PERMUTATION[i]];
    x = permuted;
  }
  return x;
}

// UBI of one block given as words: the new chaining value.
constexpr words8 ubi_block(const std::uint64_t chaining[8], std::uint64_t t0, std::uint64_t t1, const words8& block) {
  words8 out = threefish512(chaining, t0, t1, block);
  for (int i = 0; i < 8; ++i) out.w[i] ^= block.w[i];
  return out;
}

// The chaining value after the configuration block for `digest_bits`.
constexpr skein512_iv configured_iv(std::uint64_t digest_bits) {
  const std::uint64_t zero[8] = {};
  const words8 config{{SCHEMA_VERSION, digest_bits, 0, 0, 0, 0, 0, 0}};
  const words8 chaining =
      ubi_block(zero, 32,
                SKEIN_T1_FLAG_FIRST | SKEIN_T1_FLAG_FINAL | skein_t1_type(SKEIN_BLOCK_TYPE_CONFIG), config);
  skein512_iv iv{};
  for (int i = 0; i < 8; ++i) iv.word[i] = chaining.w[i];
  return iv;
}

}  // namespace

constexpr skein512_iv SKEIN_512_IV_224 = configured_iv(224);
constexpr skein512_iv SKEIN_512_IV_256 = configured_iv(256);
constexpr skein512_iv SKEIN_512_IV_384 = configured_iv(384);
constexpr skein512_iv SKEIN_512_IV_512 = configured_iv(512);

void skein512_ubi_blocks(skein_state* state, const std::uint8_t* blocks, std::size_t count,
                         std::size_t byte_count_add) {
  for (; count > 0; --count, blocks += SKEIN_512_BLOCK_BYTES) {
    state->t0 += byte_count_add;
    words8 block;
    std::memcpy(block.w, blocks, SKEIN_512_BLOCK_BYTES);
    const words8 next = ubi_block(state->chaining, state->t0, state->t1, block);
    std::memcpy(state->chaining, next.w, sizeof(next.w));
    state->t1 &= ~SKEIN_T1_FLAG_FIRST;
  }
}

int skein_digest(std::size_t digest_bits, const std::uint8_t* input, std::uint64_t message_bits,
                 std::uint8_t* out) {
  if (digest_bits == 0 || digest_bits > 512) return 2;
  skein_state state;
  std::memset(&state, 0, sizeof(state));
  state.state_size = 512;
  state.digest_bits = digest_bits;
  const skein512_iv* table = digest_bits == 224   ? &SKEIN_512_IV_224
                             : digest_bits == 256 ? &SKEIN_512_IV_256
                             : digest_bits == 384 ? &SKEIN_512_IV_384
                             : digest_bits == 512 ? &SKEIN_512_IV_512
                                                  : nullptr;
  const skein512_iv iv = table ? *table : configured_iv(digest_bits);
  std::memcpy(state.chaining, iv.word, sizeof(state.chaining));

  // Message: every block but the last is processed as it comes; the last
  // one, full or partial (or empty), is finished with the final flag.
  state.t1 = SKEIN_T1_FLAG_FIRST | skein_t1_type(SKEIN_BLOCK_TYPE_MESSAGE);
  const std::uint64_t bytes = (message_bits + 7) / 8;
  const std::size_t held_back_blocks = bytes == 0 ? 0 : static_cast<std::size_t>((bytes - 1) / SKEIN_512_BLOCK_BYTES);
  skein512_ubi_blocks(&state, input, held_back_blocks, SKEIN_512_BLOCK_BYTES);
  state.buffered = static_cast<std::size_t>(bytes - held_back_blocks * SKEIN_512_BLOCK_BYTES);
  if (state.buffered > 0)  // an empty message may come without any buffer
    std::memcpy(state.buffer, input + held_back_blocks * SKEIN_512_BLOCK_BYTES, state.buffered);
  if (const int partial = static_cast<int>(message_bits % 8)) {
    // A message ending inside a byte: its high bits, then a 1 bit.
    std::uint8_t& last = state.buffer[state.buffered - 1];
    last = static_cast<std::uint8_t>((last & (0xff00 >> partial)) | (0x80 >> partial));
    state.t1 |= SKEIN_T1_FLAG_BIT_PAD;
  }
  state.t1 |= SKEIN_T1_FLAG_FINAL;
  skein512_ubi_blocks(&state, state.buffer, 1, state.buffered);

  // Output: one block holding the counter 0.
  std::uint8_t counter_block[SKEIN_512_BLOCK_BYTES] = {};
  state.t0 = 0;
  state.t1 = SKEIN_T1_FLAG_FIRST | SKEIN_T1_FLAG_FINAL | skein_t1_type(SKEIN_BLOCK_TYPE_OUTPUT);
  skein512_ubi_blocks(&state, counter_block, 1, 8);
  std::memcpy(out, state.chaining, (digest_bits + 7) / 8);
  return 0;
}

void final_hash_skein(const void* data, std::size_t length, void* hash32) {
  skein_digest(256, static_cast<const std::uint8_t*>(data), static_cast<std::uint64_t>(length) * 8,
               static_cast<std::uint8_t*>(hash32));
}
