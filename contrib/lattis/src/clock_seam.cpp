/*
 * Supplies steady and wall time through functions that a test can redirect. While a
 * scoped_test_clock is registered in the global pointer, readings come from its two stored times,
 * which change only through advance and the setters; otherwise they come from the real clocks. The
 * pointer does not own the clock, so the clock must outlive any reading in progress on another
 * thread.
 */
#include "clock_seam.h"

#include <atomic>
#include <stdexcept>

namespace lattis {

namespace {

// The live test clock, or null in production.
std::atomic<const scoped_test_clock*> g_test_clock{nullptr};

// The acquire pairs with the registration in the constructor, so a reader that sees the clock also
// sees its starting times.
const scoped_test_clock* test_clock() { return g_test_clock.load(std::memory_order_acquire); }

}  // namespace

std::chrono::steady_clock::time_point steady_now() {
  if (const scoped_test_clock* clock = test_clock()) return clock->steady();
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point wall_now() {
  if (const scoped_test_clock* clock = test_clock()) return clock->wall();
  return std::chrono::system_clock::now();
}

std::time_t wall_time_t() {
  // std::time is kept in production: it may differ from a truncated
  // system_clock reading by a tick at the turn of a second.
  if (const scoped_test_clock* clock = test_clock())
    return static_cast<std::time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock->wall().time_since_epoch()).count());
  return std::time(nullptr);
}

std::int64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(wall_now().time_since_epoch()).count();
}

std::uint64_t steady_ms() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady_now().time_since_epoch());
  // The division drops the fraction: 1999999 ns reads as 1 ms.
  return static_cast<std::uint64_t>(ns.count()) / 1000000;
}

double steady_seconds() {
  return std::chrono::duration<double>(steady_now().time_since_epoch()).count();
}

// Expects a start no later than the current steady time; a negative difference would turn into a
// huge unsigned number.
std::uint64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_now() - start).count());
}

bool test_clock_active() { return test_clock() != nullptr; }

namespace {

// Readings of a test clock start at a whole second, so that the truncations
// of later readings do not depend on when the test ran.
template <typename TimePoint>
TimePoint whole_second(TimePoint t) {
  // Cuts toward zero: 12.7 s since the epoch becomes 12 s.
  return TimePoint(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()));
}

}  // namespace

scoped_test_clock::scoped_test_clock() : scoped_test_clock(whole_second(std::chrono::system_clock::now())) {}

// A wall start given by the caller is kept to the tick; only the steady start is cut to a whole
// second here.
scoped_test_clock::scoped_test_clock(std::chrono::system_clock::time_point wall_start)
    : m_steady(whole_second(std::chrono::steady_clock::now())), m_wall(wall_start) {
  const scoped_test_clock* expected = nullptr;
  // Succeeds only while no clock is registered. A constructor that throws runs no destructor, so
  // the refused clock does not unregister the active one.
  if (!g_test_clock.compare_exchange_strong(expected, this, std::memory_order_acq_rel))
    throw std::logic_error("a test clock is already active");
}

scoped_test_clock::~scoped_test_clock() { g_test_clock.store(nullptr, std::memory_order_release); }

void scoped_test_clock::advance(std::chrono::nanoseconds step) {
  // A zero step is allowed. Both times move under one lock, so a reader cannot see one of them
  // half changed.
  if (step.count() < 0) throw std::invalid_argument("a test clock only moves forward");
  scoped_lock guard(m_lock);
  m_steady += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
  m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
}

// Moves the wall time alone, backwards too, which imitates a changed system clock while steady
// time stays put.
void scoped_test_clock::set_wall(std::chrono::system_clock::time_point wall) {
  scoped_lock guard(m_lock);
  m_wall = wall;
}

void scoped_test_clock::set_steady(std::chrono::steady_clock::time_point steady) {
  scoped_lock guard(m_lock);
  m_steady = steady;
}

std::chrono::steady_clock::time_point scoped_test_clock::steady() const {
  scoped_lock guard(m_lock);
  return m_steady;
}

std::chrono::system_clock::time_point scoped_test_clock::wall() const {
  scoped_lock guard(m_lock);
  return m_wall;
}

}  // namespace lattis
