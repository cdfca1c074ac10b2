// Tables of points that serve many additions (the multi-exponentiation's precomputed
// multiples and per-term points): stored with Z = 1, each addition against them skips
// one field product. Converting a table costs one inversion per run of points plus
// three products per point, repaid after a few additions per entry.
// (crypto_ops_sum.cpp, beside the running sums they feed.)
#pragma once

#include <cstddef>

#include "crypto/crypto_ops.h"

// Rewrites count cached points in place as the same points with Z = 1, using one field
// inversion for each run of up to 256 points (the product of the run's Z is inverted
// once and each point's inverse recovered from the partial products). Every point of
// the curve has Z != 0 in any form the ge_* operations produce. Constant time.
void ge_cached_normalize(ge_cached *points, std::size_t count);

// r += q for a q whose Z is one (as ge_cached_normalize leaves it): the mixed addition,
// one product fewer than ge_sum_add.
void ge_sum_madd(ge_sum *r, const ge_cached *q);
