// The pool's fee-ordered index: its order (fee per byte, then receive time,
// then id), one entry per id, and look-up by id agreeing with a walk of the
// order on random contents.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "nodara_core/tx_pool_sorted.h"
#include "support/seeded_random.h"

namespace {

crypto::hash fake_id(std::uint8_t first, std::uint8_t last = 0) {
  crypto::hash h{};
  h.data[0] = first;
  h.data[31] = last;
  return h;
}

std::vector<crypto::hash> ids_in_order(const nodara::sorted_tx_container& c) {
  std::vector<crypto::hash> ids;
  for (const auto& e : c) ids.push_back(e.id);
  return ids;
}

TEST(SortedTxContainer, OrdersByFeePerByteThenReceiveTimeThenIdBytes) {
  nodara::sorted_tx_container c;
  // Inserted in an order unrelated to the expected one.
  c.insert({1.0, 50, fake_id(0x01)});
  c.insert({2.0, 99, fake_id(0x02)});
  c.insert({1.0, 40, fake_id(0x03)});
  c.insert({1.0, 50, fake_id(0x00, 0xff)});
  c.insert({1.0, 50, fake_id(0x80)});  // compared as an unsigned byte
  EXPECT_EQ(ids_in_order(c), (std::vector<crypto::hash>{fake_id(0x02), fake_id(0x03), fake_id(0x00, 0xff), fake_id(0x01),
                                                         fake_id(0x80)}));
  EXPECT_EQ(c.rbegin()->id, fake_id(0x80));
}

TEST(SortedTxContainer, InsertingAnIdAgainReplacesItsEntry) {
  nodara::sorted_tx_container c;
  c.insert({1.0, 10, fake_id(1)});
  c.insert({3.0, 10, fake_id(2)});
  c.insert({5.0, 20, fake_id(1)});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(ids_in_order(c), (std::vector<crypto::hash>{fake_id(1), fake_id(2)}));
  EXPECT_EQ(c.find(fake_id(1))->receive_time, 20);
  c.erase(c.find(fake_id(1)));
  EXPECT_EQ(c.find(fake_id(1)), c.end());
  EXPECT_EQ(c.size(), 1u);
}

TEST(SortedTxContainer, FeePerByteTakesAZeroWeightAsOne) {
  EXPECT_EQ(nodara::fee_per_byte(500, 0), 500.0);
  EXPECT_EQ(nodara::fee_per_byte(0, 0), 0.0);
  EXPECT_EQ(nodara::fee_per_byte(1, 3), 1.0 / 3.0);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(nodara::fee_per_byte(max, 1), static_cast<double>(max));
}

// The index answers as a walk of the order from its first entry would, through
// random inserts, re-inserts and erasures.
TEST(SortedTxContainer, LookupByIdMatchesAWalkOfTheOrder) {
  std::mt19937_64 rng = test_support::seeded_rng("SortedTxContainer.LookupByIdMatchesAWalkOfTheOrder");
  nodara::sorted_tx_container c;
  std::vector<crypto::hash> known;
  for (int step = 0; step < 3000; ++step) {
    const unsigned action = rng() % 4;
    if (action < 2 || known.empty()) {
      const crypto::hash id = known.empty() || action == 0 ? fake_id(rng() % 256, rng() % 256) : known[rng() % known.size()];
      c.insert({static_cast<double>(rng() % 8), static_cast<std::time_t>(rng() % 8), id});
      if (std::find(known.begin(), known.end(), id) == known.end()) known.push_back(id);
    } else if (action == 2) {
      const std::size_t i = rng() % known.size();
      const auto it = c.find(known[i]);
      ASSERT_NE(it, c.end());
      c.erase(it);
      known.erase(known.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const crypto::hash probe = fake_id(rng() % 256, rng() % 256);
    const auto walked = std::find_if(c.begin(), c.end(), [&](const nodara::sorted_tx_entry& e) { return e.id == probe; });
    ASSERT_EQ(c.find(probe), walked);
    ASSERT_EQ(c.size(), known.size());
  }
}

}  // namespace
