/*
 * Sums one band of terms by Straus's method. A table of the multiples 1 to 15 of each point is
 * built first, from ready cached points or from the terms themselves, and both builders fill the
 * same layout. The band loop then walks the base-16 digits from the highest position down,
 * doubling the shared sum four times between positions and adding one table entry per nonzero
 * digit. A build without IFMA keeps the same entry point but traps.
 */
#include "ringct/multiexp_straus_ifma.h"

#include <memory>

#include "crypto/crypto_ops_ifma4.h"

namespace rct {
namespace multiexp_detail {

#if KAVREL_HAVE_IFMA4

namespace {

constexpr std::size_t MULTIPLES = 15;
constexpr std::size_t DIGITS = 64;

// Entry (d-1)*count + j of `entries` becomes the table's d*P_{start+j}.
IFMA4_TARGET void multiples_from_table(crypto_ifma4::fe4* entries, const ge_cached* table, std::size_t stride,
                                       std::size_t start, std::size_t count) {
  using namespace crypto_ifma4;
  for (std::size_t d = 0; d < MULTIPLES; ++d)
    for (std::size_t j = 0; j < count; ++j) entries[d * count + j] = from_cached(table[d * stride + start + j]);
}

// The same entries made from the points: P, then each next multiple the previous one
// plus P.
IFMA4_TARGET void multiples_from_points(crypto_ifma4::fe4* entries, const std::vector<MultiexpData>& data,
                                        std::size_t start, std::size_t count) {
  using namespace crypto_ifma4;
  const fe4 factors = cached_factors();
  for (std::size_t j = 0; j < count; ++j) {
    const fe4 point = from_p3(data[start + j].point);
    const fe4 cached = to_cached(point, factors);
    entries[j] = cached;
    fe4 multiple = point;
    // multiple stays in point form because the next addition needs it, while each row stores the
    // cached form: d = 1 stores 2P in row 1, d = 14 stores 15P.
    for (std::size_t d = 1; d < MULTIPLES; ++d) {
      multiple = add(multiple, cached);
      entries[d * count + j] = to_cached(multiple, factors);
    }
  }
}

}  // namespace

IFMA4_TARGET void straus_band_ifma(ge_sum* out, const std::vector<MultiexpData>& data, const ge_cached* table,
                                   std::size_t stride, const unsigned char* digits, std::size_t start, std::size_t end,
                                   std::size_t top) {
  using namespace crypto_ifma4;
  const std::size_t count = end - start;
  const std::unique_ptr<fe4[]> entries(new fe4[MULTIPLES * count]);
  if (table != nullptr)
    multiples_from_table(entries.get(), table, stride, start, count);
  else
    multiples_from_points(entries.get(), data, start, count);

  fe4 sum = identity();
  // p is unsigned, so the test p >= 4 stops the loop before p - 4 could wrap. A top of 8 visits
  // positions 1 and 0; a top of 0 leaves the identity.
  for (std::size_t p = top; p >= 4; p -= 4) {
    // Skipped on the first pass, where the sum is still the identity. Digits 2 at position 1 and 3
    // at position 0 give 16*2P + 3P = 35P.
    if (p != top) sum = dbl(dbl(dbl(dbl(sum))));
    const std::size_t position = (p - 4) / 4;
    for (std::size_t j = 0; j < count; ++j) {
      const unsigned d = digits[(start + j) * DIGITS + position];
      // Digit 0 has no row and must be skipped, or d - 1 would wrap; digit 5 reads row 4.
      if (d != 0) sum = add(sum, entries[(d - 1) * count + j]);
    }
  }
  ge_p3 r;
  to_p3(&r, sum);
  ge_sum_from_p3(out, &r);
}

#else  // no IFMA in this build: curve_backend_available never offers it.

void straus_band_ifma(ge_sum*, const std::vector<MultiexpData>&, const ge_cached*, std::size_t, const unsigned char*,
                      std::size_t, std::size_t, std::size_t) {
  __builtin_trap();
}

#endif

}  // namespace multiexp_detail
}  // namespace rct
