// The first failed sync of a store's data file. The kernel may drop the
// pages of a file it could not write back, and it reports the failure once:
// the syncs after it succeed, so none of them proves that what the store
// holds reached the disk. Every road that syncs the file brings its failure
// here (the store's sync, and so its close; a commit while the environment
// syncs its commits, as in the safe mode and in every step of a migration);
// from then on the store refuses every commit that changes the chain and its
// close says that it did not keep the store, and the first failure asks for
// the node's orderly stop, once. Kept until the store lets go of its
// environment.
#pragma once

#include <atomic>
#include <string>

#include "checked_mutex.h"
#include "thread_safety.h"

namespace nodara {

class lmdb_failed_sync {
 public:
  // The road to the node's orderly stop, taken on the thread whose sync
  // failed; null (the default) asks for none.
  void set_failure_stop(void (*request_stop)()) { m_failure_stop.store(request_stop); }
  // Keeps the failure, with the system's `code`, of a sync of `data_file`,
  // unless one is kept already; the first is logged and asks for the stop.
  void keep(const std::string& data_file, int code);
  // What the kept failure means for the store, in words; empty while none is.
  std::string text() const;
  // Forgets the failure: the environment it was of is gone.
  void forget();

 private:
  mutable lattis::checked_mutex m_lock;  // guards m_text; waits for nothing
  std::string m_text LATTIS_GUARDED_BY(m_lock);
  std::atomic<void (*)()> m_failure_stop{nullptr};
};

}  // namespace nodara
