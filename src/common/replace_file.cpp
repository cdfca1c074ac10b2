#include "common/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util.h"
#include "misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "util"

namespace tools {

namespace {

// Writes all of `bytes` into a new file and flushes it to the disk.
bool write_whole_file(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    MERROR("Failed to create " << path << ": " << std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      MERROR("Failed to write " << path << ": " << std::strerror(errno));
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    MERROR("Failed to flush " << path << ": " << std::strerror(synced ? errno : sync_error));
    return false;
  }
  return true;
}

}  // namespace

bool replace_file_contents(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string temporary = path + ".tmp";
  if (!write_whole_file(temporary, bytes, mode)) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (const std::error_code error = rename_file(temporary, path)) {
    MERROR("Failed to replace " << path << ": " << error.message());
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tools
