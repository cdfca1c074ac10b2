// Helpers of the key, signature and ring-signature tests: 32-byte values from hex
// and the cases of the independent Python model (tests/models/keys_model.py).
#pragma once

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hex_text.h"
#include "crypto/crypto.h"
#include "test_support.h"

namespace keys_test {

using test_support::from_hex;
using test_support::hex;

inline crypto::secret_key secret_from_hex(const std::string& text) {
  crypto::secret_key sec;
  static_cast<crypto::ec_scalar&>(sec) = from_hex<crypto::ec_scalar>(text);
  return sec;
}

// One line of the model's output: an operation name and its fields.
struct model_case {
  std::string line;
  std::vector<std::string> fields;
};

// The model's cases for one seed, grouped by operation name; the model runs once per
// test binary.
inline const std::multimap<std::string, model_case>& model_cases() {
  static const std::multimap<std::string, model_case> cases = [] {
    const uint64_t seed = test_support::test_seed();
    std::multimap<std::string, model_case> out;
    for (const std::string& line :
         test_support::lines_of(test_support::run_python("keys_model.py", std::to_string(seed) + " 60"))) {
      std::istringstream in(line);
      std::string op;
      in >> op;
      model_case c{line, {}};
      for (std::string field; in >> field;) c.fields.push_back(field);
      out.emplace(op, std::move(c));
    }
    return out;
  }();
  return cases;
}

// The cases of one operation; fails the test when the model produced none.
inline std::vector<model_case> cases_of(const std::string& op) {
  std::vector<model_case> out;
  const auto range = model_cases().equal_range(op);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  EXPECT_FALSE(out.empty()) << "the model gave no " << op << " cases";
  return out;
}

}  // namespace keys_test
