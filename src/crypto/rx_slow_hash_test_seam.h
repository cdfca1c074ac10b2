// Test and benchmark hooks of the RandomX glue: a fresh state between cases,
// thread starts that fail as under a thread limit, counts of what the glue's
// threads did, and a view of what it logs. Production never calls these.
#pragma once

#include <cstdint>

#include "crypto/rx_slow_hash.h"

// Forgets the cached environment values, the miner mark and the logged-once marks,
// and releases the caches and the dataset (rx_release_state), as if nothing had
// run yet.
void rx_reset_state_for_tests();

// Makes starts `first` .. `first` + `count` - 1 of the glue's threads (seed and
// dataset fill threads, numbered from 0 at this call) fail as under a thread
// limit; a count of 0 lets every start through.
void rx_fail_thread_starts_for_tests(uint64_t first, uint64_t count);

// Number of virtual machines destroyed so far, by every thread, while still
// usable: one a thread drops because the state it pointed into was released
// (by an earlier test, say) is not counted.
uint64_t rx_machines_destroyed_for_tests();

// Whether an rx_release_state is under way (it stops the fills).
bool rx_release_under_way_for_tests();

// Number of seed threads started so far, and a wait until every started one has
// ended (false when that takes longer than `timeout_ms`).
uint64_t rx_seed_threads_started_for_tests();
bool rx_wait_for_seed_threads_for_tests(unsigned timeout_ms);

// Sees every message the glue logs, after it went to the log.
enum class rx_log_level_for_tests { error, info, debug };
using rx_log_observer_for_tests = void (*)(rx_log_level_for_tests level, const char* message);
void rx_set_log_observer_for_tests(rx_log_observer_for_tests observer);
