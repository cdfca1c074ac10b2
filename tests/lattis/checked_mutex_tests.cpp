#include "checked_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/read_snapshot_held.h"

namespace {

// Whether another thread than the caller finds the lock held by itself.
template <typename Mutex>
bool held_by_another_thread(const Mutex& mutex) {
  bool held = true;
  std::thread([&] { held = mutex.held_by_this_thread(); }).join();
  return held;
}

// Whether try_lock() takes the lock, held by the caller until it lets go.
template <typename Mutex>
bool try_lock_takes_it(Mutex& mutex) {
  if (!mutex.try_lock()) return false;
  const bool held = mutex.held_by_this_thread();
  mutex.unlock();
  return held && !mutex.held_by_this_thread();
}

// Misuses the compile-time analysis refuses; run here, they must be stopped.
template <typename Mutex>
void unlock_not_holding(Mutex& mutex) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  mutex.unlock();
}
template <typename Mutex>
void lock_again(Mutex& mutex) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  mutex.lock();
}
template <typename Mutex>
void try_lock_again(Mutex& mutex) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  static_cast<void>(mutex.try_lock());
}

// A take that waits for ever (the holder check missing) would leave a death
// test's child waiting until the whole run's limit: an alarm ends it first,
// and the test fails on the text the child never printed. The child only
// takes a lock and stops, so the bound is far beyond any machine's pace.
constexpr unsigned TAKE_PATIENCE_S = 20;
template <typename Take>
void within_patience(Take take) {
  alarm(TAKE_PATIENCE_S);
  take();
}

template <typename Mutex>
class CheckedMutex : public ::testing::Test {};
using mutex_kinds = ::testing::Types<lattis::checked_mutex, lattis::checked_recursive_mutex>;
TYPED_TEST_SUITE(CheckedMutex, mutex_kinds);

TYPED_TEST(CheckedMutex, KnowsWhetherTheCallingThreadHoldsIt) {
  TypeParam mutex;
  EXPECT_FALSE(mutex.held_by_this_thread());
  mutex.lock();
  EXPECT_TRUE(mutex.held_by_this_thread());
  EXPECT_FALSE(held_by_another_thread(mutex));
  mutex.assert_held();
  mutex.unlock();
  EXPECT_FALSE(mutex.held_by_this_thread());
  EXPECT_TRUE(try_lock_takes_it(mutex));
}

TYPED_TEST(CheckedMutex, TryLockFailsWhileAnotherThreadHoldsIt) {
  TypeParam mutex;
  lattis::scoped_lock hold(mutex);
  bool locked = true;
  std::thread([&] { locked = mutex.try_lock(); }).join();
  EXPECT_FALSE(locked);
  EXPECT_TRUE(mutex.held_by_this_thread());
}

TYPED_TEST(CheckedMutex, ScopedLockMayLetGoAndTakeAgain) {
  TypeParam mutex;
  {
    lattis::scoped_lock hold(mutex);
    EXPECT_TRUE(mutex.held_by_this_thread());
    hold.unlock();
    EXPECT_FALSE(mutex.held_by_this_thread());
    hold.lock();
    EXPECT_TRUE(mutex.held_by_this_thread());
  }
  EXPECT_FALSE(mutex.held_by_this_thread());
  {
    lattis::scoped_lock hold(mutex);
    hold.unlock();
  }  // not released twice on the way out
  EXPECT_FALSE(mutex.held_by_this_thread());
  EXPECT_TRUE(try_lock_takes_it(mutex));
}

TYPED_TEST(CheckedMutex, AssertHeldStopsAThreadThatDoesNotHoldIt) {
  TypeParam mutex;
  EXPECT_DEATH(mutex.assert_held(), "must be held by this thread");
  lattis::scoped_lock hold(mutex);
  EXPECT_DEATH(std::thread([&] { mutex.assert_held(); }).join(), "must be held by this thread");
}

// Letting go of a lock the thread does not hold would leave the real holder
// believing it holds what another thread may now take.
TYPED_TEST(CheckedMutex, UnlockByAThreadThatDoesNotHoldItStops) {
  TypeParam mutex;
  EXPECT_DEATH(unlock_not_holding(mutex), "must be held by this thread");
  lattis::scoped_lock hold(mutex);
  EXPECT_DEATH(std::thread([&] { unlock_not_holding(mutex); }).join(), "must be held by this thread");
  EXPECT_TRUE(mutex.held_by_this_thread());
}

// A plain lock taken again by its holder would wait for itself for ever.
TEST(CheckedPlainMutex, TakenAgainByItsHolderStops) {
  lattis::checked_mutex mutex;
  lattis::scoped_lock hold(mutex);
  EXPECT_DEATH(within_patience([&] { lock_again(mutex); }), "taken again by its holder");
  EXPECT_DEATH(within_patience([&] { try_lock_again(mutex); }), "taken again by its holder");
  EXPECT_TRUE(mutex.held_by_this_thread());
}

