#include "blockchain_db/lmdb/lmdb_file_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace nodara {
namespace lmdb_file_room {

namespace {

// LMDB pads its lock file's two headers (the readers' and the writer's) and
// each reader slot to one cache line, 64 bytes on x86-64.
constexpr std::uint64_t CACHE_LINE = 64;
constexpr std::uint64_t LOCK_HEADER_LINES = 2;
// LMDB's page size for a new store is the system's, up to its largest.
constexpr long LMDB_MAX_PAGE_SIZE = 0x10000;
// The permission bits the store opens its files with.
constexpr mode_t STORE_FILE_MODE = 0644;

bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT; }

// One of the store's files, open for the preparation: made by it, or there
// before. Closed when it goes.
class store_file {
 public:
  // Makes the file at `path` unless it exists; `only_new`: a file that exists
  // is left alone (is_open() is then false).
  store_file(std::string path, bool only_new) : m_path(std::move(path)) {
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, STORE_FILE_MODE);
    m_made = m_fd >= 0;
    if (m_fd < 0 && errno == EEXIST && !only_new) m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~store_file() { close_fd(); }
  store_file(const store_file&) = delete;
  store_file& operator=(const store_file&) = delete;

  bool is_open() const { return m_fd >= 0; }
  bool made() const { return m_made; }
  int fd() const { return m_fd; }
  std::uint64_t size() const { return stat().st_size; }
  bool holds_blocks() const { return stat().st_blocks > 0; }
  // A file the preparation made goes again, so that LMDB makes its own.
  void remove_if_made() {
    if (!m_made) return;
    close_fd();
    ::unlink(m_path.c_str());
    m_made = false;
  }

 private:
  void close_fd() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  struct stat stat() const {
    struct stat st {};
    ::fstat(m_fd, &st);
    return st;
  }

  std::string m_path;
  int m_fd = -1;
  bool m_made = false;
};

// 0, or errno; a call a signal cut short is made again.
int allocate(int fd, int mode, std::uint64_t bytes, std::uint64_t offset = 0) {
  while (::fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(bytes)) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// A file system that cannot allocate ahead is asked for its free room
// instead: ENOSPC when it has less than `bytes`.
int free_room_for(int fd, std::uint64_t bytes) {
  struct statvfs fs;
  if (::fstatvfs(fd, &fs) != 0) return 0;
  const std::uint64_t available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return available < bytes ? ENOSPC : 0;
}

// The lock file LMDB would make or extend is allocated whole: one made here,
// one shorter than the size LMDB gives it, or one that holds no block at all
// (LMDB died writing its first page on a full disk). One that LMDB made and
// used is left as it is: no block of it would be new.
bool lock_file_needs_blocks(const store_file& file, unsigned max_readers) {
  return file.made() || file.size() < lock_file_size(max_readers) || !file.holds_blocks();
}

// The blocks of the size LMDB gives the lock file, or of the size it has when
// it is larger (it then holds more slots, which LMDB keeps).
int allocate_lock_file(store_file& file, unsigned max_readers) {
  const std::uint64_t size = std::max(file.size(), lock_file_size(max_readers));
  int error;
  while ((error = ::posix_fallocate(file.fd(), 0, static_cast<off_t>(size))) == EINTR) {
  }
  return error;
}

// A new data file's first pages, its length left at 0.
int allocate_new_data_file(store_file& file) {
  const int error = allocate(file.fd(), FALLOC_FL_KEEP_SIZE, new_store_bytes());
  if (error != EOPNOTSUPP) return error;
  const int room = free_room_for(file.fd(), new_store_bytes());
  // Nothing was allocated ahead: LMDB makes the file itself.
  file.remove_if_made();
  return room;
}

}  // namespace

std::uint64_t lock_file_size(unsigned max_readers) { return (max_readers + LOCK_HEADER_LINES) * CACHE_LINE; }

std::uint64_t new_store_bytes() {
  const long page = std::min(::sysconf(_SC_PAGESIZE), LMDB_MAX_PAGE_SIZE);
  return NEW_STORE_PAGES * static_cast<std::uint64_t>(page);
}

int allocate_range(int fd, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return 0;
  int error = allocate(fd, FALLOC_FL_KEEP_SIZE, length, offset);
  if (error == EOPNOTSUPP) error = free_room_for(fd, length);
  return out_of_room(error) ? error : 0;
}

room prepare_files(const std::string& folder, unsigned max_readers, bool new_data_file) {
  room found;
  std::optional<store_file> data;
  if (new_data_file) {
    data.emplace(folder + "/data.mdb", true);
    if (data->is_open()) {
      found.needed += new_store_bytes();
      found.error = allocate_new_data_file(*data);
      if (found.error == 0 && data->made()) found.data_allocated = new_store_bytes();
    }
  }
  store_file lock(folder + "/lock.mdb", false);
  if (found.error == 0 && lock.is_open() && lock_file_needs_blocks(lock, max_readers)) {
    found.needed += lock_file_size(max_readers);
    found.error = allocate_lock_file(lock, max_readers);
  }
  if (found.error == 0) return found;
  found.data_allocated = 0;
  if (data) data->remove_if_made();
  lock.remove_if_made();
  if (!out_of_room(found.error)) found.error = 0;
  return found;
}

}  // namespace lmdb_file_room
}  // namespace nodara
