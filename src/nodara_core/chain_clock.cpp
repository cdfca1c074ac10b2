/*
 * Gives the time as whole seconds from the system clock, or from a test's function while the
 * shared atomic pointer holds one.
 */
#include "nodara_core/chain_clock.h"

#include <atomic>
#include <ctime>

namespace nodara {

namespace {
std::atomic<chain_clock_for_tests> test_clock{nullptr};
}

std::uint64_t chain_clock_now() {
  if (const chain_clock_for_tests clock = test_clock.load()) return clock();
  return static_cast<std::uint64_t>(std::time(nullptr));
}

void set_chain_clock_for_tests(chain_clock_for_tests clock) { test_clock = clock; }

}  // namespace nodara
