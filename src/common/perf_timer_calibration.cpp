// The counter's calibration, measured while the process starts. This file
// holds nothing else, so that a test binary that defines tools::ticks_per_ns
// itself (test-only seam) does not link it and skips the 100 ms busy wait.
#include "common/perf_timer.h"

namespace tools {
uint64_t ticks_per_ns = get_ticks_per_ns();
}  // namespace tools
