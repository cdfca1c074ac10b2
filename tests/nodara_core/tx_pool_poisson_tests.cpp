// The Poisson delays of Dandelion++ relaying: drawn by inversion, they follow
// the distribution of their mean (frequencies against the probabilities,
// mean and variance), the ends of the unit interval give finite delays, and
// an embargo ends a whole number of seconds after its start.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/random.h"
#include "crypto/random_test_seam.h"
#include "nodara_core/tx_pool_poisson.h"
#include "support/seeded_random.h"

namespace {

double poisson_probability(double mean, std::uint64_t k) {
  return std::exp(static_cast<double>(k) * std::log(mean) - mean - std::lgamma(static_cast<double>(k) + 1));
}

TEST(PoissonDelay, FollowsTheDistributionOfItsMean) {
  std::mt19937_64 rng = test_support::seeded_rng("PoissonDelay.FollowsTheDistributionOfItsMean");
  constexpr std::size_t draws = 200000;
  for (const double mean : {22.0, 39.0}) {
    std::vector<std::size_t> counts(256, 0);
    double sum = 0, sum_sq = 0;
    for (std::size_t i = 0; i < draws; ++i) {
      const std::uint64_t k = nodara::poisson_seconds(mean, rng());
      ASSERT_LT(k, counts.size());
      ++counts[k];
      sum += static_cast<double>(k);
      sum_sq += static_cast<double>(k) * static_cast<double>(k);
    }
    const double sample_mean = sum / draws;
    const double sample_variance = sum_sq / draws - sample_mean * sample_mean;
    EXPECT_NEAR(sample_mean, mean, 0.1) << "mean " << mean;
    EXPECT_NEAR(sample_variance, mean, mean * 0.03) << "mean " << mean;

    // Pearson's statistic over the values expected at least 20 times, the
    // tails pooled into one cell on each side.
    double chi_square = 0;
    std::size_t cells = 0;
    double low_expected = 0, low_seen = 0;
    std::uint64_t k = 0;
    for (; poisson_probability(mean, k) * draws < 20; ++k) {
      low_expected += poisson_probability(mean, k) * draws;
      low_seen += static_cast<double>(counts[k]);
    }
    chi_square += (low_seen - low_expected) * (low_seen - low_expected) / low_expected;
    ++cells;
    double seen_so_far = low_seen, expected_so_far = low_expected;
    for (; poisson_probability(mean, k) * draws >= 20; ++k) {
      const double expected = poisson_probability(mean, k) * draws;
      chi_square += (counts[k] - expected) * (counts[k] - expected) / expected;
      seen_so_far += static_cast<double>(counts[k]);
      expected_so_far += expected;
      ++cells;
    }
    const double high_seen = draws - seen_so_far, high_expected = draws - expected_so_far;
    chi_square += (high_seen - high_expected) * (high_seen - high_expected) / high_expected;
    ++cells;
    // Far beyond the 0.1 % quantile of the chi-square distribution with
    // cells - 1 degrees of freedom (below 2.5 times its mean for these sizes).
    EXPECT_LT(chi_square, 2.5 * static_cast<double>(cells - 1)) << "mean " << mean << ", " << cells << " cells";
  }
}

TEST(PoissonDelay, TheEndsOfTheUnitIntervalGiveFiniteDelays) {
  EXPECT_EQ(nodara::poisson_seconds(22, 0), 0u);
  EXPECT_EQ(nodara::poisson_seconds(39, 0), 0u);
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_GT(nodara::poisson_seconds(39, top), 39u);
  EXPECT_LT(nodara::poisson_seconds(39, top), 120u);
}

// The generator restarted from one seed draws the same value for the embargo
// as for the test, so the end is known exactly: the start's second plus the
// drawn delay, whatever the fraction of a second the start had.
TEST(PoissonDelay, AnEmbargoEndsAWholeNumberOfSecondsAfterItsStart) {
  std::mt19937_64 rng = test_support::seeded_rng("PoissonDelay.AnEmbargoEndsAWholeNumberOfSecondsAfterItsStart");
  const std::int64_t start_second = 1700000000;
  for (const std::int64_t fraction_us : {0, 1, 123456, 500000, 999999}) {
    for (const double mean : {22.0, 39.0}) {
      for (int i = 0; i < 20; ++i) {
        const std::uint64_t seed = rng();
        crypto::random_test_seam::seed_for_test(seed);
        const std::uint64_t delay = nodara::poisson_seconds(mean, crypto::rand<std::uint64_t>());
        crypto::random_test_seam::seed_for_test(seed);
        const std::int64_t end = nodara::poisson_embargo_end(mean, start_second * 1000000 + fraction_us);
        EXPECT_EQ(end, start_second + static_cast<std::int64_t>(delay))
            << "fraction " << fraction_us << " us, mean " << mean << ", seed " << seed;
      }
    }
  }
}

}  // namespace
