#include <gtest/gtest.h>

#include <stdexcept>

#include "nodara_core/core_test_support.h"
#include "support/test_clock.h"

namespace {

using core_test::core_harness;
using core_test::MACHINE_WALL_START;

// Cores kept alive beside one another (the benchmarks keep their chains for a
// whole run) share the clock their owner keeps: each starts, and time moved
// through one machine is the time of all.
TEST(CoreHarness, CoresOnOneRunningClockStartSideBySide) {
  lattis::scoped_test_clock running{test_support::wall_at(MACHINE_WALL_START)};
  core_harness first(running);
  core_harness second(running);
  ASSERT_TRUE(first.start({"--regtest"}));
  ASSERT_TRUE(second.start({"--regtest"}));
  EXPECT_EQ(first.core->get_current_blockchain_height(), 1u);
  EXPECT_EQ(second.core->get_current_blockchain_height(), 1u);

  first.machine.advance_seconds(60);
  EXPECT_EQ(second.machine.clock.wall(), test_support::wall_at(MACHINE_WALL_START + 60));
  EXPECT_EQ(test_support::wall_seconds(), static_cast<std::uint64_t>(MACHINE_WALL_START + 60));
}

// A harness of its own clock still refuses to start one while another runs:
// two clocks in one test are a mistake of the test.
TEST(CoreHarness, OwnClockIsRefusedWhileAnotherRuns) {
  lattis::scoped_test_clock running;
  EXPECT_THROW(core_harness h, std::logic_error);
}

}  // namespace
