/*
 * Counts the given timestamps in each trailing window and judges the count against a Poisson
 * distribution whose mean is the window length divided by the expected block time. The search
 * passes both counts to the probability function, which sums the tail on the observed side, and
 * the first tail under the threshold ends the search. No state is kept between calls.
 */
#include "nodara_core/block_rate_check.h"

#include <cmath>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// The block time the check expects; fixed here, whatever the chain's
// difficulty target.
constexpr std::uint64_t EXPECTED_BLOCK_SECONDS = 120;
// The longest window expects 45 blocks, so sums reach k = 135; from 171 on the factorial overflows
// a double, which bounds how long a window can be.
constexpr std::int64_t WINDOWS_SECONDS[] = {5400, 3600, 1800, 1200, 600};
constexpr double UNLIKELY = 1.0 / 7200;  // by chance once in 7200 checks

double factorial(std::uint64_t n) {
  double f = 1.0;
  for (std::uint64_t i = 2; i <= n; ++i) f *= static_cast<double>(i);
  return f;
}

double poisson(double mean, std::uint64_t k) {
  return std::pow(mean, static_cast<double>(k)) / (factorial(k) * std::exp(mean));
}

}  // namespace

double block_rate_probability(std::uint64_t expected, std::uint64_t observed) {
  const double mean = static_cast<double>(expected);
  double p = 0.0;
  if (observed <= expected) {
    for (std::uint64_t k = 0; k <= observed; ++k) p += poisson(mean, k);
  } else if (observed <= 3 * expected) {
    for (std::uint64_t k = observed; k <= 3 * expected; ++k) p += poisson(mean, k);
  }
  return p;
}

bool find_unlikely_block_rate(std::int64_t now, const std::vector<std::uint64_t>& timestamps,
                              block_rate_alarm& alarm) {
  for (const std::int64_t seconds : WINDOWS_SECONDS) {
    const std::uint64_t expected = static_cast<std::uint64_t>(seconds) / EXPECTED_BLOCK_SECONDS;
    std::uint64_t blocks = 0;
    // There is no upper bound, so a timestamp later than now counts in every window.
    for (const std::uint64_t t : timestamps)
      if (static_cast<std::int64_t>(t) >= now - seconds) ++blocks;
    // With 5 blocks expected, zero blocks still give e^-5, about 0.0067, so the 10-minute window
    // alarms only on a surplus: 15 blocks give about 0.000157, just above 1/7200, and 16 give 0.
    const double p = block_rate_probability(expected, blocks);
    const std::uint64_t minutes = static_cast<std::uint64_t>(seconds) / 60;
    MDEBUG("blocks in the last " << minutes << " minutes: " << blocks << " (probability " << p << ")");
    // Written so that a probability that is not a number alarms too.
    if (!(p >= UNLIKELY)) {
      MWARNING("There were " << blocks << (blocks == BLOCK_RATE_TIMESTAMPS ? " or more" : "")
                             << " blocks in the last " << minutes
                             << " minutes, there might be large hash rate changes, or we might be partitioned, cut "
                                "off from the Kavrel network or under attack, or your computer's time is off. Or it "
                                "could be just sheer bad luck.");
      alarm = {minutes, blocks, expected};
      return true;
    }
  }
  return false;
}

}  // namespace nodara
