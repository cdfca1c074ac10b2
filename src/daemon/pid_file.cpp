#include "daemon/pid_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "daemon/daemon_options.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"

namespace posix {

namespace {

// A PID file holds a short number; more is not read.
constexpr std::size_t MAX_PID_FILE_READ = 64;
// Each round of a claim either refuses, or finds that another start took the
// path between two of its steps and looks again; that start then holds the
// file, so the next round refuses. More rounds only mean starts keep racing.
constexpr int MAX_CLAIM_ROUNDS = 4;

std::string error_text(int error) { return std::strerror(error); }

bool process_exists(long long pid) {
  if (pid <= 1 || pid != static_cast<pid_t>(pid)) return false;
  // A process of another user answers EPERM: it exists all the same.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The file open on `fd` names a live process.
bool names_live_process(int fd) {
  char text[MAX_PID_FILE_READ];
  const ssize_t got = ::pread(fd, text, MAX_PID_FILE_READ, 0);
  long long pid = 0;
  return got > 0 && parse_pid_text(std::string_view(text, static_cast<std::size_t>(got)), pid) &&
         process_exists(pid);
}

// True while `path` names the file open on `fd`, not one made after it.
bool path_names(const std::string& path, int fd) {
  struct stat at_path {};
  struct stat open {};
  return ::lstat(path.c_str(), &at_path) == 0 && ::fstat(fd, &open) == 0 && at_path.st_dev == open.st_dev &&
         at_path.st_ino == open.st_ino;
}

[[noreturn]] void refuse_live(const std::string& path) {
  quit("PID file " + path + " already exists and the PID therein is valid");
}

// Judges what is at the path, under its lock: refuses what is in use and
// removes a stale file. Returns normally when the path is free, or when
// another start changed it meanwhile (creating then tells which).
void remove_stale_file(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    quit("Failed to inspect PID file path: " + path + ": " + error_text(errno));
  }
  if (S_ISLNK(info.st_mode)) quit("PID file path is a symlink, refusing: " + path);
  // Judged by what is opened, without blocking: a FIFO cannot hold the start.
  using verdict = lattis::file_io::judged_file::verdict;
  const lattis::file_io::judged_file file(path, O_RDONLY | O_NOFOLLOW);
  if (file.judged() == verdict::missing) return;
  if (file.judged() == verdict::not_regular)
    quit(lattis::file_io::file_refusal("PID file", path, daemon_args::arg_pidfile.name, file.why_not()));
  if (file.judged() == verdict::unopened)
    quit("Failed to inspect PID file path: " + path + ": " + error_text(file.error()));
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) quit("Failed to lock PID file " + path + ": " + error_text(errno));
    // Its holder may not have written its number yet.
    if (names_live_process(file.fd())) refuse_live(path);
    quit("PID file " + path + " is held by another start of the node: stop that node first");
  }
  // Unlocked, so no node holds it, whatever process its number names now
  // (after a crash the number is free for the system to give again).
  if (!path_names(path, file.fd())) return;
  if (::unlink(path.c_str()) != 0) quit("Failed to remove stale PID file: " + path + ": " + error_text(errno));
}

// Creates the file and locks it; -1 when another start made the path its
// own first.
int create_locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return -1;
    quit("Failed to create PID file: " + path + ": " + error_text(errno));
  }
  // Waits out a start that is judging the new, still empty file: it holds
  // the lock only while it looks.
  int locked;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  const int lock_error = errno;
  if (locked == 0 && path_names(path, fd)) return fd;
  // Either the lock failed, or that start took the empty file for a stale
  // one and removed it: the path is its own now.
  if (locked != 0 && path_names(path, fd)) ::unlink(path.c_str());
  ::close(fd);
  if (locked != 0) quit("Failed to lock PID file " + path + ": " + error_text(lock_error));
  return -1;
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

pid_file::pid_file(const std::string& path) : m_path(path) {
  for (int round = 0; round < MAX_CLAIM_ROUNDS; ++round) {
    remove_stale_file(path);
    m_fd = create_locked(path);
    if (m_fd >= 0) return;
  }
  quit("PID file " + path + " keeps being taken by other starts of the node");
}

pid_file::~pid_file() {
  if (m_fd < 0) return;
  if (path_names(m_path, m_fd) && ::unlink(m_path.c_str()) != 0)
    MCWARNING("daemon", "Failed to remove PID file " << m_path << ": " << error_text(errno));
  ::close(m_fd);
}

void pid_file::write(pid_t pid) {
  const std::string text = std::to_string(pid) + "\n";
  const ssize_t written = ::write(m_fd, text.data(), text.size());
  if (written < 0) quit("Failed to write PID file: " + m_path + ": " + error_text(errno));
  if (static_cast<std::size_t>(written) != text.size()) quit("Failed to write complete PID file: " + m_path);
}

}  // namespace posix
