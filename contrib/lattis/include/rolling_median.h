// The median of the last N values of a stream, kept in two heaps that meet at
// the median: position 0 holds it, positions 1, 2, 3... form a min-heap of the
// values at or above it (parent p / 2, children 2p and 2p + 1), positions
// -1, -2, -3... a max-heap of those at or below it (parent p / 2 rounded
// toward zero, children 2p and 2p - 1). Inserting (which replaces the oldest
// value once N are held) moves one slot within the heaps: O(log N)
// comparisons, no allocation; reading the median is O(1).
//
// The window is a ring of N slots; while it fills, slots take the positions
// 0, -1, 1, -2, 2... in order, so the two heaps grow alternately.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace lattis {
namespace misc_utils {

template <typename Item>
class rolling_median {
 public:
  explicit rolling_median(std::size_t window)
      : values_(window), positions_(window), heap_storage_(window), capacity_(static_cast<std::int32_t>(window)) {
    if (window == 0 || window > static_cast<std::size_t>(INT32_MAX))
      throw std::invalid_argument("rolling_median window must hold 1 to 2^31 - 1 values");
    heap_ = heap_storage_.data() + window / 2;
    clear();
  }

  // A copy is an independent window with the same values in the same slots.
  rolling_median(const rolling_median& other)
      : values_(other.values_),
        positions_(other.positions_),
        heap_storage_(other.heap_storage_),
        heap_(heap_storage_.data() + (other.heap_ - other.heap_storage_.data())),
        capacity_(other.capacity_),
        next_(other.next_),
        min_count_(other.min_count_),
        max_count_(other.max_count_),
        size_(other.size_) {}
  rolling_median& operator=(const rolling_median& other) {
    if (this != &other) *this = rolling_median(other);
    return *this;
  }
  // Moving keeps the vectors' buffers, so heap_ stays valid.
  rolling_median(rolling_median&&) noexcept = default;
  rolling_median& operator=(rolling_median&&) noexcept = default;

  // Empties the window and restores the initial positions.
  void clear() {
    next_ = min_count_ = max_count_ = size_ = 0;
    std::fill(values_.begin(), values_.end(), Item{});
    for (std::int32_t slot = 0; slot < capacity_; ++slot) {
      const std::int32_t position = (slot % 2 == 0) ? (slot + 1) / 2 : -((slot + 1) / 2);
      positions_[slot] = position;
      heap_[position] = slot;
    }
  }

  void insert(const Item& value) {
    const std::int32_t p = positions_[next_];
    const Item old = values_[next_];
    values_[next_] = value;
    next_ = (next_ + 1) % capacity_;
    size_ = std::min(size_ + 1, capacity_);

    if (p > 0) {  // the slot sits in the min-heap
      if (min_count_ < (capacity_ - 1) / 2) {
        ++min_count_;
      } else if (value > old) {
        min_sort_down(p);
        return;
      }
      if (min_sort_up(p) && swap_if_less(0, -1)) max_sort_down(-1);
    } else if (p < 0) {  // the slot sits in the max-heap
      if (max_count_ < capacity_ / 2) {
        ++max_count_;
      } else if (value < old) {
        max_sort_down(p);
        return;
      }
      if (max_sort_up(p) && min_count_ != 0 && swap_if_less(1, 0)) min_sort_down(1);
    } else {  // the slot is the median
      if (max_count_ != 0 && max_sort_up(-1)) max_sort_down(-1);
      if (min_count_ != 0 && min_sort_up(1)) min_sort_down(1);
    }
  }

  // The median of the held values; for an even count the mean of the two
  // middle values, rounded down for integers and computed without overflow.
  // An empty window answers Item{}.
  Item median() const {
    Item m = values_[heap_[0]];
    if (min_count_ < max_count_) {
      const Item w = values_[heap_[-1]];
      if constexpr (std::is_integral<Item>::value)
        m = m / 2 + w / 2 + ((m & 1) & (w & 1));
      else
        m = (m + w) / 2;
    }
    return m;
  }

  std::size_t size() const { return static_cast<std::size_t>(size_); }

 private:
  // The value of the slot at position i is strictly smaller than that at j.
  bool less(std::int32_t i, std::int32_t j) const { return values_[heap_[i]] < values_[heap_[j]]; }

  void exchange(std::int32_t i, std::int32_t j) {
    std::swap(heap_[i], heap_[j]);
    positions_[heap_[i]] = i;
    positions_[heap_[j]] = j;
  }

  bool swap_if_less(std::int32_t i, std::int32_t j) {
    if (!less(i, j)) return false;
    exchange(i, j);
    return true;
  }

  void min_sort_down(std::int32_t i) {
    for (std::int32_t c = 2 * i; c <= min_count_; c *= 2) {
      if (c < min_count_ && less(c + 1, c)) ++c;
      if (!swap_if_less(c, c / 2)) break;
    }
  }

  void max_sort_down(std::int32_t i) {
    for (std::int32_t c = 2 * i; c >= -max_count_; c *= 2) {
      if (c > -max_count_ && less(c, c - 1)) --c;
      if (!swap_if_less(c / 2, c)) break;
    }
  }

  // Moves the slot at i up while it is smaller than its parent; true when it reached 0.
  bool min_sort_up(std::int32_t i) {
    while (i > 0 && swap_if_less(i, i / 2)) i /= 2;
    return i == 0;
  }

  bool max_sort_up(std::int32_t i) {
    while (i < 0 && swap_if_less(i / 2, i)) i /= 2;
    return i == 0;
  }

  std::vector<Item> values_;                // the window as a ring of slots
  std::vector<std::int32_t> positions_;     // heap position of each slot
  std::vector<std::int32_t> heap_storage_;  // slot at each position, -(N/2)..(N-1)/2
  std::int32_t* heap_;                      // heap_storage_ shifted so heap_[0] is the median
  std::int32_t capacity_;
  std::int32_t next_ = 0;       // the slot the next insert overwrites
  std::int32_t min_count_ = 0;  // positions in use on the positive side
  std::int32_t max_count_ = 0;  // positions in use on the negative side
  std::int32_t size_ = 0;
};

}  // namespace misc_utils
}  // namespace lattis
