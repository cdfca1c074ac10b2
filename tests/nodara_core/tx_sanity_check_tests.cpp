// The sanity check of submitted transactions: when rings are judged at all
// (more than 10 members, at least 10000 RingCT outputs), the share of
// distinct members and the median member (rounded down for an even count),
// and the blob form that refuses what does not parse and coinbase transactions and
// collects the RingCT rings.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/signed_transactions.h"
#include "nodara_core/tx_sanity_check.h"
#include "support/log_capture.h"

using namespace nodara_core_test;

namespace {

std::set<std::uint64_t> ring_members(std::uint64_t from, std::uint64_t count) {
  std::set<std::uint64_t> s;
  for (std::uint64_t i = 0; i < count; ++i) s.insert(from + i);
  return s;
}

TEST(TxSanityCheck, JudgesDistinctShareAndMedianOfRingMembers) {
  struct sanity_case {
    std::string name;
    std::set<std::uint64_t> indices;
    std::size_t n_indices;
    std::uint64_t available;
    bool passes;
    std::string message;
  };
  const std::vector<sanity_case> cases = {
      {"10 members are never judged", {1}, 10, 1000000, true, "n_indices is only 10, not checking"},
      {"fewer than 10000 outputs available", {1}, 11, 9999, true, ""},
      {"11 members, 7 distinct (below 11 * 8 / 10)", ring_members(900000, 7), 11, 1000000, false,
       "amount of unique indices is too low (amount of rct indices is 7, out of total 11indices."},
      {"11 members, 8 distinct", ring_members(900000, 8), 11, 1000000, true, ""},
      {"median below 6/10 of the outputs", ring_members(599990, 11), 11, 1000000, false,
       "median offset index is too low (median is 599995 out of total 1000000offsets). Transactions should "
       "contain a higher fraction of recent outputs."},
      {"median at 6/10 of the outputs", ring_members(599995, 11), 11, 1000000, true, ""},
  };
  for (const sanity_case& c : cases) {
    test_support::log_capture log;
    EXPECT_EQ(nodara::tx_sanity_check(c.indices, c.n_indices, c.available), c.passes) << c.name;
    if (!c.message.empty()) {
      EXPECT_TRUE(log.contains(c.message)) << c.name << ":\n" << log.text();
    }
  }
}

// The median of an even count is the mean of the two middle indices rounded
// down: 6999 and 7000 give 6999, which passes against 11666 outputs (6999)
// and fails against 11667 (7000).
TEST(TxSanityCheck, MedianOfAnEvenCountRoundsDown) {
  const std::set<std::uint64_t> indices = {0, 1, 2, 3, 6999, 7000, 8000, 8001, 8002, 8003};
  EXPECT_TRUE(nodara::tx_sanity_check(indices, 12, 11666));
  EXPECT_FALSE(nodara::tx_sanity_check(indices, 12, 11667));
}

TEST(TxSanityCheck, BlobFormRefusesWhatDoesNotParseAndCoinbase) {
  test_support::log_capture log;
  EXPECT_FALSE(nodara::tx_sanity_check(std::string("\x02\x00", 2), 100000));
  EXPECT_TRUE(log.contains("Failed to parse transaction"));

  nodara::transaction coinbase;
  coinbase.version = 2;
  coinbase.vin.push_back(nodara::txin_gen{10});
  log.clear();
  EXPECT_FALSE(nodara::tx_sanity_check(nodara::tx_to_blob(coinbase), 100000));
  EXPECT_TRUE(log.contains("Transaction is coinbase"));
}

// The RingCT rings of the blob are judged: two inputs of 3 members at
// relative offsets 1, 1, 1 name absolute indices 1, 2, 3 twice: 6 members,
// too few to judge; ten inputs name 30 members of which 3 are distinct.
TEST(TxSanityCheck, BlobFormCollectsTheRingCtRings) {
  const nodara::transaction two = make_signed_tx(rct::RctBulletproofPlus, 2, 3).tx;
  EXPECT_TRUE(nodara::tx_sanity_check(nodara::tx_to_blob(two), 100000));
  const nodara::transaction many = make_signed_tx(rct::RctBulletproofPlus, 10, 3).tx;
  test_support::log_capture log;
  EXPECT_FALSE(nodara::tx_sanity_check(nodara::tx_to_blob(many), 100000));
  EXPECT_TRUE(log.contains("amount of rct indices is 3, out of total 30indices."));
}

}  // namespace
