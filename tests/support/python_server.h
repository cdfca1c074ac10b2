// Runs a server script of tests/models/ with Debian's system python3 in the
// background: the script prints "PORT <n>" once it listens, then one line per
// event; `finish` collects the lines until the script exits. The script
// starts without a shell (support/child_process.h).
#pragma once

#include <signal.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/python_oracle.h"
#include "support/test_paths.h"

namespace test_support {

class python_server {
 public:
  // `script_and_words`: the script's name, then its arguments as plain words.
  explicit python_server(const std::string& script_and_words) {
    python_args args = words(script_and_words);
    if (args.empty()) throw std::runtime_error("python_server: no script named");
    args.front() = test_support::test_models_dir() + "/" + args.front();
    args.insert(args.begin(), KAVREL_PYTHON);
    const started_child child = start_child(std::move(args));
    m_pid = child.pid;
    m_pipe = ::fdopen(child.output_fd, "r");
    if (!m_pipe) {
      ::close(child.output_fd);
      wait_child(m_pid);
      throw std::runtime_error("cannot read the output of " + script_and_words);
    }
    const std::string first = read_line();
    if (first.rfind("PORT ", 0) != 0) {
      finish();
      throw std::runtime_error("server did not start: " + first);
    }
    m_port = first.substr(5);
  }
  ~python_server() { finish(); }
  python_server(const python_server&) = delete;
  python_server& operator=(const python_server&) = delete;

  const std::string& port() const { return m_port; }
  pid_t pid() const { return m_pid; }

  // Ends a script still waiting for a client the test will not send (it
  // would serve out its own idle limit first), and gives its lines so far.
  std::vector<std::string> stop() {
    if (m_pipe) ::kill(m_pid, SIGTERM);
    return finish();
  }

  // Every line after the port, once the script has ended.
  std::vector<std::string> finish() {
    if (m_pipe) {
      for (std::string line = read_line(); !line.empty() || !std::feof(m_pipe); line = read_line())
        if (!line.empty()) m_lines.push_back(line);
      std::fclose(m_pipe);
      m_pipe = nullptr;
      wait_child(m_pid);
    }
    return m_lines;
  }

 private:
  std::string read_line() {
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), m_pipe)) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        return line;
      }
    }
    return line;
  }

  FILE* m_pipe = nullptr;
  pid_t m_pid = -1;
  std::string m_port;
  std::vector<std::string> m_lines;
};

}  // namespace test_support
