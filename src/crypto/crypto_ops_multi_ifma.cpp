// The variable-time sums of two or three scalar products (crypto_ops_multi_terms.h) on the
// IFMA backend: one point's coordinates side by side (crypto_ops_ifma4.h) through the
// whole chain of doublings and additions, converted from and to the portable forms only
// at its ends. The recoding is the portable one; the base point's table holds its odd
// multiples up to 127G (digits up to 127, about one addition every nine bits instead of
// every six), the other terms' up to 15P as the portable tables do. The chain meets the
// same point as the portable one, so every encoding is the same.
//
// Public data only: variable time, no constant-time claim (crypto_ops_ifma4.h).
#include "crypto/crypto_ops_ifma4.h"
#include "crypto/crypto_ops_multi_terms.h"

#if KAVREL_HAVE_IFMA4

#include <cstring>

#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_wide.h"

namespace crypto_ifma4 {
namespace {

using crypto_wide::fe51;
using crypto_wide::wide;

constexpr int TERM_MULTIPLES = 8;   // P, 3P, ..., 15P
constexpr int TERM_MAX_DIGIT = 15;
constexpr int BASE_MULTIPLES = 64;  // G, 3G, ..., 127G
constexpr int BASE_MAX_DIGIT = 127;

// A ten-limb element as five radix-2^51 limbs in [0, 2^51) (limb 1 a few units more):
// its packed limbs lie within +-2^52 (sums of up to three products), so adding 4p makes
// them positive and floor carries bring them into range.
void to_limbs(std::uint64_t out[5], const fe f)
{
  const fe51 w = crypto_wide::pack(f);
  const fe51 r = crypto_wide::carry_wide(wide(w.v[0]) + FOUR_P_LOW, wide(w.v[1]) + FOUR_P, wide(w.v[2]) + FOUR_P,
                                         wide(w.v[3]) + FOUR_P, wide(w.v[4]) + FOUR_P);
  for (int k = 0; k < 5; ++k) out[k] = static_cast<std::uint64_t>(r.v[k]);
}

// Four elements into the lanes, lane j from element j.
IFMA4_TARGET fe4 gather(const fe e0, const fe e1, const fe e2, const fe e3)
{
  alignas(32) std::uint64_t limbs[4][5];
  to_limbs(limbs[0], e0);
  to_limbs(limbs[1], e1);
  to_limbs(limbs[2], e2);
  to_limbs(limbs[3], e3);
  fe4 r;
  for (int k = 0; k < 5; ++k)
    r.l[k] = _mm256_set_epi64x(static_cast<long long>(limbs[3][k]), static_cast<long long>(limbs[2][k]),
                               static_cast<long long>(limbs[1][k]), static_cast<long long>(limbs[0][k]));
  return r;
}

// Lane j back to ten limbs; the lanes hold reduced limbs, below 2^52.
IFMA4_TARGET void lane_to_fe(fe out, const fe4 &a, int j)
{
  alignas(32) std::uint64_t limb[4];
  fe51 w;
  for (int k = 0; k < 5; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(limb), a.l[k]);
    w.v[k] = static_cast<std::int64_t>(limb[j]);
  }
  crypto_wide::unpack(out, w);
}

IFMA4_TARGET fe4 extended(const ge_p3 &p)
{
  return gather(p.X, p.Y, p.Z, p.T);
}

IFMA4_INLINE fe4 constant4(std::uint64_t l0, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3)
{
  fe4 r;
  r.l[0] = _mm256_set_epi64x(static_cast<long long>(l3), static_cast<long long>(l2), static_cast<long long>(l1),
                             static_cast<long long>(l0));
  for (int k = 1; k < 5; ++k) r.l[k] = _mm256_setzero_si256();
  return r;
}

IFMA4_INLINE fe4 identity()
{
  return constant4(0, 1, 1, 0);
}

// (1, 1, 2, 2d): the factors that turn (Y-X, Y+X, Z, T) into the cached form.
IFMA4_TARGET fe4 cached_factors()
{
  fe one, two;
  fe_1(one);
  fe_add(two, one, one);
  return gather(one, one, two, fe_d2);
}

// A caller's table entry (Y+X, Y-X, Z, 2dT) in the lane order, Z doubled.
IFMA4_TARGET fe4 cached(const ge_cached &q)
{
  const fe4 loaded = gather(q.YminusX, q.YplusX, q.Z, q.T2d);
  return carry(add_in(LANE2, loaded, loaded));
}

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
      odd_multiples(plus, minus, BASE_MULTIPLES, extended(g));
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

IFMA4_TARGET void prepare(chain_term *t, term_tables *own, const ge_multi_term &term)
{
  if (term.point == nullptr && term.table == nullptr) {
    // A scalar from 2^255 up lies outside the contract, and its recoding may lose a carry
    // off the top; it takes the portable digits, whose entries the table's first eight
    // are, so that it meets the portable result all the same.
    const bool in_range = (term.scalar[31] & 0x80) == 0;
    ge_slide(t->digits, term.scalar, in_range ? BASE_MAX_DIGIT : TERM_MAX_DIGIT);
    t->plus = base_table().plus;
    t->minus = base_table().minus;
    return;
  }
  ge_slide(t->digits, term.scalar, TERM_MAX_DIGIT);
  if (term.point != nullptr) {
    odd_multiples(own->plus, own->minus, TERM_MULTIPLES, extended(*term.point));
  } else {
    for (int k = 0; k < TERM_MULTIPLES; ++k) {
      own->plus[k] = cached(term.table[k]);
      own->minus[k] = negate_cached(own->plus[k]);
    }
  }
  t->plus = own->plus;
  t->minus = own->minus;
}

// The sum as an extended point; false when every digit is zero (the identity, nothing
// computed).
IFMA4_TARGET bool chain(fe4 *result, const ge_multi_term *given, int count)
{
  chain_term terms[3];
  term_tables own[3];
  for (int n = 0; n < count; ++n) prepare(&terms[n], &own[n], given[n]);
  int top = 255;
  for (; top >= 0; --top) {
    bool any = false;
    for (int n = 0; n < count; ++n) any = any || terms[n].digits[top] != 0;
    if (any) break;
  }
  if (top < 0) return false;

  fe4 p = identity();
  for (int i = top; i >= 0; --i) {
    p = dbl(p);
    for (int n = 0; n < count; ++n) {
      const int e = terms[n].digits[i];
      if (e > 0) p = add(p, terms[n].plus[e / 2]);
      if (e < 0) p = add(p, terms[n].minus[-e / 2]);
    }
  }
  *result = p;
  return true;
}

}  // namespace
}  // namespace crypto_ifma4

using namespace crypto_ifma4;

namespace {

// The sum into the first `count` coordinates of an output form, lane j into coordinate j.
IFMA4_TARGET void product(fe *const coordinates[4], int count, const ge_multi_term *terms, int term_count)
{
  fe4 p;
  if (!chain(&p, terms, term_count)) p = identity();
  for (int j = 0; j < count; ++j) lane_to_fe(*coordinates[j], p, j);
}

}  // namespace

void ge_multi_product_ifma_p2(ge_p2 *r, const ge_multi_term *terms, int count)
{
  fe *const coordinates[4] = {&r->X, &r->Y, &r->Z, nullptr};
  product(coordinates, 3, terms, count);
}

void ge_multi_product_ifma_p3(ge_p3 *r, const ge_multi_term *terms, int count)
{
  fe *const coordinates[4] = {&r->X, &r->Y, &r->Z, &r->T};
  product(coordinates, 4, terms, count);
}

#else  // no IFMA in this build: curve_backend_available never offers it.

void ge_multi_product_ifma_p2(ge_p2 *, const ge_multi_term *, int)
{
  __builtin_trap();
}

void ge_multi_product_ifma_p3(ge_p3 *, const ge_multi_term *, int)
{
  __builtin_trap();
}

#endif
