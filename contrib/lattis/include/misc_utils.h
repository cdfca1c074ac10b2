#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace lattis {
namespace misc_utils {
// Sleeps the calling thread for a length of the steady clock, which no step
// of the wall clock moves; a negative duration counts as 0. Under a test clock
// it also ends once the test has moved that clock's steady reading by the
// length. Always true.
bool sleep_milliseconds(int64_t milliseconds);

// A scope guard shared by its owners: the callable runs once, when the last
// owner goes away, on normal return and during exception unwinding alike (so
// it can wipe secret temporaries on every path). An exception thrown by the
// callable is swallowed: a destructor must not throw.
struct call_befor_die_base {
  virtual ~call_befor_die_base() = default;
};

template <typename F>
struct call_befor_die : call_befor_die_base {
  explicit call_befor_die(F f) : m_func(std::move(f)) {}
  call_befor_die(const call_befor_die&) = delete;
  call_befor_die& operator=(const call_befor_die&) = delete;
  ~call_befor_die() override {
    try {
      m_func();
    } catch (...) {
    }
  }
  F m_func;
};

// The median of the values, which are sorted in place: 0 (a value-initialised
// T) for none, the middle value for an odd count, and for an even count a/2 +
// b/2 of the two middle values plus 1 when both are odd (the mean rounded
// down, without overflow). The chain's weight, timestamp and fee rules all
// take their medians this way.
template <typename T>
T median(std::vector<T>& values) {
  if (values.empty()) return T{};
  if (values.size() == 1) return values[0];
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size() / 2;
  if (values.size() % 2) return values[n];
  const T& a = values[n - 1];
  const T& b = values[n];
  return a / 2 + b / 2 + ((a & 1) & (b & 1));
}

using auto_scope_leave_caller = std::shared_ptr<call_befor_die_base>;

template <typename F>
auto_scope_leave_caller create_scope_leave_handler(F f) {
  return std::make_shared<call_befor_die<F>>(std::move(f));
}
}  // namespace misc_utils
}  // namespace lattis
