#include "daemon/data_dir_lock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/filesystem/path.hpp>

namespace daemonize {

namespace {

std::string lock_path(const std::string& folder) {
  return (boost::filesystem::path(folder) / DATA_DIR_LOCK_FILE).string();
}

[[noreturn]] void refuse_unopened(const std::string& folder, int error) {
  throw std::runtime_error("Cannot open the lock file " + lock_path(folder) + " of the data folder " + folder + ": " +
                           std::strerror(error));
}

[[noreturn]] void refuse_held(const std::string& folder, pid_t holder) {
  const std::string named = holder > 0 ? " (PID " + std::to_string(holder) + ")" : "";
  throw std::runtime_error("The data folder " + folder + " is in use by another node" + named +
                           ": stop that node first, or give this one another --data-dir");
}

[[noreturn]] void refuse_unlocked(const std::string& folder, int error) {
  throw std::runtime_error("Cannot lock the data folder " + folder + " (" + lock_path(folder) +
                           "): " + std::strerror(error));
}

[[noreturn]] void refuse(const std::string& folder, const tools::file_locker& lock) {
  const int error = lock.error();
  if (lock.failed_step() == tools::file_locker::step::open) refuse_unopened(folder, error);
  if (error != EAGAIN && error != EACCES) refuse_unlocked(folder, error);
  refuse_held(folder, lock.holder());
}

}  // namespace

data_dir_lock::data_dir_lock(const std::string& folder) : m_lock(lock_path(folder)) {
  if (!m_lock.holds_lock()) refuse(folder, m_lock);
}

void check_data_dir_free(const std::string& folder) {
  const tools::lock_look look = tools::look_at_lock(lock_path(folder));
  if (!look.opened) refuse_unopened(folder, look.error);
  if (look.error != 0) refuse_unlocked(folder, look.error);
  if (look.held) refuse_held(folder, look.holder);
}

}  // namespace daemonize
