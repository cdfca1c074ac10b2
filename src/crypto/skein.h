// Skein-512-256 (Skein 1.3: Threefish-512 in UBI chaining, plain hashing
// without key or tree), one of the slow hash's four final hashes.
//
// Only the 512-bit state is built: it serves every digest size from 1 to 512
// bits, which covers everything the system asks for. Pure functions over
// stack state; the initial chaining values are computed at compile time from
// the configuration block they stand for.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t SKEIN_512_STATE_WORDS = 8;
constexpr std::size_t SKEIN_512_BLOCK_BYTES = 64;

// Tweak word T1: block type in bits 56..61, bit padding in bit 55, first
// block in bit 62, final block in bit 63.
constexpr std::uint64_t SKEIN_T1_FLAG_BIT_PAD = std::uint64_t{1} << 55;
constexpr std::uint64_t SKEIN_T1_FLAG_FIRST = std::uint64_t{1} << 62;
constexpr std::uint64_t SKEIN_T1_FLAG_FINAL = std::uint64_t{1} << 63;
constexpr std::uint64_t skein_t1_type(std::uint64_t type) { return type << 56; }
constexpr std::uint64_t SKEIN_BLOCK_TYPE_CONFIG = 4;
constexpr std::uint64_t SKEIN_BLOCK_TYPE_MESSAGE = 48;
constexpr std::uint64_t SKEIN_BLOCK_TYPE_OUTPUT = 63;

struct skein_state {
  std::uint32_t state_size;        // bits: 512
  std::size_t digest_bits;         // requested digest length
  std::size_t buffered;            // bytes in the buffer
  std::uint64_t t0;                // position: message bytes processed, current block included
  std::uint64_t t1;                // block type and flags
  std::uint64_t chaining[SKEIN_512_STATE_WORDS];
  std::uint8_t buffer[SKEIN_512_BLOCK_BYTES];
};

// For each of `count` 64-byte blocks: add `byte_count_add` to the position,
// encrypt the block with Threefish-512 under the chaining value and the
// tweak, XOR the block in (the new chaining value) and clear the first flag.
void skein512_ubi_blocks(skein_state* state, const std::uint8_t* blocks, std::size_t count,
                         std::size_t byte_count_add);

// Skein-512 with a digest of `digest_bits` (1..512) over a message of
// `message_bits` bits (a message ending inside a byte uses its high bits and
// the bit-padding rule). Writes (digest_bits + 7) / 8 bytes and returns 0;
// returns 2 and writes nothing for a digest size outside 1..512.
int skein_digest(std::size_t digest_bits, const std::uint8_t* input, std::uint64_t message_bits,
                 std::uint8_t* out);

// The final-hash form: input, length in bytes, 32-byte output (may be the input).
void final_hash_skein(const void* data, std::size_t length, void* hash32);

// Initial chaining values of Skein-512 for the usual digest sizes: the
// chaining value after the configuration block of that size.
struct skein512_iv {
  std::uint64_t word[SKEIN_512_STATE_WORDS];
};
extern const skein512_iv SKEIN_512_IV_224;
extern const skein512_iv SKEIN_512_IV_256;
extern const skein512_iv SKEIN_512_IV_384;
extern const skein512_iv SKEIN_512_IV_512;
