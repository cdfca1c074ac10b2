// The terms of a variable-time sum of two or three scalar products (crypto_ops.h), as the
// public ge_*_vartime functions hand them to whichever curve backend computes the sum
// (curve_backend.h): each backend builds the tables and digits it needs from these, and
// every backend returns the same point. Public data only.
#pragma once

#include "crypto/crypto_ops.h"

// One term s*P: exactly one of point and table is set, or neither for the base point G.
struct ge_multi_term {
  const unsigned char *scalar;  // below 2^255
  const ge_p3 *point;           // P, or
  const ge_cached *table;       // its odd multiples P, 3P, ..., 15P (ge_dsm_precomp)
};

// Sliding-window recoding of a scalar below 2^255: sum r[i] 2^i = a with every digit odd
// or zero and of magnitude at most max_digit (2^k - 1, from 15 to 127).
void ge_slide(signed char r[256], const unsigned char *a, int max_digit);

// The sums on the IFMA backend (crypto_ops_multi_ifma.cpp), 1 to 3 terms; callable only
// where that backend is available (curve_backend_available).
void ge_multi_product_ifma_p2(ge_p2 *r, const ge_multi_term *terms, int count);
void ge_multi_product_ifma_p3(ge_p3 *r, const ge_multi_term *terms, int count);
// Two sums over the same scalars (terms1[n].scalar and terms2[n].scalar equal), as
// encodings.
void ge_multi_product_pair_ifma_tobytes(unsigned char *s1, unsigned char *s2, const ge_multi_term *terms1,
                                        const ge_multi_term *terms2, int count);
