// JH-256 (the final JH: 1024-bit state, 512-bit message blocks, the bijection
// E8 with 42 rounds), one of the slow hash's four final hashes; the 224-, 384-
// and 512-bit digests of the same construction come with it.
//
// E8 runs in the bitslice form: the state is eight 128-bit words x0..x7 in
// memory order (each two little-endian 64-bit words), the 4-bit elements of
// JH's definition are the bits at one position of (x0, x2, x4, x6) or of
// (x1, x3, x5, x7), and the element permutation of each round becomes a swap
// of bit groups in the odd words. The round constants are rearranged to
// match; they and the initial values are derived at compile time from their
// definitions (the fractional bits of the square root of 2, and F8 of a zero
// block). Pure functions over stack state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int JH_ROUNDS = 42;

struct jh_state {
  int digest_bits;               // 224, 256, 384 or 512
  std::uint64_t message_bits;    // length of the whole message
  std::uint64_t buffered_bits;   // message bits in the buffer
  std::uint64_t x[8][2];         // the 1024-bit chaining value
  std::uint8_t buffer[64];       // the block being compressed
};

// F8: XOR the buffer into the first half of the state, apply E8, XOR the
// buffer into the second half.
void jh_compress(jh_state* state);

// JH with `digest_bits` of 224, 256, 384 or 512 over a message of
// `message_bits` bits (a message ending inside a byte uses its high bits).
// Writes digest_bits / 8 bytes and returns 0; returns 2 and writes nothing
// for any other digest size.
int jh_digest(int digest_bits, const std::uint8_t* input, std::uint64_t message_bits, std::uint8_t* out);

// The final-hash form: input, length in bytes, 32-byte output (may be the input).
void final_hash_jh(const void* data, std::size_t length, void* hash32);

namespace jh_tables {
// Round constants in the bitslice arrangement: bytes 0..15 for the even
// words, 16..31 for the odd words.
struct round_constant_table {
  std::uint8_t bytes[JH_ROUNDS][32];
};
extern const round_constant_table round_constants;

struct initial_value {
  std::uint8_t bytes[128];
};
extern const initial_value H0_224;
extern const initial_value H0_256;
extern const initial_value H0_384;
extern const initial_value H0_512;
}  // namespace jh_tables
