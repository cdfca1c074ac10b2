// Holders of the secret scalars the ring signers and the range prover work with: the
// signer's nonces, combined secret keys and bit masks. Each holder keeps its bytes in
// locked pages from its creation and wipes and unlocks them when it goes away, on a
// normal return and during exception unwinding alike, so that no secret outlives the
// signature it served.
#pragma once

#include <cstddef>
#include <vector>

#include "memwipe.h"
#include "mlocker.h"
#include "ringct/rctTypes.h"

namespace rct {

// One secret scalar.
using secret_scalar = lattis::mlocked<lattis::scrubbed<key>>;

// A fixed number of secret values (scalars, or key pairs such as the signers'
// secret lists). The vector is never resized, so its buffer stays where it was
// locked; keys() hands it to operations that take the plain vector.
template <typename T>
class secret_vector {
 public:
  explicit secret_vector(std::size_t count) : m_keys(count, T{}) {
    if (!m_keys.empty()) lattis::mlocker::lock(m_keys.data(), bytes());
  }
  ~secret_vector() {
    if (m_keys.empty()) return;
    memwipe(m_keys.data(), bytes());
    try {
      lattis::mlocker::unlock(m_keys.data(), bytes());
    } catch (...) {
    }
  }
  secret_vector(const secret_vector&) = delete;
  secret_vector& operator=(const secret_vector&) = delete;

  T& operator[](std::size_t i) { return m_keys[i]; }
  const T& operator[](std::size_t i) const { return m_keys[i]; }
  std::size_t size() const { return m_keys.size(); }
  const std::vector<T>& keys() const { return m_keys; }

 private:
  std::size_t bytes() const { return m_keys.size() * sizeof(T); }
  std::vector<T> m_keys;
};

using secret_keys = secret_vector<key>;
using secret_ctkeys = secret_vector<ctkey>;

}  // namespace rct
