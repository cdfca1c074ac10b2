/*
 * Writes a temporary beside the target and renames it into place once its bytes are on the disk.
 * An open m_fd stands for a replacement still under way; each failure and the commit set it to -1,
 * which makes later calls refuse and leaves the destructor nothing to remove. The two free
 * functions run the whole sequence for contents already in memory.
 */
#include "common/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "util"

namespace tools {

// m_temporary is declared before m_fd, so the name is ready when open uses it. O_TRUNC empties a
// temporary left by an earlier run.
file_replacement::file_replacement(const std::string& path, mode_t mode)
    : m_path(path),
      m_temporary(path + ".tmp"),
      m_fd(::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)) {
  if (m_fd >= 0) return;
  // Saved first, since building the message may change errno.
  const int error = errno;
  fail("Failed to create " + m_temporary, std::strerror(error));
  ::unlink(m_temporary.c_str());
}

file_replacement::~file_replacement() {
  if (good()) abandon();
}

void file_replacement::fail(const std::string& step, const std::string& reason) {
  // Later failures do not overwrite the first.
  if (m_failure.empty()) m_failure = step + ": " + reason;
}

void file_replacement::abandon() {
  ::close(m_fd);
  m_fd = -1;
  ::unlink(m_temporary.c_str());
}

bool file_replacement::write(const char* bytes, std::size_t size) {
  if (!good()) return false;
  // Where this piece begins in the temporary: after 4096 bytes, a piece of 1000 covers 4096 to
  // 5095. An empty piece skips the hint below, because a length of 0 would mean everything up to
  // the end of the file.
  const std::uint64_t start = m_written;
  std::size_t done = 0;
  while (done < size) {
    // May take fewer bytes than asked: if 60 of 100 go out, the next round sends the other 40. An
    // interrupted call is repeated.
    const ssize_t n = ::write(m_fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      fail("Failed to write " + m_temporary, std::strerror(error));
      abandon();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  m_written += size;
  // Only a hint: where the disk cannot be asked early, commit() still waits
  // for every byte.
  if (size != 0) ::sync_file_range(m_fd, static_cast<off_t>(start), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  return true;
}

bool file_replacement::commit() {
  if (!good()) return false;
  // Flushed before the rename, so the path never names contents that are not yet on the disk.
  const bool synced = ::fsync(m_fd) == 0;
  const int sync_error = errno;
  const bool closed = ::close(m_fd) == 0;
  // Cleared whether or not close succeeded, so the descriptor is closed once and a second commit
  // is refused.
  m_fd = -1;
  if (!synced || !closed) {
    fail("Failed to flush " + m_temporary, std::strerror(synced ? errno : sync_error));
    ::unlink(m_temporary.c_str());
    return false;
  }
  if (const std::error_code error = rename_file(m_temporary, m_path)) {
    fail("Failed to replace " + m_path, error.message());
    ::unlink(m_temporary.c_str());
    return false;
  }
  return true;
}

replace_result replace_file(const std::string& path, const std::string& bytes, mode_t mode) {
  file_replacement replacement(path, mode);
  // A failed write skips the commit. Each false here has a recorded failure behind it, which keeps
  // an empty one free to mean success.
  if (replacement.write(bytes.data(), bytes.size()) && replacement.commit()) return {};
  return {replacement.failure()};
}

bool replace_file_contents(const std::string& path, const std::string& bytes, mode_t mode) {
  const replace_result result = replace_file(path, bytes, mode);
  if (!result.replaced()) MERROR(result.failure);
  return result.replaced();
}

}  // namespace tools
