#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "clock_seam.h"
#include "misc_utils.h"
#include "support/patience.h"

namespace {

using lattis::misc_utils::auto_scope_leave_caller;
using lattis::misc_utils::create_scope_leave_handler;

TEST(ScopeLeaveHandler, RunsOnceWhenTheLastOwnerGoes) {
  int runs = 0;
  {
    auto_scope_leave_caller first = create_scope_leave_handler([&runs] { ++runs; });
    {
      auto_scope_leave_caller second = first;
    }
    EXPECT_EQ(runs, 0);
  }
  EXPECT_EQ(runs, 1);
}

TEST(ScopeLeaveHandler, RunsDuringUnwindingAndSwallowsItsOwnException) {
  int runs = 0;
  try {
    auto_scope_leave_caller guard = create_scope_leave_handler([&runs] { ++runs; });
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 1);
  EXPECT_NO_THROW({ auto_scope_leave_caller guard = create_scope_leave_handler([] { throw 1; }); });
}

}  // namespace

// A sleep is a length of the steady clock: under a test clock it ends once
// the test moves that clock's steady reading by its length, whatever the wall
// clock does meanwhile, and long before the same length of real time.
TEST(MiscUtils, SleepEndsWhenTheTestClockHasMovedItsLength) {
  using namespace std::chrono_literals;
  lattis::scoped_test_clock clock;
  const auto wall_start = clock.wall();
  auto slept = std::make_shared<std::promise<void>>();
  std::future<void> woke = slept->get_future();
  std::thread sleeper([slept] {
    lattis::misc_utils::sleep_milliseconds(std::chrono::milliseconds(1h).count());
    slept->set_value();
  });
  clock.set_wall(wall_start - 1h);  // an operator sets the time back
  // The sleeper reads the clock when its thread gets to run: the test moves
  // the clock a minute at a time until the sleep ends.
  const auto give_up = std::chrono::steady_clock::now() + test_support::PATIENCE;
  auto moved = 0min;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < give_up) {
    ended = woke.wait_for(10ms) == std::future_status::ready;
    if (!ended) {
      clock.advance(1min);
      moved += 1min;
    }
  }
  if (ended) {
    sleeper.join();
  } else {
    sleeper.detach();  // it sleeps an hour of real time: let the run go on
  }
  EXPECT_GE(moved, 1h) << "a sleep ended before its length";
  EXPECT_TRUE(ended) << "a sleep of an hour did not end when the test clock moved an hour";
}

// A test clock nobody moves holds a sleep no longer than its real length, so
// the loops that poll with short sleeps go on in tests that freeze the clock.
TEST(MiscUtils, SleepUnderAStillTestClockLastsItsRealLength) {
  lattis::scoped_test_clock clock;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(lattis::misc_utils::sleep_milliseconds(20));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(20));
  EXPECT_LT(took, test_support::PATIENCE);
}

TEST(MiscUtilsMedian, TableOfLists) {
  using list = std::vector<std::uint64_t>;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    list values;
    std::uint64_t median;
  } cases[] = {
      {{}, 0},
      {{7}, 7},
      {{3, 1, 2}, 2},
      {{4, 1, 3, 2}, 2},        // 2/2 + 3/2: the mean rounded down
      {{1, 3}, 2},              // both odd: 0 + 1 + 1
      {{5, 7, 100, 0}, 6},      // 5 and 7, both odd
      {{max, max}, max},        // no overflow
      {{max - 1, max}, max - 1},
      {{10, 10, 10, 10}, 10},
  };
  for (const auto& c : cases) {
    list values = c.values;
    EXPECT_EQ(lattis::misc_utils::median(values), c.median);
    if (values.size() > 1) {
      EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "sorted in place";
    }
  }
}
