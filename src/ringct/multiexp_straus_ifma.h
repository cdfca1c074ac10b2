// Straus's bands on the IFMA curve backend (crypto/crypto_ops_ifma4.h): a band's running
// sum stays in the four lanes of one point through all its doublings and additions, and
// the band's multiples d*P_j are put in the lane form once, before its loop: converted
// from the table where the call has one (its points are the ones summed, whatever the
// terms say), else made on the lanes from the points, as the portable table is made
// (each the previous one plus P_j). The band sums to the same point as the portable
// loop. Variable time, no constant-time claim: public data only (see
// crypto_ops_ifma4.h). Private to the multiexp files.
#pragma once

#include <cstddef>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/multiexp.h"

namespace rct {
namespace multiexp_detail {

// out = the sum over terms start to end-1 of d*P_j for each of their base-16 digits d
// (digits[64*j + k] weighs 16^k), at the digit positions below top (a multiple of 4, in
// bits). table, when not null, holds the cached d*P_j at entry (d-1)*stride + j;
// without it P_j is data[j].point. Callable only where the IFMA backend is available
// (crypto::curve_backend_available).
void straus_band_ifma(ge_sum* out, const std::vector<MultiexpData>& data, const ge_cached* table, std::size_t stride,
                      const unsigned char* digits, std::size_t start, std::size_t end, std::size_t top);

}  // namespace multiexp_detail
}  // namespace rct