// The recursive lock stays held, by its owner only, until its last unlock.
TEST(CheckedRecursiveMutex, HeldUntilTheLastUnlock) {
  lattis::checked_recursive_mutex mutex;
  // Taken again in a function of its own: the compile-time analysis does not
  // model a lock taken twice.
  const auto held_inside_a_second_lock = [&mutex] {
    lattis::scoped_lock again(mutex);
    return mutex.held_by_this_thread();
  };
  mutex.lock();
  EXPECT_TRUE(held_inside_a_second_lock());
  EXPECT_TRUE(mutex.held_by_this_thread());
  EXPECT_FALSE(held_by_another_thread(mutex));
  mutex.unlock();
  EXPECT_FALSE(mutex.held_by_this_thread());
}

// Misuses of the shared forms the compile-time analysis refuses.
void unlock_shared_not_holding(lattis::checked_shared_mutex& mutex) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  mutex.unlock_shared();
}
template <typename Mutex>
void lock_shared_again(Mutex& mutex) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  mutex.lock_shared();
}

TEST(CheckedSharedMutex, KnowsItsWriterAndNoReader) {
  lattis::checked_shared_mutex mutex;
  {
    lattis::scoped_lock write(mutex);
    EXPECT_TRUE(mutex.held_by_this_thread());
    EXPECT_FALSE(held_by_another_thread(mutex));
    mutex.assert_held();
  }
  EXPECT_FALSE(mutex.held_by_this_thread());
  {
    const lattis::scoped_shared_lock read(mutex);
    EXPECT_FALSE(mutex.held_by_this_thread());
    // Readers hold it together.
    std::thread([&] { const lattis::scoped_shared_lock beside(mutex); }).join();
    EXPECT_DEATH(mutex.assert_held(), "must be held by this thread");
  }
  lattis::scoped_lock write_again(mutex);
  EXPECT_TRUE(mutex.held_by_this_thread());
}

// The writer taking it again in either mode would wait for itself for ever;
// an unlock without the lock would free it under its holder's feet.
TEST(CheckedSharedMutex, MisusesStop) {
  lattis::checked_shared_mutex mutex;
  EXPECT_DEATH(unlock_not_holding(mutex), "must be held by this thread");
  EXPECT_DEATH(unlock_shared_not_holding(mutex), "must be held by this thread");
  {
    const lattis::scoped_shared_lock read(mutex);
    EXPECT_DEATH(unlock_not_holding(mutex), "must be held by this thread");
  }
  lattis::scoped_lock write(mutex);
  EXPECT_DEATH(lock_again(mutex), "taken again by its holder");
  EXPECT_DEATH(lock_shared_again(mutex), "taken again by its holder");
  EXPECT_DEATH(std::thread([&] { unlock_not_holding(mutex); }).join(), "must be held by this thread");
  EXPECT_DEATH(unlock_shared_not_holding(mutex), "must be held by this thread");
  EXPECT_TRUE(mutex.held_by_this_thread());
}

// Misuses of the writer-preferring lock the compile-time analysis refuses.
void try_lock_shared_again(lattis::writer_preferring_rwlock& lock) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  static_cast<void>(lock.try_lock_shared());
}
void try_lock_for_again(lattis::writer_preferring_rwlock& lock) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  static_cast<void>(lock.try_lock_for(std::chrono::seconds(TAKE_PATIENCE_S)));
}

// Its writer taking it again in any way would wait for itself for ever; an
// unlock by a thread that is not its writer would free it under its feet.
TEST(WriterPreferringRwlock, MisusesStop) {
  lattis::writer_preferring_rwlock lock;
  EXPECT_DEATH(unlock_not_holding(lock), "must be held by this thread");
  {
    lattis::scoped_lock write(lock);
    EXPECT_DEATH(within_patience([&] { lock_again(lock); }), "taken again by its holder");
    EXPECT_DEATH(within_patience([&] { lock_shared_again(lock); }), "taken again by its holder");
    EXPECT_DEATH(within_patience([&] { try_lock_shared_again(lock); }), "taken again by its holder");
    EXPECT_DEATH(within_patience([&] { try_lock_for_again(lock); }), "taken again by its holder");
    EXPECT_DEATH(std::thread([&] { unlock_not_holding(lock); }).join(), "must be held by this thread");
  }
  // A writer that came in through the timed take is known as one too.
  if (lock.try_lock_for(std::chrono::milliseconds(20))) {
    EXPECT_DEATH(within_patience([&] { lock_again(lock); }), "taken again by its holder");
    lock.unlock();
  } else {
    ADD_FAILURE() << "the free lock was not taken";
  }
  const lattis::scoped_shared_lock read(lock);
  EXPECT_DEATH(unlock_not_holding(lock), "must be held by this thread");
}

