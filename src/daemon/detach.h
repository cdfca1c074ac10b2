// Detaching: two forks with a new session between them, the PID file's
// number, and the standard streams moved to /dev/null.
//
// The starting process does not exit at the first fork: it waits until the
// detached process reports that the node was built (store opened, every
// socket bound) and its services run, or that it failed, so a service
// manager or a script learns truthfully whether the node came up. The report travels over a pipe; a
// detached process that dies without reporting closes it, which counts as a
// failure.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace posix {

class pid_file;

// The detached process's end of the start-up pipe.
class startup_report final {
 public:
  explicit startup_report(int fd = -1) : m_fd(fd) {}
  ~startup_report();
  startup_report(startup_report&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  startup_report& operator=(startup_report&&) = delete;
  startup_report(const startup_report&) = delete;

  void ready();
  void failed(const std::string& error);

 private:
  void send(const std::string& message);
  int m_fd;
};

struct start_outcome {
  bool ok = false;
  std::string error;
};

// The starting process: reads the report from `fd`, writing a progress line
// to `progress` every `every` while nothing has arrived.
start_outcome wait_for_detached_start(int fd, std::ostream& progress, std::chrono::milliseconds every);

// Returns only in the detached process. The starting process exits from
// inside with 0 once the node reported it is up, and with 1 (the error on
// standard error) when it failed. Throws through quit on a failure before
// the first fork. `before_pid_file` runs in the detached process after the
// last fork, before the PID file (claimed by the caller, or null for none)
// is written: what it takes there belongs to the node's own process; what it
// throws is reported as the start's failure. The processes that exit inside
// leave the PID file to the detached process.
startup_report fork(pid_file* pid, const std::function<void()>& before_pid_file);

}  // namespace posix
