// One database batch of the pool with the chain lock around it and the
// pool's memory journal inside it: what the pool changed in memory while the
// batch was open is undone when the batch is thrown away, and the waiting
// work (recording removals) runs once it is committed.
#pragma once

#include "blockchain_db/locked_txn.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/transaction_pool.h"

namespace nodara {

class transaction_pool::batch {
 public:
  // Takes the chain lock and opens the batch; the pool's lock must be held.
  explicit batch(const transaction_pool& pool) LATTIS_REQUIRES(pool.m_pool_lock)
      : m_chain_lock(pool.m_blockchain), m_txn(pool.m_blockchain.get_db()), m_scope(pool.m_journal) {}
  batch(const batch&) = delete;
  batch& operator=(const batch&) = delete;

  // Commits the database first: a commit that fails throws and leaves the
  // memory to be undone with the batch.
  void commit() {
    m_txn.commit();
    m_scope.commit();
  }

 private:
  blockchain_lock_guard m_chain_lock;
  LockedTXN m_txn;
  tx_pool_journal::scope m_scope;
};

}  // namespace nodara
