// The clock of the store's timing statistics: whole milliseconds of the
// monotonic clock, each reading truncated before differences are taken.
#pragma once

#include <chrono>
#include <cstdint>

namespace nodara {

inline std::uint64_t db_clock_ms() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(ns.count()) / 1000000;
}

}  // namespace nodara
