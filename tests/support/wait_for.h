// Waiting for something another thread or process brings about, with a
// deadline a loaded machine cannot outrun.
#pragma once

#include <chrono>
#include <thread>

#include "support/patience.h"

namespace test_support {

// True once `done()` is; false when the deadline passed first.
template <typename Condition>
bool wait_for(Condition done, std::chrono::seconds deadline = PATIENCE) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
