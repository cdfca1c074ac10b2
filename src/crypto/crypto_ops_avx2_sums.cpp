// The AVX2 running sums (crypto_ops_avx2.h): each call loads its point, runs one
// formula of crypto_ops_avx2_point.h and stores the point back, so a chain of calls
// converts nothing between its steps.
#include "crypto/crypto_ops_avx2.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include "crypto/crypto_ops_avx2_point.h"

namespace crypto_avx2 {

AVX2_TARGET void lane_point_identity(lane_point* r)
{
  store(&r->lanes, identity());
}

AVX2_TARGET void lane_point_from_p3(lane_point* r, const ge_p3* p)
{
  store(&r->lanes, from_portable(p->X, p->Y, p->Z, p->T));
}

void lane_point_tobytes(unsigned char* s, const lane_point* p)
{
  ge_p3 point;
  to_portable(point.X, p->lanes, 0);
  to_portable(point.Y, p->lanes, 1);
  to_portable(point.Z, p->lanes, 2);
  to_portable(point.T, p->lanes, 3);
  ge_p3_tobytes(s, &point);
}

AVX2_TARGET void lane_addend_from_cached(lane_addend* r, const ge_cached* q)
{
  store(&r->lanes, addend_from_cached(*q));
}

AVX2_TARGET void lane_addend_from_point(lane_addend* r, const lane_point* q)
{
  store(&r->lanes, to_addend(load(q->lanes)));
}

AVX2_TARGET void lane_point_add(lane_point* r, const lane_addend* q)
{
  store(&r->lanes, add_point(load(r->lanes), load(q->lanes)));
}

AVX2_TARGET void lane_point_add_point(lane_point* r, const lane_point* q)
{
  store(&r->lanes, add_point(load(r->lanes), to_addend(load(q->lanes))));
}

AVX2_TARGET void lane_point_dbl(lane_point* r, unsigned steps)
{
  if (steps == 0) return;
  fe10x4 p = load(r->lanes);
  for (unsigned i = 0; i < steps; ++i) p = dbl(p);
  store(&r->lanes, p);
}

}  // namespace crypto_avx2

#else  // no AVX2 in this build: curve_backend_available never offers it.

namespace crypto_avx2 {

void lane_point_identity(lane_point*) { __builtin_trap(); }
void lane_point_from_p3(lane_point*, const ge_p3*) { __builtin_trap(); }
void lane_point_tobytes(unsigned char*, const lane_point*) { __builtin_trap(); }
void lane_addend_from_cached(lane_addend*, const ge_cached*) { __builtin_trap(); }
void lane_addend_from_point(lane_addend*, const lane_point*) { __builtin_trap(); }
void lane_point_add(lane_point*, const lane_addend*) { __builtin_trap(); }
void lane_point_add_point(lane_point*, const lane_point*) { __builtin_trap(); }
void lane_point_dbl(lane_point*, unsigned) { __builtin_trap(); }

}  // namespace crypto_avx2

#endif
