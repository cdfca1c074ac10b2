// Variable-time sums of two or three scalar products, for verification (public inputs).
//
// Each scalar is recoded into a sparse signed-digit form (odd digits in [-15, 15], at
// least four zeros after every non-zero digit) so that one shared chain of doublings
// serves every term and each term adds a table entry only at its non-zero digits. The
// tables hold the odd multiples P, 3P, ..., 15P; the base point's is read-only data.
// On the vector curve backends the whole sum runs on their lanes instead
// (crypto_ops_avx2.cpp, crypto_ops_multi_ifma.cpp), to the same point.
#include "crypto/crypto_ops_multi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_avx2.h"
#include "crypto/crypto_ops_group_wide.h"
#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_multi_ifma.h"
#include "crypto/curve_backend.h"

using namespace crypto_wide;

namespace {

// Bits at..at+width-1 of the 256-bit integer w (width at most 8; w[4] is a spare word
// above it).
uint64_t bits_at(const uint64_t w[5], int at, int width)
{
  const int word = at / 64, shift = at % 64;
  uint64_t v = w[word] >> shift;
  if (shift != 0) v |= w[word + 1] << (64 - shift);
  return v & ((uint64_t(1) << width) - 1);
}

// w += 2^at, the carry running up through the words.
void add_power_of_two(uint64_t w[5], int at)
{
  uint64_t add = uint64_t(1) << (at % 64);
  for (int word = at / 64; word < 5 && add != 0; ++word) {
    w[word] += add;
    add = w[word] == 0 ? 1 : 0;
  }
}

}  // namespace

// With max_digit = 2^k - 1, from the lowest set bit up: the k + 1 bits there (fewer at
// the top) become an odd digit in [-max_digit, max_digit]. A window of 2^k or more takes
// the digit window - 2^(k+1) and carries 2^(k+1) into the bits above, so each window
// starts at a set bit and the k bits after a digit are zero. A carry out of bit 255 is
// dropped; no scalar below 2^255 makes one.
void ge_slide(signed char r[256], const unsigned char *a, int max_digit)
{
  const int window = __builtin_ctz(unsigned(max_digit) + 1) + 1;
  const int half = max_digit + 1;
  uint64_t w[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 32; ++i) w[i / 8] |= uint64_t(a[i]) << (8 * (i % 8));
  std::memset(r, 0, 256);
  for (int i = 0; i < 256;) {
    const uint64_t rest = w[i / 64] >> (i % 64);
    if (rest == 0) {
      i = (i / 64 + 1) * 64;
      continue;
    }
    i += __builtin_ctzll(rest);
    const int width = std::min(window, 256 - i);
    int digit = int(bits_at(w, i, width));
    for (int b = 0; b < width; ++b) w[(i + b) / 64] &= ~(uint64_t(1) << ((i + b) % 64));
    if (digit >= half) {
      digit -= 2 * half;
      add_power_of_two(w, i + window);
    }
    r[i] = (signed char)digit;
    i += width;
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
    ge_slide(terms[n].digits, given[n].scalar, GE_MULTI_TABLE_DIGIT);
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

void sum_of_products(ge_p2 *r2, ge_p3 *r3, const ge_multi_term *terms, int count)
{
  switch (crypto::active_curve_backend()) {
    case crypto::curve_backend::ifma:
      return crypto_ifma4::multi_product_vartime(r2, r3, terms, count);
    case crypto::curve_backend::avx2:
      return crypto_avx2::multi_product_vartime(r2, r3, terms, count);
    case crypto::curve_backend::portable:
      break;
  }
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

void ge_triple_scalarmult_pair_tobytes_vartime(unsigned char *s1, unsigned char *s2, const unsigned char *a,
                                               const unsigned char *b, const unsigned char *c, const ge_p3 *B,
                                               const ge_p3 *C, const ge_p3 *A2, const ge_dsmp B2i,
                                               const ge_dsmp C2i)
{
  const ge_multi_term first[3] = {{a, nullptr, nullptr}, {b, B, nullptr}, {c, C, nullptr}};
  const ge_multi_term second[3] = {{a, A2, nullptr}, {b, nullptr, B2i}, {c, nullptr, C2i}};
  if (crypto::active_curve_backend() == crypto::curve_backend::ifma)
    return crypto_ifma4::multi_product_pair_tobytes(s1, s2, first, second, 3);
  ge_p2 r;
  sum_of_products(&r, nullptr, first, 3);
  ge_tobytes(s1, &r);
  sum_of_products(&r, nullptr, second, 3);
  ge_tobytes(s2, &r);
}
