// A TCP server in a child process, whose descriptors can be limited without
// harming the test program; the parent plays the clients. The child reports
// its server's port, then one byte when it has seen what it checks, then
// waits until the parent closes the done pipe, and exits with its verdict
// (0: as it should be; each other value names the step that went wrong).
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "support/log_capture.h"
#include "tcp_test_support.h"

namespace tcp_test {

struct server_child {
  int report_fd;
  int done_fd;
  test_support::log_capture log;

  bool report_port(const running_server& running) {
    const std::uint16_t port = running.port();
    return ::write(report_fd, &port, sizeof(port)) == sizeof(port);
  }
  bool report_seen() { return ::write(report_fd, "E", 1) == 1; }
  void wait_until_done() {
    char ignored;
    while (::read(done_fd, &ignored, 1) > 0) {
    }
  }
};

// Forks a child that runs `serve` and exits with its result; once the child
// reported its port, runs `play` with it and with a call that waits (the
// patience at most) for the child's second report. The child's exit status
// must be 0.
inline void run_server_child(int (*serve)(server_child&),
                             const std::function<void(std::uint16_t port, const std::function<bool()>& child_saw)>& play) {
  int report[2];
  int done[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(report[0]);
    ::close(done[1]);
    server_child state{report[1], done[0], {}};
    ::_exit(serve(state));
  }
  ::close(report[1]);
  ::close(done[0]);
  const auto read_report = [&](void* out, std::size_t size) {
    pollfd p{report[0], POLLIN, 0};
    const int patience_ms = static_cast<int>(std::chrono::milliseconds(PATIENCE).count());
    return ::poll(&p, 1, patience_ms) == 1 && ::read(report[0], out, size) == static_cast<ssize_t>(size);
  };
  std::uint16_t port = 0;
  const bool ok = read_report(&port, sizeof(port));
  EXPECT_TRUE(ok);
  if (ok) {
    play(port, [&] {
      char seen = 0;
      return read_report(&seen, 1);
    });
  }
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(report[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace tcp_test
