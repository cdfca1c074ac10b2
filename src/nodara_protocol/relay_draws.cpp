#include "nodara_protocol/relay_draws.h"

#include <cmath>
#include <limits>
#include <utility>

#include "checked_mutex.h"
#include "crypto/random.h"

namespace nodara {
namespace ludra {
namespace {

// One fluff epoch in five: a value below FLUFF_EPOCH_BELOW out of FLUFF_EPOCH_RANGE.
constexpr std::uint64_t FLUFF_EPOCH_RANGE = 100;
constexpr std::uint64_t FLUFF_EPOCH_BELOW = 20;

// Epochs and noise gaps: a minimum plus a uniform extension.
constexpr std::chrono::seconds DANDELION_EPOCH_MIN{600};
constexpr std::chrono::seconds NOISE_EPOCH_MIN{300};
constexpr std::chrono::seconds EPOCH_EXTENSION{30};
constexpr std::chrono::seconds NOISE_MIN_INTERVAL{10};
constexpr std::chrono::seconds NOISE_EXTENSION{5};
// Mean fluff delays in 250 ms units: incoming peers wait twice as long.
constexpr double FLUFF_MEAN_UNITS_INCOMING = 20;
constexpr double FLUFF_MEAN_UNITS_OUTGOING = 10;

lattis::checked_mutex g_source_lock;
std::function<std::uint64_t()> g_test_source LATTIS_GUARDED_BY(g_source_lock);

std::uint64_t next_uniform() {
  {
    lattis::scoped_lock lock(g_source_lock);
    if (g_test_source) return g_test_source();
  }
  return crypto::rand<std::uint64_t>();
}

}  // namespace

std::uint64_t draw_uniform_inclusive(std::uint64_t max) {
  if (max == std::numeric_limits<std::uint64_t>::max()) return next_uniform();
  const std::uint64_t range = max + 1;
  // Values at or above `limit` would make the low residues likelier.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
  for (;;) {
    const std::uint64_t value = next_uniform();
    if (value < limit) return value % range;
  }
}

bool draw_fluff_epoch() { return draw_uniform_inclusive(FLUFF_EPOCH_RANGE - 1) < FLUFF_EPOCH_BELOW; }

std::chrono::nanoseconds draw_interval(std::chrono::seconds minimum, std::chrono::seconds extension) {
  const auto extra = std::chrono::duration_cast<std::chrono::nanoseconds>(extension).count();
  return std::chrono::nanoseconds(minimum) +
         std::chrono::nanoseconds(static_cast<std::int64_t>(draw_uniform_inclusive(static_cast<std::uint64_t>(extra))));
}

std::uint32_t draw_poisson(double mean) {
  const double floor = std::exp(-mean);
  double product = 1.0;
  std::uint32_t count = 0;
  for (;;) {
    // 53 random bits, shifted to (0, 1] so that the product never becomes 0.
    const double uniform = static_cast<double>((next_uniform() >> 11) + 1) * 0x1.0p-53;
    product *= uniform;
    if (product <= floor) return count;
    ++count;
  }
}

std::chrono::nanoseconds draw_epoch_length(bool noise_zone) {
  return draw_interval(noise_zone ? NOISE_EPOCH_MIN : DANDELION_EPOCH_MIN, EPOCH_EXTENSION);
}

std::chrono::nanoseconds draw_noise_interval() { return draw_interval(NOISE_MIN_INTERVAL, NOISE_EXTENSION); }

std::uint32_t draw_fluff_delay_units(bool incoming) {
  return draw_poisson(incoming ? FLUFF_MEAN_UNITS_INCOMING : FLUFF_MEAN_UNITS_OUTGOING);
}

namespace relay_draws_test_seam {
scoped_source::scoped_source(std::function<std::uint64_t()> source) {
  lattis::scoped_lock lock(g_source_lock);
  g_test_source = std::move(source);
}
scoped_source::~scoped_source() {
  lattis::scoped_lock lock(g_source_lock);
  g_test_source = nullptr;
}
}  // namespace relay_draws_test_seam

}  // namespace ludra
}  // namespace nodara
