// Helpers shared by the crypto tests: running the Python reference scripts, reading
// their hex output, and the seed of randomized tests (over tests/support/).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hex_text.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace test_support {

// The standard output of tests/models/<script> run with the given arguments
// (plain words: numbers, hex and keywords).
inline std::string run_python(const std::string& script, const std::string& args) {
  std::string output;
  for (const std::string& line : run_python_script(script, words(args))) output += line + "\n";
  return output;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}


// Protection flags of the mapping holding `address`, as /proc/self/maps shows them ("r-xp").
inline std::string mapping_permissions(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    const std::size_t dash = range.find('-');
    const std::uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (wanted >= begin && wanted < end) return permissions;
  }
  return "(not mapped)";
}

// The seed of the running randomized test (see support/seeded_random.h).
inline uint64_t test_seed() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return test_seed(info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("crypto tests"));
}

// The order l of the curve's prime-order group, as the 32 little-endian bytes of
// a scalar: the smallest value that is not a reduced scalar.
inline constexpr char GROUP_ORDER_HEX[] = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

}  // namespace test_support
