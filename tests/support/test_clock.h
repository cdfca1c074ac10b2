// Helpers for the node's one test clock (lattis::scoped_test_clock).
#pragma once

#include <chrono>
#include <cstdint>

#include "clock_seam.h"

namespace test_support {

// The wall time `seconds` after the epoch.
inline std::chrono::system_clock::time_point wall_at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The wall clock's reading in whole seconds, as the chain reads it.
inline std::uint64_t wall_seconds() { return static_cast<std::uint64_t>(lattis::wall_time_t()); }

}  // namespace test_support
