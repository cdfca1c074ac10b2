// The least transaction pool the chain's tests need until the real pool is
// built: transactions kept in memory by id, admitted without checks (a test
// can refuse ids on purpose), taken out for blocks, and chosen for block
// templates in the order they arrived. It records the chain's calls so tests
// can see what the chain told the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "nodara_core/tx_pool.h"

namespace test_support {

class standin_tx_pool : public nodara::tx_memory_pool {
 public:
  struct entry {
    nodara::transaction tx;
    nodara::blobdata blob;
    std::uint64_t weight = 0;
    std::uint64_t fee = 0;
    nodara::relay_method relay = nodara::relay_method::fluff;
    std::uint64_t order = 0;  // arrival
  };

  // The lock the chain takes; it counts the threads waiting for it and the
  // locks each thread holds, so tests can see who holds it. The analysis
  // names the lock by the pool (see tx_memory_pool), not by m_lock.
  void lock() const override LATTIS_NO_THREAD_SAFETY_ANALYSIS {
    ++m_waiting;
    m_lock.lock();
    --m_waiting;
    ++locks_held_by_this_thread();
  }
  void unlock() const override LATTIS_NO_THREAD_SAFETY_ANALYSIS {
    --locks_held_by_this_thread();
    m_lock.unlock();
  }
  // Whether the calling thread holds the lock of a stand-in pool (a chain
  // test has one pool).
  bool held_by_this_thread() const override { return this_thread_holds_a_pool_lock(); }
  static bool this_thread_holds_a_pool_lock() { return locks_held_by_this_thread() > 0; }
  // The threads waiting in lock() at this moment.
  int waiting_for_lock() const { return m_waiting.load(); }

  bool add_tx(nodara::transaction& tx, const crypto::hash& id, const nodara::blobdata& blob, std::uint64_t tx_weight,
              nodara::tx_verification_context& tvc, nodara::relay_method tx_relay, bool relayed, std::uint8_t version,
              std::uint8_t verified_version) override;
  bool add_tx(nodara::transaction& tx, nodara::tx_verification_context& tvc, nodara::relay_method tx_relay,
              bool relayed, std::uint8_t version, std::uint8_t verified_version) override;
  bool take_tx(const crypto::hash& id, nodara::transaction& tx, nodara::blobdata& txblob, std::size_t& tx_weight,
               std::uint64_t& fee, bool& relayed, bool& do_not_relay, bool& double_spend_seen, bool& pruned,
               bool suppress_missing_msg) override;
  bool have_tx(const crypto::hash& id, nodara::relay_category tx_category) const override;
  bool get_transaction_info(const crypto::hash& id, nodara::tx_details& td, bool include_sensitive_data,
                            bool include_blob) const override;
  void get_transactions(std::vector<nodara::transaction>& txs, bool include_sensitive) const override;
  bool fill_block_template(nodara::block& bl, std::size_t median_weight, std::uint64_t already_generated_coins,
                           std::size_t& total_weight, std::uint64_t& fee, std::uint64_t& expected_reward,
                           std::uint8_t version, bool include_do_not_relay) override;
  void get_block_template_backlog(std::vector<nodara::tx_block_template_backlog_entry>& backlog,
                                  bool include_sensitive) const override;
  std::uint64_t cookie() const override;
  bool on_blockchain_inc(std::uint64_t new_block_height, const crypto::hash& top_block_id) override;
  bool on_blockchain_dec(std::uint64_t new_block_height, const crypto::hash& top_block_id) override;
  std::size_t validate(std::uint8_t version) override;

  // Test controls and views.
  void refuse(const crypto::hash& id) { m_refused.insert(id); }
  // add_tx of this id throws std::runtime_error, as a failing pool would.
  void throw_on_add(const crypto::hash& id) { m_throwing.insert(id); }
  // take_tx of this id throws std::runtime_error.
  void throw_on_take(const crypto::hash& id) { m_throwing_take.insert(id); }
  void stop_throwing() {
    m_throwing.clear();
    m_throwing_take.clear();
  }
  // Removes the transaction when held.
  void take_tx_for_tests(const crypto::hash& id);
  std::size_t size() const;
  bool holds(const crypto::hash& id) const;
  std::vector<crypto::hash> ids() const;
  std::uint64_t inc_calls() const { return m_inc_calls; }
  std::uint64_t dec_calls() const { return m_dec_calls; }
  const std::vector<std::uint8_t>& validated_versions() const { return m_validated; }

 private:
  static int& locks_held_by_this_thread() {
    thread_local int held = 0;
    return held;
  }

  mutable lattis::snapshot_outside_recursive_mutex m_lock;  // as the pool's own
  mutable std::atomic<int> m_waiting{0};
  std::map<crypto::hash, entry> m_txs;
  std::set<crypto::hash> m_refused;
  std::set<crypto::hash> m_throwing;
  std::set<crypto::hash> m_throwing_take;
  std::uint64_t m_next_order = 0;
  std::uint64_t m_cookie = 0;
  std::uint64_t m_inc_calls = 0;
  std::uint64_t m_dec_calls = 0;
  std::vector<std::uint8_t> m_validated;
};

}  // namespace test_support
