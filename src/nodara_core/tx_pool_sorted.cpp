#include "nodara_core/tx_pool_sorted.h"

#include <cstring>

namespace nodara {

bool sorted_tx_order::operator()(const sorted_tx_entry& a, const sorted_tx_entry& b) const noexcept {
  if (a.fee_per_byte != b.fee_per_byte) return a.fee_per_byte > b.fee_per_byte;
  if (a.receive_time != b.receive_time) return a.receive_time < b.receive_time;
  return std::memcmp(a.id.data, b.id.data, sizeof(a.id.data)) < 0;
}

double fee_per_byte(std::uint64_t fee, std::uint64_t weight) noexcept {
  return static_cast<double>(fee) / static_cast<double>(weight == 0 ? 1 : weight);
}

sorted_tx_container::const_iterator sorted_tx_container::find(const crypto::hash& id) const {
  const auto found = m_by_id.find(id);
  return found == m_by_id.end() ? m_entries.end() : found->second;
}

void sorted_tx_container::insert(const sorted_tx_entry& entry) {
  const auto found = m_by_id.find(entry.id);
  if (found != m_by_id.end()) {
    m_entries.erase(found->second);
    m_by_id.erase(found);
  }
  // Reserve the index slot first: when it cannot be made, the order is untouched.
  auto slot = m_by_id.emplace(entry.id, m_entries.end()).first;
  try {
    slot->second = m_entries.insert(entry).first;
  } catch (...) {
    m_by_id.erase(slot);
    throw;
  }
}

sorted_tx_container::const_iterator sorted_tx_container::erase(const_iterator it) {
  m_by_id.erase(it->id);
  return m_entries.erase(it);
}

void sorted_tx_container::clear() noexcept {
  m_entries.clear();
  m_by_id.clear();
}

}  // namespace nodara
