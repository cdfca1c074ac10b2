// A program that is started without waiting runs in a grandchild: the child
// forks it and ends at once, the caller reaps the child, and the grandchild is
// adopted and reaped by the system when it ends. This leaves no zombie without
// setting SIGCHLD to ignored, which would break every other wait of the process
// (a later waiting start, or any library that waits for its own children).
//
// Between fork and exec the child may only use calls that take no lock another
// thread could have held at the moment of the fork: no allocation, no logging,
// no stdio. Everything it needs is prepared before the fork.
#include "common/spawn.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "spawn"

namespace tools {
namespace {

void write_all(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The system's text for an error, from a constant table (no locale, no allocation).
const char* error_text(int err) {
  const char* text = strerrordesc_np(err);
  return text ? text : "Unknown error";
}

[[noreturn]] void exec_in_child(const char* filename, char* const argv[]) {
  char* const no_environment[] = {nullptr};
  close_descriptors_from(3);
  close(STDIN_FILENO);
  execve(filename, argv, no_environment);
  const int err = errno;
  write_all(STDERR_FILENO, "Failed to execve: ");
  write_all(STDERR_FILENO, error_text(err));
  write_all(STDERR_FILENO, "\n");
  _exit(127);
}

// Waits for the child through stops and continues; false when the wait fails.
bool wait_for_exit(pid_t pid, int& status) {
  for (;;) {
    if (waitpid(pid, &status, WUNTRACED | WCONTINUED) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) return true;
  }
}

}  // namespace

int spawn(const char* filename, const std::vector<std::string>& args, bool wait) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    MERROR("Error forking: " << std::strerror(errno));
    return -1;
  }
  if (pid == 0) {
    if (!wait) {
      const pid_t grandchild = fork();
      // The child's exit status carries a failed fork's errno back to the caller.
      if (grandchild < 0) _exit(errno > 0 && errno < 256 ? errno : 1);
      if (grandchild > 0) _exit(0);
    }
    exec_in_child(filename, argv.data());
  }

  int status = 0;
  if (!wait) {
    if (!wait_for_exit(pid, status)) {
      // With SIGCHLD ignored elsewhere in the process the system reaps the child
      // itself; the program was started all the same.
      if (errno == ECHILD) return 0;
      MERROR("Error waiting for child: " << std::strerror(errno));
      return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    MERROR("Error forking: " << (WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "child killed"));
    return -1;
  }

  if (!wait_for_exit(pid, status)) {
    MERROR("Error waiting for child: " << std::strerror(errno));
    return -1;
  }
  if (WIFEXITED(status)) {
    MINFO("Child exited with " << WEXITSTATUS(status));
    return WEXITSTATUS(status);
  }
  MINFO("Child killed by " << WTERMSIG(status));
  return -1;
}

}  // namespace tools
