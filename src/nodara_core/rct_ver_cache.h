// The verification cache of ring signatures: the keys of the last 8192
// successful verifications, so that a transaction verified when it entered
// the pool is not verified again when it arrives in a block. Shared by every
// thread that verifies inputs; each operation holds the mutex only for the
// set and ring work. First in, first out: the 8193rd insertion evicts the
// first key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "checked_mutex.h"
#include "crypto/hash.h"

namespace nodara {

class rct_ver_cache_t {
 public:
  static constexpr std::size_t capacity = 8192;

  bool contains(const crypto::hash& key) const;
  // Inserting a key already present changes nothing.
  void insert(const crypto::hash& key);

 private:
  mutable lattis::checked_mutex m_mutex;
  std::unordered_set<crypto::hash> m_set LATTIS_GUARDED_BY(m_mutex);
  std::array<crypto::hash, capacity> m_ring LATTIS_GUARDED_BY(m_mutex){};
  std::uint64_t m_inserted LATTIS_GUARDED_BY(m_mutex) = 0;
};

}  // namespace nodara
