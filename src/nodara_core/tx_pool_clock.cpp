/*
 * Reads the time from the test clock while one is set, else from the system clock.
 */
#include "nodara_core/tx_pool_clock.h"

#include <atomic>
#include <chrono>

namespace nodara {

namespace {
std::atomic<pool_clock_for_tests> test_clock{nullptr};
}

std::int64_t pool_clock_now_us() {
  // Loaded once, so a reset to null cannot fall between the check and the call.
  if (const pool_clock_for_tests clock = test_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void set_pool_clock_for_tests(pool_clock_for_tests clock) { test_clock = clock; }

}  // namespace nodara
