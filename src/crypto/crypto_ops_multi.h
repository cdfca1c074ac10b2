// The variable-time sums of two or three scalar products (crypto_ops.h: the
// ge_double_scalarmult_* and ge_triple_scalarmult_* operations) as one operation over a
// list of terms, so that each curve backend implements it once. Public inputs only.
#pragma once

#include "crypto/crypto_ops.h"

// One term: a scalar below 2^255 and its point, given as a point (the product makes its
// odd multiples), as a caller's table of its odd multiples (ge_dsm_precomp), or as
// neither: the base point, whose table is read-only data.
struct ge_multi_term {
  const unsigned char *scalar;
  const ge_p3 *point;
  const ge_cached *table;
};

// The most terms any of the public operations has.
constexpr int GE_MULTI_TERMS_MAX = 3;

// The largest digit of the recoding every backend gives a term whose table holds
// P, 3P, ..., 15P (ge_dsm_precomp's eight entries).
constexpr int GE_MULTI_TABLE_DIGIT = 15;

// Sliding-window recoding: sum r[i] 2^i = a for every a below 2^255, with odd digits of
// magnitude at most max_digit (2^k - 1, from 15 to 127) and at least k zeros after
// every non-zero digit. From 2^255 up the digits may lose a carry off the top, and
// then how much they lose depends on max_digit.
void ge_slide(signed char r[256], const unsigned char *a, int max_digit);
