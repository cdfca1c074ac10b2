#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "nodara_basic/miner_background.h"
#include "support/log_capture.h"

namespace {

using boost::logic::indeterminate;
using boost::logic::tribool;

// Readings played back in order; a reading of `fail` makes the call fail.
class scripted_system final : public nodara::system_load_source {
 public:
  struct times {
    std::uint64_t total, idle;
    bool ok = true;
  };

  std::deque<times> system_times;
  std::deque<std::uint64_t> process_times;
  bool process_time_ok = true;
  tribool on_battery = false;
  int power_queries = 0;

  bool get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time) override {
    if (system_times.empty()) return false;
    const times t = system_times.front();
    system_times.pop_front();
    if (!t.ok) return false;
    total_time = t.total;
    idle_time = t.idle;
    return true;
  }
  bool get_process_cpu_time(std::uint64_t& process_time) override {
    if (!process_time_ok || process_times.empty()) return false;
    process_time = process_times.front();
    process_times.pop_front();
    return true;
  }
  tribool on_battery_power() override {
    ++power_queries;
    return on_battery;
  }
};

const auto no_sleep = [](std::uint64_t) { return true; };

// While mining, each check below measures 1024 ticks: with a power of two the
// single-precision shares are the exact ceilings of ticks * 100 / 1024.
constexpr std::uint64_t TICKS = 1024;

struct controller_fixture {
  nodara::background_mining_state state;
  scripted_system system;
  nodara::background_mining_controller controller{state, system};

  // First sample at (TICKS, 0), then a check that finds the next TICKS all
  // idle, with the process at 5000 right after the start.
  void start_mining() {
    system.system_times = {{TICKS, 0}, {2 * TICKS, TICKS}};
    system.process_times = {5000};
    ASSERT_TRUE(controller.take_first_sample());
    ASSERT_TRUE(controller.check(no_sleep));
    ASSERT_TRUE(state.started);
  }
  // One check while mining over the next TICKS: `idle` ticks idle, `miner`
  // ticks of the process.
  void mining_check(std::uint64_t idle, std::uint64_t miner) {
    m_total += TICKS;
    m_idle += idle;
    m_process += miner;
    system.system_times = {{m_total, m_idle}};
    system.process_times = {m_process};
    ASSERT_TRUE(controller.check(no_sleep));
  }

  std::uint64_t m_total = 2 * TICKS, m_idle = TICKS, m_process = 5000;
};

TEST(MinerBackground, PercentOf) {
  struct percent_case {
    std::uint64_t part, total;
    unsigned expected;
  };
  const percent_case cases[] = {
      {50, 100, 50}, {1, 3, 34}, {0, 100, 0}, {100, 100, 100}, {1, 1000, 1},
      {0, 0, 0},  // nothing measured: no division by zero
      {5, 2, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.part) + "/" + std::to_string(c.total));
    EXPECT_EQ(unsigned(nodara::percent_of(c.part, c.total)), c.expected);
  }
}

TEST(MinerBackground, StartsWhenIdleEnoughOnMains) {
  controller_fixture f;
  f.state.idle_threshold_percent = 90;
  f.system.system_times = {{1000, 0}, {2000, 899}, {3000, 1799}};
  f.system.process_times = {5000};
  ASSERT_TRUE(f.controller.take_first_sample());

  test_support::log_capture log;
  ASSERT_TRUE(f.controller.check(no_sleep));  // 89.9 % rounds up to 90
  EXPECT_TRUE(f.state.started);
  EXPECT_TRUE(log.contains("cpu is 90% idle, idle threshold is 90%, ac power : 1, background mining started, good luck!"))
      << log.text();
  EXPECT_EQ(f.controller.check_interval_ms(), 10000u);
}

