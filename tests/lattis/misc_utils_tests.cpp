#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "misc_utils.h"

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
