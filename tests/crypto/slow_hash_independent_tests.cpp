// Cross-check of the slow hash against fixtures made by a second, independently
// written model (tests/models/slow_hash_independent.py, not run here). The
// fixtures cover every variant, plain and prehashed input, empty to 257-byte
// inputs, several heights (so several random programs) and all four final hashes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crypto/slow_hash.h"
#include "hex.h"
#include "support/test_paths.h"

namespace {

struct independent_case {
  int line = 0;
  std::string name;
  int variant = 0;
  std::uint64_t height = 0;
  int prehashed = 0;
  std::vector<std::uint8_t> input;
  std::string expected_hex;
  std::string final_hash;
};

// Cases on which the C++ hash and the independent model disagree and that are
// under investigation: name -> reason. Listed cases are reported, not compared.
const std::map<std::string, std::string> disabled_cases = {};

std::string describe(const independent_case& c) {
  std::ostringstream out;
  out << "case " << c.name << " (line " << c.line << "): variant " << c.variant << ", height "
      << c.height << ", prehashed " << c.prehashed << ", input ("
      << c.input.size() << " bytes) "
      << (c.input.empty() ? std::string("-") : lattis::hex::encode_string(c.input.data(), c.input.size()));
  return out.str();
}

std::vector<independent_case> load_cases() {
  const std::string path = test_support::test_data_dir() + "/slow_hash_independent_vectors.txt";
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  std::vector<independent_case> cases;
  std::string text;
  int line = 0;
  while (std::getline(file, text)) {
    ++line;
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    independent_case c;
    std::string input_hex;
    c.line = line;
    fields >> c.name >> c.variant >> c.height >> c.prehashed >> input_hex >> c.expected_hex >> c.final_hash;
    std::string extra;
    if (fields.fail() || (fields >> extra) || c.expected_hex.size() != 64) {
      ADD_FAILURE() << path << ":" << line << ": malformed fixture line: " << text;
      continue;
    }
    if (input_hex != "-") c.input = lattis::hex::decode_to_vector(input_hex);
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string independent_hash_hex(const void* data, std::size_t length, const independent_case& c) {
  char out[32];
  slow_hash(data, length, out, c.variant, c.prehashed, c.height);
  return lattis::hex::encode_string(out, sizeof(out));
}

// Guards against a truncated or badly regenerated fixture file silently
// dropping what the comparison is meant to cover.
TEST(SlowHashIndependent, FixturesCoverVariantsModesAndFinalHashes) {
  const auto cases = load_cases();
  std::set<int> variants;
  std::set<std::string> final_hashes;
  std::set<std::uint64_t> heights;
  bool prehashed = false;
  for (const auto& c : cases) {
    variants.insert(c.variant);
    final_hashes.insert(c.final_hash);
    if (c.variant >= 4) heights.insert(c.height);
    prehashed = prehashed || c.prehashed != 0;
  }
  EXPECT_EQ(variants, (std::set<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(final_hashes, (std::set<std::string>{"blake256", "groestl256", "jh256", "skein512_256"}));
  EXPECT_GE(heights.size(), 4u);
  EXPECT_TRUE(prehashed);
}

TEST(SlowHashIndependent, MatchesIndependentModel) {
  for (const auto& c : load_cases()) {
    SCOPED_TRACE(describe(c));
    if (disabled_cases.count(c.name)) {
      std::cout << "[ DISABLED ] " << describe(c) << ": " << disabled_cases.at(c.name) << "\n";
      continue;
    }
    EXPECT_EQ(independent_hash_hex(c.input.data(), c.input.size(), c), c.expected_hex);
  }
}

// Key derivation hashes a buffer over itself, so the output may overlay the
// input: the whole input must be absorbed before any output byte is written.
TEST(SlowHashIndependent, InPlaceMatchesIndependentModel) {
  for (const auto& c : load_cases()) {
    SCOPED_TRACE(describe(c));
    if (disabled_cases.count(c.name)) continue;
    std::vector<std::uint8_t> buffer(c.input);
    if (buffer.size() < 32) buffer.resize(32, 0xA5);
    char* out = reinterpret_cast<char*>(buffer.data());
    slow_hash(buffer.data(), c.input.size(), out, c.variant, c.prehashed, c.height);
    EXPECT_EQ(lattis::hex::encode_string(buffer.data(), 32), c.expected_hex);
  }
}

}  // namespace
