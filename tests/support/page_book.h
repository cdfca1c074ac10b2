// Stands in for mlock and munlock in tests (through the page locker's
// test-only lock functions) and remembers which pages are locked, so that a
// test can ask whether a buffer lies on locked pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "mlocker.h"

namespace test_support {

struct page_book {
  static inline std::map<std::uintptr_t, int> locked;
  static int lock(const void* addr, std::size_t) {
    ++locked[reinterpret_cast<std::uintptr_t>(addr)];
    return 0;
  }
  static int unlock(const void* addr, std::size_t) {
    if (--locked[reinterpret_cast<std::uintptr_t>(addr)] <= 0) locked.erase(reinterpret_cast<std::uintptr_t>(addr));
    return 0;
  }
  static bool holds(const void* p, std::size_t size) {
    const std::uintptr_t page = lattis::mlocker::get_page_size();
    const auto first = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const auto last = (reinterpret_cast<std::uintptr_t>(p) + size - 1) / page * page;
    for (std::uintptr_t at = first; at <= last; at += page)
      if (!locked.count(at)) return false;
    return true;
  }
};

}  // namespace test_support
