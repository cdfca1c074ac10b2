#include "log/log_rate_limit.h"

#include <algorithm>
#include <vector>

#include "clock_seam.h"

namespace lattis {
namespace log {

namespace {

// Every live limit, for the tests' reset. Never destroyed, so that limits of
// function-local statics may leave it while the process ends. Its lock is
// taken before a limit's own (the reset), never after it.
struct limit_registry {
  checked_mutex lock;
  std::vector<rate_limit*> limits LATTIS_GUARDED_BY(lock);
};

limit_registry& registry() {
  static limit_registry* instance = new limit_registry();
  return *instance;
}

}  // namespace

rate_limit::rate_limit(std::chrono::steady_clock::duration period) : m_period(period) {
  limit_registry& all = registry();
  scoped_lock lock(all.lock);
  all.limits.push_back(this);
}

rate_limit::~rate_limit() {
  limit_registry& all = registry();
  scoped_lock lock(all.lock);
  all.limits.erase(std::remove(all.limits.begin(), all.limits.end(), this), all.limits.end());
}

bool rate_limit::due(std::uint64_t& unsaid) {
  scoped_lock lock(m_lock);
  const auto now = steady_now();
  if (m_last && now - *m_last < m_period) {
    ++m_unsaid;
    return false;
  }
  m_last = now;
  unsaid = m_unsaid;
  m_unsaid = 0;
  return true;
}

void rate_limit::reset() {
  scoped_lock lock(m_lock);
  m_last.reset();
  m_unsaid = 0;
}

void test_only_reset_rate_limits() {
  limit_registry& all = registry();
  scoped_lock lock(all.lock);
  for (rate_limit* limit : all.limits) limit->reset();
}

std::string unsaid_suffix(std::uint64_t unsaid) {
  return unsaid ? " (" + std::to_string(unsaid) + " more since the last report)" : std::string();
}

}  // namespace log
}  // namespace lattis
