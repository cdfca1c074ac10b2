// The 32-byte hash value of the system and the fast hash over it.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>

#include "crypto/keccak.h"
#include "crypto/random.h"
#include "hex.h"

namespace crypto {

// 32 raw bytes, normally a fast_hash output.
struct hash {
  unsigned char data[32];
};
static_assert(sizeof(hash) == 32, "a hash is exactly its 32 bytes");

constexpr hash null_hash{};

// Keccak-256 of `length` bytes (see keccak.h); `::fast_hash` writes to raw bytes.
using ::fast_hash;
inline void fast_hash(const void* data, std::size_t length, hash& out) { ::fast_hash(data, length, out.data); }
inline hash fast_hash(const void* data, std::size_t length) {
  hash out;
  ::fast_hash(data, length, out.data);
  return out;
}

// Hashes are public values: ordinary comparison.
inline bool operator==(const hash& a, const hash& b) { return std::memcmp(a.data, b.data, 32) == 0; }
inline bool operator!=(const hash& a, const hash& b) { return !(a == b); }
inline bool operator<(const hash& a, const hash& b) { return std::memcmp(a.data, b.data, 32) < 0; }

// Written to a text stream (log lines, console) as "<" 64 hex digits ">".
inline std::ostream& operator<<(std::ostream& out, const hash& h) {
  lattis::hex::write_formatted(out, h.data, sizeof(h.data));
  return out;
}

}  // namespace crypto

// Hashed containers keyed by a hash mix its bytes under the process hash key.
template <>
struct std::hash<crypto::hash> {
  std::size_t operator()(const crypto::hash& h) const noexcept { return crypto::keyed_container_hash(h.data); }
};
