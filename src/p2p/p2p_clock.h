// The peer-to-peer node's wall clock (last-seen times of peers, their ages in
// printouts): seconds since the epoch.
#pragma once

#include <ctime>

namespace nodetool {

std::time_t p2p_clock_now();

// Test-only seam: the clock's answer comes from `clock` while it is set; null
// restores the system clock. Production never sets it.
using p2p_clock_for_tests = std::time_t (*)();
void set_p2p_clock_for_tests(p2p_clock_for_tests clock);

}  // namespace nodetool
