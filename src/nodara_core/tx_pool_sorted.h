// The pool's fee-ordered index: one entry per pool transaction, best paying
// first, so that template filling walks from the front and pruning to the
// weight limit drops from the back.
//
// Order: higher fee per byte first; for equal fee per byte the earlier
// receive time; for equal times the id that is smaller byte by byte. Beside
// the order an index by id finds an entry in constant time, so that removing
// or re-keying one transaction never walks the pool. An id has at most one
// entry: inserting an id again replaces its entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <set>
#include <unordered_map>

#include "crypto/hash.h"

namespace nodara {

struct sorted_tx_entry {
  double fee_per_byte = 0;
  std::time_t receive_time = 0;
  crypto::hash id{};
};

struct sorted_tx_order {
  bool operator()(const sorted_tx_entry& a, const sorted_tx_entry& b) const noexcept;
};

// The fee per byte of an entry; a weight of 0 counts as 1, so that no entry
// carries an infinite or undefined rate whatever a stored record says.
double fee_per_byte(std::uint64_t fee, std::uint64_t weight) noexcept;

class sorted_tx_container {
  using entries = std::set<sorted_tx_entry, sorted_tx_order>;

 public:
  using const_iterator = entries::const_iterator;
  using const_reverse_iterator = entries::const_reverse_iterator;

  const_iterator begin() const noexcept { return m_entries.begin(); }
  const_iterator end() const noexcept { return m_entries.end(); }
  const_reverse_iterator rbegin() const noexcept { return m_entries.rbegin(); }
  const_reverse_iterator rend() const noexcept { return m_entries.rend(); }
  std::size_t size() const noexcept { return m_entries.size(); }
  bool empty() const noexcept { return m_entries.empty(); }

  // The entry of `id`, or end().
  const_iterator find(const crypto::hash& id) const;
  // Places the entry, replacing an entry of the same id.
  void insert(const sorted_tx_entry& entry);
  // Removes the entry at `it` (not end()); returns the position after it.
  const_iterator erase(const_iterator it);
  void clear() noexcept;

 private:
  entries m_entries;
  std::unordered_map<crypto::hash, const_iterator> m_by_id;
};

}  // namespace nodara
