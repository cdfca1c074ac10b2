// An asio timer on the node's steady clock (clock_seam.h), for every network
// timeout. In production it waits exactly as boost::asio::steady_timer does.
// While a test clock is active, asio never sleeps longer than
// TEST_CLOCK_POLL before it reads the clock again, so a timer fires soon
// after the test advances the clock past its expiry, and never before.
#pragma once

#include <chrono>

#include <boost/asio/basic_waitable_timer.hpp>

#include "clock_seam.h"

namespace lattis {

// The steady clock as asio's timers see it.
struct seam_steady_clock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;
  static time_point now() { return steady_now(); }
};

struct seam_wait_traits {
  static constexpr std::chrono::milliseconds TEST_CLOCK_POLL{1};

  static seam_steady_clock::duration to_wait_duration(const seam_steady_clock::duration& d) {
    if (test_clock_active() && d > TEST_CLOCK_POLL) return TEST_CLOCK_POLL;
    return d;
  }
  static seam_steady_clock::duration to_wait_duration(const seam_steady_clock::time_point& t) {
    const seam_steady_clock::time_point now = seam_steady_clock::now();
    if (now + (seam_steady_clock::duration::max)() < t) return to_wait_duration((seam_steady_clock::duration::max)());
    if (now + (seam_steady_clock::duration::min)() > t) return (seam_steady_clock::duration::min)();
    return to_wait_duration(t - now);
  }
};

using steady_timer = boost::asio::basic_waitable_timer<seam_steady_clock, seam_wait_traits>;

}  // namespace lattis
