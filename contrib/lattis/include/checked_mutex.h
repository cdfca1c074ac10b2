// Mutexes the compiler's lock analysis knows (thread_safety.h), which also
// know at run time which thread holds them: `assert_held()` stops the
// process when the calling thread does not, where a step relies on its
// caller's lock in a way the analysis cannot follow. Recording the owner is
// one relaxed store on the first lock and on the last unlock. An unlock by a
// thread that does not hold the lock, and a second lock of the plain form by
// the thread that holds it, stop the process the same way: either would
// otherwise leave the lock, and what it guards, to two threads at once.
//
// The recursive form may be locked again by the thread that holds it; the
// analysis does not model that, so code that needs the lock held states it
// (a REQUIRES annotation or assert_held()) instead of taking it again.
//
// The read-snapshot rule. A growth of the store's memory map closes the
// store's start gate and waits, under the lock every growth is made under
// (`snapshot_rule::growth`, the chain's lock), until no read snapshot of the
// store is left in the process; a thread that holds no snapshot waits at the
// gate meanwhile. A thread inside a snapshot that then waits for a lock whose
// holder waits at the gate, or waits for the growth's own lock, waits for
// ever, and so do the growth and every thread behind it. So a thread inside
// a snapshot takes none of the locks marked `snapshot_rule::outside` or
// `snapshot_rule::growth` unless it holds one already (taking it again is no
// wait) or holds the growth's lock: while that is held no growth runs, and
// none can begin. The store counts the snapshots of each thread
// (note_read_snapshot_begun/ended); the locks check the rule once a process
// asks for it (the test programs do at their start, the node when the tests
// start it), and stop the process where it is broken.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>

#include "thread_safety.h"

namespace lattis {

// Called when a thread lets go of a lock it does not hold, takes a plain
// lock it holds already, or asserts a lock it does not hold: a broken
// locking rule, which would let another thread change the guarded state
// under its feet.
[[noreturn]] void lock_not_held() noexcept;

// Which locks a thread inside a read snapshot of the store may take.
enum class snapshot_rule {
  any,      // its holder neither reads the store nor waits for a lock below
  outside,  // its holder may read the store, or wait for the growth's lock
  growth,   // every growth of the store's map is made under it
};

// The read snapshots of the store the calling thread holds, as the store
// opens and ends them.
void note_read_snapshot_begun() noexcept;
void note_read_snapshot_ended() noexcept;
// From the call on, the locks of the rule check it in every thread.
void check_snapshot_rule_for_tests() noexcept;

namespace snapshot_rule_detail {
// Whether the calling thread, inside a snapshot and holding no growth lock,
// would break the rule by waiting for a lock of the rule now (always false
// until the rule is checked).
bool waiting_breaks_rule() noexcept;
// Called where that lock is about to be taken.
[[noreturn]] void lock_taken_inside_snapshot() noexcept;
// The growth locks the calling thread holds, each counted once however often
// it took it.
void note_growth_lock_taken() noexcept;
void note_growth_lock_released() noexcept;
}  // namespace snapshot_rule_detail

template <typename Mutex, snapshot_rule Rule = snapshot_rule::any>
class LATTIS_CAPABILITY("mutex") basic_checked_mutex {
  static constexpr bool recursive = std::is_same_v<Mutex, std::recursive_mutex>;

 public:
  basic_checked_mutex() = default;
  basic_checked_mutex(const basic_checked_mutex&) = delete;
  basic_checked_mutex& operator=(const basic_checked_mutex&) = delete;

  void lock() LATTIS_ACQUIRE() {
    const bool again = held_by_this_thread();
    if constexpr (!recursive) {
      if (again) lock_not_held();
    }
    if constexpr (Rule != snapshot_rule::any) {
      if (!again && snapshot_rule_detail::waiting_breaks_rule()) snapshot_rule_detail::lock_taken_inside_snapshot();
    }
    m_mutex.lock();
    note_locked();
  }
  // Never waits, so the snapshot rule does not apply.
  bool try_lock() LATTIS_TRY_ACQUIRE(true) {
    if constexpr (!recursive) {
      if (held_by_this_thread()) lock_not_held();
    }
    if (!m_mutex.try_lock()) return false;
    note_locked();
    return true;
  }
  void unlock() LATTIS_RELEASE() {
    if (!held_by_this_thread()) lock_not_held();
    if (--m_depth == 0) {
      m_owner.store(std::thread::id(), std::memory_order_relaxed);
      if constexpr (Rule == snapshot_rule::growth) snapshot_rule_detail::note_growth_lock_released();
    }
    m_mutex.unlock();
  }

