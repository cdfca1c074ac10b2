// The chain's clock held at one time while a scope lives, for tests of the
// timestamp, unlock and fee rules. One scope at a time.
#pragma once

#include <cstdint>

#include "nodara_core/chain_clock.h"

namespace test_support {

class chain_clock_scope {
 public:
  explicit chain_clock_scope(std::uint64_t now) {
    s_now = now;
    nodara::set_chain_clock_for_tests(clock);
  }
  ~chain_clock_scope() { nodara::set_chain_clock_for_tests(nullptr); }
  chain_clock_scope(const chain_clock_scope&) = delete;
  chain_clock_scope& operator=(const chain_clock_scope&) = delete;

  static std::uint64_t now() { return s_now; }

 private:
  static std::uint64_t clock() { return s_now; }
  inline static std::uint64_t s_now = 0;
};

}  // namespace test_support
