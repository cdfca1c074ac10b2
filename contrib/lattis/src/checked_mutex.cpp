/*
 * Backs the checked locks with per-thread counts of read snapshots and growth locks, and with a
 * pthread read-write lock that remembers its writing thread. Misuse that is detected prints a
 * message and aborts instead of waiting. The counts are thread_local, so they need no
 * synchronisation.
 */
#include "checked_mutex.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace lattis {

namespace {

std::atomic<bool> snapshot_rule_checked{false};
thread_local std::size_t read_snapshots_held = 0;
thread_local std::size_t growth_locks_held = 0;

}  // namespace

void lock_not_held() noexcept {
  std::fputs("a lock that must be held by this thread is not held, or a plain lock is taken again by its holder\n",
             stderr);
  std::abort();
}

void note_read_snapshot_begun() noexcept { ++read_snapshots_held; }

void note_read_snapshot_ended() noexcept {
  // An end without a begin leaves the count at zero; an unsigned wrap would make the thread look
  // as if it held snapshots from then on.
  if (read_snapshots_held > 0) --read_snapshots_held;
}

void check_snapshot_rule_for_tests() noexcept { snapshot_rule_checked.store(true, std::memory_order_relaxed); }

namespace snapshot_rule_detail {

bool waiting_breaks_rule() noexcept {
  // A thread that already holds a growth lock is exempt, and nothing is reported until
  // check_snapshot_rule_for_tests has run.
  return read_snapshots_held > 0 && growth_locks_held == 0 && snapshot_rule_checked.load(std::memory_order_relaxed);
}

void lock_taken_inside_snapshot() noexcept {
  std::fputs("a lock a growth of the store may wait on is taken inside a read snapshot of the store\n", stderr);
  std::abort();
}

void note_growth_lock_taken() noexcept { ++growth_locks_held; }

void note_growth_lock_released() noexcept { --growth_locks_held; }

}  // namespace snapshot_rule_detail

void writer_preferring_rwlock::lock() {
  refuse_own_writer();
  pthread_rwlock_wrlock(&m_lock);
  note_writer();
}

bool writer_preferring_rwlock::try_lock_for(std::chrono::nanoseconds patience) {
  refuse_own_writer();
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // The sum is split because tv_nsec must stay below one second: 900000000 + 300000000 adds 1 to
  // tv_sec and leaves 200000000. The monotonic clock keeps changes of the wall time out of the
  // wait.
  const long long nanoseconds = deadline.tv_nsec + patience.count();
  deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
  if (pthread_rwlock_clockwrlock(&m_lock, CLOCK_MONOTONIC, &deadline) != 0) return false;
  note_writer();
  return true;
}

void writer_preferring_rwlock::unlock() {
  if (m_writer.load(std::memory_order_relaxed) != std::this_thread::get_id()) lock_not_held();
  // Cleared while the lock is still held; after the unlock, another writer may have stored its id,
  // which a late clear would wipe out.
  m_writer.store(std::thread::id(), std::memory_order_relaxed);
  pthread_rwlock_unlock(&m_lock);
}

void writer_preferring_rwlock::lock_shared() {
  refuse_own_writer();
  pthread_rwlock_rdlock(&m_lock);
}

bool writer_preferring_rwlock::try_lock_shared() {
  refuse_own_writer();
  return pthread_rwlock_tryrdlock(&m_lock) == 0;
}

void writer_preferring_rwlock::unlock_shared() { pthread_rwlock_unlock(&m_lock); }

void writer_preferring_rwlock::refuse_own_writer() const {
  // Relaxed order suffices, since a thread can only find its own id here if it stored that id
  // itself.
  if (m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id()) lock_not_held();
}

void writer_preferring_rwlock::note_writer() { m_writer.store(std::this_thread::get_id(), std::memory_order_relaxed); }

}  // namespace lattis
