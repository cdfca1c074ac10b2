#include <gtest/gtest.h>

#include <stdexcept>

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
