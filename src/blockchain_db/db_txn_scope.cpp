/*
 * Pairs the start of a block transaction in the constructor with its end in the destructor, where
 * m_active tells whether an end is owed.
 */
#include "blockchain_db/db_txn_scope.h"

#include <exception>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain.db"

namespace nodara {

db_txn_scope::db_txn_scope(BlockchainDB& db, bool read_only)
    : m_database(db), m_read_only(read_only), m_active(false), m_uncaught_at_start(std::uncaught_exceptions()) {
  if (m_read_only) {
    m_active = m_database.block_rtxn_start();
  } else {
    // If this throws, the destructor never runs, so nothing is ended that was not begun.
    m_database.block_wtxn_start();
    m_active = true;
  }
}

void db_txn_scope::stop_reading() {
  if (!m_active || !m_read_only) return;
  // Cleared first, so the destructor does not stop the same read again.
  m_active = false;
  m_database.block_rtxn_stop();
}

db_txn_scope::~db_txn_scope() noexcept(false) {
  if (!m_active) return;
  if (m_read_only) {
    m_database.block_rtxn_stop();
    return;
  }
  // Compared with the count at construction, not zero: a scope built during unwinding starts at 1
  // and still commits when it leaves at 1.
  if (std::uncaught_exceptions() > m_uncaught_at_start) {
    // Leaving by an exception: what was written is not to be kept.
    try {
      m_database.block_wtxn_abort();
    } catch (const std::exception& e) {
      // Logged only, since an exception leaving a destructor during unwinding ends the process.
      MERROR("Failed to abort a write transaction while an exception passed: " << e.what());
    }
    return;
  }
  try {
    m_database.block_wtxn_stop();
  } catch (...) {
    // A failed commit leaves the write transaction in place until aborted.
    try {
      m_database.block_wtxn_abort();
    } catch (const std::exception& e) {
      MERROR("Failed to abort a write transaction after a failed commit: " << e.what());
    }
    throw;
  }
}

}  // namespace nodara
