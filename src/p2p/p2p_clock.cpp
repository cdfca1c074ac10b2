/*
 * The time source is one atomic function pointer, loaded once per call so a concurrent reset
 * cannot null it between test and call.
 */
#include "p2p/p2p_clock.h"

#include <atomic>

namespace nodetool {

namespace {
std::atomic<p2p_clock_for_tests> test_clock{nullptr};
}

std::time_t p2p_clock_now() {
  if (const p2p_clock_for_tests clock = test_clock.load()) return clock();
  return std::time(nullptr);
}

void set_p2p_clock_for_tests(p2p_clock_for_tests clock) { test_clock = clock; }

}  // namespace nodetool
