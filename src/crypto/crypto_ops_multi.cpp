// Variable-time sums of two or three scalar products, for verification (public inputs).
//
// Each scalar is recoded into a sparse signed-digit form (odd digits in [-15, 15], at
// least six zeros after every non-zero digit) so that one shared chain of doublings
// serves every term and each term adds a table entry only at its non-zero digits. The
// tables hold the odd multiples P, 3P, ..., 15P; the base point's is read-only data.
// On the IFMA curve backend the whole sum runs on its four-lane arithmetic instead
// (crypto_ops_multi_ifma.cpp), to the same point.
#include "crypto/crypto_ops.h"

#include "crypto/crypto_ops_group_wide.h"
#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_multi_terms.h"
#include "crypto/curve_backend.h"

using namespace crypto_wide;

void ge_slide(signed char r[256], const unsigned char *a, int max_digit)
{
  for (int i = 0; i < 256; ++i) r[i] = (signed char)(1 & (a[i >> 3] >> (i & 7)));

  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; (1 << b) <= 2 * max_digit && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      const int shifted = r[i + b] * (1 << b);
      if (r[i] + shifted <= max_digit) {
        r[i] = (signed char)(r[i] + shifted);
        r[i + b] = 0;
      } else if (r[i] - shifted >= -max_digit) {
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

// A term's digits and the table its additions read: a caller's, one built here from its
// point, or the base point's read-only one.
struct portable_term {
  signed char digits[256];
  const ge_cached *table;
  cachedw own_table[8];
  bool is_base;
};

void prepare(portable_term *t, const ge_multi_term &term)
{
  ge_slide(t->digits, term.scalar, 15);
  t->table = term.table;
  t->is_base = term.point == nullptr && term.table == nullptr;
  if (term.point != nullptr) odd_multiples(t->own_table, term.point);
}

p1p1w add_digit(const p3w &u, const portable_term &t, int e)
{
  const int index = (e > 0 ? e : -e) / 2;
  if (t.table != nullptr) return add(u, in(t.table[index]), e < 0);
  if (t.is_base) return madd(u, base_table()[index], e < 0);
  return add(u, t.own_table[index], e < 0);
}

// The shared doubling chain. The completed point of the last step is returned so the
// caller picks the output form; false when every digit is zero (the result is the
// identity and nothing was computed).
bool multi_product(p1p1w *last, const ge_multi_term *given, int count)
{
  portable_term terms[3];
  for (int n = 0; n < count; ++n) prepare(&terms[n], given[n]);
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
      if (e != 0) t = add_digit(to_p3(t), terms[n], e);
    }
    if (i > 0) r = to_p2(t);
  }
  *last = t;
  return true;
}

bool on_ifma()
{
  return crypto::active_curve_backend() == crypto::curve_backend::ifma;
}

void finish_p2(ge_p2 *r, const ge_multi_term *terms, int count)
{
  if (on_ifma()) return ge_multi_product_ifma_p2(r, terms, count);
  p1p1w t;
  if (multi_product(&t, terms, count))
    out(r, to_p2(t));
  else
    out(r, p2_identity());
}

void finish_p3(ge_p3 *r, const ge_multi_term *terms, int count)
{
  if (on_ifma()) return ge_multi_product_ifma_p3(r, terms, count);
  p1p1w t;
  if (multi_product(&t, terms, count))
    out(r, to_p3(t));
  else
    out(r, p3_identity());
}

ge_multi_term with_point(const unsigned char *scalar, const ge_p3 *point)
{
  return {scalar, point, nullptr};
}

ge_multi_term with_table(const unsigned char *scalar, const ge_cached *table)
{
  return {scalar, nullptr, table};
}

ge_multi_term with_base(const unsigned char *scalar)
{
  return {scalar, nullptr, nullptr};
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
  const ge_multi_term terms[2] = {with_point(a, A), with_base(b)};
  finish_p2(r, terms, 2);
}

void ge_double_scalarmult_base_vartime_p3(ge_p3 *r, const unsigned char *a, const ge_p3 *A,
                                          const unsigned char *b)
{
  const ge_multi_term terms[2] = {with_point(a, A), with_base(b)};
  finish_p3(r, terms, 2);
}

void ge_double_scalarmult_precomp_vartime(ge_p2 *r, const unsigned char *a, const ge_p3 *A,
                                          const unsigned char *b, const ge_dsmp Bi)
{
  const ge_multi_term terms[2] = {with_point(a, A), with_table(b, Bi)};
  finish_p2(r, terms, 2);
}

void ge_double_scalarmult_precomp_vartime2(ge_p2 *r, const unsigned char *a, const ge_dsmp Ai,
                                           const unsigned char *b, const ge_dsmp Bi)
{
  const ge_multi_term terms[2] = {with_table(a, Ai), with_table(b, Bi)};
  finish_p2(r, terms, 2);
}

void ge_double_scalarmult_precomp_vartime2_p3(ge_p3 *r, const unsigned char *a, const ge_dsmp Ai,
                                              const unsigned char *b, const ge_dsmp Bi)
{
  const ge_multi_term terms[2] = {with_table(a, Ai), with_table(b, Bi)};
  finish_p3(r, terms, 2);
}

void ge_triple_scalarmult_base_vartime(ge_p2 *r, const unsigned char *a, const unsigned char *b,
                                       const ge_dsmp Bi, const unsigned char *c, const ge_dsmp Ci)
{
  const ge_multi_term terms[3] = {with_base(a), with_table(b, Bi), with_table(c, Ci)};
  finish_p2(r, terms, 3);
}

void ge_triple_scalarmult_precomp_vartime(ge_p2 *r, const unsigned char *a, const ge_dsmp Ai,
                                          const unsigned char *b, const ge_dsmp Bi,
                                          const unsigned char *c, const ge_dsmp Ci)
{
  const ge_multi_term terms[3] = {with_table(a, Ai), with_table(b, Bi), with_table(c, Ci)};
  finish_p2(r, terms, 3);
}

void ge_triple_scalarmult_pair_tobytes_vartime(unsigned char *s1, unsigned char *s2, const unsigned char *a,
                                               const unsigned char *b, const unsigned char *c, const ge_p3 *B,
                                               const ge_p3 *C, const ge_p3 *A2, const ge_dsmp B2i,
                                               const ge_dsmp C2i)
{
  const ge_multi_term first[3] = {with_base(a), with_point(b, B), with_point(c, C)};
  const ge_multi_term second[3] = {with_point(a, A2), with_table(b, B2i), with_table(c, C2i)};
  if (on_ifma()) return ge_multi_product_pair_ifma_tobytes(s1, s2, first, second, 3);
  ge_p2 r;
  finish_p2(&r, first, 3);
  ge_tobytes(s1, &r);
  finish_p2(&r, second, 3);
  ge_tobytes(s2, &r);
}
