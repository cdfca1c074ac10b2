// Runs a piece of test code in a child process whose standard input, output
// and error are a fresh pseudo-terminal, so that terminal code (line editing,
// echo control) can be driven without a real terminal: the parent types keys
// into the master side and reads what the child drew on the screen. The child
// reports its results as text lines on a separate pipe.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "support/patience.h"

namespace test_support {

class pty_child {
 public:
  // `body` runs in the child with the write end of the result pipe; its
  // return value is the child's exit status.
  explicit pty_child(const std::function<int(int results)>& body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    m_pid = forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid == 0) {
      close(fds[0]);
      setvbuf(stdout, nullptr, _IOLBF, 0);
      _exit(body(fds[1]));
    }
    close(fds[1]);
    m_results = fds[0];
  }
  ~pty_child() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) close(m_master);
    if (m_results >= 0) close(m_results);
  }
  pty_child(const pty_child&) = delete;
  pty_child& operator=(const pty_child&) = delete;

  bool started() const { return m_pid > 0; }

  // Keys typed at the terminal.
  void type(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
      const ssize_t n = write(m_master, keys.data() + done, keys.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Everything the child wrote to the terminal so far.
  const std::string& screen() const { return m_screen; }

  // Waits until the screen holds `text` at or after `from`; the position of
  // its end, or nothing after the patience.
  std::optional<std::size_t> wait_screen(const std::string& text, std::size_t from = 0) {
    const auto deadline = clock::now() + PATIENCE;
    for (;;) {
      const std::size_t at = m_screen.find(text, from);
      if (at != std::string::npos) return at + text.size();
      if (!pump(deadline)) return std::nullopt;
    }
  }

  // The next line the child reported, or nothing after the patience.
  std::optional<std::string> next_result() {
    const auto deadline = clock::now() + PATIENCE;
    for (;;) {
      const std::size_t end = m_result_text.find('\n');
      if (end != std::string::npos) {
        std::string line = m_result_text.substr(0, end);
        m_result_text.erase(0, end + 1);
        return line;
      }
      if (!pump(deadline)) return std::nullopt;
    }
  }

  // The child's exit status (-1 when it did not end within the patience or
  // was killed); the screen then holds all it drew.
  int wait_exit() {
    const auto deadline = clock::now() + PATIENCE;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_reaped = true;
        // The terminal reads as closed once what the child wrote is read.
        while (m_master_open && pump(deadline)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (!pump(deadline) && clock::now() >= deadline) return -1;
    }
  }

 private:
  using clock = std::chrono::steady_clock;

  // Reads whatever arrives on the terminal or the result pipe; false once the
  // deadline has passed.
  bool pump(clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{m_master_open ? m_master : -1, POLLIN, 0}, {m_results_open ? m_results : -1, POLLIN, 0}};
    const int wait_ms = static_cast<int>(left < 20 ? left : 20);
    if (!m_master_open && !m_results_open) {
      usleep(static_cast<useconds_t>(wait_ms) * 1000);
      return true;
    }
    const int ready = poll(fds, 2, wait_ms);
    if (ready <= 0) return true;
    char buffer[4096];
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(m_master, buffer, sizeof(buffer));
      if (n > 0)
        m_screen.append(buffer, static_cast<std::size_t>(n));
      else
        m_master_open = false;  // the child closed the terminal
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(m_results, buffer, sizeof(buffer));
      if (n > 0)
        m_result_text.append(buffer, static_cast<std::size_t>(n));
      else
        m_results_open = false;
    }
    return true;
  }

  pid_t m_pid = -1;
  int m_master = -1;
  int m_results = -1;
  bool m_reaped = false;
  bool m_master_open = true;
  bool m_results_open = true;
  std::string m_screen;
  std::string m_result_text;
};

// Child side: one result line.
inline void report(int results, const std::string& line) {
  const std::string text = line + "\n";
  ssize_t ignored = write(results, text.data(), text.size());
  (void)ignored;
}

}  // namespace test_support
