#include "checked_mutex.h"

#include <cstdio>
#include <cstdlib>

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
  if (read_snapshots_held > 0) --read_snapshots_held;
}

void check_snapshot_rule_for_tests() noexcept { snapshot_rule_checked.store(true, std::memory_order_relaxed); }

namespace snapshot_rule_detail {

bool waiting_breaks_rule() noexcept {
  return read_snapshots_held > 0 && growth_locks_held == 0 && snapshot_rule_checked.load(std::memory_order_relaxed);
}

void lock_taken_inside_snapshot() noexcept {
  std::fputs("a lock a growth of the store may wait on is taken inside a read snapshot of the store\n", stderr);
  std::abort();
}

void note_growth_lock_taken() noexcept { ++growth_locks_held; }

void note_growth_lock_released() noexcept { --growth_locks_held; }

}  // namespace snapshot_rule_detail

}  // namespace lattis
