#include "daemon/pid_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "log/misc_log_ex.h"

namespace posix {

namespace {

// A PID file holds a short number; more is not read.
constexpr std::size_t MAX_PID_FILE_READ = 64;

std::string error_text(int error) { return std::strerror(error); }

bool process_exists(long long pid) {
  if (pid <= 1 || pid != static_cast<pid_t>(pid)) return false;
  // A process of another user answers EPERM: it exists all the same.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

void quit(const std::string& message) {
  MCERROR("default", message);
  throw std::runtime_error(message);
}

bool parse_pid_text(std::string_view text, long long& pid) {
  char copy[MAX_PID_FILE_READ + 1];
  const std::size_t size = std::min(text.size(), MAX_PID_FILE_READ);
  std::memcpy(copy, text.data(), size);
  copy[size] = '\0';
  // A decimal integer after optional white space, as a scanf of %lld reads it.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(copy, &end, 10);
  if (end == copy || errno == ERANGE) return false;
  pid = value;
  return true;
}

bool read_pid_file(const std::string& path, long long& pid) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char text[MAX_PID_FILE_READ];
  const ssize_t got = ::read(fd, text, MAX_PID_FILE_READ);
  ::close(fd);
  if (got <= 0) return false;
  return parse_pid_text(std::string_view(text, static_cast<std::size_t>(got)), pid);
}

void clear_stale_pid_file(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    quit("Failed to inspect PID file path: " + path + ": " + error_text(errno));
  }
  if (S_ISLNK(info.st_mode)) quit("PID file path is a symlink, refusing: " + path);
  if (!S_ISREG(info.st_mode)) quit("PID file path exists and is not a regular file: " + path);
  long long pid = 0;
  if (read_pid_file(path, pid) && process_exists(pid))
    quit("PID file " + path + " already exists and the PID therein is valid");
  if (::unlink(path.c_str()) != 0) quit("Failed to remove stale PID file: " + path + ": " + error_text(errno));
}

int create_pid_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) quit("Failed to create PID file: " + path + ": " + error_text(errno));
  return fd;
}

void write_pid_file(int fd, const std::string& path, pid_t pid) {
  const std::string text = std::to_string(pid) + "\n";
  const ssize_t written = ::write(fd, text.data(), text.size());
  if (written < 0) quit("Failed to write PID file: " + path + ": " + error_text(errno));
  if (static_cast<std::size_t>(written) != text.size()) quit("Failed to write complete PID file: " + path);
}

void remove_pid_file_if_ours(const std::string& path, pid_t pid) {
  long long held = 0;
  if (path.empty() || !read_pid_file(path, held) || held != pid) return;
  if (::unlink(path.c_str()) != 0)
    MCWARNING("daemon", "Failed to remove PID file " << path << ": " << error_text(errno));
}

}  // namespace posix
