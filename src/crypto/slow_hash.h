// The memory-hard proof-of-work hash of the blocks before the RandomX era,
// also used as a slow key-derivation function.
//
// An input of any length is absorbed into a 200-byte Keccak state; a 2 MiB
// scratchpad is filled from it with AES, visited 524,288 times at addresses
// that depend on the data, and folded back into the state, which one of four
// final hashes turns into 32 bytes. The variant selects the main loop's
// tweaks:
//   0      the base algorithm (so does any value below 2 other than 1);
//   1      a byte tweak on every first write and a 64-bit tweak taken from
//          input bytes 35..42 on every second write; needs 43 input bytes;
//   2, 3   identical: neighbour-block shuffle, integer division and square root;
//   4, 5   identical: shuffle with extra folding and a random program chosen
//          by the block height (CryptonightR).
//
// Each AES step runs either on the processor's AES instructions or
// table-driven; both give the same bits and one is chosen per process:
// table-driven when KAVREL_USE_SOFTWARE_AES is set to anything but exactly
// "0" or "no", or when the processor lacks the instructions. Variants 4 and
// up translate their program into machine code unless KAVREL_USE_CNV4_JIT is
// exactly "0" or "no"; both decisions are made once per process.
//
// Every thread hashes in its own scratchpad and code page (thread-local,
// created on first use, kept until slow_hash_free_state), so no lock is taken.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the scratchpad and of a slow hash.
constexpr std::size_t SLOW_HASH_SCRATCHPAD_SIZE = 2 * 1024 * 1024;
constexpr std::size_t SLOW_HASH_SIZE = 32;
// Input rules: variant 1 reads a tweak from input bytes 35..42; a prehashed
// input is a whole Keccak state.
constexpr std::size_t SLOW_HASH_VARIANT1_MIN_LENGTH = 43;
constexpr std::size_t SLOW_HASH_PREHASHED_LENGTH = 200;

// Whether slow_hash accepts these arguments (and so returns instead of ending
// the process): false for variant 1 under 43 bytes and for a prehashed input
// of any length but exactly 200 bytes. Callers holding outside input run it
// first.
bool slow_hash_input_valid(std::size_t length, int variant, int prehashed);

extern "C" {

// Writes the slow hash of `length` bytes of `data` to `hash` (32 bytes, which
// may be the same memory as `data`). `height` is read by variants 4 and up
// only. With `prehashed` non-zero, `data` is a 200-byte Keccak state used as
// it is, and `length` must be exactly 200.
// Ends the process with status 1 on standard error when
// slow_hash_input_valid refuses the arguments: variant 1 with fewer than 43
// bytes ("Cryptonight variant 1 needs at least 43 bytes of data"), a
// prehashed input that is not exactly 200 bytes ("Cryptonight prehashed
// input must be exactly 200 bytes"); and when the program's machine code
// cannot be made ("Error generating CryptonightR code").
void slow_hash(const void* data, std::size_t length, char* hash, int variant, int prehashed, std::uint64_t height);

// Scratchpad and code memory of the calling thread, then the RandomX state.
void slow_hash_allocate_state(void);
// Releases what slow_hash_allocate_state (or a first slow_hash) created on
// the calling thread, the RandomX machines included.
void slow_hash_free_state(void);

// The calling thread's scratchpad and code memory alone: an anonymous mapping
// each, or the heap when mapping fails. Allocating twice is a no-op, and so is
// freeing when nothing is allocated.
void slow_hash_allocate_scratchpad(void);
void slow_hash_free_scratchpad(void);

}  // extern "C"

// Test-only seams. Production code never calls these.

// Forgets the process-wide decisions (AES path and code generation), so the
// next slow_hash reads the environment and the processor again.
void slow_hash_reset_decisions_for_tests();
// Whether slow_hash uses the processor's AES instructions: decides first when
// nothing is decided yet.
bool slow_hash_uses_hardware_aes_for_tests();
// Whether variants 4 and up ask for machine code, deciding first likewise.
bool slow_hash_code_generation_enabled_for_tests();
// The calling thread's scratchpad (null when none), whether it and the code
// memory are mappings, and its code page.
struct slow_hash_thread_state_for_tests {
  const void* scratchpad;
  bool scratchpad_mapped;
  const void* code_page;
  bool code_memory_mapped;
};
slow_hash_thread_state_for_tests slow_hash_thread_state_for_tests_get();
// Replaces the anonymous mapping the allocations use (mmap's signature);
// nullptr restores mmap. Lets tests force the heap fallback.
using slow_hash_map_function_for_tests = void* (*)(void* address, std::size_t length, int protection, int flags,
                                                   int fd, long offset);
void slow_hash_set_map_function_for_tests(slow_hash_map_function_for_tests replacement);
