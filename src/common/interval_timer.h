// A job that runs at most once per interval when a periodic caller (the
// node's idle tick) offers it the chance. Times are microseconds of the
// node's wall clock. The elapsed time is an unsigned difference, so a clock
// set back below the last run makes the job run at the next chance; the last
// run is taken after the job, so a job that outlasts its interval does not run
// again at once. A last run of 0 makes the job run at the first chance.
#pragma once

#include <cstdint>

#include "clock_seam.h"

namespace tools {

struct interval_timer {
  std::uint64_t last_run_us = 0;
  std::uint64_t interval_us = 0;

  // The clock the timers read, for a first run one interval from now.
  static std::uint64_t now_us() { return static_cast<std::uint64_t>(lattis::wall_us()); }

  // `job` runs when more than the interval passed.
  template <typename Job>
  void run(Job&& job) {
    if (now_us() - last_run_us > interval_us) {
      job();
      last_run_us = now_us();
    }
  }
};

}  // namespace tools
