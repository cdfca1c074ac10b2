// The scoped block transaction of chain operations: a read scope shares one
// read transaction (one snapshot) across all its reads; a write scope holds
// the block write transaction, or joins the calling thread's batch. A scope
// that found the thread's transaction already held leaves it as it is.
//
// A write scope left normally commits; one left by an exception aborts, so
// that no half-done change is committed. A failed commit reaches the caller as
// the exception of block_wtxn_stop, after the write transaction was cleared.
#pragma once

#include "blockchain_db/blockchain_db.h"

namespace nodara {

class db_txn_scope {
 public:
  db_txn_scope(BlockchainDB& db, bool read_only);
  ~db_txn_scope() noexcept(false);
  db_txn_scope(const db_txn_scope&) = delete;
  db_txn_scope& operator=(const db_txn_scope&) = delete;

 protected:
  // Ends a read transaction this scope began, before the scope goes.
  void stop_reading();

 private:
  BlockchainDB& m_database;
  bool m_read_only;
  bool m_active;
  int m_uncaught_at_start;
};

class db_rtxn_scope : public db_txn_scope {
 public:
  explicit db_rtxn_scope(BlockchainDB& db) : db_txn_scope(db, true) {}
  // Ends the snapshot early, where the steps after the reads write.
  void close() { stop_reading(); }
};

class db_wtxn_scope : public db_txn_scope {
 public:
  explicit db_wtxn_scope(BlockchainDB& db) : db_txn_scope(db, false) {}
};

}  // namespace nodara
