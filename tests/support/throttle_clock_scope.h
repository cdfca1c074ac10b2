// The clock of every network throttle held at a time the test sets, while a
// scope lives. One scope at a time.
#pragma once

#include "network_throttle.h"

namespace test_support {

class throttle_clock_scope {
 public:
  explicit throttle_clock_scope(double start) {
    s_now = start;
    lattis::net_utils::set_throttle_clock_for_tests(now);
  }
  ~throttle_clock_scope() { lattis::net_utils::set_throttle_clock_for_tests(nullptr); }
  throttle_clock_scope(const throttle_clock_scope&) = delete;
  throttle_clock_scope& operator=(const throttle_clock_scope&) = delete;

  void set(double t) { s_now = t; }
  void advance(double seconds) { s_now += seconds; }
  double get() const { return s_now; }

 private:
  static double now() { return s_now; }
  inline static double s_now = 0;
};

}  // namespace test_support
