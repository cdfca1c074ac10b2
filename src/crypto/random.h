// The process's one cryptographic random generator and its hash key.
//
// The generator is a Keccak state (the 200-byte state of keccak.h) seeded
// once from /dev/urandom before any other static object is built, and
// squeezed for every random byte afterwards: each permutation yields 136
// fresh bytes, and no byte is ever handed out twice. The same start-up step
// draws the 16-byte key under which hashed containers mix their 32-byte keys
// (SipHash-2-4), so that peers cannot choose keys that collide.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// Fills `out` with `n` random bytes under the generator's lock. Cannot fail.
void generate_random_bytes_thread_safe(std::size_t n, void* out);
// Mixes `n` caller bytes into the generator under its lock.
void add_extra_entropy_thread_safe(const void* data, std::size_t n);

// SipHash-2-4 of the 32 bytes at `key32` under the process hash key: the hash
// of every 32-byte key type (hash, public key, key image...) in hashed containers.
std::uint64_t keyed_container_hash(const void* key32) noexcept;

// A uniformly random value of an integral type.
template <typename T>
T rand() {
  T value;
  generate_random_bytes_thread_safe(sizeof(T), &value);
  return value;
}

}  // namespace crypto
