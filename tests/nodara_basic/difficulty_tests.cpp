#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "hex.h"
#include "nodara_basic/difficulty.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

using nodara::difficulty_type;

namespace {

const difficulty_type TWO_64 = difficulty_type(1) << 64;
const difficulty_type MAX_128 = std::numeric_limits<difficulty_type>::max();

crypto::hash hash_from_hex(const std::string& text) { return test_support::from_hex<crypto::hash>(text); }

// The hash whose 64-bit little-endian words are w0 (least significant) to w3.
crypto::hash hash_of_words(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3) {
  crypto::hash h;
  const std::uint64_t words[4] = {w0, w1, w2, w3};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 8; ++b) h.data[8 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
  return h;
}

difficulty_type parse_difficulty(const std::string& text) { return difficulty_type(text); }

TEST(Difficulty, CheckHashEdges) {
  const crypto::hash zero = hash_of_words(0, 0, 0, 0);
  const crypto::hash all_ff = hash_of_words(~0ull, ~0ull, ~0ull, ~0ull);
  const crypto::hash top_zero = hash_of_words(~0ull, ~0ull, ~0ull, 0);
  for (const difficulty_type& d : {difficulty_type(0), difficulty_type(1), difficulty_type(2), TWO_64 - 1, TWO_64,
                                  MAX_128}) {
    EXPECT_TRUE(nodara::check_hash(zero, d)) << d;
    EXPECT_EQ(nodara::check_hash(all_ff, d), d <= 1) << d;
    // (2^192 - 1) * 2^64 still fits; (2^192 - 1) * (2^64 + 1) does not.
    EXPECT_EQ(nodara::check_hash(top_zero, d), d <= TWO_64) << d;
  }
  // Word 3 = 1: the product fits exactly while difficulty * (2^192 + rest) < 2^256.
  const crypto::hash one_top = hash_of_words(0, 0, 0, 1);
  EXPECT_TRUE(nodara::check_hash(one_top, TWO_64 - 1));
  EXPECT_FALSE(nodara::check_hash(one_top, TWO_64));
  EXPECT_TRUE(nodara::check_hash(top_zero, TWO_64 + 0));
  EXPECT_FALSE(nodara::check_hash(top_zero, TWO_64 + 1));
  // Word 3 = 1 and word 2 = 2^63: the top word alone passes the first step,
  // and only the carry into word 4 from the last column decides.
  const crypto::hash carry_decides = hash_of_words(0, 0, 1ull << 63, 1);
  EXPECT_TRUE(nodara::check_hash(carry_decides, 12297829382473034410ull));
  EXPECT_FALSE(nodara::check_hash(carry_decides, 12297829382473034411ull));
}

TEST(Difficulty, BothPathsAgreeBelowTwoTo64) {
  std::mt19937_64 rng = test_support::seeded_rng("Difficulty.BothPathsAgreeBelowTwoTo64");
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t top = (i % 2) ? rng() >> (rng() % 64) : rng();
    const crypto::hash h = hash_of_words(rng(), rng(), rng(), top);
    const std::uint64_t d = rng() >> (rng() % 64);
    ASSERT_EQ(nodara::check_hash_64(h, d), nodara::check_hash_128(h, d)) << h << " " << d;
  }
}