  // A thread reads its own id here only after it stored it itself, so a
  // relaxed load is exact for the question asked: does this thread hold it.
  bool held_by_this_thread() const noexcept {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  void assert_held() const LATTIS_ASSERT_CAPABILITY(this) {
    if (!held_by_this_thread()) lock_not_held();
  }

 private:
  void note_locked() noexcept {
    if (m_depth++ == 0) {
      m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
      if constexpr (Rule == snapshot_rule::growth) snapshot_rule_detail::note_growth_lock_taken();
    }
  }

  Mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  std::size_t m_depth = 0;  // written only by the thread that holds the lock
};

using checked_mutex = basic_checked_mutex<std::mutex>;
using checked_recursive_mutex = basic_checked_mutex<std::recursive_mutex>;
// A lock whose holder may read the store or wait for the growth's lock:
// never taken first inside a read snapshot.
using snapshot_outside_mutex = basic_checked_mutex<std::mutex, snapshot_rule::outside>;
// The same, recursive.
using snapshot_outside_recursive_mutex = basic_checked_mutex<std::recursive_mutex, snapshot_rule::outside>;
// The recursive lock every growth of the store's map is made under.
using growth_recursive_mutex = basic_checked_mutex<std::recursive_mutex, snapshot_rule::growth>;

// A lock that readers hold together (shared) and a writer alone
// (exclusive), for state read far more often than it changes. It knows its
// writer as the mutexes above know their holder: a writer that takes it
// again, shared or exclusive, would wait for itself for ever, and an
// exclusive unlock by a thread that is not the writer would free it under
// the writer's feet; both stop the process. Readers are counted, not named
// (a count is one relaxed add and subtract): a shared unlock while no reader
// holds it stops the process too. It is for locks whose holders neither
// read the store nor wait for a lock of the snapshot rule: the rule does not
// apply to it.
class LATTIS_CAPABILITY("mutex") checked_shared_mutex {
 public:
  checked_shared_mutex() = default;
  checked_shared_mutex(const checked_shared_mutex&) = delete;
  checked_shared_mutex& operator=(const checked_shared_mutex&) = delete;

  void lock() LATTIS_ACQUIRE() {
    if (held_by_this_thread()) lock_not_held();
    m_mutex.lock();
    m_writer.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() LATTIS_RELEASE() {
    if (!held_by_this_thread()) lock_not_held();
    m_writer.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
  }
  void lock_shared() LATTIS_ACQUIRE_SHARED() {
    if (held_by_this_thread()) lock_not_held();
    m_mutex.lock_shared();
    m_readers.fetch_add(1, std::memory_order_relaxed);
  }
  void unlock_shared() LATTIS_RELEASE_SHARED() {
    // Every reader counted itself in after it took the lock, so a count of
    // none is an unlock without the lock.
    if (m_readers.fetch_sub(1, std::memory_order_relaxed) == 0) lock_not_held();
    m_mutex.unlock_shared();
  }

  // Whether the calling thread holds it exclusively (exact, as above).
  bool held_by_this_thread() const noexcept {
    return m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  void assert_held() const LATTIS_ASSERT_CAPABILITY(this) {
    if (!held_by_this_thread()) lock_not_held();
  }

 private:
  std::shared_mutex m_mutex;
  std::atomic<std::thread::id> m_writer{};
  std::atomic<std::size_t> m_readers{0};
};

// A POSIX read-write lock that prefers writers, so that a steady stream of
// readers cannot keep a writer out for ever (the RandomX glue's hashes under
// the old seed against the seed thread that re-keys for the new one); known
// to the lock analysis, and checked as checked_shared_mutex is: its writer
// taking it again, or a thread that is not its writer letting it go, stops
// the process. Its holders neither read the store nor wait for a lock of the
// snapshot rule.
class LATTIS_CAPABILITY("mutex") writer_preferring_rwlock {
 public:
  writer_preferring_rwlock() = default;
  writer_preferring_rwlock(const writer_preferring_rwlock&) = delete;
  writer_preferring_rwlock& operator=(const writer_preferring_rwlock&) = delete;

  void lock() LATTIS_ACQUIRE();
  // Waits at most `patience`, measured on the steady clock: a step of the wall
  // clock neither lengthens nor shortens the wait.
  bool try_lock_for(std::chrono::nanoseconds patience) LATTIS_TRY_ACQUIRE(true);
  void unlock() LATTIS_RELEASE();
  void lock_shared() LATTIS_ACQUIRE_SHARED();
  bool try_lock_shared() LATTIS_TRY_ACQUIRE_SHARED(true);
  void unlock_shared() LATTIS_RELEASE_SHARED();

 private:
  // A writer that asks again would wait for itself for ever.
  void refuse_own_writer() const;
  void note_writer();

  pthread_rwlock_t m_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
  std::atomic<std::thread::id> m_writer{};
};

// Holds a lock from construction (or from a try_lock before it, adopted) to
// the end of the scope; it may be let go and taken again in between
// (`unlock()`, `lock()`), and is released on the way out only when held then.
template <typename Lockable>
class LATTIS_SCOPED_CAPABILITY scoped_lock {
 public:
  explicit scoped_lock(Lockable& lock) LATTIS_ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
  // Takes over a lock the calling thread holds already (after a try_lock).
  scoped_lock(Lockable& lock, std::adopt_lock_t) LATTIS_REQUIRES(lock) : m_lock(lock) {}
  ~scoped_lock() LATTIS_RELEASE() {
    if (m_held) m_lock.unlock();
  }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

  void lock() LATTIS_ACQUIRE() {
    m_lock.lock();
    m_held = true;
  }
  void unlock() LATTIS_RELEASE() {
    m_held = false;
    m_lock.unlock();
  }

 private:
  Lockable& m_lock;
  bool m_held = true;
};

// Holds a lock shared from construction to the end of the scope.
template <typename Lockable>
class LATTIS_SCOPED_CAPABILITY scoped_shared_lock {
 public:
  explicit scoped_shared_lock(Lockable& lock) LATTIS_ACQUIRE_SHARED(lock) : m_lock(lock) { m_lock.lock_shared(); }
  ~scoped_shared_lock() LATTIS_RELEASE() { m_lock.unlock_shared(); }
  scoped_shared_lock(const scoped_shared_lock&) = delete;
  scoped_shared_lock& operator=(const scoped_shared_lock&) = delete;

 private:
  Lockable& m_lock;
};

}  // namespace lattis
