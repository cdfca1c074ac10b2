// The guard with which the transaction pool brackets its database writes: a
// batch opened at construction, committed on request, and thrown away when the
// guard goes out of scope uncommitted. When a batch is open already (the
// chain's), the pool's writes belong to it and the guard neither commits nor
// aborts anything.
#pragma once

#include "blockchain_db/blockchain_db.h"

namespace nodara {

class LockedTXN {
 public:
  // Exceptions of batch_start leave the construction.
  explicit LockedTXN(BlockchainDB& db);
  ~LockedTXN();
  LockedTXN(const LockedTXN&) = delete;
  LockedTXN& operator=(const LockedTXN&) = delete;

  // Commits the batch this guard opened. A failed commit is logged and
  // rethrown: the writes are lost, and the caller must not report success.
  void commit();
  // Throws the batch away; failures are logged, never thrown.
  void abort();

 private:
  BlockchainDB& m_database;
  bool m_started_batch = false;
  bool m_pending = false;
};

}  // namespace nodara
