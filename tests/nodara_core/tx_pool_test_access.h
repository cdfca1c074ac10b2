// Reaches the pool's in-memory members, so that tests can see that memory and
// store agree (and that an aborted batch left memory as it was), and
// benchmarks can set up what a long-running pool would hold.
#pragma once

#include <cstddef>
#include <vector>

#include "nodara_core/transaction_pool.h"

namespace nodara {

class transaction_pool_test_access {
 public:
  // Each takes the pool's lock for what it reads or writes; the references
  // handed out are read by the test alone, while nothing else runs.
  static bool has_parsed(const transaction_pool& p, const crypto::hash& id) {
    lattis::scoped_lock lock(p.m_pool_lock);
    return p.m_parsed_txs.count(id) != 0;
  }
  static std::size_t parsed_bytes(const transaction_pool& p) {
    lattis::scoped_lock lock(p.m_pool_lock);
    return p.m_parsed_bytes;
  }
  // Counts `bytes` as held by parsed copies, as a pool that admitted that
  // much since the chain last moved would.
  static void set_parsed_bytes(transaction_pool& p, std::size_t bytes) {
    lattis::scoped_lock lock(p.m_pool_lock);
    p.m_parsed_bytes = bytes;
  }
  static bool has_input_check(const transaction_pool& p, const crypto::hash& id) {
    lattis::scoped_lock lock(p.m_pool_lock);
    return p.m_inputs_check_cache.count(id) != 0;
  }
  static std::size_t key_images(const transaction_pool& p) {
    lattis::scoped_lock lock(p.m_pool_lock);
    return p.m_key_image_spenders.size();
  }
  static std::vector<crypto::hash> sorted_ids(const transaction_pool& p) {
    lattis::scoped_lock lock(p.m_pool_lock);
    std::vector<crypto::hash> ids;
    for (const auto& e : p.m_sorted_txs) ids.push_back(e.id);
    return ids;
  }
  static const sorted_tx_container& sorted(const transaction_pool& p) {
    lattis::scoped_lock lock(p.m_pool_lock);
    return p.m_sorted_txs;
  }
  static std::size_t added(const transaction_pool& p) {
    lattis::scoped_lock lock(p.m_pool_lock);
    return p.m_added_txs.size();
  }
  static const removed_tx_list& removed(const transaction_pool& p) {
    lattis::scoped_lock lock(p.m_pool_lock);
    return p.m_removed_txs;
  }
  static std::time_t added_start(const transaction_pool& p) {
    lattis::scoped_lock lock(p.m_pool_lock);
    return p.m_added_txs.start_time();
  }
  // Records a passed input check of `id` at the chain top, as a check run
  // there would (for templates over entries written past the pool).
  static void cache_passed_input_check(transaction_pool& p, const crypto::hash& id, std::uint64_t height,
                                       const crypto::hash& block) {
    lattis::scoped_lock lock(p.m_pool_lock);
    p.m_inputs_check_cache[id] = transaction_pool::input_check{true, {}, height, block};
  }
};

}  // namespace nodara
