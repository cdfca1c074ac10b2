/*
 * Checks a running median over the last N inserted values, first against rows worked by hand and
 * then against a plain model. The model keeps the same values in a deque, drops the oldest once
 * the window is full, and has sorted_median sort them afresh at every step. The random tests
 * compare both after each insert, so a failure names the step where they part.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "rolling_median.h"
#include "support/seeded_random.h"

namespace {

using median_u64 = lattis::misc_utils::rolling_median<std::uint64_t>;

// The window must not be empty. Halving before adding avoids overflow, and the last term restores
// the 1 lost when both middle values are odd: 3 and 5 give 1 + 2 + 1 = 4.
std::uint64_t sorted_median(std::deque<std::uint64_t> window) {
  std::vector<std::uint64_t> v(window.begin(), window.end());
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  const std::uint64_t a = v[n / 2 - 1], b = v[n / 2];
  return a / 2 + b / 2 + ((a & 1) & (b & 1));
}

// After 5 and 1 the median is their mean, 3. The sixth value, 10, pushes out the 5 and leaves 1,
// 2, 3, 4, 10, whose middle is 3.
TEST(RollingMedian, TableOfWindows) {
  median_u64 m(5);
  const std::uint64_t inputs[] = {5, 1, 4, 2, 3, 10};
  const std::uint64_t medians[] = {5, 3, 4, 3, 3, 3};
  for (int i = 0; i < 6; ++i) {
    m.insert(inputs[i]);
    EXPECT_EQ(m.median(), medians[i]) << i;
  }
  EXPECT_EQ(m.size(), 5u);
  m.clear();
  EXPECT_EQ(m.size(), 0u);
  m.insert(7);
  EXPECT_EQ(m.median(), 7u);
}

TEST(RollingMedian, EvenCountsTakeTheMeanRoundedDownWithoutOverflow) {
  median_u64 m(4);
  for (std::uint64_t v : {1, 2, 3, 4}) m.insert(v);
  EXPECT_EQ(m.median(), 2u);
  median_u64 big(2);
  // Adding these two before halving would wrap around and give about half the right answer.
  big.insert(std::numeric_limits<std::uint64_t>::max());
  big.insert(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(big.median(), std::numeric_limits<std::uint64_t>::max());
}

TEST(RollingMedian, EqualValuesStayTheMedian) {
  median_u64 m(6);
  for (int i = 0; i < 50; ++i) {
    m.insert(9);
    EXPECT_EQ(m.median(), 9u);
  }
}

TEST(RollingMedian, MatchesSortedWindowOnRandomSequences) {
  auto rng = test_support::seeded_rng("RollingMedian.MatchesSortedWindowOnRandomSequences");
  for (std::size_t window : {1, 2, 3, 4, 5, 7, 16, 31, 100, 101}) {
    for (std::uint64_t range : {3ULL, 1000ULL, ~0ULL}) {
      median_u64 m(window);
      std::deque<std::uint64_t> recent;
      for (int i = 0; i < 1000; ++i) {
        // A remainder by ~0 could never yield the largest value, so the full range takes the
        // generator's output directly. The range of 3 forces many duplicates.
        const std::uint64_t v = range == ~0ULL ? rng() : rng() % range;
        m.insert(v);
        recent.push_back(v);
        if (recent.size() > window) recent.pop_front();
        ASSERT_EQ(m.median(), sorted_median(recent)) << "window " << window << " step " << i;
        ASSERT_EQ(m.size(), recent.size());
      }
    }
  }
}

TEST(RollingMedian, ACopyGoesOnIndependentlyFromTheSameWindow) {
  // The fee estimate works on a copy of the chain's long-term median: the copy
  // must answer as the original would, and leave the original untouched.
  auto rng = test_support::seeded_rng("RollingMedian.ACopyGoesOnIndependentlyFromTheSameWindow");
  for (std::size_t window : {1, 2, 7, 100}) {
    median_u64 original(window);
    std::deque<std::uint64_t> recent;
    for (int i = 0; i < 150; ++i) {
      const std::uint64_t v = rng() % 1000;
      original.insert(v);
      recent.push_back(v);
      if (recent.size() > window) recent.pop_front();
    }
    median_u64 copy(original);
    // Starts with another window size, which the assignment must replace along with the values.
    median_u64 assigned(1);
    assigned = original;
    const std::uint64_t before = original.median();
    std::deque<std::uint64_t> copy_recent = recent;
    for (int i = 0; i < 150; ++i) {
      const std::uint64_t v = rng() % 1000;
      copy.insert(v);
      assigned.insert(v);
      copy_recent.push_back(v);
      if (copy_recent.size() > window) copy_recent.pop_front();
      ASSERT_EQ(copy.median(), sorted_median(copy_recent)) << "window " << window << " step " << i;
      ASSERT_EQ(assigned.median(), copy.median());
    }
    EXPECT_EQ(original.median(), before);
    EXPECT_EQ(original.median(), sorted_median(recent));
  }
}

TEST(RollingMedian, EmptyWindowRefused) { EXPECT_THROW(median_u64(0), std::invalid_argument); }

}  // namespace
