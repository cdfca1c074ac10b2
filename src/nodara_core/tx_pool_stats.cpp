#include "nodara_core/tx_pool_stats.h"

#include <algorithm>

namespace nodara {

std::uint32_t median_weight(std::vector<std::uint32_t>& weights) {
  if (weights.empty()) return 0;
  std::sort(weights.begin(), weights.end());
  const std::size_t n = weights.size();
  if (n % 2 == 1) return weights[n / 2];
  const std::uint32_t a = weights[n / 2 - 1], b = weights[n / 2];
  return a / 2 + b / 2 + (a & b & 1);
}

age_histogram build_age_histogram(const std::map<std::uint64_t, age_bucket>& ages, std::uint32_t txs_total,
                                  std::uint64_t now, std::uint64_t oldest) {
  age_histogram histogram;
  if (ages.empty()) return histogram;
  const auto end = static_cast<std::uint64_t>(txs_total * 0.02);
  std::uint64_t factor;
  std::uint64_t delta;
  auto boundary = ages.end();  // ages from here on go to the last bin
  if (end >= 1) {
    boundary = std::prev(ages.end());
    std::uint64_t counted = boundary->second.txs;
    while (counted < end && boundary != ages.begin()) {
      --boundary;
      counted += boundary->second.txs;
    }
    histogram.histo_98pc = boundary->first;
    factor = 9;
    delta = boundary->first;
    histogram.bins.resize(10);
  } else {
    factor = std::min<std::uint64_t>(txs_total, 10);
    delta = now - oldest;
    histogram.bins.resize(factor);
  }
  if (delta == 0) delta = 1;
  // An entry received after `now` (the clock set back) has an age that wraps
  // around; its bin index would lie past the histogram. Such entries count
  // in the last bin, the oldest, like every age beyond the spread.
  const std::size_t last = histogram.bins.size() - 1;
  for (auto it = ages.begin(); it != boundary; ++it) {
    const std::uint64_t index = (it->first * factor - 1) / delta;
    age_bucket& bin = histogram.bins[std::min<std::uint64_t>(index, last)];
    bin.txs += it->second.txs;
    bin.bytes += it->second.bytes;
  }
  for (auto it = boundary; it != ages.end(); ++it) {
    age_bucket& bin = histogram.bins[factor];
    bin.txs += it->second.txs;
    bin.bytes += it->second.bytes;
  }
  return histogram;
}

}  // namespace nodara
