// The long-running server scripts of the tests end once the program that
// started them is gone: a test program that crashed or was stopped by a
// sanitizer would otherwise leave them holding its output open, and ctest
// would wait on them until its time limit.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/python_server.h"

namespace {

// The status the scripts exit with once orphaned (exit_with_parent.py).
constexpr int ORPHANED_STATUS = 3;

const char* const SERVERS[] = {
    "bootstrap_daemon_script.py 127.0.0.1",
    "anonymity_socks_proxy.py 127.0.0.1",
};

// The exit status of `pid` once it ended within `limit`; -1 if it did not end.
int status_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts `server` from a child process that then ends at once (without
// stopping it), and gives the server's process. This process adopts the
// orphan, so it can wait for it.
pid_t server_left_by_its_parent(const std::string& server) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(fds[0]);
    // Never destroyed: its destructor would wait for the server to end.
    const auto* started = new test_support::python_server(server);
    const pid_t pid = started->pid();
    (void)!::write(fds[1], &pid, sizeof pid);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  if (::read(fds[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) pid = -1;
  ::close(fds[0]);
  test_support::wait_child(middle);
  return pid;
}

TEST(ServerScripts, EndOnlyOnceTheProgramThatStartedThemIsGone) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const char* server : SERVERS) {
    SCOPED_TRACE(server);
    {
      // While its parent lives the server keeps serving.
      test_support::python_server kept(server);
      EXPECT_EQ(status_within(kept.pid(), std::chrono::milliseconds(800)), -1);
      ::kill(kept.pid(), SIGTERM);
    }
    const pid_t orphan = server_left_by_its_parent(server);
    ASSERT_GT(orphan, 0);
    const int status = status_within(orphan, std::chrono::seconds(20));
    if (status == -1) ::kill(orphan, SIGKILL);
    EXPECT_EQ(status, ORPHANED_STATUS);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
