// What the incremental pool query reads: when each pool transaction was added
// (or re-keyed), and which transactions left the pool recently.
//
// Both lists live only in memory. Each knows since when it is complete (its
// start time, 0 while nothing is known), so that a query for changes since a
// time before that start is answered with the whole pool instead.
//
// The removed list keeps at most 20000 entries: the insertion that passes
// that drops the 5001 oldest. Otherwise entries older than 1800 seconds are
// dropped at the next insertion, and the list is then complete from 1800
// seconds back.
#pragma once

#include <cstddef>
#include <ctime>
#include <map>
#include <unordered_map>

#include "crypto/hash.h"

namespace nodara {

class added_tx_map {
 public:
  // Records `id` as added at `now`; true when it was there already (its
  // time is then replaced).
  bool record(const crypto::hash& id, std::time_t now);
  // False when `id` was not recorded.
  bool erase(const crypto::hash& id);
  bool contains(const crypto::hash& id) const { return m_times.count(id) != 0; }
  void clear() noexcept;
  std::size_t size() const noexcept { return m_times.size(); }
  std::time_t start_time() const noexcept { return m_start_time; }
  // Puts back the start time an undone recording had changed.
  void reset_start_time(std::time_t start) noexcept { m_start_time = start; }
  const std::unordered_map<crypto::hash, std::time_t>& times() const noexcept { return m_times; }

 private:
  std::unordered_map<crypto::hash, std::time_t> m_times;
  std::time_t m_start_time = 0;
};

struct removed_tx {
  crypto::hash id{};
  bool sensitive = false;  // the transaction had not been broadcast
};

class removed_tx_list {
 public:
  static constexpr std::size_t MAX_ENTRIES = 20000;
  static constexpr std::size_t DROPPED_WHEN_FULL = 5001;
  static constexpr std::time_t KEPT_SECONDS = 1800;

  // Records a removal at `now` (after the earlier ones of the same second)
  // and trims the list.
  void track(const crypto::hash& id, bool sensitive, std::time_t now);
  void clear() noexcept;
  std::size_t size() const noexcept { return m_entries.size(); }
  std::time_t start_time() const noexcept { return m_start_time; }
  // Removal time to removal, oldest first.
  const std::multimap<std::time_t, removed_tx>& entries() const noexcept { return m_entries; }

 private:
  std::multimap<std::time_t, removed_tx> m_entries;
  std::time_t m_start_time = 0;
};

}  // namespace nodara
