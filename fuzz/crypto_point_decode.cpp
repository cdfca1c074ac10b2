// Point encodings arrive from peers inside every transaction and block. The strict
// decoder must accept exactly the canonical encodings of curve points: whatever it
// accepts lies on the curve and encodes back to the same 32 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_internal.h"
#include "field_equal.h"

using fuzz_support::field_equal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  if (size < 32) return 0;
  ge_p3 p;
  if (ge_frombytes_vartime(&p, data) != 0) return 0;

  unsigned char again[32];
  ge_p3_tobytes(again, &p);
  if (std::memcmp(again, data, 32) != 0) std::abort();

  // Z = 1 after decoding: -x^2 + y^2 = 1 + d x^2 y^2, and T = x y.
  fe x2, y2, lhs, rhs, one, xy;
  fe_sq(x2, p.X);
  fe_sq(y2, p.Y);
  fe_sub(lhs, y2, x2);
  fe_mul(rhs, x2, y2);
  fe_mul(rhs, rhs, fe_d);
  fe_1(one);
  fe_add(rhs, rhs, one);
  if (!field_equal(lhs, rhs)) std::abort();
  fe_mul(xy, p.X, p.Y);
  if (!field_equal(xy, p.T)) std::abort();
  if (!field_equal(p.Z, one)) std::abort();
  return 0;
}
