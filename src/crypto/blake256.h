// BLAKE-256 (the final SHA-3 submission: 14 rounds, 32-bit words, 64-byte
// blocks, zero salt, big-endian words), one of the slow hash's four final
// hashes, and its 28-byte sibling BLAKE-224 (another initial value, another
// last pad bit; no caller yet). Pure functions over caller-owned state; no
// allocation.
//
// Counter convention: the counter holds the message bits compressed so far,
// and each block is compressed with the count including its own message
// bits, except a final block without any message bit, which takes 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct blake_state {
  std::uint32_t h[8];     // chaining value
  std::uint32_t s[4];     // salt, always zero here
  std::uint32_t t[2];     // bit counter, low word then high word
  int buflen;             // bits in buf, a multiple of 8, 0..504
  int nullt;              // non-zero: the next compression takes counter 0
  std::uint8_t buf[64];   // the partial block
};

void blake256_begin(blake_state* state);

// Streaming update with `bits` message bits (a multiple of 8). Whole blocks
// are compressed straight from `data`; only a partial block is buffered.
void blake_add_bits(blake_state* state, const std::uint8_t* data, std::uint64_t bits);

// Pads, compresses the last block(s) and writes the eight chaining words
// big-endian to `out`. `pad` is the single pad byte used when exactly 55
// message bytes are buffered; `last_pad` ends the padding otherwise.
void blake_finish(blake_state* state, std::uint8_t* out, std::uint8_t pad, std::uint8_t last_pad);

// blake_finish with the BLAKE-256 pad bytes 0x81 and 0x01.
void blake256_finish(blake_state* state, std::uint8_t out[32]);

// BLAKE-224: the same update, pad bytes 0x80 and 0x00, the first 28 bytes of
// the chaining value as the digest.
void blake224_begin(blake_state* state);
void blake224_add_bits(blake_state* state, const std::uint8_t* data, std::uint64_t bits);
void blake224_finish(blake_state* state, std::uint8_t out[28]);
void blake224_digest(std::uint8_t out[28], const std::uint8_t* in, std::size_t length);

// One compression of `block` with the state's counter (or 0 when nullt).
void blake_compress_block(blake_state* state, const std::uint8_t block[64]);

// One-shot BLAKE-256 of `length` bytes; `out` may overlap `in`.
void blake256_digest(std::uint8_t out[32], const std::uint8_t* in, std::size_t length);

// The final-hash form: input, length in bytes, 32-byte output (may be the input).
void final_hash_blake(const void* data, std::size_t length, void* hash32);

namespace blake_constants {
// Words of the fraction of pi, const[0..15] of the compression.
extern const std::uint32_t pi_words[16];
// The ten message permutations; round r uses sigma[r mod 10].
extern const std::uint8_t sigma[10][16];
// BLAKE-256 initial value (the first 32 fraction bits of the square roots
// of the first eight primes).
extern const std::uint32_t initial_value[8];
// BLAKE-224 initial value (that of SHA-224).
extern const std::uint32_t initial_value_224[8];
}  // namespace blake_constants
