// The local clock of the chain's rules (block timestamps, unlock times,
// template timestamps, the age of the chain at start-up): seconds since the
// epoch.
#pragma once

#include <chrono>
#include <cstdint>

namespace nodara {

std::uint64_t chain_clock_now();

// Whole milliseconds on the steady clock since `start`, for the timings the
// chain logs.
inline std::uint64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Test-only seam: the clock's answer comes from `clock` while it is set; null
// restores the system clock. Production never sets it.
using chain_clock_for_tests = std::uint64_t (*)();
void set_chain_clock_for_tests(chain_clock_for_tests clock);

}  // namespace nodara
