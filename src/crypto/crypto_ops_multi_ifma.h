// The variable-time sums of products (crypto_ops_multi.h) on the IFMA curve backend
// (crypto_ops_multi_ifma.cpp). Public inputs only; callable only where that backend is
// available (curve_backend_available): a build for another processor traps.
#pragma once

#include "crypto/crypto_ops_multi.h"

namespace crypto_ifma4 {

// As ge_multi_term's sum, written to whichever of r2 and r3 is not null; count from 1
// to GE_MULTI_TERMS_MAX.
void multi_product_vartime(ge_p2 *r2, ge_p3 *r3, const ge_multi_term *terms, int count);

// Two sums over the same scalars (terms1[n].scalar and terms2[n].scalar equal), as
// encodings.
void multi_product_pair_tobytes(unsigned char *s1, unsigned char *s2, const ge_multi_term *terms1,
                                const ge_multi_term *terms2, int count);

}  // namespace crypto_ifma4
