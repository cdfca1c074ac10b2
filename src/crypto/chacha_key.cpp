/*
 * Stretches secret bytes into a 32-byte key by chaining slow_hash over one running buffer; the
 * caller's key is written only after the last hash.
 */
#include "crypto/chacha_key.h"

#include <cstring>

#include "crypto/slow_hash.h"

namespace crypto {

void generate_chacha_key(const void* data, std::size_t size, chacha_key& key, std::uint64_t iterations) {
  chacha_key running;  // locked, wiped on every exit
  slow_hash(data, size, reinterpret_cast<char*>(running.data), 0, 0, 0);
  for (std::uint64_t i = 1; i < iterations; ++i)
    slow_hash(running.data, sizeof running.data, reinterpret_cast<char*>(running.data), 0, 0, 0);
  std::memcpy(key.data, running.data, sizeof key.data);
}

}  // namespace crypto