// Cases from an exact-integer model: random and structured hashes against
// difficulties at the 2^64 and 2^128 edges and right at each hash's largest
// passing difficulty; the rule over every length around the window and cut.
TEST(Difficulty, MatchesExactIntegerModel) {
  const std::uint64_t seed = test_support::test_seed("Difficulty.MatchesExactIntegerModel");
  const std::vector<std::string> lines = test_support::run_python_script("difficulty_oracle.py", {std::to_string(seed)});
  std::size_t checks = 0, rules = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "check") {
      std::string hash_text, difficulty_text;
      int expected = 0;
      in >> hash_text >> difficulty_text >> expected;
      const crypto::hash h = hash_from_hex(hash_text);
      const difficulty_type d = parse_difficulty(difficulty_text);
      ASSERT_EQ(nodara::check_hash(h, d), expected == 1) << line;
      if (d < TWO_64) {
        ASSERT_EQ(nodara::check_hash_64(h, static_cast<std::uint64_t>(d)), expected == 1) << line;
      }
      ASSERT_EQ(nodara::check_hash_128(h, d), expected == 1) << line;
      ++checks;
    } else if (kind == "next") {
      std::string target_text, expected_text, expected64_text;
      std::size_t n = 0;
      in >> target_text >> expected_text >> expected64_text >> n;
      const std::uint64_t target = std::stoull(target_text);
      std::vector<std::uint64_t> timestamps(n);
      std::vector<difficulty_type> cumulative(n);
      for (auto& t : timestamps) {
        std::string text;
        in >> text;
        t = std::stoull(text);
      }
      for (auto& c : cumulative) {
        std::string text;
        in >> text;
        c = parse_difficulty(text);
      }
      ASSERT_FALSE(in.fail()) << "short line with " << n << " entries";
      const auto before = timestamps;
      ASSERT_EQ(nodara::next_difficulty(timestamps, cumulative, target), parse_difficulty(expected_text))
          << "n=" << n << " target=" << target;
      ASSERT_EQ(timestamps, before) << "the caller's sequence is not sorted in place";
      if (expected64_text != "-") {
        std::vector<std::uint64_t> cumulative64;
        for (const auto& c : cumulative) cumulative64.push_back(static_cast<std::uint64_t>(c));
        ASSERT_EQ(nodara::next_difficulty_64(timestamps, cumulative64, target), std::stoull(expected64_text))
            << "n=" << n << " target=" << target;
      }
      ++rules;
    }
  }
  EXPECT_GT(checks, 1000u);
  EXPECT_GT(rules, 200u);
}

// Evenly spaced blocks with a constant difficulty per block.
struct chain {
  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> cumulative;
};
chain steady_chain(std::size_t n, std::uint64_t spacing, difficulty_type per_block) {
  chain c;
  difficulty_type total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c.timestamps.push_back(1000000 + i * spacing);
    total += per_block;
    c.cumulative.push_back(total);
  }
  return c;
}

TEST(Difficulty, RuleEdges) {
  // Zero or one entry: 1 whatever the target.
  for (const std::uint64_t target : {0ull, 1ull, 120ull}) {
    EXPECT_EQ(nodara::next_difficulty({}, {}, target), 1);
    EXPECT_EQ(nodara::next_difficulty({5}, {7}, target), 1);
    EXPECT_EQ(nodara::next_difficulty_64({}, {}, target), 1u);
    EXPECT_EQ(nodara::next_difficulty_64({5}, {7}, target), 1u);
  }
  // Rounding up: work 10 over 3 seconds at target 1.
  EXPECT_EQ(nodara::next_difficulty({0, 3}, {0, 10}, 1), 4);
  EXPECT_EQ(nodara::next_difficulty_64({0, 3}, {0, 10}, 1), 4u);
  // Equal timestamps: a span of 1.
  EXPECT_EQ(nodara::next_difficulty({9, 9, 9}, {1, 5, 21}, 120), 20 * 120);
  // A target of 0 gives 0.
  EXPECT_EQ(nodara::next_difficulty({0, 3}, {0, 10}, 0), 0);
  // A steady chain at the target keeps its difficulty.
  const chain steady = steady_chain(720, 120, 1000);
  EXPECT_EQ(nodara::next_difficulty(steady.timestamps, steady.cumulative, 120), 1000);
}

TEST(Difficulty, OverflowGivesZero) {
  // work * target / span just above and at 2^128 - 1.
  EXPECT_EQ(nodara::next_difficulty({0, 1}, {0, MAX_128}, 1), MAX_128);
  EXPECT_EQ(nodara::next_difficulty({0, 1}, {0, MAX_128}, 2), 0);
  EXPECT_EQ(nodara::next_difficulty({0, 2}, {0, MAX_128}, 2), MAX_128);
  EXPECT_EQ(nodara::next_difficulty({0, 2}, {1, MAX_128}, 3), 0);  // (2^128-2)*3/2 = 2^128 + ...
  // 64-bit rule: the product and the rounding each overflow on their own.
  const std::uint64_t max64 = ~0ull;
  EXPECT_EQ(nodara::next_difficulty_64({0, 1}, {0, max64}, 1), max64);
  EXPECT_EQ(nodara::next_difficulty_64({0, 1}, {0, max64}, 2), 0u);
  EXPECT_EQ(nodara::next_difficulty_64({0, 2}, {0, max64}, 1), 0u);  // max64 + 1 does not fit
  EXPECT_EQ(nodara::next_difficulty_64({0, 2}, {0, max64 - 1}, 1), max64 / 2);
  // The 128-bit rule holds the same values without overflow.
  EXPECT_EQ(nodara::next_difficulty({0, 2}, {0, max64}, 1), TWO_64 / 2);
}

