// Test-only seams of the random generator. Production never calls them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {
namespace random_test_seam {

// Copies the generator's 200-byte state (under its lock).
void snapshot_state(std::uint8_t out[200]);

// Runs the start-up seeding read against `path` in place of /dev/urandom
// (the messages still name /dev/urandom): fills `n` bytes or ends the process.
void read_system_random_from(const char* path, std::size_t n, void* out);

// Restarts the generator from a state that depends only on `seed` (its first
// 32 bytes the fast hash of the seed's 8 little-endian bytes, the rest zero,
// as the start-up seeding lays it out), so that the keys and scalars a test
// draws replay from the seed it prints.
void seed_for_test(std::uint64_t seed);

}  // namespace random_test_seam
}  // namespace crypto
