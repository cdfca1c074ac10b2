// The one test clock of the benchmark cores of a program.
#pragma once

#include <memory>

#include "clock_seam.h"
#include "nodara_core/core_test_support.h"
#include "support/test_clock.h"

namespace bench_support {

// Started with the first benchmark core alive and stopped with the last: a
// benchmark file may keep its core for the whole run (its chain takes long to
// build) while a later file builds another, and the process holds one test
// clock at a time. Benchmarks never move it, so each core reads what a clock
// of its own would show. A core takes it with core_harness(*clock), its owner
// keeping the pointer for the core's life.
inline std::shared_ptr<lattis::scoped_test_clock> shared_core_clock() {
  static std::weak_ptr<lattis::scoped_test_clock> running;
  std::shared_ptr<lattis::scoped_test_clock> clock = running.lock();
  if (!clock) {
    clock = std::make_shared<lattis::scoped_test_clock>(test_support::wall_at(core_test::MACHINE_WALL_START));
    running = clock;
  }
  return clock;
}

}  // namespace bench_support
