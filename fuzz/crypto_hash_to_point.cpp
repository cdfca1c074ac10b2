// Any 32-byte hash maps to a curve point: the map never fails, its result satisfies the
// curve equation, encodes to bytes the strict decoder takes back, and its multiple by 8
// does too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_internal.h"
#include "field_equal.h"

using fuzz_support::field_equal;

namespace {

// The encoding decodes again to the same encoding.
void check_round_trip(const unsigned char *s)
{
  ge_p3 q;
  if (ge_frombytes_vartime(&q, s) != 0) std::abort();
  unsigned char again[32];
  ge_p3_tobytes(again, &q);
  if (std::memcmp(again, s, 32) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  unsigned char s[32] = {0};
  std::memcpy(s, data, size < 32 ? size : 32);

  ge_p2 p;
  ge_fromfe_frombytes_vartime(&p, s);

  // Projective curve equation: (Y^2 - X^2) Z^2 = Z^4 + d X^2 Y^2, with Z != 0.
  fe x2, y2, z2, lhs, rhs, t;
  fe_sq(x2, p.X);
  fe_sq(y2, p.Y);
  fe_sq(z2, p.Z);
  fe_sub(t, y2, x2);
  fe_mul(lhs, t, z2);
  fe_sq(rhs, z2);
  fe_mul(t, x2, y2);
  fe_mul(t, t, fe_d);
  fe_add(rhs, rhs, t);
  if (!field_equal(lhs, rhs) || !fe_isnonzero(p.Z)) std::abort();

  unsigned char encoded[32];
  ge_tobytes(encoded, &p);
  check_round_trip(encoded);

  ge_p1p1 r;
  ge_mul8(&r, &p);
  ge_p3 h;
  ge_p1p1_to_p3(&h, &r);
  ge_p3_tobytes(encoded, &h);
  check_round_trip(encoded);
  return 0;
}
