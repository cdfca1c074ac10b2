/*
 * Checks the bookkeeping that mlocker does per page and per object, mostly against fake lock
 * functions that record each call by page address. The fixture installs the fakes before each test
 * and takes them out afterwards. Their maps are static, so they are emptied per test, and the
 * totals are compared with baselines, not with zero. The last test leaves the fakes out and checks
 * only that the page count returns to its start.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "mlocker.h"
#include "support/log_capture.h"

namespace {

using lattis::mlocker;

// Stands in for mlock/munlock: counts the calls per page and can refuse locks.
struct fake_pages {
  static inline std::map<std::uintptr_t, int> locks, unlocks;
  static inline bool refuse = false;
  static int lock(const void* addr, std::size_t) {
    // Counted before the refusal, so a refused lock still shows as one attempt.
    ++locks[reinterpret_cast<std::uintptr_t>(addr)];
    if (refuse) {
      errno = ENOMEM;
      return -1;
    }
    return 0;
  }
  static int unlock(const void* addr, std::size_t) {
    ++unlocks[reinterpret_cast<std::uintptr_t>(addr)];
    return 0;
  }
};

class Mlocker : public testing::Test {
 protected:
  void SetUp() override {
    fake_pages::locks.clear();
    fake_pages::unlocks.clear();
    fake_pages::refuse = false;
    mlocker::reset_silence_for_test();
    mlocker::set_page_lock_functions_for_test(&fake_pages::lock, &fake_pages::unlock);
    page = mlocker::get_page_size();
    ASSERT_GT(page, 0u);
    // Baselines, because other objects in the process may already hold locked pages.
    base_pages = mlocker::locked_page_count();
    base_objects = mlocker::locked_object_count();
    // Page alignment makes offset 0 and offset `page` the starts of two neighbouring pages, which
    // are the addresses the fakes are looked up by.
    memory = static_cast<std::uint8_t*>(std::aligned_alloc(page, 4 * page));
  }
  void TearDown() override {
    mlocker::set_page_lock_functions_for_test(nullptr, nullptr);
    mlocker::reset_silence_for_test();
    std::free(memory);
  }
  std::uintptr_t page_at(std::size_t offset) const { return reinterpret_cast<std::uintptr_t>(memory + offset); }

  std::size_t page = 0, base_pages = 0, base_objects = 0;
  std::uint8_t* memory = nullptr;
};

TEST_F(Mlocker, TwoValuesOnOnePageShareOneLock) {
  mlocker::lock(memory, 32);
  mlocker::lock(memory + 64, 32);
  EXPECT_EQ(fake_pages::locks[page_at(0)], 1);
  EXPECT_EQ(mlocker::locked_page_count(), base_pages + 1);
  EXPECT_EQ(mlocker::locked_object_count(), base_objects + 2);
  mlocker::unlock(memory, 32);
  // The first value is gone but the second still needs the page, so no unlock may reach the system
  // yet. A page never unlocked reads as 0 because operator[] inserts it.
  EXPECT_EQ(fake_pages::unlocks[page_at(0)], 0);
  EXPECT_EQ(mlocker::locked_page_count(), base_pages + 1);
  mlocker::unlock(memory + 64, 32);
  EXPECT_EQ(fake_pages::unlocks[page_at(0)], 1);
  EXPECT_EQ(mlocker::locked_page_count(), base_pages);
  EXPECT_EQ(mlocker::locked_object_count(), base_objects);
}

TEST_F(Mlocker, ValueStraddlingABoundaryLocksBothPages) {
  {
    // Starts 16 bytes before the boundary: with 4096-byte pages it covers bytes 4080 to 4111, half
    // on each page.
    mlocker guard(memory + page - 16, 32);
    EXPECT_EQ(fake_pages::locks[page_at(0)], 1);
    EXPECT_EQ(fake_pages::locks[page_at(page)], 1);
    EXPECT_EQ(mlocker::locked_page_count(), base_pages + 2);
  }
  EXPECT_EQ(fake_pages::unlocks[page_at(0)], 1);
  EXPECT_EQ(fake_pages::unlocks[page_at(page)], 1);
  EXPECT_EQ(mlocker::locked_page_count(), base_pages);
}

TEST_F(Mlocker, UnlockingTwiceChangesNothingMore) {
  test_support::log_capture log;
  mlocker::lock(memory, 32);
  mlocker::unlock(memory, 32);
  EXPECT_FALSE(log.contains("Attempt to unlock unlocked page at "));
  mlocker::unlock(memory, 32);
  EXPECT_TRUE(log.contains("Attempt to unlock unlocked page at "));
  EXPECT_EQ(fake_pages::unlocks[page_at(0)], 1);
  EXPECT_EQ(mlocker::locked_page_count(), base_pages);
  EXPECT_EQ(mlocker::locked_object_count(), base_objects);
}

TEST_F(Mlocker, RefusedLockLeavesTheValueCountedAndUsable) {
  fake_pages::refuse = true;
  test_support::log_capture log;
  {
    mlocker first(memory, 32);
    EXPECT_TRUE(log.contains("Error locking page at "));
    EXPECT_TRUE(log.contains(", subsequent mlock errors will be silenced"));
    log.clear();
    // Lies on a page of its own, so it causes a second attempt instead of sharing the first page's
    // entry.
    mlocker second(memory + 2 * page, 32);
    EXPECT_EQ(log.text(), "");  // silenced
    memory[0] = 1;
    EXPECT_EQ(fake_pages::locks[page_at(0)], 1);
    EXPECT_EQ(fake_pages::locks[page_at(2 * page)], 1);
    // Refused pages are counted like locked ones, so the destructors can take them off again and
    // end at the baseline.
    EXPECT_EQ(mlocker::locked_page_count(), base_pages + 2);
    EXPECT_EQ(mlocker::locked_object_count(), base_objects + 2);
  }
  EXPECT_EQ(mlocker::locked_page_count(), base_pages);
  EXPECT_EQ(mlocker::locked_object_count(), base_objects);
}

TEST_F(Mlocker, LockedValueTemplateLocksItsOwnBytes) {
  struct key {
    unsigned char bytes[32];
  };
  {
    lattis::mlocked<key> value;
    EXPECT_EQ(mlocker::locked_object_count(), base_objects + 1);
    // The copy has its own bytes and registers separately. Pages are not checked, as both values
    // may share one.
    lattis::mlocked<key> copy(value);
    EXPECT_EQ(mlocker::locked_object_count(), base_objects + 2);
  }
  EXPECT_EQ(mlocker::locked_object_count(), base_objects);
}

// The real mlock under the machine's limit: a refusal must not disturb the counts.
TEST(MlockerSystem, RealLocksBalance) {
  const std::size_t pages = mlocker::locked_page_count();
  static unsigned char secret[64];
  {
    mlocker guard(secret, sizeof(secret));
    // A lower bound, since the 64 bytes have no page alignment and may touch two pages.
    EXPECT_GE(mlocker::locked_page_count(), pages + 1);
  }
  EXPECT_EQ(mlocker::locked_page_count(), pages);
}

}  // namespace
