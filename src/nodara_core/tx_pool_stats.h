// The figures of the pool's statistics that are computed from the entries'
// weights and ages: the median weight and the age histogram.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace nodara {

// The median of the weights (sorted in place): 0 for none; for an even count
// the mean of the two middle ones rounded down, computed without overflow.
std::uint32_t median_weight(std::vector<std::uint32_t>& weights);

struct age_bucket {
  std::uint32_t txs = 0;
  std::uint64_t bytes = 0;
};

struct age_histogram {
  std::uint64_t histo_98pc = 0;  // the age from which the oldest 2 % start; 0 for fewer than 50 entries
  std::vector<age_bucket> bins;
};

// The histogram of `ages` (age in seconds to the entries of that age) over
// `txs_total` entries (at least 2), `oldest` being the earliest receive time.
// From 50 entries on: 10 bins, the last holding the oldest 2 %, the others
// spreading the younger ones. Below: one bin per entry (at most 10) spread
// over now - oldest.
age_histogram build_age_histogram(const std::map<std::uint64_t, age_bucket>& ages, std::uint32_t txs_total,
                                  std::uint64_t now, std::uint64_t oldest);

}  // namespace nodara
