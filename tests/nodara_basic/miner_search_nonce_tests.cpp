// The miner's nonce search: it stops at the first nonce whose hash meets the
// difficulty, never tries the largest 32-bit nonce, asks hashers for threads
// only above difficulty 100, and does not take a failed hash computation for
// a found block.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "common/max_concurrency.h"
#include "nodara_basic/miner.h"

namespace {

constexpr std::uint32_t MAX_NONCE = std::numeric_limits<std::uint32_t>::max();

// A hash that meets every difficulty (zero) at the chosen nonce and only
// difficulties up to 1 elsewhere (all bits set).
struct scripted_hasher {
  std::uint32_t winning_nonce;
  std::vector<std::uint32_t> tried;
  std::vector<unsigned int> threads;
  bool fail = false;

  nodara::miner::get_block_hash_t callback() {
    return [this](const nodara::block& b, std::uint64_t, const crypto::hash*, unsigned int thread_count,
                  crypto::hash& h) {
      tried.push_back(b.nonce);
      threads.push_back(thread_count);
      if (fail) return false;
      for (auto& byte : h.data) byte = b.nonce == winning_nonce ? 0 : 0xff;
      return true;
    };
  }
};

TEST(MinerSearchNonce, StopsAtTheFirstNonceThatMeetsTheDifficulty) {
  scripted_hasher hasher{103, {}, {}};
  nodara::block b;
  b.nonce = 100;
  b.set_hash({});
  EXPECT_TRUE(nodara::miner::search_nonce(hasher.callback(), b, 2, 5, nullptr));
  EXPECT_EQ(b.nonce, 103u);
  EXPECT_EQ(hasher.tried, (std::vector<std::uint32_t>{100, 101, 102, 103}));
  EXPECT_FALSE(b.is_hash_valid());
}

TEST(MinerSearchNonce, DifficultyOneTakesTheGivenNonce) {
  scripted_hasher hasher{0, {}, {}};
  nodara::block b;
  b.nonce = 77;
  EXPECT_TRUE(nodara::miner::search_nonce(hasher.callback(), b, 1, 0, nullptr));
  EXPECT_EQ(b.nonce, 77u);
  EXPECT_EQ(hasher.tried.size(), 1u);
}

TEST(MinerSearchNonce, TheLargestNonceIsNeverTried) {
  struct {
    std::uint32_t start;
    std::vector<std::uint32_t> tried;
  } cases[] = {
      {MAX_NONCE, {}},
      {MAX_NONCE - 1, {MAX_NONCE - 1}},
      {MAX_NONCE - 2, {MAX_NONCE - 2, MAX_NONCE - 1}},
  };
  for (const auto& c : cases) {
    scripted_hasher hasher{0, {}, {}};  // nonce 0 is never reached
    nodara::block b;
    b.nonce = c.start;
    b.set_hash({});
    EXPECT_FALSE(nodara::miner::search_nonce(hasher.callback(), b, 2, 1, nullptr)) << c.start;
    EXPECT_EQ(hasher.tried, c.tried) << c.start;
    EXPECT_EQ(b.nonce, MAX_NONCE);
    EXPECT_FALSE(b.is_hash_valid());
  }
}

TEST(MinerSearchNonce, AFailedHashEndsTheSearchUnfound) {
  scripted_hasher hasher{5, {}, {}, true};
  nodara::block b;
  b.nonce = 5;
  b.set_hash({});
  EXPECT_FALSE(nodara::miner::search_nonce(hasher.callback(), b, 1, 0, nullptr));
  EXPECT_EQ(hasher.tried.size(), 1u);
  EXPECT_FALSE(b.is_hash_valid());
}

TEST(MinerSearchNonce, ThreadsAreAskedForOnlyAboveDifficulty100) {
  tools::set_max_concurrency(3);
  for (const auto& [difficulty, threads] :
       std::vector<std::pair<std::uint64_t, unsigned int>>{{1, 0}, {100, 0}, {101, tools::get_max_concurrency()}}) {
    scripted_hasher hasher{0, {}, {}};
    nodara::block b;
    EXPECT_TRUE(nodara::miner::search_nonce(hasher.callback(), b, difficulty, 0, nullptr));
    EXPECT_EQ(hasher.threads, std::vector<unsigned int>{threads}) << difficulty;
  }
  tools::set_max_concurrency(0);
}

// The height and seed reach the hasher unchanged.
TEST(MinerSearchNonce, PassesHeightAndSeedThrough) {
  const crypto::hash seed = [] {
    crypto::hash h{};
    h.data[0] = 9;
    return h;
  }();
  std::uint64_t seen_height = 0;
  const crypto::hash* seen_seed = nullptr;
  nodara::block b;
  EXPECT_TRUE(nodara::miner::search_nonce(
      [&](const nodara::block&, std::uint64_t height, const crypto::hash* s, unsigned int, crypto::hash& h) {
        seen_height = height;
        seen_seed = s;
        h = {};
        return true;
      },
      b, 1000, 4242, &seed));
  EXPECT_EQ(seen_height, 4242u);
  EXPECT_EQ(seen_seed, &seed);
}

}  // namespace
