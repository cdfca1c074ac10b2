/*
 * Holds one message under a lock: keep() fills it only while it is empty, text() copies it out,
 * and forget() empties it, so the next failure counts as a first one again.
 */
#include "blockchain_db/lmdb/lmdb_failed_sync.h"

#include <lmdb.h>

#include "blockchain_db/lmdb/lmdb_internal.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

void lmdb_failed_sync::keep(const std::string& data_file, int code) {
  const std::string text = "a sync of the store's file " + data_file + " failed while the node ran (" +
                           mdb_strerror(code) + "): what it stored since its last good sync may not be on the disk";
  {
    lattis::scoped_lock lock(m_lock);
    if (!m_text.empty()) return;
    m_text = text;
  }
  // Loaded once, so the log line and the call agree even if the pointer changes meanwhile, and
  // after m_lock is released, so a stop that calls text() cannot deadlock.
  void (*const request_stop)() = m_failure_stop.load();
  MERROR(text << "; the store keeps no more blocks" << (request_stop ? ", and the node stops" : ""));
  if (request_stop) request_stop();
}

std::string lmdb_failed_sync::text() const {
  lattis::scoped_lock lock(m_lock);
  return m_text;
}

void lmdb_failed_sync::forget() {
  lattis::scoped_lock lock(m_lock);
  m_text.clear();
}

}  // namespace nodara
