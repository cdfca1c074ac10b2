#include "nodara_core/tx_pool_poisson.h"

#include <cmath>

#include "crypto/random.h"

namespace nodara {

std::uint64_t poisson_seconds(double mean, std::uint64_t uniform) {
  const double u = static_cast<double>(uniform >> 11) * 0x1.0p-53;
  std::uint64_t k = 0;
  double p = std::exp(-mean);
  double cumulative = p;
  while (u >= cumulative) {
    ++k;
    p *= mean / static_cast<double>(k);
    // Rounding may keep the sum just below a u close to 1; once the terms no
    // longer move it, the distribution's tail ends here.
    const double next = cumulative + p;
    if (next == cumulative) break;
    cumulative = next;
  }
  return k;
}

std::int64_t poisson_embargo_end(double mean, std::int64_t now_us) {
  const std::uint64_t delay = poisson_seconds(mean, crypto::rand<std::uint64_t>());
  return (now_us + static_cast<std::int64_t>(delay) * 1000000) / 1000000;
}

}  // namespace nodara
