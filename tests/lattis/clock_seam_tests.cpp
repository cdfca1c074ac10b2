/*
 * Checks the clock functions in both states: reading the real clocks, and reading a scoped test
 * clock that moves only when told to. While a test clock lives, advancing it moves steady and wall
 * time together, and setting the wall time moves that one alone. Its destruction brings the real
 * clocks back, so each test keeps its clock in a local scope. The last test reads both times from
 * several threads while the clock is advanced.
 */
#include "clock_seam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::chrono::system_clock::time_point wall_at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(ClockSeam, ProductionReadsTheRealClocks) {
  // A test clock still in force would make the comparisons with the real clocks below meaningless.
  ASSERT_FALSE(lattis::test_clock_active());
  const auto steady_before = std::chrono::steady_clock::now();
  const auto wall_before = std::time(nullptr);
  const auto steady = lattis::steady_now();
  const auto wall = lattis::wall_time_t();
  EXPECT_GE(steady, steady_before);
  EXPECT_LE(steady, std::chrono::steady_clock::now());
  EXPECT_GE(wall, wall_before);
  EXPECT_LE(wall, std::time(nullptr));
}

TEST(ClockSeam, TestClockMovesBothClocksTogether) {
  lattis::scoped_test_clock clock(wall_at(1'700'000'000));
  EXPECT_TRUE(lattis::test_clock_active());
  const auto steady_start = lattis::steady_now();
  EXPECT_EQ(lattis::wall_time_t(), 1'700'000'000);
  EXPECT_EQ(lattis::wall_us(), 1'700'000'000'000'000);

  clock.advance(1500ms);
  EXPECT_EQ(lattis::steady_now() - steady_start, 1500ms);
  EXPECT_EQ(lattis::wall_time_t(), 1'700'000'001);  // truncated, not rounded
  EXPECT_EQ(lattis::wall_us(), 1'700'000'001'500'000);
  // wall_now() keeps the half second that wall_time_t() drops.
  EXPECT_EQ(lattis::wall_now(), wall_at(1'700'000'000) + 1500ms);
}

// A test clock starts at whole seconds, so truncated readings are exact.
TEST(ClockSeam, ReadingsTruncateTowardZero) {
  lattis::scoped_test_clock clock;
  const std::uint64_t ms = lattis::steady_ms();
  const std::time_t wall = lattis::wall_time_t();
  const auto start = lattis::steady_now();
  EXPECT_EQ(ms % 1000, 0u);
  // The steps add up to 999 us, 1999 us, 999999 us and 1000000 us. Milliseconds therefore read 0
  // and then 1, and the wall second changes only with the last microsecond.
  clock.advance(999us);
  EXPECT_EQ(lattis::steady_ms(), ms);
  EXPECT_EQ(lattis::milliseconds_since(start), 0u);
  clock.advance(1ms);
  EXPECT_EQ(lattis::steady_ms(), ms + 1);
  EXPECT_EQ(lattis::milliseconds_since(start), 1u);
  // The reading in seconds keeps the fraction: 1999 us is 0.001999 s, with a tolerance for
  // floating-point rounding.
  EXPECT_NEAR(lattis::steady_seconds() - static_cast<double>(ms) / 1000, 0.001999, 1e-6);
  clock.advance(998000us);  // 999999 us in all
  EXPECT_EQ(lattis::wall_time_t(), wall);
  clock.advance(1us);
  EXPECT_EQ(lattis::wall_time_t(), wall + 1);
}

TEST(ClockSeam, SettingTheWallClockLeavesTheSteadyClock) {
  lattis::scoped_test_clock clock(wall_at(2'000'000'000));
  const auto steady = lattis::steady_now();
  // The wall clock may jump back, here from 2000000000 to 1000; intervals measured on the steady
  // clock must not notice.
  clock.set_wall(wall_at(1'000));
  EXPECT_EQ(lattis::wall_time_t(), 1'000);
  EXPECT_EQ(lattis::steady_now(), steady);
}

TEST(ClockSeam, RefusesASecondClockAndABackwardStep) {
  lattis::scoped_test_clock clock;
  EXPECT_THROW(lattis::scoped_test_clock second, std::logic_error);
  EXPECT_THROW(clock.advance(-1ns), std::invalid_argument);
  // Neither refusal may disturb the clock already in force.
  EXPECT_TRUE(lattis::test_clock_active());
}

TEST(ClockSeam, ReleasesTheRealClocksWhenDestroyed) {
  { lattis::scoped_test_clock clock(wall_at(5)); }
  EXPECT_FALSE(lattis::test_clock_active());
  // A reading stuck at the test clock's start would be exactly 5.
  EXPECT_GT(lattis::wall_time_t(), 5);
}

// Readers on other threads see only readings the test clock has held, and
// never one going backward while it is advanced.
TEST(ClockSeamConcurrency, ReadersSeeAMonotonicTestClock) {
  lattis::scoped_test_clock clock(wall_at(0));
  std::atomic<bool> stop{false};
  std::atomic<int> backward{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      auto last_steady = lattis::steady_now();
      auto last_wall = lattis::wall_now();
      while (!stop.load()) {
        const auto steady = lattis::steady_now();
        const auto wall = lattis::wall_now();
        // Both clocks are compared with this thread's own previous readings. The wall clock may be
        // checked this way only because the test advances it and never sets it.
        if (steady < last_steady || wall < last_wall) ++backward;
        last_steady = steady;
        last_wall = wall;
      }
    });
  }
  for (int i = 0; i < 10000; ++i) clock.advance(1us);
  stop = true;
  // Joined while the test clock still lives, so no reader falls through to the real clocks, and
  // the count is final when it is checked.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(backward.load(), 0);
  EXPECT_EQ(lattis::wall_now(), wall_at(0) + 10000us);
}

}  // namespace
