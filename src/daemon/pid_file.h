// The PID file of a detached node: its process ID in decimal and a line feed.
//
// It is never written through an existing file or a symbolic link. The
// process that creates it holds a lock on it (the kernel's, on the open
// file: it passes down the forks with the descriptor and ends with the last
// process that holds it, however that ends) until the detached node ends.
// The lock is what tells a file in use from a stale one: a start that finds
// the file locked is refused, whether the other start has written its number
// yet or not, and a file is removed only by the process holding its lock, so
// two starts at once never take each other's file away. A file that is not
// locked is stale and replaced, whatever process its number names: after a
// crash that number may long belong to another process.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace posix {

// Logs the message as an error and throws it as std::runtime_error.
[[noreturn]] void quit(const std::string& message);

class pid_file final {
 public:
  // Claims the file at `path`: refuses a symbolic link, a non-regular file
  // and a locked file; removes an unlocked one; creates the file (mode 0644,
  // exclusive, no-follow) and locks it. Throws through quit.
  explicit pid_file(const std::string& path);
  // Removes the file while the path still names the one this object made.
  // Never throws.
  ~pid_file();
  pid_file(const pid_file&) = delete;
  pid_file& operator=(const pid_file&) = delete;

  // Writes "<pid>\n" in one write. Throws through quit.
  void write(pid_t pid);

 private:
  const std::string m_path;
  int m_fd = -1;
};

// The number the text starts with, when it holds one: a decimal integer
// after optional white space; only the first bytes a PID file may hold count.
bool parse_pid_text(std::string_view text, long long& pid);

}  // namespace posix
