// The lists the incremental pool query reads: the added map with its start
// time, and the removed list with its two trimming rules.
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "nodara_core/tx_pool_tracking.h"

namespace {

// Drives the two lists with hand-picked hashes and times, with no pool or chain behind them. A
// small helper turns a number into a distinct hash, so that an expected entry can be named by its
// number. The added map is checked for its answers to a repeat, an erase and a clear. The removed
// list is filled through its track call, which also does the trimming, and is then read back for
// size, order and start time.
crypto::hash numbered(std::uint32_t n) {
  crypto::hash h{};
  std::memcpy(h.data, &n, sizeof(n));
  return h;
}

TEST(AddedTxMap, KeepsTheFirstRecordingTimeAsItsStart) {
  nodara::added_tx_map added;
  EXPECT_EQ(added.start_time(), 0);
  EXPECT_FALSE(added.record(numbered(1), 100));
  // A repeat answers true and moves the hash's own time from 100 to 150, but leaves the start time
  // at 100.
  EXPECT_TRUE(added.record(numbered(1), 150));
  EXPECT_FALSE(added.record(numbered(2), 160));
  EXPECT_EQ(added.start_time(), 100);
  EXPECT_EQ(added.times().at(numbered(1)), 150);
  EXPECT_TRUE(added.erase(numbered(1)));
  EXPECT_FALSE(added.erase(numbered(1)));
  added.clear();
  EXPECT_EQ(added.size(), 0u);
  EXPECT_EQ(added.start_time(), 0);
}

TEST(RemovedTxList, MoreThan20000RemovalsDropTheOldest5001) {
  nodara::removed_tx_list removed;
  const std::time_t start = 1000000;
  for (std::uint32_t n = 0; n < 20000; ++n) removed.track(numbered(n), false, start + n / 100);
  EXPECT_EQ(removed.size(), 20000u);
  EXPECT_EQ(removed.start_time(), start);
  // Removal number 20001 passes the limit, so numbers 0 to 5000 go and 5001 to 20000 stay. The
  // times span only 200 seconds, so age drops nothing here.
  removed.track(numbered(20000), true, start + 200);
  ASSERT_EQ(removed.size(), 15000u);
  EXPECT_EQ(removed.entries().begin()->second.id, numbered(5001));
  EXPECT_EQ(removed.start_time(), start + 5001 / 100);
  EXPECT_TRUE(removed.entries().rbegin()->second.sensitive);
}

TEST(RemovedTxList, EntriesOlderThan1800SecondsGoAtTheNextRemoval) {
  nodara::removed_tx_list removed;
  removed.track(numbered(1), false, 5000);
  removed.track(numbered(2), false, 5001);
  // 1800 seconds after the second: the second is still kept.
  removed.track(numbered(3), false, 6801);
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed.start_time(), 6801 - 1800);
  // 1801 seconds after every earlier one: only the new entry is left.
  removed.track(numbered(4), false, 6801 + 1801);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed.entries().begin()->second.id, numbered(4));
  // The start time is the cutoff, 8602 - 1800 = 6802, and not the 8602 of the one entry left.
  EXPECT_EQ(removed.start_time(), 6801 + 1801 - 1800);
}

TEST(RemovedTxList, RemovalsOfOneSecondStayInTheirOrder) {
  nodara::removed_tx_list removed;
  for (std::uint32_t n = 0; n < 5; ++n) removed.track(numbered(n), n % 2 == 1, 7000);
  std::vector<crypto::hash> ids;
  for (const auto& entry : removed.entries()) ids.push_back(entry.second.id);
  EXPECT_EQ(ids, (std::vector<crypto::hash>{numbered(0), numbered(1), numbered(2), numbered(3), numbered(4)}));
  EXPECT_EQ(removed.start_time(), 7000);
}

}  // namespace
