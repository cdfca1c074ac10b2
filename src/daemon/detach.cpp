#include "daemon/detach.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "daemon/pid_file.h"
#include "log/misc_log_ex.h"
#include "misc_utils.h"

namespace posix {

namespace {

// Longest error text the starting process takes from the pipe.
constexpr std::size_t MAX_REPORT_BYTES = 4096;
// How often the starting process says it is still waiting (a long store
// migration can take minutes).
constexpr std::chrono::seconds PROGRESS_EVERY{5};

constexpr char READY = 'R';
constexpr char FAILED = 'F';

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The starting process, after the first fork: waits for the report and exits.
[[noreturn]] void wait_and_exit(pid_t child, int report_fd) {
  // An operator's interrupt ends the wait (the node keeps starting).
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const start_outcome outcome = wait_for_detached_start(report_fd, std::cout, PROGRESS_EVERY);
  ::close(report_fd);
  if (!outcome.ok) {
    std::cerr << "The node did not start: " << outcome.error << std::endl;
    std::exit(1);
  }
  std::exit(0);
}

void redirect_standard_streams() {
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  if (::open("/dev/null", O_RDONLY) < 0) quit("Unable to open /dev/null");
  if (::open("/dev/null", O_WRONLY) < 0) quit("Unable to open /dev/null");
  if (::dup(STDOUT_FILENO) < 0) quit("Unable to dup output descriptor");
}

}  // namespace

startup_report::~startup_report() { close_if_open(m_fd); }

void startup_report::send(const std::string& message) {
  if (m_fd < 0) return;
  const std::string text = message.substr(0, MAX_REPORT_BYTES);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close_if_open(m_fd);
}

void startup_report::ready() { send(std::string(1, READY)); }

void startup_report::failed(const std::string& error) { send(FAILED + error); }

start_outcome wait_for_detached_start(int fd, std::ostream& progress, std::chrono::milliseconds every) {
  std::string received;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(every.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
      progress << "Still starting the node in the background (" << seconds.count() << " s)..." << std::endl;
      continue;
    }
    if (ready < 0) break;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (received.size() < MAX_REPORT_BYTES + 1) received.append(buffer, static_cast<std::size_t>(n));
  }
  if (!received.empty() && received[0] == READY) return {true, {}};
  if (!received.empty() && received[0] == FAILED) return {false, received.substr(1, MAX_REPORT_BYTES)};
  return {false, "the detached process ended before it reported"};
}

startup_report fork(pid_file* pid, const std::function<void()>& before_pid_file) {
  int report[2] = {-1, -1};
  lattis::misc_utils::auto_scope_leave_caller guard = lattis::misc_utils::create_scope_leave_handler([&] {
    close_if_open(report[0]);
    close_if_open(report[1]);
  });
  if (::pipe2(report, O_CLOEXEC) != 0) quit("Failed to create the start-up pipe");

  const pid_t first = ::fork();
  if (first < 0) quit("First fork failed");
  if (first > 0) {
    close_if_open(report[1]);
    wait_and_exit(first, report[0]);
  }
  close_if_open(report[0]);
  startup_report reporter(report[1]);
  report[1] = -1;

  try {
    ::setsid();
    const pid_t second = ::fork();
    if (second < 0) quit("Second fork failed");
    if (second > 0) {
      // The starting process waits on the pipe, not on this one: leave at
      // once, without running the exit handlers the detached process owns.
      ::_exit(0);
    }
    before_pid_file();
    if (pid != nullptr) pid->write(::getpid());
    redirect_standard_streams();
  } catch (const std::exception& e) {
    reporter.failed(e.what());
    throw;
  }
  return reporter;
}

}  // namespace posix
