// The arithmetic of Straus's and Pippenger's running sums, one type per curve backend,
// so each method is written once over it: the portable ge_sum, or the AVX2 lane form
// (crypto/crypto_ops_avx2.h), whose table entries are converted once per call into the
// form its addition reads. Both take the same formulas, so the sums are the same
// points. Public data only. Private to the multiexp files.
#pragma once

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_avx2.h"
#include "crypto/curve_backend.h"
#include "ringct/multiexp_internal.h"

namespace rct {
namespace multiexp_detail {

struct portable_sums {
  using point = ge_sum;
  static void identity(point* r) { ge_sum_identity(r); }
  static void from_p3(point* r, const ge_p3& p) { ge_sum_from_p3(r, &p); }
  static void from_sum(point* r, const ge_sum& s) { *r = s; }
  static void dbl(point* r, unsigned steps) { ge_sum_dbl(r, steps); }
  static void add_point(point* r, const point& q) { ge_sum_add_sum(r, &q); }
  static key encode(const point& p) { return encoded(p); }
};

struct avx2_sums {
  using point = crypto_avx2::lane_point;
  using addend = crypto_avx2::lane_addend;
  static void identity(point* r) { crypto_avx2::lane_point_identity(r); }
  static void from_p3(point* r, const ge_p3& p) { crypto_avx2::lane_point_from_p3(r, &p); }
  static void from_sum(point* r, const ge_sum& s) {
    ge_p3 p;
    ge_sum_to_p3(&p, &s);
    from_p3(r, p);
  }
  static void dbl(point* r, unsigned steps) { crypto_avx2::lane_point_dbl(r, steps); }
  static void add_point(point* r, const point& q) { crypto_avx2::lane_point_add_point(r, &q); }
  static void add(point* r, const addend& q) { crypto_avx2::lane_point_add(r, &q); }
  static key encode(const point& p) {
    key out;
    crypto_avx2::lane_point_tobytes(out.bytes, &p);
    return out;
  }
};

// Whether the running sums take the AVX2 form: on the AVX2 backend, and on the IFMA one
// (every IFMA processor has AVX2) for what its lanes do not do.
inline bool avx2_sums_apply() {
  const crypto::curve_backend backend = crypto::active_curve_backend();
  return backend == crypto::curve_backend::avx2 || backend == crypto::curve_backend::ifma;
}

}  // namespace multiexp_detail
}  // namespace rct