// Once a writer waits, a reader that comes after it waits behind it: a steady
// stream of readers (hashes under the old seed) cannot keep the writer (the
// seed thread) out for ever.
TEST(WriterPreferringRwlock, AWaitingWriterHoldsNewReadersBack) {
  lattis::writer_preferring_rwlock lock;
  lock.lock_shared();
  std::thread writer([&] { lattis::scoped_lock write(lock); });
  // Readers beside the first get in until the writer waits, then none does.
  bool refused = false;
  std::thread([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TAKE_PATIENCE_S);
    while (!refused && std::chrono::steady_clock::now() < deadline) {
      if (lock.try_lock_shared())
        lock.unlock_shared();
      else
        refused = true;
    }
  }).join();
  EXPECT_TRUE(refused) << "a reader got in past the waiting writer";
  lock.unlock_shared();
  writer.join();
}

// Takes and lets go of the lock in the mode asked for, which the compile-time
// analysis cannot follow.
void take_in_mode(lattis::writer_preferring_rwlock& lock, bool shared) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  if (shared)
    lock.lock_shared();
  else
    lock.lock();
}
void let_go_in_mode(lattis::writer_preferring_rwlock& lock, bool shared) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  if (shared)
    lock.unlock_shared();
  else
    lock.unlock();
}

// Whether a timed take on this thread takes the lock (let go at once).
bool timed_take_takes_it(lattis::writer_preferring_rwlock& lock) {
  if (!lock.try_lock_for(std::chrono::milliseconds(20))) return false;
  lock.unlock();
  return true;
}

// Whether a timed take on this thread gives up while another thread holds the
// lock (`shared` or not). The holder lets go once the take returned, or after
// TAKE_PATIENCE_S at most: a take that would wait for ever ends taking it.
bool timed_take_gives_up_while_held(lattis::writer_preferring_rwlock& lock, bool shared) {
  std::promise<void> held, take_returned;
  std::thread holder([&, returned = take_returned.get_future()] {
    take_in_mode(lock, shared);
    held.set_value();
    returned.wait_for(std::chrono::seconds(TAKE_PATIENCE_S));
    let_go_in_mode(lock, shared);
  });
  held.get_future().wait();
  const bool gave_up = !timed_take_takes_it(lock);
  take_returned.set_value();
  holder.join();
  return gave_up;
}

// The timed take gives up while a reader or a writer holds the lock, and takes
// it once it is free.
TEST(WriterPreferringRwlock, TimedTakeGivesUpWhileHeldAndTakesItFree) {
  lattis::writer_preferring_rwlock lock;
  EXPECT_TRUE(timed_take_gives_up_while_held(lock, true)) << "held by a reader";
  EXPECT_TRUE(timed_take_gives_up_while_held(lock, false)) << "held by a writer";
  EXPECT_TRUE(timed_take_takes_it(lock));
}

// The read-snapshot rule: inside a snapshot of the store a thread takes no
// lock a growth of the store may wait on for the first time, unless it holds
// the lock every growth is made under.
class SnapshotRule : public ::testing::Test {
 protected:
  void SetUp() override { lattis::check_snapshot_rule_for_tests(); }
  using snapshot = test_support::read_snapshot_held;
  // A lock of the kind taken and let go, in its own scope.
  template <typename Mutex>
  static void take(Mutex& mutex) {
    lattis::scoped_lock hold(mutex);
  }

  lattis::checked_recursive_mutex any;
  lattis::snapshot_outside_recursive_mutex outside;
  lattis::snapshot_outside_mutex plain_outside;
  lattis::growth_recursive_mutex growth;
};

TEST_F(SnapshotRule, LocksAStoreGrowthMayWaitOnStopInsideASnapshot) {
  take(outside);
  take(plain_outside);
  take(growth);
  {
    const snapshot held;
    take(any);
    EXPECT_DEATH(take(outside), test_support::SNAPSHOT_RULE_BROKEN);
    EXPECT_DEATH(take(plain_outside), test_support::SNAPSHOT_RULE_BROKEN);
    EXPECT_DEATH(take(growth), test_support::SNAPSHOT_RULE_BROKEN);
    EXPECT_DEATH(std::thread([&] {
                   const snapshot of_that_thread;
                   take(outside);
                 }).join(),
                 test_support::SNAPSHOT_RULE_BROKEN);
    // Another thread holds no snapshot of its own.
    std::thread([&] { take(outside); }).join();
  }
  take(outside);
  take(growth);
}

TEST_F(SnapshotRule, ALockHeldAlreadyOrUnderTheGrowthLockMayBeTakenInside) {
  {
    lattis::scoped_lock hold(outside);
    const snapshot held;
    take(outside);
  }
  {
    lattis::scoped_lock hold(growth);
    const snapshot held;
    take(growth);
    take(outside);
    take(plain_outside);
  }
  {
    // Let go inside the snapshot, the growth lock no longer covers the others.
    lattis::scoped_lock hold(growth);
    const snapshot held;
    take(outside);
    hold.unlock();
    EXPECT_DEATH(take(outside), test_support::SNAPSHOT_RULE_BROKEN);
  }
}

}  // namespace
