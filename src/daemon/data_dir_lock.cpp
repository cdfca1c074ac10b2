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

[[noreturn]] void refuse(const std::string& folder, const tools::file_locker& lock) {
  const int error = lock.error();
  if (lock.failed_step() == tools::file_locker::step::open)
    throw std::runtime_error("Cannot open the lock file " + lock_path(folder) + " of the data folder " + folder +
                             ": " + std::strerror(error));
  if (error != EAGAIN && error != EACCES)
    throw std::runtime_error("Cannot lock the data folder " + folder + " (" + lock_path(folder) +
                             "): " + std::strerror(error));
  const std::string holder = lock.holder() > 0 ? " (PID " + std::to_string(lock.holder()) + ")" : "";
  throw std::runtime_error("The data folder " + folder + " is in use by another node" + holder +
                           ": stop that node first, or give this one another --data-dir");
}

}  // namespace

data_dir_lock::data_dir_lock(const std::string& folder) : m_lock(lock_path(folder)) {
  if (!m_lock.holds_lock()) refuse(folder, m_lock);
}

}  // namespace daemonize
