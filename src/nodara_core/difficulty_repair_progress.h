// The progress line of a repair of drifted cumulative difficulties, logged
// at every height that is a multiple of 100000 while the repair runs.
#pragma once

#include <cstdint>
#include <string>

namespace nodara {

// "<height> / <top height> (<share>%)": the share, to one decimal, of the
// heights from the drift's start to the top that `height` has reached.
std::string difficulty_repair_progress(std::uint64_t height, std::uint64_t drift_start, std::uint64_t top_height);

}  // namespace nodara
