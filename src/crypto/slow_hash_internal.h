// Pieces of the slow hash shared by its driver (slow_hash.cpp) and its two
// AES paths (slow_hash_rounds.cpp), and checked on their own by the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/variant4_random_math.h"

// The main loop's carried values, set up by the driver from the Keccak state.
// Blocks are two little-endian 64-bit halves: [0] bytes 0..7, [1] bytes 8..15.
struct slow_hash_loop_values {
  std::uint64_t a[2];
  std::uint64_t b[2];
  std::uint64_t b1[2];             // variants 2 and up
  std::uint64_t division_result;   // variants 2 and 3
  std::uint64_t sqrt_result;       // variants 2 and 3
  std::uint64_t tweak;             // variant 1; 0 otherwise
  std::uint32_t r[V4_REGISTER_COUNT];  // variants 4 and up: R0..R3 carried, R4..R8 set per iteration
};

// What runs the random program of variants 4 and up once per iteration: the
// generated function when it is set, else the interpreter on `code`.
struct slow_hash_program {
  const v4_instruction* code;
  void (*generated)(std::uint32_t* r);
};

// Fill, main loop and final pass: `state` is the 200-byte Keccak state after
// absorbing (keys in bytes 0..63, text in 64..191); on return bytes 64..191
// hold the final text. `variant` is already normalised (0..5).
void slow_hash_rounds_hardware(std::uint8_t* state, std::uint8_t* scratchpad, int variant,
                               slow_hash_loop_values& values, const slow_hash_program& program);
void slow_hash_rounds_table(std::uint8_t* state, std::uint8_t* scratchpad, int variant,
                            slow_hash_loop_values& values, const slow_hash_program& program);

// Whether the processor has the AES round and key-generation instructions
// (processor identification leaf 1, ECX bit 25).
bool slow_hash_cpu_has_aes();

// Round keys 0..9 of the AES-256 expansion of `key` as the hardware path
// makes them, with the processor's key-generation assist instruction; only
// on processors where slow_hash_cpu_has_aes() holds.
void slow_hash_expand_key_hardware(const std::uint8_t key[32], std::uint8_t round_keys[160]);

// The square root step of variants 2 and 3: floor(2 * sqrt(2^64 + x)) - 2^33,
// computed with one double-precision root and an integer correction.
std::uint64_t slow_hash_variant2_sqrt(std::uint64_t sqrt_input);

// Ends the process at once with status 1 after writing `message` (exactly
// those bytes) to standard error.
[[noreturn]] void slow_hash_fatal(const char* message);
