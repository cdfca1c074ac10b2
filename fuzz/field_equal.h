// Field elements compare by their encodings: a value has several
// representations in limbs, and only the encoding is canonical.
#pragma once

#include <cstring>

#include "crypto/crypto_ops.h"

namespace fuzz_support {

inline bool field_equal(const fe a, const fe b) {
  unsigned char x[32], y[32];
  fe_tobytes(x, a);
  fe_tobytes(y, b);
  return std::memcmp(x, y, 32) == 0;
}

}  // namespace fuzz_support
