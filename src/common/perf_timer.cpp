#include "common/perf_timer.h"

#include <x86intrin.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tools {

el::Level performance_timer_log_level = el::Level::Info;
uint64_t (*test_only_tick_source)() = nullptr;

namespace {
// The live logging timers of this thread, innermost last; null while there are none.
thread_local std::vector<LoggingPerformanceTimer*>* t_timers = nullptr;

uint64_t steady_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

uint64_t get_tick_count() {
  if (__builtin_expect(test_only_tick_source != nullptr, 0)) return test_only_tick_source();
  return __rdtsc();
}

uint64_t get_ticks_per_ns() {
  const uint64_t start_ns = steady_ns();
  const uint64_t start_ticks = get_tick_count();
  uint64_t elapsed_ns;
  do {
    elapsed_ns = steady_ns() - start_ns;
  } while (elapsed_ns <= 100000000);  // 100 ms
  const uint64_t scaled_ticks = (get_tick_count() - start_ticks) * 256;
  if (scaled_ticks < elapsed_ns) return 1;
  return scaled_ticks / elapsed_ns;
}

namespace {
// The calibration, measured by the first conversion of the process unless a
// value was set before; call_once orders its write before every later read.
uint64_t calibrated_ticks_per_ns() {
  static std::once_flag calibration;
  std::call_once(calibration, [] {
    if (ticks_per_ns == 0) ticks_per_ns = get_ticks_per_ns();
  });
  return ticks_per_ns;
}
}  // namespace

uint64_t ticks_to_ns(uint64_t ticks) { return ticks * 256 / calibrated_ticks_per_ns(); }

PerformanceTimer::PerformanceTimer(bool paused) : ticks(paused ? 0 : get_tick_count()), paused(paused) {}

void PerformanceTimer::pause() {
  if (paused) return;
  ticks = get_tick_count() - ticks;
  paused = true;
}

void PerformanceTimer::resume() {
  if (!paused) return;
  ticks = get_tick_count() - ticks;
  paused = false;
}

void PerformanceTimer::reset() { ticks = paused ? 0 : get_tick_count(); }

uint64_t PerformanceTimer::value() const { return ticks_to_ns(paused ? ticks : get_tick_count() - ticks); }

// Asked twice per timer, and every RPC call starts one: the log gate's
// lock-free test first, so that a timer whose lines are not written never
// takes the category registry's lock.
namespace {
bool timer_logged(el::Level level, const std::string& category) {
  return el::base::levelAllowed(level, category.c_str());
}
}  // namespace

LoggingPerformanceTimer::LoggingPerformanceTimer(const std::string& name, const std::string& category,
                                                 uint64_t unit, el::Level level)
    : PerformanceTimer(), m_name(name), m_category(category), m_unit(unit), m_level(level) {
  const bool enabled = timer_logged(m_level, m_category);
  if (t_timers == nullptr) {
    if (enabled) MCLOG_FILE(m_level, m_category.c_str(), "PERF             ----------");
    t_timers = new std::vector<LoggingPerformanceTimer*>();
    t_timers->reserve(16);
  }
  t_timers->push_back(this);
}

LoggingPerformanceTimer::~LoggingPerformanceTimer() {
  pause();
  t_timers->pop_back();
  if (timer_logged(m_level, m_category)) {
    const unsigned long long elapsed = ticks_to_ns(ticks) / (1000000000 / m_unit);
    char number[12];  // "%8llu  " keeps at most 11 characters
    std::snprintf(number, sizeof(number), "%8llu  ", elapsed);
    std::size_t depth = 0;
    for (const LoggingPerformanceTimer* timer : *t_timers)
      if (!timer->paused) ++depth;
    MCLOG_FILE(m_level, m_category.c_str(), "PERF " << number << std::string(2 * depth, ' ') << "  " << m_name);
  }
  if (t_timers->empty()) {
    delete t_timers;
    t_timers = nullptr;
  }
}

void set_performance_timer_log_level(el::Level level) {
  switch (level) {
    case el::Level::Trace:
    case el::Level::Debug:
    case el::Level::Fatal:
    case el::Level::Error:
    case el::Level::Warning:
    case el::Level::Info:
      performance_timer_log_level = level;
      return;
    default:
      MCERROR("perf", "Wrong log level: " << el::LevelHelper::convertToString(level) << ", using Info");
      performance_timer_log_level = el::Level::Info;
  }
}

}  // namespace tools
