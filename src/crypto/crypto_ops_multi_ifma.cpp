// The variable-time sums of two or three scalar products (crypto_ops_multi.h) on the
// IFMA backend: one point's coordinates side by side (crypto_ops_ifma4.h) through the
// whole chain of doublings and additions, converted from and to the portable forms only
// at its ends. The recoding is the portable one; the base point's table holds its odd
// multiples up to 127G (digits up to 127, about one addition every nine bits instead of
// every six), the other terms' up to 15P as the portable tables do. The chain meets the
// same point as the portable one, so every encoding is the same. A pair of sums over the
// same scalars shares their digits and encodes both results with one inversion chain.
//
// Public data only: variable time, no constant-time claim (crypto_ops_ifma4.h).
#include "crypto/crypto_ops_multi_ifma.h"

#include "crypto/crypto_ops_ifma4.h"

#if KAVREL_HAVE_IFMA4

#include <cstring>

namespace crypto_ifma4 {
namespace {

constexpr int TERM_MULTIPLES = 8;   // P, 3P, ..., 15P
constexpr int TERM_MAX_DIGIT = GE_MULTI_TABLE_DIGIT;
constexpr int BASE_MULTIPLES = 64;  // G, 3G, ..., 127G
constexpr int BASE_MAX_DIGIT = 127;

struct signed_table {
  fe4 plus[BASE_MULTIPLES];
  fe4 minus[BASE_MULTIPLES];
};

// The odd multiples P, 3P, ..., (2n-1)P of an extended P and their negatives.
IFMA4_TARGET void odd_multiples(fe4 *plus, fe4 *minus, int n, const fe4 &p)
{
  const fe4 factors = cached_factors();
  const fe4 p2 = dbl(p);
  fe4 multiple = p;
  for (int k = 0; k < n; ++k) {
    if (k > 0) multiple = add(p2, plus[k - 1]);
    plus[k] = to_cached(multiple, factors);
    minus[k] = negate_cached(plus[k]);
  }
}

const signed_table &base_table()
{
  static const struct table : signed_table {
    IFMA4_TARGET table()
    {
      ge_p3 g;
      ge_scalarmult_base(&g, one());
      odd_multiples(plus, minus, BASE_MULTIPLES, from_p3(g));
    }
    static const unsigned char *one()
    {
      static const unsigned char bytes[32] = {1};
      return bytes;
    }
  } instance;
  return instance;
}

// A term's digits and its signed table.
struct chain_term {
  signed char digits[256];
  const fe4 *plus;
  const fe4 *minus;
};

struct term_tables {
  fe4 plus[TERM_MULTIPLES];
  fe4 minus[TERM_MULTIPLES];
};

// The largest digit of a term's recoding. A scalar from 2^255 up lies outside the
// contract, and its recoding may lose a carry off the top; it takes the portable digits,
// whose entries the base table's first eight are, so that it meets the portable result
// all the same.
int max_digit(const ge_multi_term &term)
{
  const bool base = term.point == nullptr && term.table == nullptr;
  const bool in_range = (term.scalar[31] & 0x80) == 0;
  return base && in_range ? BASE_MAX_DIGIT : TERM_MAX_DIGIT;
}

IFMA4_TARGET void prepare_table(chain_term *t, term_tables *own, const ge_multi_term &term)
{
  if (term.point == nullptr && term.table == nullptr) {
    t->plus = base_table().plus;
    t->minus = base_table().minus;
    return;
  }
  if (term.point != nullptr) {
    odd_multiples(own->plus, own->minus, TERM_MULTIPLES, from_p3(*term.point));
  } else {
    for (int k = 0; k < TERM_MULTIPLES; ++k) {
      own->plus[k] = from_cached(term.table[k]);
      own->minus[k] = negate_cached(own->plus[k]);
    }
  }
  t->plus = own->plus;
  t->minus = own->minus;
}

// Up to three terms with their digits and tables.
struct prepared_sum {
  chain_term terms[GE_MULTI_TERMS_MAX];
  term_tables own[GE_MULTI_TERMS_MAX];
  int count;
};

// `sibling`, when given, is a sum over the same scalars: a term whose recoding would be
// the same takes its digits.
IFMA4_TARGET void prepare(prepared_sum *sum, const ge_multi_term *given, int count, const ge_multi_term *sibling_terms,
                          const prepared_sum *sibling)
{
  sum->count = count;
  for (int n = 0; n < count; ++n) {
    prepare_table(&sum->terms[n], &sum->own[n], given[n]);
    if (sibling != nullptr && max_digit(sibling_terms[n]) == max_digit(given[n]))
      std::memcpy(sum->terms[n].digits, sibling->terms[n].digits, sizeof(sum->terms[n].digits));
    else
      ge_slide(sum->terms[n].digits, given[n].scalar, max_digit(given[n]));
  }
}

// The sum as an extended point: the identity when every digit is zero.
IFMA4_TARGET fe4 chain(const prepared_sum &sum)
{
  int top = 255;
  for (; top >= 0; --top) {
    bool any = false;
    for (int n = 0; n < sum.count; ++n) any = any || sum.terms[n].digits[top] != 0;
    if (any) break;
  }
  fe4 p = identity();
  for (int i = top; i >= 0; --i) {
    p = dbl(p);
    for (int n = 0; n < sum.count; ++n) {
      const int e = sum.terms[n].digits[i];
      if (e > 0) p = add(p, sum.terms[n].plus[e / 2]);
      if (e < 0) p = add(p, sum.terms[n].minus[-e / 2]);
    }
  }
  return p;
}

IFMA4_TARGET fe4 product(const ge_multi_term *terms, int count)
{
  prepared_sum sum;
  prepare(&sum, terms, count, nullptr, nullptr);
  return chain(sum);
}

}  // namespace

IFMA4_TARGET void multi_product_vartime(ge_p2 *r2, ge_p3 *r3, const ge_multi_term *terms, int count)
{
  const fe4 sum = product(terms, count);
  if (r2 != nullptr) to_p2(r2, sum);
  if (r3 != nullptr) to_p3(r3, sum);
}

IFMA4_TARGET void multi_product_pair_tobytes(unsigned char *s1, unsigned char *s2, const ge_multi_term *terms1,
                                             const ge_multi_term *terms2, int count)
{
  prepared_sum first, second;
  prepare(&first, terms1, count, nullptr, nullptr);
  prepare(&second, terms2, count, terms1, &first);
  encode_pair(s1, s2, chain(first), chain(second));
}

}  // namespace crypto_ifma4

#else  // no IFMA in this build: curve_backend_available never offers it.

namespace crypto_ifma4 {

void multi_product_vartime(ge_p2 *, ge_p3 *, const ge_multi_term *, int)
{
  __builtin_trap();
}

void multi_product_pair_tobytes(unsigned char *, unsigned char *, const ge_multi_term *, const ge_multi_term *, int)
{
  __builtin_trap();
}

}  // namespace crypto_ifma4

#endif
