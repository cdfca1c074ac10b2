// Randomized tests take their seed from KAVREL_TEST_SEED when it is set and
// print the seed they use, so that a failure can be replayed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace test_support {

inline std::uint64_t test_seed(const std::string& test_name) {
  std::uint64_t seed;
  if (const char* given = std::getenv("KAVREL_TEST_SEED"))
    seed = std::strtoull(given, nullptr, 0);
  else
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::cout << test_name << ": seed " << seed << " (replay with KAVREL_TEST_SEED=" << seed << ")" << std::endl;
  return seed;
}

inline std::mt19937_64 seeded_rng(const std::string& test_name) { return std::mt19937_64(test_seed(test_name)); }

}  // namespace test_support
