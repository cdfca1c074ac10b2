// Reaches the pool's in-memory members, so that tests can see that memory and
// store agree (and that an aborted batch left memory as it was).
#pragma once

#include <cstddef>
#include <vector>

#include "nodara_core/transaction_pool.h"

namespace nodara {

class transaction_pool_test_access {
 public:
  static bool has_parsed(const transaction_pool& p, const crypto::hash& id) { return p.m_parsed_txs.count(id) != 0; }
  static bool has_input_check(const transaction_pool& p, const crypto::hash& id) {
    return p.m_inputs_check_cache.count(id) != 0;
  }
  static std::size_t key_images(const transaction_pool& p) { return p.m_key_image_spenders.size(); }
  static std::vector<crypto::hash> sorted_ids(const transaction_pool& p) {
    std::vector<crypto::hash> ids;
    for (const auto& e : p.m_sorted_txs) ids.push_back(e.id);
    return ids;
  }
  static std::size_t added(const transaction_pool& p) { return p.m_added_txs.size(); }
  static const removed_tx_list& removed(const transaction_pool& p) { return p.m_removed_txs; }
  static std::time_t added_start(const transaction_pool& p) { return p.m_added_txs.start_time(); }
};

}  // namespace nodara
