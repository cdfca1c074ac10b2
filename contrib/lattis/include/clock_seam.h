// The node's one source of time.
//
// Every area reads the steady clock (timeouts, timers, durations, speed
// meters) and the wall clock (timestamps, ages, the chain's notion of "now")
// through these functions. In production they read std::chrono::steady_clock
// and std::chrono::system_clock directly, as if called in place.
//
// Tests take over both clocks at once with a scoped_test_clock: while one is
// alive every reading in the process comes from it, so advancing it moves time
// for the chain, the pool, the network and every timer together. Only one may
// be alive at a time; it is thread-safe, and threads that read the clock must
// be stopped before it is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "checked_mutex.h"

namespace lattis {

std::chrono::steady_clock::time_point steady_now();
std::chrono::system_clock::time_point wall_now();

// The readings callers keep, each truncated toward zero as named.
// Whole seconds since the epoch, as std::time(nullptr) gives them.
std::time_t wall_time_t();
// Whole microseconds since the epoch.
std::int64_t wall_us();
// Whole milliseconds of the steady clock since its (unspecified) epoch.
std::uint64_t steady_ms();
// Seconds of the steady clock since its epoch, with fraction.
double steady_seconds();

// Whole milliseconds of the steady clock since `start`, for logged timings.
std::uint64_t milliseconds_since(std::chrono::steady_clock::time_point start);

// True while a scoped_test_clock is alive (timers use it to poll the clock
// instead of sleeping until a deadline that only the test can bring).
bool test_clock_active();

// Test-only: replaces both clocks for its lifetime. It starts at the real
// readings of both clocks, cut to whole seconds, unless given a wall time, and
// moves only when told.
class scoped_test_clock {
 public:
  scoped_test_clock();
  explicit scoped_test_clock(std::chrono::system_clock::time_point wall_start);
  ~scoped_test_clock();
  scoped_test_clock(const scoped_test_clock&) = delete;
  scoped_test_clock& operator=(const scoped_test_clock&) = delete;

  // Moves both clocks forward by `step` (not negative).
  void advance(std::chrono::nanoseconds step);
  // Sets the wall clock alone, as an operator setting the system time does
  // (it may go back); the steady clock does not move.
  void set_wall(std::chrono::system_clock::time_point wall);
  // Sets the steady clock alone, even back, for tests that replay readings
  // of their own; the wall clock does not move.
  void set_steady(std::chrono::steady_clock::time_point steady);

  std::chrono::steady_clock::time_point steady() const;
  std::chrono::system_clock::time_point wall() const;

 private:
  mutable checked_mutex m_lock;
  std::chrono::steady_clock::time_point m_steady LATTIS_GUARDED_BY(m_lock);
  std::chrono::system_clock::time_point m_wall LATTIS_GUARDED_BY(m_lock);
};

}  // namespace lattis
