// What the chain asks of the transaction pool: its lock (always taken before
// the chain lock), taking transactions out for a block and giving them back,
// the template filling, and being told when the chain's top changes.
//
// The chain holds the pool by reference and calls only these operations.
// They are virtual so that the chain can be driven against a pool of a test's
// own while it is tested on its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "blockchain_db/txpool_tx_meta.h"
#include "checked_mutex.h"
#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/tx_verification_context.h"

namespace nodara {

// One pool entry as the chain, the core and the RPC side read it.
struct tx_details {
  transaction tx;
  blobdata tx_blob;  // only when asked for
  std::uint64_t blob_size = 0;
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
  crypto::hash max_used_block_id{};
  std::uint64_t max_used_block_height = 0;
  bool kept_by_block = false;
  std::uint64_t last_failed_height = 0;
  crypto::hash last_failed_id{};
  std::uint64_t receive_time = 0;
  std::uint64_t last_relayed_time = 0;
  bool relayed = false;
  bool do_not_relay = false;
  bool double_spend_seen = false;
};

// A pool transaction as a candidate for a block template.
struct tx_block_template_backlog_entry {
  crypto::hash id{};
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
};

// The pool is itself the lock the chain takes (the analysis names it by the
// pool object), whatever lock the pool keeps inside.
class LATTIS_CAPABILITY("mutex") tx_memory_pool {
 public:
  virtual ~tx_memory_pool() = default;

  // The pool's recursive lock.
  virtual void lock() const LATTIS_ACQUIRE() = 0;
  virtual void unlock() const LATTIS_RELEASE() = 0;
  // Whether the calling thread holds the pool's lock.
  virtual bool held_by_this_thread() const = 0;
  // Stops the process unless the calling thread holds the pool's lock.
  void assert_held() const LATTIS_ASSERT_CAPABILITY(this) {
    if (!held_by_this_thread()) lattis::lock_not_held();
  }

  // Admits a transaction; false when refused (the context tells why). When the
  // two versions are equal the non-input consensus checks count as done;
  // otherwise a key image that is no point makes those checks throw, with the
  // pool left as it was, and the caller refuses the transaction.
  virtual bool add_tx(transaction& tx, const crypto::hash& id, const blobdata& blob, std::uint64_t tx_weight,
                      tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
                      std::uint8_t verified_version) = 0;
  virtual bool add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                      std::uint8_t version, std::uint8_t verified_version) = 0;
  // Removes a transaction and hands back its blob and state; false when absent
  // or refused by the store for its own data. A failure of the store itself (a
  // refused write, damage) leaves as the store threw it.
  virtual bool take_tx(const crypto::hash& id, transaction& tx, blobdata& txblob, std::size_t& tx_weight,
                       std::uint64_t& fee, bool& relayed, bool& do_not_relay, bool& double_spend_seen, bool& pruned,
                       bool suppress_missing_msg) = 0;
  virtual bool have_tx(const crypto::hash& id, relay_category tx_category) const = 0;
  virtual bool get_transaction_info(const crypto::hash& id, tx_details& td, bool include_sensitive_data,
                                    bool include_blob) const = 0;
  virtual void get_transactions(std::vector<transaction>& txs, bool include_sensitive) const = 0;

  // Chooses transactions for a block template: their ids are appended to the
  // block, their total weight and fees and the block's expected reward
  // reported. `include_do_not_relay` also admits transactions not to be relayed.
  virtual bool fill_block_template(block& bl, std::size_t median_weight, std::uint64_t already_generated_coins,
                                   std::size_t& total_weight, std::uint64_t& fee, std::uint64_t& expected_reward,
                                   std::uint8_t version, bool include_do_not_relay) = 0;
  virtual void get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                          bool include_sensitive) const = 0;
  // Changes whenever the pool's contents change.
  virtual std::uint64_t cookie() const = 0;

  // The chain's top moved up or down.
  virtual bool on_blockchain_inc(std::uint64_t new_block_height, const crypto::hash& top_block_id) = 0;
  virtual bool on_blockchain_dec(std::uint64_t new_block_height, const crypto::hash& top_block_id) = 0;
  // Drops the entries no longer valid at the version; returns how many.
  virtual std::size_t validate(std::uint8_t version) = 0;
};

// The pool's lock for one scope: taken at construction (or adopted when the
// caller took it before), released once, at the latest on the way out.
class LATTIS_SCOPED_CAPABILITY pool_lock_guard {
 public:
  explicit pool_lock_guard(const tx_memory_pool& pool) LATTIS_ACQUIRE(pool) : m_pool(pool) { m_pool.lock(); }
  pool_lock_guard(const tx_memory_pool& pool, std::adopt_lock_t) LATTIS_REQUIRES(pool) : m_pool(pool) {}
  ~pool_lock_guard() LATTIS_RELEASE() {
    try {
      unlock();
    } catch (...) {
      // Nothing can be done about a failed release on the way out.
    }
  }
  pool_lock_guard(const pool_lock_guard&) = delete;
  pool_lock_guard& operator=(const pool_lock_guard&) = delete;
  void unlock() LATTIS_RELEASE() {
    if (!m_held) return;
    m_held = false;
    m_pool.unlock();
  }

 private:
  const tx_memory_pool& m_pool;
  bool m_held = true;
};

}  // namespace nodara
