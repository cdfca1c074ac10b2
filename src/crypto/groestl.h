// Groestl-256 (the final, tweaked Groestl: 512-bit state, ten rounds of each
// of the permutations P and Q), one of the slow hash's four final hashes.
//
// The state is the 8 x 8 byte matrix with byte 8c + r in row r of column c;
// a column is handled as a little-endian 64-bit word, row 0 in its low byte.
// Pure functions over stack state and read-only tables.
#pragma once

#include <cstddef>
#include <cstdint>

struct groestl_state {
  std::uint8_t chaining[64];        // h, the chaining value
  std::uint32_t block_counter[2];   // 64-byte blocks compressed, low then high word
  std::uint8_t buffer[64];          // the partial last block
  int buf_ptr;                      // bytes in the buffer
  int bits_in_last_byte;            // message bits in the last buffered byte when the message ends inside a byte
};

// One round of P (Q) with round number `round` from `in` into `out` (64 bytes each).
void groestl_round_p(const std::uint8_t* in, std::uint8_t* out, int round);
void groestl_round_q(const std::uint8_t* in, std::uint8_t* out, int round);

// h = P(h ^ m) ^ Q(m) ^ h for every whole 64-byte block of `input`, counting
// each; a shorter tail is left to the caller.
void groestl_compress(groestl_state* state, const std::uint8_t* input, std::size_t length);

// Groestl-256 of a message of `bits` bits (the last byte's bits are its high ones).
void groestl256_digest(const std::uint8_t* input, std::uint64_t bits, std::uint8_t out[32]);

// The final-hash form: input, length in bytes, 32-byte output (may be the input).
void final_hash_groestl(const void* data, std::size_t length, void* hash32);

namespace groestl_tables {
// Entry x: the MixBytes column of S[x] entering from row 0, byte i = output
// row i (coefficients 2, 7, 5, 3, 5, 4, 3, 2). Row j's table is this entry
// rotated up by j bytes.
struct t_table {
  std::uint64_t entry[256];
};
extern const t_table t0;
}  // namespace groestl_tables
