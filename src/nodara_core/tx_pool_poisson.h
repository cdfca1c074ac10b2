// The random delays of Dandelion++ relaying: a transaction to be forwarded or
// in the stem phase waits a whole number of seconds drawn from a Poisson
// distribution before it may travel on, so that its timing does not betray
// which node it came from.
#pragma once

#include <cstdint>

namespace nodara {

// The mean embargo of a transaction in the stem phase, in seconds (taken by
// both the pool's admission and its relay).
constexpr double STEM_EMBARGO_MEAN = 39;

// The Poisson quantile of mean `mean` at the point of [0, 1) that the top 53
// bits of `uniform` select (inversion of the cumulative distribution).
std::uint64_t poisson_seconds(double mean, std::uint64_t uniform);

// The end of an embargo of mean `mean` seconds that starts at `now_us`
// (microseconds), in whole seconds, drawn from the process random generator.
std::int64_t poisson_embargo_end(double mean, std::int64_t now_us);

}  // namespace nodara
