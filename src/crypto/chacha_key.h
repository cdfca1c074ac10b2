// The ChaCha key that encrypts an account's secret keys in memory, and the key
// stretching that derives it from secret bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memwipe.h"
#include "mlocker.h"

namespace crypto {

struct chacha_key_bytes {
  std::uint8_t data[32];
};
// The key decrypts secret keys, so it is a secret itself: locked and wiped.
using chacha_key = lattis::mlocked<lattis::scrubbed<chacha_key_bytes>>;

// h = slow_hash(data) (variant 0, not prehashed, height 0), then h = slow_hash(h)
// (iterations - 1) more times; an iteration count of 0 or 1 gives one hash. The running
// hash lives in locked memory and is wiped when done. Cannot fail.
void generate_chacha_key(const void* data, std::size_t size, chacha_key& key, std::uint64_t iterations);

}  // namespace crypto
