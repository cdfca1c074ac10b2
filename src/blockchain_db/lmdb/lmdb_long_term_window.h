// The window of long-term block weights that bounds the next one while
// block_info records gain their long-term weight: the newest `capacity`
// entries (100,000 in the store's format), oldest dropped first.
//
// Its sorted order is kept split in two halves (the lower one as large as the
// upper one, or one larger), so that each median costs a few tree steps
// instead of a sort of up to 100,000 numbers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <set>

namespace nodara {
namespace lmdb_migration {

// Below this median the bound is taken from this value instead.
constexpr std::uint64_t LONG_TERM_MEDIAN_FLOOR = 300000;

class long_term_window {
 public:
  explicit long_term_window(std::size_t capacity) : m_capacity(capacity) {}

  void push(std::uint64_t w) {
    if (m_order.size() == m_capacity) {
      const std::uint64_t oldest = m_order.front();
      m_order.pop_front();
      if (oldest <= *m_low.rbegin())
        m_low.erase(m_low.find(oldest));
      else
        m_high.erase(m_high.find(oldest));
    }
    m_order.push_back(w);
    // Dropping the oldest can empty the lower half of a window of two: then
    // only the upper half tells where the new entry belongs.
    if (!m_low.empty() && w <= *m_low.rbegin())
      m_low.insert(w);
    else if (!m_high.empty() && w >= *m_high.begin())
      m_high.insert(w);
    else
      m_low.insert(w);
    balance();
  }

  // The median of the entries, the floor when there are none; of two middle
  // entries a and b, floor(a/2) + floor(b/2), plus one when both are odd.
  std::uint64_t median() const {
    if (m_order.empty()) return LONG_TERM_MEDIAN_FLOOR;
    const std::uint64_t a = *m_low.rbegin();
    if (m_order.size() % 2) return a;
    const std::uint64_t b = *m_high.begin();
    return a / 2 + b / 2 + ((a & 1) && (b & 1) ? 1 : 0);
  }

  // The smaller of `weight` and the bound the window's median sets: the
  // median (at least the floor) plus two fifths of it.
  std::uint64_t bounded(std::uint64_t weight) const {
    const std::uint64_t m = std::max(median(), LONG_TERM_MEDIAN_FLOOR);
    return std::min(weight, m + 2 * m / 5);
  }

  std::size_t size() const { return m_order.size(); }

 private:
  void balance() {
    while (m_low.size() > m_high.size() + 1) {
      m_high.insert(*m_low.rbegin());
      m_low.erase(std::prev(m_low.end()));
    }
    while (m_high.size() > m_low.size()) {
      m_low.insert(*m_high.begin());
      m_high.erase(m_high.begin());
    }
  }

  std::size_t m_capacity;
  std::deque<std::uint64_t> m_order;  // oldest first
  std::multiset<std::uint64_t> m_low, m_high;
};

}  // namespace lmdb_migration
}  // namespace nodara
