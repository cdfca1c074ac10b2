/*
 * Checks the plain and the logging performance timers against a fake tick counter that moves only
 * when a test adds to it, so elapsed times are exact. The fixture sends the log to a file in a
 * temporary folder, in a format without times, and the tests compare its lines as a whole. The
 * calibration test at the end does without the fixture and uses the real counter and a real sleep.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/perf_timer.h"
#include "file_io_utils.h"

// Test-only seam: this binary brings its own calibration (one tick per
// nanosecond), so its processes skip the 100 ms start-up busy wait.
namespace tools {
uint64_t ticks_per_ns = 256;
}  // namespace tools

namespace fs = boost::filesystem;

namespace {

uint64_t g_fake_ticks = 0;
uint64_t fake_ticks() { return g_fake_ticks; }

class PerfTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::test_only_tick_source = fake_ticks;
    // Not zero, so a timer that returned the raw count instead of the difference would show 1500
    // where 500 is expected.
    g_fake_ticks = 1000;
    dir_ = fs::temp_directory_path() / fs::unique_path("kavrel-perf-%%%%-%%%%");
    fs::create_directories(dir_);
    setenv("KAVREL_LOG_FORMAT", "%level|%logger|%msg", 1);
    setenv("KAVREL_LOGS", "perf.*:INFO", 1);
    mlog_configure((dir_ / "perf.log").string(), false, 0, 0);
    unsetenv("KAVREL_LOGS");
  }
  void TearDown() override {
    // Back to the real counter; the calibration test has no fixture and would otherwise measure a
    // clock that stands still.
    tools::test_only_tick_source = nullptr;
    mlog_configure("", false, 0, 0);
    unsetenv("KAVREL_LOG_FORMAT");
    mlog_set_log("");
    fs::remove_all(dir_);
  }
  // Reads the file from its start, so each call returns everything the current test has logged so
  // far.
  std::vector<std::string> lines() {
    std::string text;
    lattis::file_io::load_file_to_string((dir_ / "perf.log").string(), text);
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path dir_;
};

TEST_F(PerfTimer, PlainTimerPausesResumesAndResets) {
  tools::PerformanceTimer timer;
  g_fake_ticks += 500;
  EXPECT_EQ(timer.value(), 500u);
  timer.pause();
  // Ticks passing during a pause are lost for good: the later 750 is 500 + 250, without these
  // 1000.
  g_fake_ticks += 1000;
  EXPECT_EQ(timer.value(), 500u);  // does not grow while paused
  timer.pause();
  EXPECT_EQ(timer.value(), 500u);
  timer.resume();
  g_fake_ticks += 250;
  EXPECT_EQ(timer.value(), 750u);  // continues from the paused value
  timer.reset();
  EXPECT_EQ(timer.value(), 0u);
  g_fake_ticks += 10;
  EXPECT_EQ(timer.value(), 10u);

  tools::PerformanceTimer paused(true);
  g_fake_ticks += 99;
  EXPECT_EQ(paused.value(), 0u);
  paused.reset();
  EXPECT_EQ(paused.value(), 0u);
}

TEST_F(PerfTimer, TicksToNanoseconds) {
  const uint64_t saved = tools::ticks_per_ns;
  // The rate is scaled by 256, which lets it hold fractions: 3000 * 256 / 768 = 1000 here, and
  // 1500 * 256 / 384 = 1000 below.
  tools::ticks_per_ns = 3 * 256;  // a 3 GHz counter
  EXPECT_EQ(tools::ticks_to_ns(3000), 1000u);
  tools::ticks_per_ns = 256 / 2 + 256;  // 1.5 ticks per ns
  EXPECT_EQ(tools::ticks_to_ns(1500), 1000u);
  tools::ticks_per_ns = saved;
}

TEST_F(PerfTimer, OneTimerWritesTheSeparatorAndItsLine) {
  {
    // The line is written when the timer goes out of scope, hence the inner block. The figure is
    // the nanoseconds divided by 1000: 1500000 gives 1500.
    tools::LoggingPerformanceTimer timer("get_height", "perf.daemon.rpc", 1000000);
    g_fake_ticks += 1500000;  // 1.5 ms
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO|perf.daemon.rpc|PERF             ----------",
                                               "INFO|perf.daemon.rpc|PERF     1500    get_height"}));
}

TEST_F(PerfTimer, NestedTimersAreIndented) {
  {
    // The inner timer ends first and so is logged first, two spaces deeper. The outer one includes
    // it: 1000 + 2000 ticks print as 3. The separator comes once for each outermost timer, so "c"
    // gets a new one.
    tools::LoggingPerformanceTimer a("a", "perf.test", 1000000);
    g_fake_ticks += 1000;
    {
      tools::LoggingPerformanceTimer b("b", "perf.test", 1000000);
      g_fake_ticks += 2000;
    }
  }
  { tools::LoggingPerformanceTimer c("c", "perf.test", 1000000); }
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO|perf.test|PERF             ----------",
                         "INFO|perf.test|PERF        2      b",
                         "INFO|perf.test|PERF        3    a",
                         "INFO|perf.test|PERF             ----------",
                         "INFO|perf.test|PERF        0    c",
                     }));
}

TEST_F(PerfTimer, DisabledCategoryKeepsTheNestingRight) {
  {
    // The outer timer writes neither line nor separator, yet it still counts as a level: "inner"
    // is indented as a nested timer.
    tools::LoggingPerformanceTimer outer("outer", "quiet", 1000000);  // "quiet" does not log
    mlog_set_log("perf.*:INFO,quiet:INFO");
    { tools::LoggingPerformanceTimer inner("inner", "perf.test", 1000000); }
    mlog_set_log("perf.*:INFO");
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO|perf.test|PERF        0      inner"}));
}

TEST_F(PerfTimer, LogLevelSetter) {
  for (el::Level level : {el::Level::Trace, el::Level::Debug, el::Level::Fatal, el::Level::Error,
                          el::Level::Warning, el::Level::Info}) {
    tools::set_performance_timer_log_level(level);
    EXPECT_EQ(tools::performance_timer_log_level, level);
  }
  mlog_set_log("perf:ERROR");
  // Sets something other than Info first, so the check below shows that the refused level falls
  // back to Info and does not just leave the old one.
  tools::set_performance_timer_log_level(el::Level::Debug);
  tools::set_performance_timer_log_level(el::Level::Verbose);
  EXPECT_EQ(tools::performance_timer_log_level, el::Level::Info);
  EXPECT_EQ(lines(), std::vector<std::string>{"ERROR|perf|Wrong log level: VERBOSE, using Info"});
}

TEST(PerfTimerCalibration, MatchesTheSteadyClock) {
  const uint64_t calibration = tools::get_ticks_per_ns();  // busy-waits 100 ms
  ASSERT_GE(calibration, 1u);
  const uint64_t saved = tools::ticks_per_ns;
  tools::ticks_per_ns = calibration;
  const uint64_t start = tools::get_tick_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t ns = tools::ticks_to_ns(tools::get_tick_count() - start);
  tools::ticks_per_ns = saved;
  // The sleep lasts at least 50 ms; 45 allows a calibration error of a tenth. The upper limit of
  // 10 s is wide because a busy machine may wake the thread late.
  EXPECT_GE(ns, 45000000u);
  EXPECT_LT(ns, 10000000000u);
}

}  // namespace
