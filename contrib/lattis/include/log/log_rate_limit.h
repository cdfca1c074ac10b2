// Lines about the node's own trouble that can repeat while the trouble lasts
// (a store that fails every batch, a handler that throws on every request):
// said at the first time, then at most once a period, with the count of the
// times left unsaid in between, so the log shows the trouble without filling
// the disk. Time is the node's steady clock (clock_seam.h).
//
//   MCERROR_LIMITED("net.state", "Exception in idle callback, what=" << e.what());
//
// Each statement has its own limit, never destroyed, so that a statement
// made while the process ends stays safe; a statement the category rules
// refuse counts nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "checked_mutex.h"
#include "log/misc_log_ex.h"

namespace lattis {
namespace log {

class rate_limit {
 public:
  // The period of the LIMITED statements: one line a minute says a lasting
  // trouble and what it keeps doing, at most 1440 lines a day.
  static constexpr std::chrono::seconds DEFAULT_PERIOD{60};

  explicit rate_limit(std::chrono::steady_clock::duration period = DEFAULT_PERIOD);
  ~rate_limit();
  rate_limit(const rate_limit&) = delete;
  rate_limit& operator=(const rate_limit&) = delete;

  // True when this occurrence is to be said; `unsaid` then holds the
  // occurrences since the last one said (each false answer counts one).
  bool due(std::uint64_t& unsaid);
  // Forgets the last line, so the next occurrence is said.
  void reset();

 private:
  const std::chrono::steady_clock::duration m_period;
  checked_mutex m_lock;
  std::optional<std::chrono::steady_clock::time_point> m_last LATTIS_GUARDED_BY(m_lock);
  std::uint64_t m_unsaid LATTIS_GUARDED_BY(m_lock) = 0;
};

// Test-only: every live limit forgets its last line, so that each test sees
// the first occurrence of a line said.
void test_only_reset_rate_limits();

// " (N more since the last report)" for N > 0, else nothing.
std::string unsaid_suffix(std::uint64_t unsaid);

}  // namespace log
}  // namespace lattis

// The same against a limit the caller keeps, for a trouble said once a
// period per thing it concerns (per network zone, say) rather than per
// statement.
#define MCLOG_LIMITED_BY(limit, level, cat, x)                                                    \
  do {                                                                                            \
    std::uint64_t kavrel_unsaid_ = 0;                                                             \
    if (::el::base::levelAllowed(level, cat) && (limit).due(kavrel_unsaid_))                      \
      MCLOG(level, cat, ::el::Color::Default, x << ::lattis::log::unsaid_suffix(kavrel_unsaid_)); \
  } while (0)

#define MCLOG_LIMITED(level, cat, x)                                                         \
  do {                                                                                       \
    static ::lattis::log::rate_limit& kavrel_rate_limit_ = *new ::lattis::log::rate_limit(); \
    MCLOG_LIMITED_BY(kavrel_rate_limit_, level, cat, x);                                     \
  } while (0)

#define MCERROR_LIMITED(cat, x) MCLOG_LIMITED(::el::Level::Error, cat, x)
#define MCWARNING_LIMITED(cat, x) MCLOG_LIMITED(::el::Level::Warning, cat, x)
#define MCWARNING_LIMITED_BY(limit, cat, x) MCLOG_LIMITED_BY(limit, ::el::Level::Warning, cat, x)
