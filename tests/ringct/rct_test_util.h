// Helpers of the RingCT tests: keys from and to hex, and the lines of the Python model.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hex_text.h"
#include "ringct/rctTypes.h"
#include "hex.h"
#include "support/python_oracle.h"

namespace rct_test {

inline rct::key k(const std::string& text) { return test_support::from_hex<rct::key>(text); }

using test_support::hex;

// The whitespace-separated fields of every line the model prints.
inline std::vector<std::vector<std::string>> model_lines(const std::string& args) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : test_support::run_python_script("rct_ops_model.py", test_support::words(args))) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    if (!fields.empty()) out.push_back(fields);
  }
  return out;
}

}  // namespace rct_test
