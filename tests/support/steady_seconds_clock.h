// The node's test clock driven in seconds of the steady clock since its
// epoch, for tests that replay readings of the throttle (which counts in such
// seconds). One at a time, as every test clock.
#pragma once

#include <chrono>

#include "clock_seam.h"

namespace test_support {

class steady_seconds_clock : public lattis::scoped_test_clock {
 public:
  explicit steady_seconds_clock(double start) { set(start); }

  void set(double seconds) {
    set_steady(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))));
  }
  void advance(double seconds) {
    using std::chrono::duration;
    scoped_test_clock::advance(std::chrono::duration_cast<std::chrono::nanoseconds>(duration<double>(seconds)));
  }
  double get() const { return lattis::steady_seconds(); }
};

}  // namespace test_support
