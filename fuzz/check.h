// The one way a fuzz target fails a property: it aborts, which the fuzzer
// reports with the input that did it.
#pragma once

#include <cstdlib>

namespace fuzz_support {

inline void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzz_support
