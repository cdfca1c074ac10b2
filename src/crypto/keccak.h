// Keccak, the system's general-purpose hash: the sponge over Keccak-f[1600]
// with the pad rule of the Keccak submission (first pad byte 0x01, not the
// 0x06 of FIPS 202 SHA-3). Everything here is a pure function of its inputs:
// no global state, no allocation, safe on any number of threads.
//
// The state is 25 little-endian 64-bit lanes (200 bytes), lane x + 5y. The
// 32-byte digest and the 200-byte output both absorb at rate 136 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t KECCAK_STATE_BYTES = 200;
constexpr std::size_t KECCAK_RATE_256 = 136;  // 200 - 2 * 32
constexpr int KECCAK_ROUNDS = 24;
constexpr std::uint64_t keccak_finalized = 0x80000000;

// Permutes the 25 lanes in place with the round constants RC[0..rounds-1]; a
// count of 0 or less leaves the state untouched. The system always passes 24.
void keccak_f1600(std::uint64_t state[25], int rounds);

// keccak_f1600 with 24 rounds on a 200-byte hash state.
void hash_permutation(void* state);

// The sponge with an mdlen-byte output. Accepted: 32, 40, ..., 96 (rate 200 -
// 2 * mdlen) and 200 (rate 136, the whole final state). Any other length is a
// programming error: "Bad keccak use" on standard error and the process ends
// at once with status 1.
void keccak(const void* in, std::size_t inlen, void* md, std::size_t mdlen);
// keccak with mdlen 200.
void keccak1600(const void* in, std::size_t inlen, void* md);
// The same, with the 200-byte state as the output.
void keccak1600_state(void* state, const void* in, std::size_t inlen);

// Keccak-256 (rate 136, 32-byte output): the hash of transactions, blocks,
// tree nodes, addresses and key derivations.
void fast_hash(const void* data, std::size_t length, void* hash32);

// fast_hash of `count` messages of `length` bytes each, back to back in `data`: digest k
// to hashes + 32k. On processors with AVX-512 eight messages share one run of the
// permutation, each in its own vector lane; the digests are those of fast_hash.
void fast_hash_many(const void* data, std::size_t length, std::size_t count, void* hashes);

// Incremental Keccak-256, same digest as fast_hash for data handed over in
// pieces. A context must not be used by two threads at once.
struct keccak_context {
  std::uint64_t state[25];
  std::uint64_t message[17];  // the partly filled input block
  std::uint64_t rest;         // bytes waiting in message, or keccak_finalized
};
void keccak_init(keccak_context* ctx);
// Updating a finished context ends the process with "Bad keccak use".
void keccak_update(keccak_context* ctx, const void* in, std::size_t inlen);
// Completes the hash and, when md is not null, writes the 32-byte digest.
// Finishing again writes the same digest again.
void keccak_finish(keccak_context* ctx, void* md);
