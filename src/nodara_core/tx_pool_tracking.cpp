#include "nodara_core/tx_pool_tracking.h"

#include <iterator>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

bool added_tx_map::record(const crypto::hash& id, std::time_t now) {
  const auto placed = m_times.insert_or_assign(id, now);
  if (m_start_time == 0) m_start_time = now;
  return !placed.second;
}

bool added_tx_map::erase(const crypto::hash& id) { return m_times.erase(id) != 0; }

void added_tx_map::clear() noexcept {
  m_times.clear();
  m_start_time = 0;
}

void removed_tx_list::track(const crypto::hash& id, bool sensitive, std::time_t now) {
  m_entries.emplace_hint(m_entries.upper_bound(now), now, removed_tx{id, sensitive});
  MDEBUG("Transaction removed from pool: txid " << id << ", total entries in removed list now "
                                                << m_entries.size());
  if (m_start_time == 0) m_start_time = now;

  if (m_entries.size() > MAX_ENTRIES) {
    m_entries.erase(m_entries.begin(), std::next(m_entries.begin(), DROPPED_WHEN_FULL));
    m_start_time = m_entries.begin()->first;
    MDEBUG("Erased old transactions from big removed list, leaving " << m_entries.size());
    return;
  }
  const auto kept = m_entries.lower_bound(now - KEPT_SECONDS);
  if (kept == m_entries.begin()) return;
  const std::size_t dropped = static_cast<std::size_t>(std::distance(m_entries.begin(), kept));
  m_entries.erase(m_entries.begin(), kept);
  m_start_time = now - KEPT_SECONDS;
  MDEBUG("Erased " << dropped << " old transactions from removed list, leaving " << m_entries.size());
}

void removed_tx_list::clear() noexcept {
  m_entries.clear();
  m_start_time = 0;
}

}  // namespace nodara
