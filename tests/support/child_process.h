// Runs a program of the tests (a reference script, a probe under valgrind)
// without a shell: each argument is handed over as it is, so a path with
// spaces or quotes (a TMPDIR like "/tmp/my files") reaches the program intact
// and nothing in an argument is ever read as shell syntax.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

struct child_result {
  int status;          // the exit status, -1 when the program did not exit normally
  std::string output;  // its standard output (empty when discarded)
};

// Runs `argv` (argv[0] the program's path; PATH is not searched) with the
// tests' environment and standard error, and waits for it to end. Its
// standard output is returned, or with `discard_output` sent with its standard
// error to /dev/null. Throws when the program cannot be started.
// A program started by `start_child`: its process and the read end of a pipe
// on its standard output.
struct started_child {
  pid_t pid;
  int output_fd;  // -1 when the output is discarded
};

// Starts `argv` (argv[0] the program's path; PATH is not searched) with the
// tests' environment and standard error, its standard output on a pipe, or
// with `discard_output` sent with its standard error to /dev/null. Throws when
// the program cannot be started.
inline started_child start_child(std::vector<std::string> argv, bool discard_output = false) {
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(&arg[0]);
  pointers.push_back(nullptr);

  // Both ends close on exec, so that programs other threads start meanwhile
  // never hold this pipe open; the child's copy on its standard output stays.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for " + argv.at(0));
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (discard_output) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  }
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));
  }
  if (discard_output) {
    ::close(fds[0]);
    return {child, -1};
  }
  return {child, fds[0]};
}

// Waits for a started program to end and gives its exit status, -1 when it
// did not exit normally.
inline int wait_child(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `argv` as `start_child` does and waits for it to end; its standard
// output is returned (empty when discarded).
inline child_result run_child(std::vector<std::string> argv, bool discard_output = false) {
  const started_child child = start_child(std::move(argv), discard_output);
  child_result result{-1, {}};
  if (child.output_fd >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(child.output_fd, buffer, sizeof(buffer));
      if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
    ::close(child.output_fd);
  }
  result.status = wait_child(child.pid);
  return result;
}

// This test program's own path, to run it again as a child (a program started under
// valgrind would see valgrind's own at /proc/self/exe). Empty when it cannot be read.
inline std::string own_program_path() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace test_support
