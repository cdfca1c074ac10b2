// Variable-time sums of two or three scalar products, for verification (public inputs).
//
// Each scalar is recoded into a sparse signed-digit form (odd digits in [-15, 15], at
// least six zeros after every non-zero digit) so that one shared chain of doublings
// serves every term and each term adds a table entry only at its non-zero digits. The
// tables hold the odd multiples P, 3P, ..., 15P; the base point's is read-only data.
#include "crypto/crypto_ops_multi.h"

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_avx2.h"
#include "crypto/crypto_ops_group_wide.h"
#include "crypto/crypto_ops_internal.h"
#include "crypto/curve_backend.h"

using namespace crypto_wide;

void ge_slide(signed char r[256], const unsigned char *a)
{
  for (int i = 0; i < 256; ++i) r[i] = (signed char)(1 & (a[i >> 3] >> (i & 7)));

  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      const int shifted = r[i + b] * (1 << b);
      if (r[i] + shifted <= 15) {
        r[i] = (signed char)(r[i] + shifted);
        r[i + b] = 0;
      } else if (r[i] - shifted >= -15) {
        r[i] = (signed char)(r[i] - shifted);
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

namespace {

// One term of a multi-product: its digits and either a table of cached odd multiples
// or (for the base point) the read-only affine one.
struct term {
  signed char digits[256];
  const ge_cached *table;     // a caller's table, or
  const cachedw *wide_table;  // one built in this call, or neither for the base point
};

// The base point's odd multiples in the wide form, converted once.
const precompw *base_table()
{
  static const struct table {
    precompw entry[8];
    table()
    {
      for (int k = 0; k < 8; ++k) entry[k] = in(ge_Bi[k]);
    }
  } wide_bi;
  return wide_bi.entry;
}

// A's odd multiples A, 3A, ..., 15A in the wide form.
void odd_multiples(cachedw r[8], const ge_p3 *A)
{
  const p3w a = in(*A);
  const p3w a2 = to_p3(dbl(to_p2(a)));
  r[0] = to_cached(a);
  for (int k = 0; k < 7; ++k) r[k + 1] = to_cached(to_p3(add(a2, r[k], false)));
}

// The shared doubling chain. The completed point of the last step is returned so the
// caller picks the output form; false when every digit is zero (the result is the
// identity and nothing was computed).
bool multi_product(p1p1w *last, const term *terms, int count)
{
  int i = 255;
  for (; i >= 0; --i) {
    bool any = false;
    for (int n = 0; n < count; ++n) any = any || terms[n].digits[i] != 0;
    if (any) break;
  }
  if (i < 0) return false;

  p2w r = p2_identity();
  p1p1w t;
  for (; i >= 0; --i) {
    t = dbl(r);
    for (int n = 0; n < count; ++n) {
      const int e = terms[n].digits[i];
      if (e == 0) continue;
      const p3w u = to_p3(t);
      const int index = (e > 0 ? e : -e) / 2;
      if (terms[n].table != nullptr)
        t = add(u, in(terms[n].table[index]), e < 0);
      else if (terms[n].wide_table != nullptr)
        t = add(u, terms[n].wide_table[index], e < 0);
      else
        t = madd(u, base_table()[index], e < 0);
    }
    if (i > 0) r = to_p2(t);
  }
  *last = t;
  return true;
}

// The whole sum for the given terms, written to whichever of r2 and r3 is not null.
void multi_product_portable(ge_p2 *r2, ge_p3 *r3, const ge_multi_term *given, int count)
{
  term terms[GE_MULTI_TERMS_MAX];
  cachedw tables[GE_MULTI_TERMS_MAX][8];
  for (int n = 0; n < count; ++n) {
    ge_slide(terms[n].digits, given[n].scalar);
    terms[n].table = given[n].table;
    terms[n].wide_table = nullptr;
    if (given[n].point != nullptr) {
      odd_multiples(tables[n], given[n].point);
      terms[n].wide_table = tables[n];
    }
  }
  p1p1w t;
  const bool nonzero = multi_product(&t, terms, count);
  if (r2 != nullptr) out(r2, nonzero ? to_p2(t) : p2_identity());
  if (r3 != nullptr) out(r3, nonzero ? to_p3(t) : p3_identity());
}

// The IFMA backend has no multi-products of its own yet; every processor with IFMA has
// AVX2, whose products serve it meanwhile.
void sum_of_products(ge_p2 *r2, ge_p3 *r3, const ge_multi_term *terms, int count)
{
  const crypto::curve_backend backend = crypto::active_curve_backend();
  if (backend == crypto::curve_backend::avx2 || backend == crypto::curve_backend::ifma)
    crypto_avx2::multi_product_vartime(r2, r3, terms, count);
  else
    multi_product_portable(r2, r3, terms, count);
}

}  // namespace

void ge_dsm_precomp(ge_dsmp r, const ge_p3 *A)
{
  cachedw wide_r[8];
  odd_multiples(wide_r, A);
  for (int k = 0; k < 8; ++k) out(&r[k], wide_r[k]);
}

void ge_double_scalarmult_base_vartime(ge_p2 *r, const unsigned char *a, const ge_p3 *A,
                                       const unsigned char *b)
{
  const ge_multi_term terms[2] = {{a, A, nullptr}, {b, nullptr, nullptr}};
  sum_of_products(r, nullptr, terms, 2);
}

void ge_double_scalarmult_base_vartime_p3(ge_p3 *r, const unsigned char *a, const ge_p3 *A,
                                          const unsigned char *b)
{
  const ge_multi_term terms[2] = {{a, A, nullptr}, {b, nullptr, nullptr}};
  sum_of_products(nullptr, r, terms, 2);
}

void ge_double_scalarmult_precomp_vartime(ge_p2 *r, const unsigned char *a, const ge_p3 *A,
                                          const unsigned char *b, const ge_dsmp Bi)
{
  const ge_multi_term terms[2] = {{a, A, nullptr}, {b, nullptr, Bi}};
  sum_of_products(r, nullptr, terms, 2);
}

void ge_double_scalarmult_precomp_vartime2(ge_p2 *r, const unsigned char *a, const ge_dsmp Ai,
                                           const unsigned char *b, const ge_dsmp Bi)
{
  const ge_multi_term terms[2] = {{a, nullptr, Ai}, {b, nullptr, Bi}};
  sum_of_products(r, nullptr, terms, 2);
}

void ge_double_scalarmult_precomp_vartime2_p3(ge_p3 *r, const unsigned char *a, const ge_dsmp Ai,
                                              const unsigned char *b, const ge_dsmp Bi)
{
  const ge_multi_term terms[2] = {{a, nullptr, Ai}, {b, nullptr, Bi}};
  sum_of_products(nullptr, r, terms, 2);
}

void ge_triple_scalarmult_base_vartime(ge_p2 *r, const unsigned char *a, const unsigned char *b,
                                       const ge_dsmp Bi, const unsigned char *c, const ge_dsmp Ci)
{
  const ge_multi_term terms[3] = {{a, nullptr, nullptr}, {b, nullptr, Bi}, {c, nullptr, Ci}};
  sum_of_products(r, nullptr, terms, 3);
}

void ge_triple_scalarmult_precomp_vartime(ge_p2 *r, const unsigned char *a, const ge_dsmp Ai,
                                          const unsigned char *b, const ge_dsmp Bi,
                                          const unsigned char *c, const ge_dsmp Ci)
{
  const ge_multi_term terms[3] = {{a, nullptr, Ai}, {b, nullptr, Bi}, {c, nullptr, Ci}};
  sum_of_products(r, nullptr, terms, 3);
}
