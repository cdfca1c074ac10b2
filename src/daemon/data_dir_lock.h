// One node per data folder. Two nodes on one folder would both write its
// store (each told "OK" for blocks the other then moves off the main chain),
// and a regression-test node started without --keep-fakechain would delete
// the running node's store. So the node's own process (a detached node's
// after its last fork) holds an exclusive lock on the file quessel.lock in
// its data folder from before it writes its PID file, removes a test chain
// or opens the store, the peer list or the payment state, until the store is
// closed; a second start on the folder is refused, naming the folder and the
// holder's PID. The lock is the kernel's (tools::file_locker): the file a
// killed node leaves behind blocks no later start. A one-shot command run
// against a node takes no lock.
#pragma once

#include <string>

#include "common/private_file.h"

namespace daemonize {

constexpr const char DATA_DIR_LOCK_FILE[] = "quessel.lock";

class data_dir_lock final {
 public:
  // Takes the lock of `folder` (an existing folder) or throws
  // std::runtime_error with the reason: another process holds it (its PID),
  // or the lock file cannot be opened (the file and the system's reason,
  // such as a folder made by another user) or locked at all.
  explicit data_dir_lock(const std::string& folder);
  data_dir_lock(const data_dir_lock&) = delete;
  data_dir_lock& operator=(const data_dir_lock&) = delete;

 private:
  tools::file_locker m_lock;
};

// Refuses, as taking the lock would, a folder whose lock another process
// holds or whose lock file cannot be opened; takes no lock, so that a start
// that looks first turns away no node that is about to take it (a detached
// start looks before it forks and takes the lock after). Not for a process
// that holds the lock: closing the look's file would release it.
void check_data_dir_free(const std::string& folder);

}  // namespace daemonize
