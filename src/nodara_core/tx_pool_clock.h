// The transaction pool's clock: receive times, relay embargoes, the ages that
// end an entry's life and the pace of the stale-entry sweep all read it.
// Microseconds of the system clock since the epoch; seconds are the whole
// seconds of that reading.
#pragma once

#include <cstdint>

namespace nodara {

std::int64_t pool_clock_now_us();
inline std::int64_t pool_clock_now() { return pool_clock_now_us() / 1000000; }

// Test-only seam: the pool's clock answers from `clock` while it is set; null
// restores the system clock. Production never sets it.
using pool_clock_for_tests = std::int64_t (*)();
void set_pool_clock_for_tests(pool_clock_for_tests clock);

}  // namespace nodara
