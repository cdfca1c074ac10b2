#include "ringct/multiexp_straus_ifma.h"

#include <memory>

#include "crypto/crypto_ops_ifma4.h"

namespace rct {
namespace multiexp_detail {

#if KAVREL_HAVE_IFMA4

namespace {

constexpr std::size_t MULTIPLES = 15;
constexpr std::size_t DIGITS = 64;

}  // namespace

IFMA4_TARGET void straus_band_ifma(ge_sum* out, const ge_cached* table, std::size_t stride,
                                   const unsigned char* digits, std::size_t start, std::size_t end, std::size_t top) {
  using namespace crypto_ifma4;
  const std::size_t count = end - start;
  const std::unique_ptr<fe4[]> entries(new fe4[MULTIPLES * count]);
  for (std::size_t d = 0; d < MULTIPLES; ++d)
    for (std::size_t j = 0; j < count; ++j) entries[d * count + j] = from_cached(table[d * stride + start + j]);

  fe4 sum = identity();
  for (std::size_t p = top; p >= 4; p -= 4) {
    if (p != top) sum = dbl(dbl(dbl(dbl(sum))));
    const std::size_t position = (p - 4) / 4;
    for (std::size_t j = 0; j < count; ++j) {
      const unsigned d = digits[(start + j) * DIGITS + position];
      if (d != 0) sum = add(sum, entries[(d - 1) * count + j]);
    }
  }
  ge_p3 r;
  to_p3(&r, sum);
  ge_sum_from_p3(out, &r);
}

#else  // no IFMA in this build: curve_backend_available never offers it.

void straus_band_ifma(ge_sum*, const ge_cached*, std::size_t, const unsigned char*, std::size_t, std::size_t,
                      std::size_t) {
  __builtin_trap();
}

#endif

}  // namespace multiexp_detail
}  // namespace rct