TEST(MinerBackground, StaysWaitingBelowTheThreshold) {
  controller_fixture f;
  f.system.system_times = {{1000, 0}, {2000, 880}};
  ASSERT_TRUE(f.controller.take_first_sample());
  test_support::log_capture log;
  ASSERT_TRUE(f.controller.check(no_sleep));
  EXPECT_FALSE(f.state.started);
  EXPECT_TRUE(log.contains("idle percentage is 88")) << log.text();
  f.state.idle_lookback_seconds = 3600;
  EXPECT_EQ(f.controller.check_interval_ms(), 3600000u);
}

TEST(MinerBackground, ThresholdZeroStartsAtTheFirstCheckOnMains) {
  controller_fixture f;
  f.state.idle_threshold_percent = 0;
  f.system.system_times = {{1000, 0}, {2000, 0}};
  f.system.process_times = {1};
  ASSERT_TRUE(f.controller.take_first_sample());
  ASSERT_TRUE(f.controller.check(no_sleep));
  EXPECT_TRUE(f.state.started);
}

TEST(MinerBackground, OnBatteryTheSampleStaysUntilMainsReturns) {
  controller_fixture f;
  f.system.on_battery = true;
  f.system.system_times = {{1000, 0}};
  ASSERT_TRUE(f.controller.take_first_sample());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.controller.check(no_sleep));
  EXPECT_FALSE(f.state.started);

  // Back on mains: idleness is measured over everything since the first sample.
  f.system.on_battery = false;
  f.system.system_times = {{5000, 3700}};
  test_support::log_capture log;
  ASSERT_TRUE(f.controller.check(no_sleep));
  EXPECT_TRUE(log.contains("idle percentage is 93")) << log.text();
  EXPECT_FALSE(f.state.started);
}

TEST(MinerBackground, UndeterminedPowerCountsAsBattery) {
  controller_fixture f;
  f.start_mining();
  f.system.on_battery = indeterminate;
  test_support::log_capture log;
  f.mining_check(TICKS, 0);
  EXPECT_FALSE(f.state.started);
  EXPECT_TRUE(log.contains("ac power : 0, background mining stopping, thanks for your contribution!")) << log.text();

  // And it never starts again while the power state cannot be told.
  f.system.system_times = {{9000, 9000}};
  ASSERT_TRUE(f.controller.check(no_sleep));
  EXPECT_FALSE(f.state.started);
}

TEST(MinerBackground, IgnoredBatteryIsNeverAsked) {
  controller_fixture f;
  f.state.battery_ignored = true;
  f.system.on_battery = indeterminate;
  test_support::log_capture log;
  f.start_mining();
  f.mining_check(614, 410);
  EXPECT_TRUE(f.state.started);
  EXPECT_EQ(f.system.power_queries, 0);
  EXPECT_TRUE(log.contains("ac power : 1")) << log.text();
}

TEST(MinerBackground, PauseFollowsTheMinerShare) {
  struct pause_case {
    const char* name;
    std::uint64_t pause_before;
    std::uint64_t miner_ticks;  // of 1024; the target is 40 %
    std::uint64_t pause_after;
  };
  const pause_case cases[] = {
      {"ten_points_above_target", 400, 512, 410},   // 50 %
      {"ten_points_below_target", 400, 307, 390},   // 30 %
      {"far_below_never_under_five", 20, 0, 5},
      {"five_stays_at_target", 5, 409, 5},           // 40 %
      {"five_becomes_six_one_point_above", 5, 419, 6},  // 41 %
      {"seven_falls_to_five_two_points_below", 7, 389, 5},  // 38 %
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller_fixture f;
    f.state.idle_threshold_percent = 50;
    f.start_mining();
    f.state.miner_extra_sleep = c.pause_before;
    test_support::log_capture log;
    f.mining_check(TICKS - c.miner_ticks, c.miner_ticks);
    EXPECT_TRUE(f.state.started);
    EXPECT_EQ(f.state.miner_extra_sleep.load(), c.pause_after);
    EXPECT_TRUE(log.contains("m_miner_extra_sleep " + std::to_string(c.pause_after))) << log.text();
  }
}

