// Holders of the secret scalars the ring signers and the range prover work with: the
// signer's nonces, combined secret keys and bit masks. Each holder keeps its bytes in
// locked pages from its creation and wipes and unlocks them when it goes away, on a
// normal return and during exception unwinding alike, so that no secret outlives the
// signature it served.
#pragma once

#include <cstddef>

#include "memwipe.h"
#include "mlocker.h"
#include "ringct/rctTypes.h"

namespace rct {

// One secret scalar.
using secret_scalar = lattis::mlocked<lattis::scrubbed<key>>;

// A fixed number of secret scalars. The vector is never resized, so its buffer stays
// where it was locked; keys() hands it to operations that take a keyV.
class secret_keys {
 public:
  explicit secret_keys(std::size_t count) : m_keys(count, key{}) {
    if (!m_keys.empty()) lattis::mlocker::lock(m_keys.data(), bytes());
  }
  ~secret_keys() {
    if (m_keys.empty()) return;
    memwipe(m_keys.data(), bytes());
    try {
      lattis::mlocker::unlock(m_keys.data(), bytes());
    } catch (...) {
    }
  }
  secret_keys(const secret_keys&) = delete;
  secret_keys& operator=(const secret_keys&) = delete;

  key& operator[](std::size_t i) { return m_keys[i]; }
  const key& operator[](std::size_t i) const { return m_keys[i]; }
  std::size_t size() const { return m_keys.size(); }
  const keyV& keys() const { return m_keys; }

 private:
  std::size_t bytes() const { return m_keys.size() * sizeof(key); }
  keyV m_keys;
};

}  // namespace rct
