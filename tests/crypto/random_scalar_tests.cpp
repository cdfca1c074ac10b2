#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium/crypto_shorthash_siphash24.h>

#include "crypto/crypto.h"
#include "crypto/keccak.h"
#include "crypto/random_test_seam.h"
#include "keys_test_util.h"

namespace {

using keys_test::from_hex;
using keys_test::hex;

// What the generator looked like when this file's static objects were built: the
// generator must have been seeded before any static object of the process.
struct static_time_view {
  uint8_t state[200];
  uint8_t first_draw[32];
  uint64_t zero_key_hash;
  static_time_view() {
    crypto::random_test_seam::snapshot_state(state);
    crypto::generate_random_bytes_thread_safe(sizeof first_draw, first_draw);
    const uint8_t zeros[32] = {};
    zero_key_hash = crypto::keyed_container_hash(zeros);
  }
};
const static_time_view g_static_time_view;

TEST(RandomSeeding, GeneratorAndHashKeyAreSeededBeforeOtherStaticObjects) {
  // Unseeded, the state would be all zero and the first draw the start of the
  // permutation of the zero state.
  bool any = false;
  for (uint8_t byte : g_static_time_view.state) any |= byte != 0;
  EXPECT_TRUE(any) << "the generator was still zero during static initialisation";
  uint8_t unseeded[200] = {};
  hash_permutation(unseeded);
  EXPECT_NE(std::memcmp(g_static_time_view.first_draw, unseeded, 32), 0);

  // Unseeded, the container hash key would be zero.
  const uint8_t zeros[32] = {};
  const uint8_t zero_key[crypto_shorthash_siphash24_KEYBYTES] = {};
  uint8_t unkeyed[crypto_shorthash_siphash24_BYTES];
  crypto_shorthash_siphash24(unkeyed, zeros, sizeof zeros, zero_key);
  uint64_t unkeyed_value;
  std::memcpy(&unkeyed_value, unkeyed, sizeof unkeyed_value);
  EXPECT_NE(g_static_time_view.zero_key_hash, unkeyed_value);
  EXPECT_EQ(crypto::keyed_container_hash(zeros), g_static_time_view.zero_key_hash) << "the key never changes";
}

// Draws handed to random32_unbiased through the test-only seam, in order.
std::deque<std::string> g_draws;
std::size_t g_draws_taken = 0;

void scripted_draw(unsigned char* out) {
  ASSERT_FALSE(g_draws.empty()) << "random32_unbiased asked for more draws than scripted";
  const auto bytes = test_support::from_hex(g_draws.front());
  std::memcpy(out, bytes.data(), 32);
  g_draws.pop_front();
  ++g_draws_taken;
}

class RandomScalar : public testing::Test {
 protected:
  void TearDown() override { crypto::set_random_draw_for_test(nullptr); }
  // Runs random32_unbiased over the scripted draws; returns the result and how many
  // draws it took.
  std::pair<std::string, std::size_t> run(std::vector<std::string> draws) {
    g_draws.assign(draws.begin(), draws.end());
    g_draws_taken = 0;
    crypto::set_random_draw_for_test(scripted_draw);
    unsigned char out[32];
    crypto::random32_unbiased(out);
    crypto::set_random_draw_for_test(nullptr);
    return {hex(out, 32), g_draws_taken};
  }
};

// 15*l and its neighbours, little-endian.
const std::string FIFTEEN_L = "e36a67728bce13298f30828c0ba41039010000000000000000000000000000f0";
const std::string FIFTEEN_L_MINUS_1 = "e26a67728bce13298f30828c0ba41039010000000000000000000000000000f0";
const std::string FIFTEEN_L_PLUS_1 = "e46a67728bce13298f30828c0ba41039010000000000000000000000000000f0";
const std::string L = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const std::string L_MINUS_1 = "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const std::string TWO_L = "daa7ebb934c624b0ac39ef45bdf3bd2900000000000000000000000000000020";
const std::string ZERO = std::string(64, '0');
const std::string SEVEN = "07" + std::string(62, '0');

TEST_F(RandomScalar, DrawsAtOrAbove15LAreDiscardedNotReduced) {
  // 15*l - 1 is the largest accepted draw; it reduces to l - 1.
  EXPECT_EQ(run({FIFTEEN_L_MINUS_1}), std::make_pair(L_MINUS_1, std::size_t(1)));
  EXPECT_EQ(run({FIFTEEN_L, SEVEN}), std::make_pair(SEVEN, std::size_t(2)));
  EXPECT_EQ(run({FIFTEEN_L_PLUS_1, std::string(64, 'f'), SEVEN}), std::make_pair(SEVEN, std::size_t(3)));
  // A draw that differs from 15*l only in its lowest byte is decided by that byte.
  EXPECT_EQ(run({"e36a67728bce13298f30828c0ba41039010000000000000000000000000000f1", FIFTEEN_L_MINUS_1}).second, 2u);
}

TEST_F(RandomScalar, DrawsReducingToZeroAreDiscarded) {
  EXPECT_EQ(run({ZERO, L, TWO_L, SEVEN}), std::make_pair(SEVEN, std::size_t(4)));
  // l + 7 reduces to 7.
  EXPECT_EQ(run({"f4d3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"}),
            std::make_pair(SEVEN, std::size_t(1)));
}

TEST_F(RandomScalar, GeneratorDrawsAreReducedNonZeroAndDistinct) {
  std::vector<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    unsigned char out[32];
    crypto::random32_unbiased(out);
    EXPECT_EQ(sc_check(out), 0);
    EXPECT_EQ(sc_isnonzero(out), 1);
    seen.push_back(hex(out, 32));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
