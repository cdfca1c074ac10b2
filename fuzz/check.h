// A fuzz target fails a property by aborting, which the fuzzer reports with
// the input that did it.
#pragma once

#include <cstdlib>

namespace fuzz_support {

inline void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzz_support
