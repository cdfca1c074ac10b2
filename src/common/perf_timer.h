// Elapsed-time measurement on the processor's time-stamp counter, and a scoped
// timer that writes how long a block took into the log file, indented by how
// many timers of the same thread are running around it.
//
// The counter is calibrated once, by the first conversion of ticks to
// nanoseconds (a 100 ms busy wait), so that processes that time nothing start
// at once. Test-only seam: a test binary may define tools::ticks_per_ns
// itself with a non-zero value; the calibration's object file is then not
// linked and no busy wait happens. A second test-only seam,
// test_only_tick_source, replaces the counter.
#pragma once

#include <cstdint>
#include <string>

#include "log/misc_log_ex.h"

namespace tools {

// Counter ticks per nanosecond in fixed point with 8 fractional bits (times 256),
// at least 1 once calibrated; 0 before the first conversion.
extern uint64_t ticks_per_ns;
// Level of the RPC handlers' timers; Info at start.
extern el::Level performance_timer_log_level;
// Test-only seam: when set, read instead of the time-stamp counter.
extern uint64_t (*test_only_tick_source)();

uint64_t get_tick_count();
// Measures the calibration (busy-waits a little over 100 ms).
uint64_t get_ticks_per_ns();
uint64_t ticks_to_ns(uint64_t ticks);

class PerformanceTimer {
 public:
  explicit PerformanceTimer(bool paused = false);
  void pause();
  void resume();
  void reset();
  // Elapsed nanoseconds.
  uint64_t value() const;
  ~PerformanceTimer() = default;

 protected:
  uint64_t ticks;  // counter at the last start while running; elapsed ticks while paused
  bool paused;
};

// Logs "PERF <elapsed in units>  <name>" at its level and category, to the log
// file only, when it ends. Must end on the thread that started it.
class LoggingPerformanceTimer : public PerformanceTimer {
 public:
  LoggingPerformanceTimer(const std::string& name, const std::string& category, uint64_t unit,
                          el::Level level = el::Level::Info);
  ~LoggingPerformanceTimer();
  LoggingPerformanceTimer(const LoggingPerformanceTimer&) = delete;
  LoggingPerformanceTimer& operator=(const LoggingPerformanceTimer&) = delete;

 private:
  std::string m_name;
  std::string m_category;
  uint64_t m_unit;  // units per second; 1000000 gives microseconds
  el::Level m_level;
};

// Trace, Debug, Fatal, Error, Warning and Info are kept; any other level is
// reported and replaced by Info.
void set_performance_timer_log_level(el::Level level);

}  // namespace tools

// Times the rest of the enclosing block in microseconds, in category
// "perf." followed by the file's default log category.
#define PERF_TIMER_UNIT_L(name, unit, level) \
  tools::LoggingPerformanceTimer pt_##name(#name, "perf." KAVREL_DEFAULT_LOG_CATEGORY, unit, level)
#define PERF_TIMER_UNIT(name, unit) PERF_TIMER_UNIT_L(name, unit, el::Level::Info)
#define PERF_TIMER_L(name, level) PERF_TIMER_UNIT_L(name, 1000000, level)
#define PERF_TIMER(name) PERF_TIMER_UNIT(name, 1000000)
