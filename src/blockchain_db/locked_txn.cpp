/*
 * Two flags carry the guard's state: whether this object opened the batch, and whether that batch
 * still awaits its end. Commit and abort both return at once unless both are true, so the
 * destructor can call abort whatever happened before.
 */
#include "blockchain_db/locked_txn.h"

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "serialization"

namespace nodara {

LockedTXN::LockedTXN(BlockchainDB& db) : m_database(db) {
  m_started_batch = m_database.batch_start(0, 0);
  m_pending = true;
}

LockedTXN::~LockedTXN() { abort(); }

void LockedTXN::commit() {
  if (!m_started_batch || !m_pending) return;
  try {
    m_database.batch_stop();
  } catch (const std::exception& e) {
    MCWARNING("blockchain.db", "LockedTXN::commit filtering exception: " << e.what());
    // m_pending is still true here, so the destructor will go on to abort the batch.
    throw;
  }
  m_pending = false;
}

void LockedTXN::abort() {
  if (!m_started_batch || !m_pending) return;
  try {
    m_database.batch_abort();
    m_pending = false;
  } catch (const std::exception& e) {
    MCWARNING("blockchain.db", "LockedTXN::abort filtering exception: " << e.what());
  }
}

}  // namespace nodara