TEST(MinerBackground, StopsWhenIdlePlusMinerFallsBelowTheThreshold) {
  controller_fixture f;
  f.start_mining();
  test_support::log_capture log;
  f.mining_check(512, 307);  // 50 % idle + 30 % miner < 90 %
  EXPECT_FALSE(f.state.started);
  EXPECT_TRUE(log.contains("cpu is 50% idle, idle threshold is 90%, ac power : 1, background mining stopping")) << log.text();
  EXPECT_EQ(f.controller.check_interval_ms(), 10000u);  // the default lookback, 10 s
}

TEST(MinerBackground, FailedReadingsSkipTheCheck) {
  controller_fixture f;
  f.system.system_times = {{1000, 0, false}};
  {
    test_support::log_capture log;
    EXPECT_FALSE(f.controller.take_first_sample());
  }

  controller_fixture g;
  g.start_mining();
  g.system.system_times = {{0, 0, false}};
  test_support::log_capture log;
  ASSERT_TRUE(g.controller.check(no_sleep));
  EXPECT_TRUE(log.contains("get_system_times call failed")) << log.text();
  EXPECT_TRUE(g.state.started);

  g.system.system_times = {{3 * TICKS, 2 * TICKS}};
  g.system.process_time_ok = false;
  ASSERT_TRUE(g.controller.check(no_sleep));
  EXPECT_TRUE(log.contains("get_process_time call failed!")) << log.text();
  EXPECT_TRUE(g.state.started);
  // The previous sample stayed: the next check measures from it.
  g.system.process_time_ok = true;
  log.clear();
  g.mining_check(TICKS, 0);
  EXPECT_TRUE(log.contains("idle percentage is 100%")) << log.text();
}

TEST(MinerBackground, ProcessTimeUnreadableRightAfterTheStart) {
  controller_fixture f;
  f.system.system_times = {{1000, 0}, {2000, 1000}};
  f.system.process_time_ok = false;
  ASSERT_TRUE(f.controller.take_first_sample());
  test_support::log_capture log;
  ASSERT_TRUE(f.controller.check(no_sleep));
  EXPECT_FALSE(f.state.started);
  EXPECT_TRUE(log.contains("get_process_time call failed!")) << log.text();
}

TEST(MinerBackground, InterruptedSettlingEndsTheController) {
  controller_fixture f;
  f.system.system_times = {{1000, 0}, {2000, 1000}};
  ASSERT_TRUE(f.controller.take_first_sample());
  std::uint64_t slept = 0;
  EXPECT_FALSE(f.controller.check([&](std::uint64_t ms) {
    slept = ms;
    return false;
  }));
  EXPECT_EQ(slept, 1000u);
}

// Counters that did not move, or went backwards (a processor taken offline
// leaves the aggregate counters smaller), give no share at all; the check
// decides nothing and measures afresh from the new sample.
TEST(MinerBackground, NoTimeMeasuredDecidesNothing) {
  controller_fixture f;
  f.state.idle_threshold_percent = 0;
  f.system.system_times = {{1000, 0}, {1000, 0}, {500, 0}};
  ASSERT_TRUE(f.controller.take_first_sample());
  ASSERT_TRUE(f.controller.check(no_sleep));
  EXPECT_FALSE(f.state.started);
  ASSERT_TRUE(f.controller.check(no_sleep));
  EXPECT_FALSE(f.state.started);

  controller_fixture g;
  g.start_mining();
  const std::uint64_t pause = g.state.miner_extra_sleep;
  g.system.system_times = {{2 * TICKS, TICKS}};  // the same as the last sample
  g.system.process_times = {5100};
  test_support::log_capture log;
  ASSERT_TRUE(g.controller.check(no_sleep));
  EXPECT_TRUE(g.state.started);
  EXPECT_EQ(g.state.miner_extra_sleep.load(), pause);
  EXPECT_TRUE(log.contains("no processor time measured")) << log.text();
  EXPECT_FALSE(log.contains("nan"));
}

}  // namespace
