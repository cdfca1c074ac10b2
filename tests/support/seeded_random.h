// Randomized tests take their seed from KAVREL_TEST_SEED when it is set and
// print the seed they use, so that a failure can be replayed. One seed serves
// the whole test program run; the programs that link the cryptographic
// generator also restart it from that seed and the test's name before every
// test (seeded_test_main.cpp), so keys and scalars drawn with skGen, pkGen or
// generate_keys replay too.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace test_support {

// The run's seed: KAVREL_TEST_SEED, or one taken from the clock once.
inline std::uint64_t run_seed() {
  static const std::uint64_t seed = []() -> std::uint64_t {
    if (const char* given = std::getenv("KAVREL_TEST_SEED")) return std::strtoull(given, nullptr, 0);
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return seed;
}

inline std::uint64_t test_seed(const std::string& test_name) {
  const std::uint64_t seed = run_seed();
  std::cout << test_name << ": seed " << seed << " (replay with KAVREL_TEST_SEED=" << seed << ")" << std::endl;
  return seed;
}

inline std::mt19937_64 seeded_rng(const std::string& test_name) { return std::mt19937_64(test_seed(test_name)); }

// The seed of one test's draws from the cryptographic generator: the run's
// seed mixed with the test's full name (FNV-1a), so tests of one run differ.
inline std::uint64_t crypto_seed_of(const std::string& test_name) {
  std::uint64_t h = 0xcbf29ce484222325u ^ run_seed();
  for (const char c : test_name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return h;
}

}  // namespace test_support