TEST(Difficulty, WindowAndCut) {
  // 735 entries: the last 15 do not count, whatever they hold.
  chain c = steady_chain(735, 120, 1000);
  const difficulty_type base = nodara::next_difficulty(c.timestamps, c.cumulative, 120);
  for (std::size_t i = 720; i < 735; ++i) {
    c.timestamps[i] = 0;
    c.cumulative[i] = MAX_128;
  }
  EXPECT_EQ(nodara::next_difficulty(c.timestamps, c.cumulative, 120), base);

  // 600 entries: nothing cut, so the first and last count.
  chain six = steady_chain(600, 100, 50);
  const difficulty_type full = nodara::next_difficulty(six.timestamps, six.cumulative, 100);
  EXPECT_EQ(full, (599 * 50 * 100 + 599 * 100 - 1) / (599 * 100));
  six.cumulative[0] = 0;
  EXPECT_NE(nodara::next_difficulty(six.timestamps, six.cumulative, 100), full);

  // 601 entries: the smallest timestamp and the first cumulative difficulty
  // are cut, nothing at the end.
  chain one_more = steady_chain(601, 100, 50);
  const difficulty_type before = nodara::next_difficulty(one_more.timestamps, one_more.cumulative, 100);
  one_more.timestamps[0] = 0;
  one_more.cumulative[0] = 0;
  EXPECT_EQ(nodara::next_difficulty(one_more.timestamps, one_more.cumulative, 100), before);
  one_more.cumulative[600] += 600 * 50;
  EXPECT_NE(nodara::next_difficulty(one_more.timestamps, one_more.cumulative, 100), before);

  // 720 entries: the span runs from the 61st to the 660th smallest timestamp
  // and the work between positions 60 and 659 of the chain.
  std::vector<std::uint64_t> ts(720);
  std::vector<difficulty_type> cd(720);
  for (std::size_t i = 0; i < 720; ++i) {
    ts[i] = 10 * i;
    cd[i] = i < 60 ? 0 : i < 660 ? difficulty_type(1000 * (i - 59)) : difficulty_type(10000000);
  }
  // span = 10 * 659 - 10 * 60 = 5990, work = 600000 - 1000 = 599000.
  EXPECT_EQ(nodara::next_difficulty(ts, cd, 1), (599000 + 5990 - 1) / 5990);
}

TEST(Difficulty, OnlyTimestampsAreSorted) {
  chain c = steady_chain(30, 120, 777);
  std::vector<difficulty_type> cumulative = c.cumulative;
  cumulative[3] += 5;
  const difficulty_type sorted = nodara::next_difficulty(c.timestamps, cumulative, 120);
  std::vector<std::uint64_t> shuffled = c.timestamps;
  std::mt19937_64 rng(7);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  EXPECT_EQ(nodara::next_difficulty(shuffled, cumulative, 120), sorted);
  std::reverse(cumulative.begin(), cumulative.end());
  EXPECT_NE(nodara::next_difficulty(c.timestamps, cumulative, 120), sorted);
}

// The chain always passes sequences of equal length; a shorter second one is
// refused instead of read past its end.
TEST(Difficulty, MissingCumulativeDifficultiesAreRefused) {
  EXPECT_EQ(nodara::next_difficulty({1, 2, 3}, {1, 2}, 120), 0);
  EXPECT_EQ(nodara::next_difficulty({1, 2, 3}, {}, 120), 0);
  EXPECT_EQ(nodara::next_difficulty_64({1, 2, 3}, {1, 2}, 120), 0u);
  // Extra entries beyond the timestamps are simply not used.
  EXPECT_EQ(nodara::next_difficulty({0, 3}, {0, 10, 99}, 1), 4);
  chain c = steady_chain(735, 120, 1000);
  c.cumulative.resize(720);
  EXPECT_EQ(nodara::next_difficulty(c.timestamps, c.cumulative, 120), 1000);
}

TEST(Difficulty, HexText) {
  const struct {
    difficulty_type value;
    const char* text;
  } cases[] = {
      {0, "0x0"},
      {1, "0x1"},
      {255, "0xff"},
      {TWO_64 - 1, "0xffffffffffffffff"},
      {TWO_64, "0x10000000000000000"},
      {MAX_128, "0xffffffffffffffffffffffffffffffff"},
      {difficulty_type(0xabcdef0123ull), "0xabcdef0123"},
  };
  for (const auto& c : cases) EXPECT_EQ(nodara::hex(c.value), c.text);
}

}  // namespace
