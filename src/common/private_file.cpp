#include "common/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>

#include "file_io_utils.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "util"

namespace {

// An exclusive record lock over the whole file, also beyond its end.
struct flock whole_file_lock() {
  struct flock fl;
  std::memset(&fl, 0, sizeof(fl));
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

// Takes the whole-file lock; does not wait.
int flock_exnb(int fd) {
  struct flock fl = whole_file_lock();
  const int ret = fcntl(fd, F_SETLK, &fl);
  if (ret < 0) {
    const int err = errno;
    MERROR("Error locking fd " << fd << ": " << err << " (" << std::strerror(err) << ")");
    errno = err;  // the caller reports it too
  }
  return ret;
}

// The process holding a lock that conflicts with an exclusive one over the
// whole file; 0 when there is none (it may have ended in the meantime).
pid_t lock_holder(int fd) {
  struct flock fl = whole_file_lock();
  if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
  return fl.l_pid;
}

}  // namespace

namespace tools {

private_file::private_file() noexcept = default;
private_file::private_file(private_file&&) noexcept = default;
private_file::private_file(std::FILE* handle, std::string filename) noexcept
    : m_handle(handle), m_filename(std::move(filename)) {}

private_file& private_file::operator=(private_file&& other) noexcept {
  if (this != &other) {
    remove_file();
    m_handle = std::move(other.m_handle);
    m_filename = std::move(other.m_filename);
  }
  return *this;
}

private_file::~private_file() noexcept { remove_file(); }

// The file exists only as long as its object: remove it, then close it.
void private_file::remove_file() noexcept {
  if (!m_filename.empty()) {
    boost::system::error_code ec;
    boost::filesystem::remove(m_filename, ec);
  }
  m_filename.clear();
  m_handle.reset();
}

private_file private_file::drop_and_recreate(std::string filename) {
  if (lattis::file_io::file_exists(filename)) {
    boost::system::error_code ec;
    boost::filesystem::remove(filename, ec);
    if (ec) {
      MERROR("Failed to remove " << filename << ": " << ec.message());
      return {};
    }
  }
  return create_owner_only(std::move(filename), O_EXCL);
}

// The name is opened read-only first, so that an existing file of mode 0400 can
// be reopened for writing after its mode is set. The mode stays 0600 even when
// the file existed with a wider one: a private file must never be left readable
// by others.
private_file private_file::create_owner_only(std::string filename, std::uint32_t extra_flags) {
  const int first = open(filename.c_str(), O_RDONLY | O_CREAT | static_cast<int>(extra_flags), S_IRUSR);
  if (first < 0) return {};

  struct stat before;
  if (fstat(first, &before) != 0 || fchmod(first, S_IRUSR | S_IWUSR) != 0) {
    close(first);
    return {};
  }
  const int fd = open(filename.c_str(), O_RDWR);
  close(first);
  if (fd < 0) return {};

  struct stat after;
  std::FILE* handle = nullptr;
  if (fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
      flock_exnb(fd) != 0 || ftruncate(fd, 0) != 0 || (handle = fdopen(fd, "w")) == nullptr) {
    close(fd);
    return {};
  }
  return private_file(handle, std::move(filename));
}

file_locker::file_locker(const std::string& filename) : m_fd(-1) {
  const int fd = open(filename.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    m_failed_step = step::open;
    m_error = errno;
    MERROR("Failed to open " << filename << ": " << std::strerror(m_error));
    return;
  }
  if (flock_exnb(fd) != 0) {
    m_failed_step = step::lock;
    m_error = errno;
    MERROR("Failed to lock " << filename << ": " << std::strerror(m_error));
    if (m_error == EAGAIN || m_error == EACCES) m_holder = lock_holder(fd);
    close(fd);
    return;
  }
  m_fd = fd;
}

file_locker::~file_locker() {
  if (m_fd != -1) close(m_fd);
}

lock_look look_at_lock(const std::string& filename) {
  lock_look look;
  const int fd = open(filename.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    look.error = errno;
    return look;
  }
  look.opened = true;
  struct flock fl = whole_file_lock();
  if (fcntl(fd, F_GETLK, &fl) != 0) {
    look.error = errno;
  } else if (fl.l_type != F_UNLCK) {
    look.held = true;
    look.holder = fl.l_pid;
  }
  // This process holds no lock on the file: closing it releases none.
  close(fd);
  return look;
}

}  // namespace tools
