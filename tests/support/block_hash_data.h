// Block-hash data as a network carries it, for tests that hand a chain the
// data of their own: a 4-byte little-endian group count, then per group of
// 512 consecutive blocks the fast hash of their ids and the fast hash of
// their weights (each 8 bytes little-endian).
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/hash.h"

namespace test_support {

constexpr std::size_t BLOCK_HASH_GROUP = 512;

inline std::vector<std::uint8_t> block_hash_data(const std::vector<crypto::hash>& ids,
                                                 const std::vector<std::uint64_t>& weights, std::uint32_t groups) {
  std::vector<std::uint8_t> data(4);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(groups >> (8 * i));
  for (std::uint32_t g = 0; g < groups; ++g) {
    const crypto::hash id_sum = crypto::fast_hash(&ids[g * BLOCK_HASH_GROUP], BLOCK_HASH_GROUP * sizeof(crypto::hash));
    std::vector<std::uint8_t> weight_bytes;
    for (std::size_t k = 0; k < BLOCK_HASH_GROUP; ++k)
      for (int i = 0; i < 8; ++i)
        weight_bytes.push_back(static_cast<std::uint8_t>(weights[g * BLOCK_HASH_GROUP + k] >> (8 * i)));
    const crypto::hash weight_sum = crypto::fast_hash(weight_bytes.data(), weight_bytes.size());
    data.insert(data.end(), id_sum.data, id_sum.data + 32);
    data.insert(data.end(), weight_sum.data, weight_sum.data + 32);
  }
  return data;
}

}  // namespace test_support
