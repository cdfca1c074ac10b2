// The counter's calibration. This file holds nothing else, so that a test
// binary that defines tools::ticks_per_ns itself (test-only seam) does not
// link it.
#include "common/perf_timer.h"

namespace tools {
// 0 until the first conversion measures it: a process that never converts a
// time (a one-shot console command, --help) starts without the 100 ms busy
// wait.
uint64_t ticks_per_ns = 0;
}  // namespace tools
