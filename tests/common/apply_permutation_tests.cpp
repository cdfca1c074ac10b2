// Reordering by a permutation: position i ends up holding what was at
// permutation[i], parallel sequences move together through the one swap, and
// a list that is not a permutation is refused before anything moves.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/apply_permutation.h"

namespace {

TEST(ApplyPermutation, PositionIGetsTheElementAtPermutationI) {
  const std::vector<std::vector<std::size_t>> permutations = {
      {}, {0}, {1, 0}, {2, 0, 1}, {1, 2, 0}, {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2, 4}, {4, 0, 3, 1, 2}};
  for (const auto& permutation : permutations) {
    std::vector<std::string> values, parallel;
    for (std::size_t i = 0; i < permutation.size(); ++i) {
      values.push_back("v" + std::to_string(i));
      parallel.push_back("p" + std::to_string(i));
    }
    const std::vector<std::string> before = values;
    tools::apply_permutation(permutation, [&](std::size_t a, std::size_t b) {
      std::swap(values[a], values[b]);
      std::swap(parallel[a], parallel[b]);
    });
    for (std::size_t i = 0; i < permutation.size(); ++i) {
      EXPECT_EQ(values[i], before[permutation[i]]);
      EXPECT_EQ(parallel[i], "p" + std::to_string(permutation[i]));
    }
  }
}

TEST(ApplyPermutation, RefusesWhatIsNotAPermutation) {
  for (const std::vector<std::size_t>& bad : std::vector<std::vector<std::size_t>>{{1}, {0, 0}, {0, 2}, {2, 1, 1}}) {
    std::vector<int> v(bad.size(), 7);
    try {
      tools::apply_permutation(bad, v);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Bad permutation");
    }
    EXPECT_EQ(v, std::vector<int>(bad.size(), 7));
  }
  std::vector<int> longer = {1, 2, 3};
  EXPECT_THROW(tools::apply_permutation({1, 0}, longer), std::runtime_error);
}

}  // namespace
