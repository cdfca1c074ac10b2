// The random draws of the transaction relay: how long an epoch lasts, whether
// it fluffs, how long a fluff queue waits and when a covert channel sends its
// next packet. Each draw takes its uniform 64-bit values from one source, the
// cryptographic generator in production; tests install a source of their own
// to replay a sequence or to count values (relay_draws_test_seam).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace nodara {
namespace ludra {

// A uniform integer from 0 to `max`, both ends included, by rejection so
// that no value is favoured.
std::uint64_t draw_uniform_inclusive(std::uint64_t max);

// True for a fluff epoch: a value uniform over 0 to 99 below 20 (one epoch
// in five fluffs).
bool draw_fluff_epoch();

// `minimum` plus a uniform whole number of nanoseconds from 0 to `extension`
// inclusive: the length of an epoch, the gap between two noise packets.
std::chrono::nanoseconds draw_interval(std::chrono::seconds minimum, std::chrono::seconds extension);

// A Poisson-distributed count with the given mean (the fluff delay in
// 250 ms units), by multiplying uniform values in (0, 1] until the product
// falls to e^-mean or below; exact for the small means the relay uses.
std::uint32_t draw_poisson(double mean);

// The relay's own draws, with its constants.
// An epoch: 600 to 630 s on a Dandelion++ zone, 300 to 330 s on a noise zone.
std::chrono::nanoseconds draw_epoch_length(bool noise_zone);
// The gap between two packets of a covert channel: 10 to 15 s.
std::chrono::nanoseconds draw_noise_interval();
// A fluff queue's delay in 250 ms units: Poisson with mean 20 towards a peer
// that connected to us, 10 towards one we connected to.
std::uint32_t draw_fluff_delay_units(bool incoming);

namespace relay_draws_test_seam {
// Replaces the uniform 64-bit source of every relay draw for its lifetime.
class scoped_source {
 public:
  explicit scoped_source(std::function<std::uint64_t()> source);
  ~scoped_source();
  scoped_source(const scoped_source&) = delete;
  scoped_source& operator=(const scoped_source&) = delete;
};
}  // namespace relay_draws_test_seam

}  // namespace ludra
}  // namespace nodara
