// The block-rate check of the node's idle jobs: whether the blocks of the last
// 90, 60, 30, 20 or 10 minutes are so many or so few, for one block per two
// minutes, that chance alone explains them less than once in 7200 checks.
// Such a rate may mean large hash-rate changes, a partitioned node, an attack
// or a wrong clock; the operator is warned and may have a program run.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace nodara {

// The newest block timestamps looked at.
constexpr std::size_t BLOCK_RATE_TIMESTAMPS = 150;

struct block_rate_alarm {
  std::uint64_t minutes;   // the window
  std::uint64_t blocks;    // seen in it
  std::uint64_t expected;  // for one block per two minutes
};

// Probability that a Poisson variable of mean `expected` lies on the side of
// the mean that `observed` lies on: k = 0..observed when observed <= expected,
// k = observed..3*expected when above, 0 beyond three times the mean.
double block_rate_probability(std::uint64_t expected, std::uint64_t observed);

// Examines the windows from the longest to the shortest and stops at the
// first unlikely one, which it returns (with its warning logged); false when
// every window looks normal. `timestamps` are the newest blocks' timestamps.
bool find_unlikely_block_rate(std::int64_t now, const std::vector<std::uint64_t>& timestamps,
                              block_rate_alarm& alarm);

}  // namespace nodara
