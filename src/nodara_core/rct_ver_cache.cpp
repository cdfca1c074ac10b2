#include "nodara_core/rct_ver_cache.h"

namespace nodara {

bool rct_ver_cache_t::contains(const crypto::hash& key) const {
  lattis::scoped_lock lock(m_mutex);
  return m_set.count(key) != 0;
}

void rct_ver_cache_t::insert(const crypto::hash& key) {
  lattis::scoped_lock lock(m_mutex);
  if (!m_set.insert(key).second) return;
  crypto::hash& slot = m_ring[m_inserted % capacity];
  ++m_inserted;
  // The slot's old key is the one inserted 8192 insertions ago.
  if (slot != key) m_set.erase(slot);
  slot = key;
}

}  // namespace nodara
