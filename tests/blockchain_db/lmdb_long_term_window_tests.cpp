// The window of long-term weights that bounds each block's long-term weight
// while an older store gains them: medians, the floor, the bound and the
// dropping of the oldest entry, against the writer's independent model.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/lmdb_long_term_window.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using nodara::lmdb_migration::long_term_window;

std::string joined(const std::vector<std::uint64_t>& values) {
  std::ostringstream out;
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  return out.str();
}

TEST(LongTermWindow, MediansAndBounds) {
  struct row {
    const char* name;
    std::size_t capacity;
    std::vector<std::uint64_t> entries;
    std::uint64_t median;
    std::uint64_t weight;
    std::uint64_t long_term;
  } const rows[] = {
      {"empty: the floor, bound 420000", 5, {}, 300000, 500000, 420000},
      {"empty, a light block keeps its weight", 5, {}, 300000, 100000, 100000},
      {"median 1000000 bounds a heavy block at 1400000", 5, {1000000}, 1000000, 2000000, 1400000},
      {"median 1000000 leaves a lighter block alone", 5, {1000000}, 1000000, 900000, 900000},
      {"middle values 3 and 5 give 4", 5, {5, 3}, 4, 1000000, 420000},
      {"middle values 3 and 4 give 3", 5, {4, 3}, 3, 1000000, 420000},
      {"odd count: the middle entry", 5, {9, 700000, 2000000}, 700000, 5000000, 980000},
      {"a median below the floor bounds from the floor", 5, {1, 2, 299999}, 2, 420001, 420000},
      {"the oldest entries leave a full window", 3, {1, 2, 3, 1000000, 1000000, 1000000}, 1000000, 1500000, 1400000},
      {"an even count after dropping", 2, {9, 3000001, 3000003}, 3000002, 9000000, 4200002},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    long_term_window window(r.capacity);
    for (std::uint64_t e : r.entries) window.push(e);
    EXPECT_EQ(window.median(), r.median);
    EXPECT_EQ(window.bounded(r.weight), r.long_term);
  }
}

// At the store's own capacity: 50,001 entries of one weight, then 50,000 of
// another. Holding all 100,001 the median would be the first weight; the
// oldest has left, so the two middle values are the two weights.
TEST(LongTermWindow, HoldsTheNewestHundredThousand) {
  long_term_window window(100000);
  for (int i = 0; i < 50001; ++i) window.push(5000000);
  for (int i = 0; i < 50000; ++i) window.push(1000000);
  EXPECT_EQ(window.size(), 100000u);
  EXPECT_EQ(window.median(), 3000000u);
  window.push(1000000);
  EXPECT_EQ(window.median(), 1000000u);
}

// Random chains of weights through small windows, as the writer's model of
// the rule gives them (all blocks past the switch).
TEST(LongTermWindow, RandomWeightsAgreeWithTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("LongTermWindow.RandomWeightsAgreeWithTheModel");
  for (std::size_t capacity : {1u, 2u, 3u, 4u, 7u, 64u}) {
    SCOPED_TRACE("window of " + std::to_string(capacity));
    std::vector<std::uint64_t> weights(300);
    std::vector<std::uint64_t> versions(weights.size(), 10);
    // Repeats and values on both sides of the floor and the bound.
    for (auto& w : weights) w = rng() % 4 == 0 ? 420000 + rng() % 3 : rng() % 1500000;
    std::vector<std::uint64_t> ours;
    long_term_window window(capacity);
    for (std::uint64_t w : weights) {
      ours.push_back(window.bounded(w));
      window.push(ours.back());
    }
    std::vector<std::uint64_t> model;
    for (const std::string& line : test_support::run_python_script(
             "old_store_writer.py",
             {"long_term_weights", joined(versions), joined(weights), std::to_string(capacity)}))
      model.push_back(std::stoull(line));
    EXPECT_EQ(ours, model);
  }
}

}  // namespace
