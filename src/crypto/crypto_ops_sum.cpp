// Running sums of points in the wide form (crypto_ops.h, ge_sum): the same formulas as
// the public ge_* operations, without the conversion to and from ten limbs around each
// step. Every value stored in a ge_sum is the direct output of products (to_p3), so the
// limb bounds of crypto_ops_group_wide.h hold for any length of chain.
#include <cstring>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_group_wide.h"

using namespace crypto_wide;

namespace {

static_assert(sizeof(ge_sum) == sizeof(p3w), "a ge_sum is the wide extended form");

p3w load(const ge_sum &s)
{
  p3w p;
  std::memcpy(&p, &s, sizeof(p));
  return p;
}

void store(ge_sum *s, const p3w &p)
{
  std::memcpy(s, &p, sizeof(p));
}

}  // namespace

void ge_sum_identity(ge_sum *r)
{
  store(r, p3_identity());
}

void ge_sum_from_p3(ge_sum *r, const ge_p3 *p)
{
  store(r, in(*p));
}

void ge_sum_to_p3(ge_p3 *r, const ge_sum *p)
{
  out(r, load(*p));
}

void ge_sum_tobytes(unsigned char *s, const ge_sum *p)
{
  ge_p3 point;
  out(&point, load(*p));
  ge_p3_tobytes(s, &point);
}

void ge_sum_add(ge_sum *r, const ge_cached *q)
{
  store(r, to_p3(add(load(*r), in(*q), false)));
}

void ge_sum_add_sum(ge_sum *r, const ge_sum *q)
{
  store(r, to_p3(add(load(*r), to_cached(load(*q)), false)));
}

void ge_sum_dbl(ge_sum *r, unsigned steps)
{
  if (steps == 0) return;
  p1p1w t = dbl(to_p2(load(*r)));
  for (unsigned i = 1; i < steps; ++i) t = dbl(to_p2(t));
  store(r, to_p3(t));
}
