/*
 * Decides whether a wait goes on by watching a progress mark: a changed mark restarts the full
 * wait, an unchanged one lets the deadline stand.
 */
#include "net/queue_wait_watch.h"

#include <algorithm>

namespace lattis {
namespace net_utils {

void queue_wait_watch::restart(clock::time_point now, clock::duration wait,
                               std::optional<std::uint64_t> mark) {
  m_deadline = now + wait;
  m_step = wait / CHECKS_PER_WAIT;
  m_last_reading = mark;
  plan_next_check(now);
}

queue_wait_watch::verdict queue_wait_watch::check(clock::time_point now, clock::duration wait,
                                                  std::optional<std::uint64_t> mark) {
  // Without a reading on both sides there is nothing to compare, and the deadline keeps running.
  if (m_last_reading && mark && *mark != *m_last_reading) {
    restart(now, wait, mark);
    return verdict::progressed;
  }
  m_last_reading = mark;
  if (now >= m_deadline) return verdict::ended;
  plan_next_check(now);
  return verdict::waiting;
}

void queue_wait_watch::plan_next_check(clock::time_point now) {
  m_next_check = m_last_reading ? std::min(m_deadline, now + m_step) : m_deadline;
}

}  // namespace net_utils
}  // namespace lattis
