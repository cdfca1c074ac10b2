// The message of the std::runtime_error that a call throws, or "(nothing
// thrown)": a table of refusals compares each case's text in one line.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace test_support {

inline std::string thrown_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace test_support
