// Running sums of points in the wide form (crypto_ops.h, ge_sum): the same formulas as
// the public ge_* operations, without the conversion to and from ten limbs around each
// step. Every value stored in a ge_sum is the direct output of products (to_p3), so the
// limb bounds of crypto_ops_group_wide.h hold for any length of chain.
#include <algorithm>
#include <cstring>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_group_wide.h"
#include "crypto/crypto_ops_normalize.h"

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

void ge_sum_madd(ge_sum *r, const ge_cached *q)
{
  // With Z = 1 the cached T2d is 2d*x*y, the affine form's third coordinate.
  const precompw affine = {pack(q->YplusX), pack(q->YminusX), pack(q->T2d)};
  store(r, to_p3(madd(load(*r), affine, false)));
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

void ge_cached_normalize(ge_cached *points, std::size_t count)
{
  constexpr std::size_t RUN = 256;
  fe51 partial[RUN];  // partial[i] = Z_0 * ... * Z_i of the run
  for (std::size_t start = 0; start < count; start += RUN) {
    ge_cached *run = points + start;
    const std::size_t n = std::min(RUN, count - start);
    partial[0] = pack(run[0].Z);
    for (std::size_t i = 1; i < n; ++i) partial[i] = mul51(partial[i - 1], pack(run[i].Z));
    fe product, inverse;
    unpack(product, partial[n - 1]);
    fe_invert(inverse, product);
    fe51 remaining = pack(inverse);  // 1 / (Z_0 * ... * Z_i) while i walks down
    for (std::size_t i = n; i-- > 0;) {
      const fe51 z = pack(run[i].Z);
      const fe51 z_inverse = i == 0 ? remaining : mul51(remaining, partial[i - 1]);
      if (i > 0) remaining = mul51(remaining, z);
      unpack(run[i].YplusX, mul51(pack(run[i].YplusX), z_inverse));
      unpack(run[i].YminusX, mul51(pack(run[i].YminusX), z_inverse));
      unpack(run[i].T2d, mul51(pack(run[i].T2d), z_inverse));
      fe_1(run[i].Z);
    }
  }
}
